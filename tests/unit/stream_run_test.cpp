// The streamed run of the batch runner: a PNG or TIFF read, dithered and
// written in bands of a few rows gives the file the whole-picture run gives;
// written into the file as the rows come (the road of pictures beyond the
// whole-picture bounds), it holds the same pixels; a failure leaves nothing;
// and what cannot stream says which setting needs the whole picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "batch/batch_runner.h"
#include "batch/memory_budget.h"
#include "batch/stream_run.h"
#include "common/atomic_file.h"
#include "engine/engine.h"
#include "io/image_codec.h"
#include "io/png_writer.h"
#include "scratch.h"
#include "test_util.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;

// Sets an environment variable for the scope of a test.
class EnvScope {
public:
    EnvScope(const char* name, const std::string& value) : name_(name) { ::setenv(name, value.c_str(), 1); }
    ~EnvScope() { ::unsetenv(name_); }

private:
    const char* name_;
};

ProcessingJob job(const char* category, const char* algorithm, Palette palette) {
    ProcessingJob j;
    j.params.category = category;
    j.params.algorithm = algorithm;
    j.params.palette = std::move(palette);
    return j;
}

const Palette kBlackWhite = {{0, 0, 0}, {255, 255, 255}};
const Palette kFour = {{0, 0, 0}, {255, 0, 0}, {0, 0, 255}, {255, 255, 255}};

class StreamRun : public test::ScratchTest {
protected:
    // The whole-picture run's file for the same picture and job.
    std::vector<uint8_t> wholeRun(const std::string& input, const ProcessingJob& j, ImageFormat format) {
        const DecodedPicture source = decodePictureFile(input);
        PictureDitherer dither(j);
        return encodePicture(dither(source.image), format, EncodeOptions{92, source.resolution, {}});
    }

    BatchResult run(const OutputJob& picture, const ProcessingJob& j, std::string* message = nullptr) {
        BatchEvents events;
        events.failed = [&](const OutputJob&, const std::string& m) {
            if (message) *message = m;
        };
        return runBatch({picture}, j, BatchOutput{}, BatchOptions{}, events);
    }

    // Files in the scratch folder besides config/.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_))
            if (e.path().filename() != "config") names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// Bands of 7 rows on pictures 53 and 61 rows high; PNG (with a resolution
// that must go through) and TIFF, error diffusion with tone steps and blend,
// an ordered map, the pass-through with linear light, Otsu's level (the file
// read twice) and the adaptive window.
TEST_F(StreamRun, StreamedFilesAreTheWholePictureRunsFiles) {
    const EnvScope rows("HALVEX_STREAM_ROWS", "7");
    std::vector<ProcessingJob> jobs = {job("error-diffusion", "floyd-steinberg", kBlackWhite),
                                       job("error-diffusion", "stucki", kFour), job("ordered", "bayer-4x4", kFour),
                                       job("none", "passthrough", kFour)};
    jobs[1].params.contrast = 64, jobs[1].params.blend = 80;
    // A custom dither reads the picture as decoded, whatever the tone steps say.
    jobs.push_back(job("error-diffusion", "riemersma", kFour));
    jobs.back().params.blur = 3;
    jobs.back().custom = ThresholdMapRecord{{0, 2}, {3, 1}};
    jobs[3].params.linear = true, jobs[3].params.invert = true;
    // The steps that read the rows around a row, and pixel scale.
    jobs.push_back(job("error-diffusion", "atkinson", kFour));
    jobs.back().params.blur = 2.5, jobs.back().params.smoothing = 30, jobs.back().params.depth = 4;
    jobs.back().params.blend = 90;
    jobs.push_back(job("ordered", "bayer-4x4", kFour));
    jobs.back().params.blur = 1, jobs.back().params.scale = 3;
    jobs.push_back(job("threshold", "otsu", kFour));
    jobs.back().params.contrast = 70, jobs.back().params.invert = true, jobs.back().params.blend = 90;
    jobs.push_back(job("threshold", "adaptive", kBlackWhite));
    Image picture = test::noise(29, 53, 5);
    for (size_t i = 3; i < picture.data.size(); i += 4) picture.data[i] = 255;
    // A darker top: the level of the whole picture is no band's own.
    for (size_t i = 0; i < picture.data.size() / 3; ++i)
        if (i % 4 != 3) picture.data[i] /= 3;
    writeFileAtomic(path("in.png"),
                    encodePicture(picture, ImageFormat::Png, EncodeOptions{92, resolutionDpi(600, 300), {}}));
    writeFileAtomic(path("in.tif"), encodePicture(test::noise(31, 61, 9), ImageFormat::Tiff, EncodeOptions{}));
    for (const ProcessingJob& j : jobs)
        for (const char* ext : {".png", ".tif"}) {
            SCOPED_TRACE(j.params.algorithm + ext);
            ASSERT_FALSE(wholePictureSetting(j).has_value());
            const OutputJob picture{path(std::string("in") + ext), path(std::string("out") + ext)};
            ASSERT_FALSE(wholePictureReason(picture, j, BatchOutput{}).has_value());
            ASSERT_EQ(run(picture, j).written, 1u);
            const ImageFormat format = ext == std::string(".png") ? ImageFormat::Png : ImageFormat::Tiff;
            EXPECT_TRUE(readFileBytes(picture.output) == wholeRun(picture.input, j, format));
        }
}

// Effects that work row by row run on each result band: the file is the
// whole run's, held for the encoder or written as the rows come (never
// indexed by the palette: the effects change the colours).
TEST_F(StreamRun, EffectsRunOnTheStreamedBands) {
    const EnvScope rows("HALVEX_STREAM_ROWS", "7");
    Image opaque = test::noise(29, 53, 11);
    for (size_t i = 3; i < opaque.data.size(); i += 4) opaque.data[i] = 255;
    writeFileAtomic(path("in.png"), encodeImage(opaque, ImageFormat::Png));
    writeFileAtomic(path("in.tif"), encodePicture(test::noise(31, 61, 12), ImageFormat::Tiff, EncodeOptions{}));
    ProcessingJob j = job("error-diffusion", "floyd-steinberg", kBlackWhite);
    EffectParams& fx = j.effects.emplace();
    fx.enabled = true, fx.hueRotate = 90, fx.channelR = 150;
    fx.scanlineShiftEnabled = fx.blockShiftEnabled = fx.interlaceEnabled = true;
    fx.waveEnabled = true, fx.waveAmpY = 0;
    fx.grainEnabled = fx.scanlinesEnabled = fx.vignetteEnabled = true;
    ASSERT_EQ(wholePictureSetting(j), std::nullopt);
    for (const char* hold : {"", "0"}) {
        std::optional<EnvScope> holding;
        if (*hold) holding.emplace("HALVEX_STREAM_HOLD_PIXELS", hold);
        for (const char* ext : {".png", ".tif"}) {
            SCOPED_TRACE(std::string(ext) + (*hold ? " written as the rows come" : " held"));
            const OutputJob picture{path(std::string("in") + ext), path(std::string("out") + ext)};
            ASSERT_EQ(run(picture, j).written, 1u);
            const DecodedPicture source = decodePictureFile(picture.input);
            PictureDitherer dither(j);
            EXPECT_TRUE(decodePictureFile(picture.output).image == dither(source.image));
            if (!*hold) {
                const ImageFormat format = ext == std::string(".png") ? ImageFormat::Png : ImageFormat::Tiff;
                EXPECT_TRUE(readFileBytes(picture.output) == wholeRun(picture.input, j, format));
            }
        }
    }
}

// Beyond the whole-picture bounds the file is written as the rows come, in a
// layout chosen ahead: indexed by the palette for an opaque picture whose
// result is drawn from it, RGB or RGBA otherwise. The pixels are the whole
// run's; the resolution is kept.
TEST_F(StreamRun, FilesWrittenAsTheRowsComeHoldTheWholeRunsPixels) {
    const EnvScope rows("HALVEX_STREAM_ROWS", "5");
    const EnvScope hold("HALVEX_STREAM_HOLD_PIXELS", "0");
    Image opaque = test::noise(23, 41, 3);
    for (size_t i = 3; i < opaque.data.size(); i += 4) opaque.data[i] = 255;
    writeFileAtomic(path("opaque.png"),
                    encodePicture(opaque, ImageFormat::Png, EncodeOptions{92, resolutionDpi(1200, 1200), {}}));
    writeFileAtomic(path("alpha.png"), encodeImage(test::noise(23, 41, 4), ImageFormat::Png));
    writeFileAtomic(path("opaque.tif"), encodePicture(opaque, ImageFormat::Tiff, EncodeOptions{}));
    ProcessingJob blended = job("ordered", "bayer-8x8", kFour);
    blended.params.blend = 50;
    const struct {
        const char* input;
        const char* output;
        ProcessingJob job;
    } cases[] = {
        {"opaque.png", "bw.png", job("error-diffusion", "floyd-steinberg", kBlackWhite)},
        {"opaque.png", "four.png", job("error-diffusion", "sierra-lite", kFour)},
        {"alpha.png", "alpha-out.png", job("error-diffusion", "atkinson", kFour)},
        {"opaque.png", "blend.png", blended},
        {"opaque.tif", "bw.tif", job("threshold", "simple", kBlackWhite)},
        {"opaque.tif", "four.tif", job("ordered", "clustered-dot-4x4", kFour)},
        {"opaque.png", "rgb.tif", blended},
        {"alpha.png", "alpha.tif", job("error-diffusion", "atkinson", kFour)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        const OutputJob picture{path(c.input), path(c.output)};
        ASSERT_EQ(run(picture, c.job).written, 1u);
        const DecodedPicture written = decodePictureFile(picture.output);
        const DecodedPicture source = decodePictureFile(picture.input);
        PictureDitherer dither(c.job);
        EXPECT_TRUE(written.image == dither(source.image));
        EXPECT_EQ(written.resolution.has_value(), source.resolution.has_value());
    }
    // The black-and-white PNG is 1-bit indexed (colour type 3, depth 1).
    const std::string bw = test::slurp(path("bw.png"));
    ASSERT_GT(bw.size(), 26u);
    EXPECT_EQ(bw[24], 1);
    EXPECT_EQ(bw[25], 3);
}

// A file cut short inside its image data: the row reader fails after the
// first bands, the writer's temporary file goes, the whole-picture decoder
// has its say, and the output never appears.
TEST_F(StreamRun, AFailureMidwayLeavesNoFile) {
    const EnvScope rows("HALVEX_STREAM_ROWS", "2");
    const EnvScope hold("HALVEX_STREAM_HOLD_PIXELS", "0");
    const std::vector<uint8_t> whole = encodeImage(test::noise(64, 64, 8), ImageFormat::Png);
    writeFileAtomic(path("cut.png"), std::vector<uint8_t>(whole.begin(), whole.begin() + whole.size() / 2));
    std::string message;
    const BatchResult result =
        run({path("cut.png"), path("out.png")}, job("error-diffusion", "floyd-steinberg", kBlackWhite), &message);
    EXPECT_EQ(result.failed, 1u);
    EXPECT_NE(message.find("cut.png"), std::string::npos) << message;
    EXPECT_EQ(files(), std::vector<std::string>{"cut.png"});
}

// Cancelling stops a streamed picture between two bands: nothing is written,
// nothing counts as failed, and the picture counts as not done. The flag is
// set once the picture has started, so the stop falls inside its stream.
TEST_F(StreamRun, CancellingStopsAPictureMidway) {
    const EnvScope rows("HALVEX_STREAM_ROWS", "3");
    writeFileAtomic(path("in.png"), encodeImage(test::noise(19, 40, 2), ImageFormat::Png));
    std::atomic<bool> cancel{false};
    BatchEvents events;
    bool failed = false;
    events.started = [&](const OutputJob&) { cancel = true; };
    events.failed = [&](const OutputJob&, const std::string&) { failed = true; };
    BatchOptions options;
    options.cancel = &cancel;
    const BatchResult result = runBatch({{path("in.png"), path("out.png")}},
                                        job("error-diffusion", "floyd-steinberg", kBlackWhite), BatchOutput{},
                                        options, events);
    EXPECT_EQ(result.written, 0u);
    EXPECT_EQ(result.failed, 0u);
    EXPECT_EQ(result.notStarted, 1u);
    EXPECT_FALSE(failed);
    EXPECT_EQ(files(), std::vector<std::string>{"in.png"});
}

// A PNG header of 20000 x 20000 (the data need not follow: nothing is
// decoded before the refusal).
void writeHugeHeader(const std::string& file) {
    codec::PngWriter writer({codec::PngLayout::Kind::Indexed, 1, 1, {{0, 0, 0, 255}, {255, 255, 255, 255}}},
                            std::nullopt, {1, 0});
    const uint8_t row[1] = {0};
    writer.writeStoredRow(row);
    std::vector<uint8_t> png = writer.finish();
    // IHDR's width and height (bytes 16..23), then its CRC, patched.
    for (int at : {16, 20}) png[at] = 0, png[at + 1] = 0, png[at + 2] = 0x4E, png[at + 3] = 0x20;
    const uint32_t crc = test::chunkCrc32(png.data() + 12, 17);
    for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    writeFileAtomic(file, png);
}

TEST_F(StreamRun, AWholePictureRunBeyondTheBoundNamesTheSetting) {
    writeHugeHeader(path("huge.png"));
    ProcessingJob blurred = job("error-diffusion", "floyd-steinberg", kBlackWhite);
    blurred.params.blur = 30;  // windows too wide to stream
    const struct {
        ProcessingJob job;
        const char* output;
        const char* setting;
    } cases[] = {
        {blurred, "out.png", "Blur needs the whole picture"},
        {job("error-diffusion", "riemersma", kBlackWhite), "out.png", "Riemersma needs the whole picture"},
        {job("pattern", "spiral", kBlackWhite), "out.png", "Spiral needs the whole picture"},
        {job("error-diffusion", "floyd-steinberg", kBlackWhite), "out.jpg", "writing .jpg files needs the whole"},
    };
    for (const auto& c : cases) {
        std::string message;
        EXPECT_EQ(run({path("huge.png"), path(c.output)}, c.job, &message).failed, 1u);
        EXPECT_NE(message.find("20000 x 20000 is larger than the 16384 x 16384 pixels of a picture processed whole"),
                  std::string::npos)
            << message;
        EXPECT_NE(message.find(c.setting), std::string::npos) << message;
    }
    EXPECT_EQ(files(), std::vector<std::string>{"huge.png"});
}

TEST_F(StreamRun, WhatCannotStreamIsNamed) {
    const ProcessingJob fs = job("error-diffusion", "floyd-steinberg", kBlackWhite);
    // Effects that work row by row stream; one that reads other rows is named.
    ProcessingJob effects = fs;
    effects.effects = EffectParams{};
    effects.effects->enabled = true, effects.effects->grainEnabled = true;
    ProcessingJob barrel = effects;
    barrel.effects->barrelEnabled = true, barrel.effects->barrelAmount = 30;
    ProcessingJob split = effects;
    split.effects->rgbSplitEnabled = true, split.effects->rgbSplitAngle = 90;
    ProcessingJob custom = fs;
    custom.custom = CustomMatrixRecord{{{0, 0, 7}, {3, 5, 1}}, 1, 0, 16};
    const struct {
        OutputJob picture;
        ProcessingJob job;
        int exportScale;
        std::optional<std::string> reason;
    } cases[] = {
        {{"a.png", "b.png"}, fs, 1, std::nullopt},
        {{"a.TIFF", "b.tif"}, fs, 1, std::nullopt},
        {{"-", "b.png"}, fs, 1, "reading standard input"},
        {{"a.jpg", "b.png"}, fs, 1, "reading .jpg files"},
        {{"a.png", "-"}, fs, 1, "writing to standard output"},
        {{"a.png", "b.webp"}, fs, 1, "writing .webp files"},
        {{"a.png", "b.png"}, fs, 2, "--export-scale"},
        {{"a.png", "b.png"}, effects, 1, std::nullopt},
        {{"a.png", "b.png"}, barrel, 1, "Barrel Distort"},
        {{"a.png", "b.png"}, split, 1, "RGB Split"},
        {{"a.png", "b.png"}, custom, 1, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wholePictureReason(c.picture, c.job, BatchOutput{92, c.exportScale, "out.png"}), c.reason)
            << c.picture.input << " " << c.picture.output;
}

// Within the whole-picture bounds only a job on one core gains from the
// stages overlapping; beyond them every job that can stream streams.
TEST_F(StreamRun, StreamingIsTakenWhereItPays) {
    ProcessingJob custom = job("ordered", "bayer-8x8", kFour);
    custom.custom = ThresholdMapRecord{{0, 2}, {3, 1}};
    const struct {
        ProcessingJob job;
        int width, height;
        bool pays;
    } cases[] = {
        {job("error-diffusion", "floyd-steinberg", kBlackWhite), 3840, 2160, true},
        {custom, 3840, 2160, true},
        {job("ordered", "bayer-8x8", kFour), 3840, 2160, false},
        {job("none", "passthrough", kFour), 16384, 16384, false},
        {job("none", "passthrough", kFour), 16385, 16384, true},
        {job("ordered", "bayer-8x8", kFour), 40000, 40000, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(streamingPays(c.job, c.width, c.height), c.pays) << c.job.params.algorithm << " " << c.width;
    const EnvScope rows("HALVEX_STREAM_ROWS", "3");
    EXPECT_TRUE(streamingPays(job("ordered", "bayer-8x8", kFour), 64, 64));
}

// The budget counts a streamed picture by its bands: a 40000 x 40000 picture
// fits in 256 MiB, where a whole one would need 48 bytes a pixel.
TEST(StreamMemory, AStreamedPictureIsCountedByItsBands) {
    EXPECT_LT(streamMemoryBytes(40000, 40000), size_t{256} << 20);
    EXPECT_LT(streamMemoryBytes(100000, 100000), size_t{512} << 20);
    // Within the whole-picture bounds the result is held for the encoder.
    EXPECT_GE(streamMemoryBytes(3840, 2160), size_t{3840} * 2160 * 4);
    EXPECT_LT(streamMemoryBytes(3840, 2160), pictureMemoryBytes(3840LL * 2160));
    // The rows the blurs hold count too, a row of the width each.
    EXPECT_EQ(streamMemoryBytes(40000, 40000, 100) - streamMemoryBytes(40000, 40000), size_t{40000} * 4 * 100);
    EXPECT_LT(streamMemoryBytes(40000, 40000, 1000), size_t{512} << 20);
}

// The streamed PNG writer: the same pixels as the whole writer's file, in
// IDAT chunks of 1 MiB when the image data is larger.
TEST(StreamedPngWriter, WritesTheSamePixelsInChunks) {
    const Image picture = test::noise(700, 600, 2);
    codec::PngLayout layout{codec::PngLayout::Kind::Rgba, picture.width, picture.height, {}};
    codec::PngWriter whole(layout, std::nullopt, {1, 4});
    codec::PngWriter streamed(layout, std::nullopt, {1, 4});
    std::vector<uint8_t> file;
    streamed.streamTo([&](const uint8_t* bytes, size_t size) { file.insert(file.end(), bytes, bytes + size); }, 1);
    for (int y = 0; y < picture.height; y += 64) {
        const int n = std::min(64, picture.height - y);
        whole.writeRows(picture.pixel(0, y), n);
        streamed.writeRows(picture.pixel(0, y), n);
    }
    EXPECT_TRUE(streamed.finish().empty());
    EXPECT_TRUE(decodeImageBytes(file) == picture);
    EXPECT_TRUE(decodeImageBytes(whole.finish()) == picture);
    int idat = 0;
    for (size_t at = 8; at + 8 <= file.size();) {
        const uint32_t length = (uint32_t{file[at]} << 24) | (file[at + 1] << 16) | (file[at + 2] << 8) | file[at + 3];
        if (std::string(file.begin() + at + 4, file.begin() + at + 8) == "IDAT") {
            ++idat;
            EXPECT_LE(length, 1u << 20);
        }
        at += 12 + length;
    }
    EXPECT_GE(idat, 2);
}

}  // namespace
}  // namespace halvex

namespace halvex {
namespace {

// Indexed rows from RGBA: up to four colours take the branch-free packing,
// more the hash; widths that leave a byte part-filled; a colour outside the
// layout is an error.
TEST(StreamedPngWriter, IndexedRowsOfAFewOrManyColours) {
    const std::vector<std::array<uint8_t, 4>> all = {
        {0, 0, 0, 255}, {255, 255, 255, 255}, {255, 0, 0, 255}, {0, 0, 255, 128}, {9, 9, 9, 255}};
    for (size_t colours : {1u, 2u, 3u, 4u, 5u})
        for (int width : {1, 7, 13}) {
            Image picture(width, 5);
            for (size_t i = 0; i < picture.pixelCount(); ++i)
                std::copy(all[(i * 7 + i / 3) % colours].begin(), all[(i * 7 + i / 3) % colours].end(),
                          picture.data.begin() + i * 4);
            const std::vector<std::array<uint8_t, 4>> layoutColours(all.begin(), all.begin() + colours);
            codec::PngWriter writer({codec::PngLayout::Kind::Indexed, width, 5, layoutColours}, std::nullopt, {1, 0});
            std::vector<uint8_t> file;
            writer.streamTo([&](const uint8_t* b, size_t n) { file.insert(file.end(), b, b + n); }, 6);
            writer.writeRows(picture.data.data(), 5);
            writer.finish();
            EXPECT_TRUE(decodeImageBytes(file) == picture) << colours << " colours, width " << width;
        }
    codec::PngWriter writer({codec::PngLayout::Kind::Indexed, 3, 1, {{0, 0, 0, 255}, {255, 255, 255, 255}}},
                            std::nullopt, {1, 0});
    const uint8_t row[12] = {0, 0, 0, 255, 255, 255, 255, 255, 1, 2, 3, 255};
    EXPECT_THROW(writer.writeRows(row, 1), ImageCodecError);
}

}  // namespace
}  // namespace halvex
