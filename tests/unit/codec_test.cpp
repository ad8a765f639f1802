// Image decoding and encoding, and whole-file writes.
#include <gtest/gtest.h>

#include <webp/encode.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <vector>

#include "common/atomic_file.h"
#include "io/image_codec.h"
#include "test_util.h"

namespace halvex {
namespace {

std::string sample(const std::string& name) { return std::string(HALVEX_SAMPLES_DIR) + "/" + name; }

TEST(Codec, DecodesEverySampleFormat) {
    struct Case {
        const char* file;
        int width, height;
    };
    for (const Case& c : {Case{"astronaut.png", 512, 512}, Case{"chelsea.png", 451, 300}, Case{"chelsea.webp", 451, 300},
                          Case{"chelsea-16bit.png", 451, 300}, Case{"baboon.jpg", 512, 512},
                          Case{"camera-gray.png", 512, 512}, Case{"astronaut-alpha.png", 256, 256},
                          Case{"tiny-anim.gif", 14, 25}}) {
        const Image img = decodeImageFile(sample(c.file));
        EXPECT_EQ(img.width, c.width) << c.file;
        EXPECT_EQ(img.height, c.height) << c.file;
        EXPECT_EQ(img.data.size(), static_cast<size_t>(c.width) * c.height * 4) << c.file;
    }
}

TEST(Codec, AlphaIsCarriedAndGreyIsExpanded) {
    const Image alpha = decodeImageFile(sample("astronaut-alpha.png"));
    EXPECT_EQ(alpha.data[3], 0);  // the soft border is transparent at the corner
    const Image grey = decodeImageFile(sample("camera-gray.png"));
    for (size_t i = 0; i < grey.data.size(); i += 4) {
        ASSERT_EQ(grey.data[i], grey.data[i + 1]);
        ASSERT_EQ(grey.data[i], grey.data[i + 2]);
        ASSERT_EQ(grey.data[i + 3], 255);
    }
}

TEST(Codec, BadFilesGiveClearErrors) {
    for (const char* f : {"bad-truncated.jpg", "bad-cut.png"}) {
        try {
            decodeImageFile(sample(f));
            ADD_FAILURE() << f << " decoded";
        } catch (const ImageCodecError& e) {
            EXPECT_NE(std::string(e.what()).find(f), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW(decodeImageFile("/no/such/picture.png"), ImageCodecError);
    EXPECT_THROW(decodeImageBytes({1, 2, 3, 4}), ImageCodecError);
}

// A well-formed PNG header (with a correct CRC) claiming side × side RGBA
// pixels, then an empty IDAT and IEND.
std::vector<uint8_t> pngClaiming(uint16_t side) {
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13};
    const uint8_t hi = static_cast<uint8_t>(side >> 8), lo = static_cast<uint8_t>(side);
    const std::vector<uint8_t> ihdr = {'I', 'H', 'D', 'R', 0, 0, hi, lo, 0, 0, hi, lo, 8, 6, 0, 0, 0};
    png.insert(png.end(), ihdr.begin(), ihdr.end());
    const uint32_t crc = test::chunkCrc32(ihdr.data(), ihdr.size());
    for (int s = 24; s >= 0; s -= 8) png.push_back(static_cast<uint8_t>(crc >> s));
    // An empty IDAT and IEND, so the header can be read in full.
    for (const char* type : {"IDAT", "IEND"}) {
        const std::vector<uint8_t> chunk(type, type + 4);
        png.insert(png.end(), {0, 0, 0, 0});
        png.insert(png.end(), chunk.begin(), chunk.end());
        const uint32_t c = test::chunkCrc32(chunk.data(), chunk.size());
        for (int s = 24; s >= 0; s -= 8) png.push_back(static_cast<uint8_t>(c >> s));
    }
    return png;
}

TEST(Codec, OversizedOrCutShortPicturesAreRefusedBeforeTheirBufferIsMade) {
    // 20000 x 20000 is above the limit; 16000 x 16000 is within it, but a few
    // dozen bytes cannot hold its 1 GB of rows.
    // The same for a JPEG whose frame header is made to claim 16000 x 16000.
    std::vector<uint8_t> jpeg = readFileBytes(std::string(HALVEX_TEST_DATA_DIR) + "/codec/baseline444.jpg");
    for (size_t i = 0; i + 9 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            jpeg[i + 5] = jpeg[i + 7] = 16000 >> 8;
            jpeg[i + 6] = jpeg[i + 8] = 16000 & 0xFF;
            break;
        }
    // And two GIFs of a few bytes: a 4104 x 63746 screen whose first frame
    // reaches further down, and a screen of width 0 whose first frame is 4096
    // wide (the reader grows the canvas to hold the frame).
    const std::string gifs = std::string(HALVEX_FUZZ_DIR) + "/regressions/decode-gif/";
    const std::vector<uint8_t> gif = readFileBytes(gifs + "tiny-file-huge-canvas.gif");
    const std::vector<uint8_t> tallFrame = readFileBytes(gifs + "empty-screen-tall-frame.gif");
    for (auto [bytes, reason] : {std::pair{pngClaiming(20000), "16384"}, std::pair{pngClaiming(16000), "cut short"},
                                 std::pair{jpeg, "cut short"}, std::pair{gif, "4104 x 78305 is larger than the 16384 x 16384"},
                                 std::pair{tallFrame, "too few for a 4096 x 63746"}}) {
        try {
            decodeImageBytes(bytes);
            ADD_FAILURE() << reason << ": decoded";
        } catch (const ImageCodecError& e) {
            EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << e.what();
        }
    }
}

TEST(Codec, LargePictureAboveQtsDefaultLimitLoads) {
    // 16384 × 4096 RGBA is 256 MiB, Qt's default allocation limit.
    Image big = test::solid(16384, 4096, 10, 200, 30);
    big.pixel(16383, 4095)[0] = 99;
    const std::vector<uint8_t> png = encodeImage(big, ImageFormat::Png);
    big = Image();
    const Image back = decodeImageBytes(png);
    ASSERT_EQ(back.width, 16384);
    ASSERT_EQ(back.height, 4096);
    EXPECT_EQ(back.pixel(16383, 4095)[0], 99);
    EXPECT_EQ(back.pixel(0, 0)[1], 200);
}

TEST(Codec, PngRoundTripIsExactWithFewAndManyColours) {
    Image few = test::solid(9, 7, 0, 0, 0, 255);
    few.pixel(3, 3)[0] = 255, few.pixel(3, 3)[3] = 17;
    EXPECT_EQ(decodeImageBytes(encodeImage(few, ImageFormat::Png)), few);
    const Image many = test::noise(64, 48);
    EXPECT_EQ(decodeImageBytes(encodeImage(many, ImageFormat::Png)), many);
}

TEST(Codec, LossyFormatsEncode) {
    const Image img = test::noise(32, 16);
    for (ImageFormat f : {ImageFormat::Jpeg, ImageFormat::Webp}) {
        const Image back = decodeImageBytes(encodeImage(img, f, 80));
        EXPECT_EQ(back.width, 32);
        EXPECT_EQ(back.height, 16);
    }
}

// The encoders tell how far they are, rising from 0 to 1, and stop when told.
TEST(Codec, EncodersReportProgressAndStopWhenAsked) {
    const Image img = test::noise(300, 200);
    for (ImageFormat f : {ImageFormat::Png, ImageFormat::Jpeg, ImageFormat::Webp, ImageFormat::Tiff}) {
        SCOPED_TRACE(static_cast<int>(f));
        std::vector<double> heard;
        const std::vector<uint8_t> bytes = encodeImage(img, f, 80, [&](double done) {
            heard.push_back(done);
            return true;
        });
        EXPECT_EQ(decodeImageBytes(bytes).width, 300);
        ASSERT_GE(heard.size(), 2u);
        EXPECT_EQ(heard.back(), 1.0);
        EXPECT_TRUE(std::is_sorted(heard.begin(), heard.end()));
        EXPECT_GE(heard.front(), 0.0);
        if (f == ImageFormat::Png) {
            EXPECT_GE(heard.size(), 100u);  // by rows
        }
        int calls = 0;
        EXPECT_THROW(encodeImage(img, f, 80,
                                 [&](double) {
                                     ++calls;
                                     return false;
                                 }),
                     EncodeCancelled);
        EXPECT_EQ(calls, 1);
    }
}

// The WebP encoder's speed settings keep its files within 2 % of the size
// libwebp's plain encoder (its default effort, one thread) writes, on a
// dithered picture enlarged 4x as an export makes it, and on a photo.
TEST(Codec, FastWebpKeepsTheFileSize) {
    Image dithered(1200, 900);
    for (int y = 0; y < dithered.height; ++y)
        for (int x = 0; x < dithered.width; ++x) {
            const int cx = x / 4, cy = y / 4;  // 4 x 4 cells of an ordered dither of a ramp
            static constexpr int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
            const bool light = (cx * 255 / 300 + (cy * 37) % 64) / 20 > kBayer[cy % 4][cx % 4];
            uint8_t* p = dithered.pixel(x, y);
            p[0] = light ? 230 : 20, p[1] = light ? 200 : 40, p[2] = light ? 90 : 70, p[3] = 255;
        }
    const Image photo = decodeImageFile(sample("chelsea.png"));
    for (const Image* img : {static_cast<const Image*>(&dithered), &photo})
        for (int quality : {75, 92}) {
            SCOPED_TRACE(quality);
            uint8_t* plain = nullptr;
            const size_t plainSize = WebPEncodeRGBA(img->data.data(), img->width, img->height, img->width * 4,
                                                    static_cast<float>(quality), &plain);
            WebPFree(plain);
            ASSERT_GT(plainSize, 0u);
            const size_t size = encodeImage(*img, ImageFormat::Webp, quality).size();
            EXPECT_LE(std::abs(static_cast<double>(size) - static_cast<double>(plainSize)), 0.02 * plainSize)
                << size << " against " << plainSize;
        }
}

TEST(Codec, FormatFromExtension) {
    EXPECT_EQ(imageFormatForPath("a/b.PNG"), ImageFormat::Png);
    EXPECT_EQ(imageFormatForPath("x.jpeg"), ImageFormat::Jpeg);
    EXPECT_EQ(imageFormatForPath("x.jpg"), ImageFormat::Jpeg);
    EXPECT_EQ(imageFormatForPath("x.webp"), ImageFormat::Webp);
    EXPECT_EQ(imageFormatForPath("x.tif"), ImageFormat::Tiff);
    EXPECT_EQ(imageFormatForPath("x.TIFF"), ImageFormat::Tiff);
    EXPECT_THROW(imageFormatForPath("x.bmp"), ImageCodecError);
    EXPECT_THROW(imageFormatForPath("noext"), ImageCodecError);
}

TEST(AtomicFile, ReplacesWholeFileAndFailsCleanly) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("halvex-atomic-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string target = (dir / "file.bin").string();
    writeFileAtomic(target, std::string_view("first"));
    writeFileAtomic(target, std::string_view("second"));
    EXPECT_EQ(readFileBytes(target), (std::vector<uint8_t>{'s', 'e', 'c', 'o', 'n', 'd'}));
    EXPECT_THROW(writeFileAtomic((dir / "missing" / "x").string(), std::string_view("x")), std::runtime_error);
    // Renaming onto a directory fails; the directory and no temporary file remain.
    fs::create_directories(dir / "adir");
    EXPECT_THROW(writeFileAtomic((dir / "adir").string(), std::string_view("x")), std::runtime_error);
    EXPECT_TRUE(fs::is_directory(dir / "adir"));
    int files = 0;
    for (const auto& e : fs::directory_iterator(dir)) files += e.is_regular_file();
    EXPECT_EQ(files, 1);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace halvex
