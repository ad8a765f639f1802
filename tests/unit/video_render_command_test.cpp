// `halvex render` end to end: frames identical to `halvex dither` on the same
// frame, containers read back, usage errors, and an interrupted render
// leaving nothing behind.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "cli/dither_command.h"
#include "cli/render_command.h"
#include "io/image_codec.h"
#include "scratch.h"
#include "test_util.h"
#include "video_fixtures.h"
#include "video/video_decoder.h"
#include "video/video_timing.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;

std::string clip(const std::string& name) { return std::string(HALVEX_TEST_DATA_DIR) + "/video/" + name; }

class VideoRenderCommand : public test::ScratchTest {
protected:
    size_t entries(const fs::path& dir) const {
        return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
    }
};

TEST_F(VideoRenderCommand, EveryFrameMatchesDitherOnThatFrame) {
    const char* optionSets[] = {
        "--preset retro-gameboy",
        "--category ordered --algorithm bayer-8x8 --palette retro/ega --scale 2 --contrast 60",
        "--no-dither --colors '#000000,#ffffff,#ff0000' --fx grainEnabled=true --fx grainAmount=60",
        "--category error-diffusion --algorithm atkinson --palette default/grayscale-4 --invert",
    };
    constexpr int kFps = 12;
    VideoDecoder source(clip("tree-3s.mp4"));
    const int total = videoFrameCount(source.duration(), kFps);
    ASSERT_EQ(total, 36);
    for (const char* options : optionSets) {
        SCOPED_TRACE(options);
        fs::remove_all(dir_ / "frames");
        const test::RunResult r =
            run("render '" + clip("tree-3s.mp4") + "' --fps 12 -q " + options + " -o '" + path("frames/%03d.png") + "'");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        ASSERT_EQ(entries(dir_ / "frames"), static_cast<size_t>(total));  // and no staging folder left
        for (int i = 0; i < total; i += 7) {
            const std::string raw = path("raw.png"), dithered = path("dithered.png");
            const std::vector<uint8_t> png = encodeImage(source.frameAt(frameTime(i, kFps)), ImageFormat::Png);
            test::spit(raw, std::string(png.begin(), png.end()));
            const test::RunResult d = run("dither '" + raw + "' -q " + options + " --overwrite -o '" + dithered + "'");
            ASSERT_EQ(d.status, 0) << d.err;
            char name[16];
            std::snprintf(name, sizeof name, "%03d.png", i);
            EXPECT_EQ(decodeImageFile((dir_ / "frames" / name).string()), decodeImageFile(dithered)) << "frame " << i;
        }
    }
}

TEST_F(VideoRenderCommand, ContainersHoldTheFramesAtTheRenderRate) {
    // megamind-2.5s.webm lasts 2.51 s: 30 frames at 12 fps, 75 at 30 fps.
    const struct {
        const char* output;
        const char* args;
        const char* codec;
        int frames;
    } cases[] = {
        {"twelve.webm", "--fps 12 --quality 1", "vp9", 30},
        {"thirty.gif", "--fps 30", "gif", 75},
        {"default.mp4", "--quality 2", "h264", 60},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        const test::RunResult r = run("render '" + clip("megamind-2.5s.webm") + "' --palette retro/gameboy " +
                                      "--category ordered --algorithm bayer-4x4 " + c.args + " -o '" + path(c.output) + "'");
        ASSERT_EQ(r.status, 0) << r.err;
        const VideoFileInfo info = probeVideoFile(path(c.output));
        EXPECT_EQ(info.codec, c.codec);
        EXPECT_EQ(info.frames, c.frames);
        EXPECT_EQ(info.width, 720);
        EXPECT_EQ(info.height, 528);
        EXPECT_FALSE(info.hasAudio);
    }
    // --audio copy carries the source's Opus track over; without it there is none.
    {
        const test::RunResult r = run("render '" + clip("megamind-2.5s.webm") + "' --fps 12 --audio copy --no-dither -o '" +
                                      path("audio.webm") + "'");
        ASSERT_EQ(r.status, 0) << r.err;
        const VideoFileInfo info = probeVideoFile(path("audio.webm"));
        EXPECT_TRUE(info.hasAudio);
        EXPECT_EQ(info.frames, 30);
        const test::RunResult none = run("render '" + clip("tree-3s.mp4") + "' --audio copy -o '" + path("mute.webm") + "'");
        EXPECT_EQ(none.status, 1);
        EXPECT_NE(none.err.find("has no audio to copy"), std::string::npos) << none.err;
        EXPECT_FALSE(fs::exists(path("mute.webm")));
    }
    // Not a terminal: progress comes as plain percentage lines, ending at 100 %.
    const test::RunResult r = run("render '" + clip("tree-3s.mov") + "' --fps 12 -o '" + path("p.gif") + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("halvex: render 100% (36/36 frames)\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\r'), std::string::npos);
}

TEST_F(VideoRenderCommand, BadCommandLinesAndInputsFailBeforeWritingAnything) {
    test::spit(path("notes.mp4"), "not a video");
    test::spit(path("keep.webm"), "keep me");
    const std::string in = "'" + clip("tree-3s.mp4") + "'";
    const struct {
        std::string args;
        int status;
        const char* message;
    } cases[] = {
        {in + " --fps 25 -o '" + path("a.webm") + "'", 2, "--fps takes 12, 15, 24 or 30"},
        {in + " --quality 21 -o '" + path("a.webm") + "'", 2, "--quality must be a whole number between 1 and 20"},
        {in + " --quality 0 -o '" + path("a.webm") + "'", 2, "--quality"},
        {in + " -o '" + path("a.png") + "'", 2, "unsupported output"},
        {in + " -o '" + path("a.mkv") + "'", 2, "unsupported output"},
        {in + " -o '" + path("f/%s.png") + "'", 2, "one %d or %0Nd"},
        {in + " -o '" + path("f/%05d.jpg") + "'", 2, "PNG"},
        {in + " --palette x/y -o '" + path("a.webm") + "'", 1, "unknown palette"},
        {in + " --palette retro/ega --colors '#000000' -o '" + path("a.webm") + "'", 2, "either --palette or --colors"},
        {"-o '" + path("a.webm") + "'", 2, "needs an input video"},
        {in + " " + in + " -o '" + path("a.webm") + "'", 2, "one input video"},
        {in, 2, "needs an output"},
        {"'" + path("notes.mp4") + "' -o '" + path("a.webm") + "'", 1, "notes.mp4"},
        {"'" + path("missing.mp4") + "' -o '" + path("a.webm") + "'", 1, "missing.mp4"},
        {in + " -o " + in, 1, "refusing to replace the input with its result"},
        {in + " --bogus -o '" + path("a.webm") + "'", 2, "unknown option --bogus (see: halvex render --help)"},
        {in + " --audio copy -o '" + path("a.gif") + "'", 2, "--audio copy needs a .webm or .mp4 output"},
        {in + " --audio loud -o '" + path("a.webm") + "'", 2, "--audio takes copy or none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const test::RunResult r = run("render " + c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    EXPECT_EQ(test::slurp(path("keep.webm")), "keep me");
    EXPECT_EQ(entries(dir_), 5u);  // config/, stderr.txt, stdout.bin and the two files made above
}

// FFmpeg is opened only when a video is: with no loadable FFmpeg a render
// fails with a message naming the library, and pictures still dither.
TEST_F(VideoRenderCommand, WithoutFFmpegVideoFailsClearlyAndPicturesStillWork) {
    fs::create_directories(dir_ / "libs");
    for (const std::string& name : ffmpegLibraryNames()) test::spit(path("libs/" + name), "not a library");
    auto runWithoutFFmpeg = [&](const std::string& args) {
        const std::string cmd = "LD_LIBRARY_PATH='" + path("libs") + "' " + command(args) + " 2>'" + path("err.txt") + "'";
        const int raw = std::system(cmd.c_str());
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    };
    EXPECT_EQ(runWithoutFFmpeg("render '" + clip("tree-3s.mp4") + "' -q -o '" + path("a.webm") + "'"), 1);
    const std::string err = test::slurp(path("err.txt"));
    EXPECT_NE(err.find("video needs FFmpeg's " + ffmpegLibraryNames().front()), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(path("a.webm")));

    const std::vector<uint8_t> png = encodeImage(test::noise(24, 16), ImageFormat::Png);
    test::spit(path("in.png"), std::string(png.begin(), png.end()));
    EXPECT_EQ(runWithoutFFmpeg("dither '" + path("in.png") + "' --palette default/bw -o '" + path("out.png") + "'"), 0)
        << test::slurp(path("err.txt"));
    EXPECT_TRUE(fs::exists(path("out.png")));
}

TEST_F(VideoRenderCommand, HelpListsTheRenderAndProcessingOptions) {
    const test::RunResult r = run("render --help");
    ASSERT_EQ(r.status, 0);
    for (const char* flag : {"--fps N", "--quality N", "--preset ID", "--matrix FILE.json", "--threshold-map FILE.json",
                             "--fx KEY=VALUE", "--contrast", "--palette CAT/ID"})
        EXPECT_NE(r.out.find(flag), std::string::npos) << flag;
    EXPECT_EQ(run("help render").out, r.out);
    EXPECT_NE(run("--help").out.find("halvex render VIDEO -o OUTPUT"), std::string::npos);
    // Completion offers the command, its flags and the frame rates; the manual has a section.
    EXPECT_NE(run("__complete re").out.find("render\n"), std::string::npos);
    EXPECT_EQ(run("__complete render clip.mp4 --fps ''").out, "12\n15\n24\n30\n");
    const std::string flags = run("__complete render clip.mp4 --").out;
    for (const char* flag : {"--fps\n", "--quality\n", "--audio\n", "--palette\n", "--contrast\n"})
        EXPECT_NE(flags.find(flag), std::string::npos) << flag;
    EXPECT_NE(run("__manual").out.find(".SH RENDER OPTIONS"), std::string::npos);
}

// Every option that shapes the picture is taken by `halvex dither` and
// `halvex render` alike, from the one table, and both list it.
TEST(VideoRenderOptions, EveryProcessingOptionParsesInBothCommands) {
    // A value each option accepts when parsed (files are read later, when resolved).
    const std::map<std::string, std::string> values = {
        {"--preset", "retro-gameboy"}, {"--params", "p.json"},        {"--category", "ordered"},
        {"--algorithm", "bayer-4x4"},  {"--palette", "retro/ega"},    {"--colors", "#000000,#ffffff"},
        {"--palette-file", "a.gpl"},   {"--palette-from", "a.png:4"}, {"--match", "ciede2000"},
        {"--effects", "fx.json"},      {"--fx", "grainEnabled=true"}, {"--matrix", "m.json"},
        {"--threshold-map", "t.json"},
    };
    auto listed = [](const std::vector<cli::OptionLine>& lines, const char* name) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const cli::OptionLine& l) { return l.name && std::string(l.name) == name; });
    };
    int shared = 0;
    for (const cli::ProcessingOption& o : cli::processingOptions()) {
        if (!o.name) continue;
        SCOPED_TRACE(o.name);
        std::vector<std::string> option = {o.name};
        if (o.valueName) {
            ASSERT_TRUE(values.count(o.name)) << "no test value for " << o.name;
            option.push_back(values.at(o.name));
        }
        std::vector<std::string> render = {"clip.mp4", "-o", "out.webm"}, dither = {"in.png", "-o", "out.png"};
        render.insert(render.end(), option.begin(), option.end());
        dither.insert(dither.end(), option.begin(), option.end());
        EXPECT_NO_THROW(cli::parseRenderArgs(render));
        EXPECT_NO_THROW(cli::parseDitherArgs(dither));
        EXPECT_TRUE(listed(cli::optionLines(cli::renderOptions()), o.name));
        EXPECT_TRUE(listed(cli::optionLines(cli::ditherOptions()), o.name));
        ++shared;
    }
    EXPECT_GE(shared, 16);
    // The numeric settings and the whole-number parser are shared too: "8.0" is 8.
    const cli::RenderArgs r =
        cli::parseRenderArgs({"clip.mp4", "-o", "o.webm", "--quality", "8.0", "--fps", "12.0", "--contrast", "60",
                              "--match", "oklab", "--linear", "--palette-file", "a.gpl"});
    EXPECT_EQ(r.quality, 8);
    EXPECT_EQ(r.fps, 12);
    EXPECT_EQ(r.processing.match, std::optional<std::string>("oklab"));
    EXPECT_TRUE(r.processing.linear);
    EXPECT_EQ(r.processing.paletteFile, std::optional<std::string>("a.gpl"));
    EXPECT_EQ(r.processing.numbers.size(), 1u);
    EXPECT_THROW(cli::parseRenderArgs({"clip.mp4", "-o", "o.webm", "--format", "png"}), cli::UsageError);
}

// A window render with CIEDE2000 matching in linear light is reproduced from
// the command line: the frames equal `halvex dither` with the same flags.
TEST_F(VideoRenderCommand, MatchingAndLinearLightRenderAsDitherDoes) {
    const std::string options = "--palette retro/ega --match ciede2000 --linear --category ordered --algorithm bayer-4x4";
    const test::RunResult r =
        run("render '" + clip("tree-3s.mp4") + "' --fps 12 -q " + options + " -o '" + path("f/%03d.png") + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    VideoDecoder source(clip("tree-3s.mp4"));
    const std::vector<uint8_t> png = encodeImage(source.frameAt(frameTime(5, 12)), ImageFormat::Png);
    test::spit(path("raw.png"), std::string(png.begin(), png.end()));
    const test::RunResult d = run("dither '" + path("raw.png") + "' -q " + options + " -o '" + path("d.png") + "'");
    ASSERT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(decodeImageFile(path("f/005.png")), decodeImageFile(path("d.png")));
}

// -q keeps stderr empty even when the GPU cannot be set up (its notice stays
// in the log file); without -q a finished render leaves one summary line.
TEST_F(VideoRenderCommand, QuietIsQuietAndARenderEndsWithASummary) {
    const std::string in = "'" + clip("megamind-2.5s.webm") + "' --fps 12 --category ordered --algorithm bayer-4x4";
    const test::RunResult quiet = run("--gpu auto render " + in + " -q -o '" + path("q.webm") + "'");
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
    const test::RunResult plain = run("render " + in + " -o '" + path("p.webm") + "'");
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_NE(plain.err.find("halvex: wrote " + path("p.webm") + ": 30 frames in "), std::string::npos) << plain.err;
    EXPECT_NE(plain.err.find(" fps)\n"), std::string::npos) << plain.err;
    EXPECT_EQ(cli::renderSummaryLine("out.webm", 72, 3.2), "halvex: wrote out.webm: 72 frames in 3.2 s (22.5 fps)");
}

// A failure inside the container names the output asked for, never the
// hidden temporary file it is written through.
TEST_F(VideoRenderCommand, FailuresNameTheOutputNotItsTemporaryFile) {
    const std::string aac = path("aac.mp4");
    const std::string make = "ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=10:duration=1 -f lavfi -i "
                             "sine=duration=1 -c:v libx264 -c:a aac -shortest '" + aac + "' 2>/dev/null";
    if (std::system(make.c_str()) != 0 || !fs::exists(aac)) GTEST_SKIP() << "ffmpeg cannot make an AAC clip here";
    const test::RunResult r = run("render '" + aac + "' --audio copy --no-dither -o '" + path("a.webm") + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("halvex: " + path("a.webm") + ": "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(".part"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(path("a.webm")));
    for (const auto& e : fs::directory_iterator(dir_))
        EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos) << e.path();
}

// A file cut short: the frames it has are written, not copies of its last
// frame; a warning gives the time its frames end; the status is 1.
TEST_F(VideoRenderCommand, ACutShortVideoGivesTheFramesItHasAndAWarning) {
    const std::string full = test::writeGreySteps(path("ramp.webm"), 45, 15);  // 3 s, every frame different
    const std::string bytes = test::slurp(full);
    test::spit(path("cut.webm"), bytes.substr(0, bytes.size() * 3 / 10));
    VideoDecoder cut(path("cut.webm"));
    ASSERT_NEAR(cut.duration(), 3.0, 0.01);  // the header still states the whole length
    cut.frameAt(2.9);
    ASSERT_TRUE(cut.framesEnd().has_value());
    const double end = *cut.framesEnd();
    ASSERT_LT(end, 2.0);
    const int expected = framesBefore(end, 24);

    const test::RunResult r = run("render '" + path("cut.webm") + "' --no-dither -o '" + path("frames/") + "'");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("halvex: warning: " + path("cut.webm") + ": the video's frames end at " + clockText(end) +
                         ", before its stated length of 0:03.00; wrote " + std::to_string(expected) + " of 72 frames"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(entries(dir_ / "frames"), static_cast<size_t>(expected));
    // Every frame written is a frame of the source, none repeated.
    std::set<int> steps;  // the source frame each output frame shows (grey 5k, give or take the codec)
    for (int i = 0; i < expected; ++i)
        steps.insert((decodeImageFile(cli::sequenceFramePath(path("frames/"), i)).data[0] + 2) / 5);
    // Output frame i shows source frame floor(i × 15 / 24): each once or twice.
    EXPECT_EQ(steps.size(), static_cast<size_t>((expected - 1) * 15 / 24 + 1));
}

TEST(VideoRenderOutputs, KindsAndSequenceNames) {
    using cli::RenderOutputKind;
    EXPECT_EQ(cli::renderOutputKind("a.WebM"), RenderOutputKind::WebM);
    EXPECT_EQ(cli::renderOutputKind("a.mp4"), RenderOutputKind::Mp4);
    EXPECT_EQ(cli::renderOutputKind("a.gif"), RenderOutputKind::Gif);
    EXPECT_EQ(cli::renderOutputKind("frames/"), RenderOutputKind::PngSequence);
    EXPECT_EQ(cli::renderOutputKind("f/shot-%05d.png"), RenderOutputKind::PngSequence);
    EXPECT_EQ(cli::sequenceFramePath("f/shot-%05d.png", 42), "f/shot-00042.png");
    EXPECT_EQ(cli::sequenceFramePath("f/%d.png", 7), "f/7.png");
    EXPECT_EQ(cli::sequenceFramePath("out", 3), "out/00003.png");
    EXPECT_EQ(cli::sequenceFramePath("f/%02d.png", 123), "f/123.png");
}

TEST(VideoRenderOutputs, ProgressBarShowsFramesRateAndTimeLeft) {
    EXPECT_EQ(cli::renderProgressLine(0, 72, 0.0), "[--------------------] 0/72 frames");
    EXPECT_EQ(cli::renderProgressLine(18, 72, 1.5), "[#####---------------] 18/72 frames  12.0 fps  0:05 left");
    EXPECT_EQ(cli::renderProgressLine(72, 72, 6.0), "[####################] 72/72 frames  12.0 fps  0:00 left");
    EXPECT_EQ(cli::renderProgressLine(1, 3000, 2.0), "[--------------------] 1/3000 frames  0.5 fps  99:58 left");
}

// A pipe whose buffer is full: a write to it waits until the other end reads.
struct FullPipe {
    int read = -1, write = -1;
    FullPipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        read = fds[0], write = fds[1];
        const int flags = ::fcntl(write, F_GETFL);
        ::fcntl(write, F_SETFL, flags | O_NONBLOCK);
        const std::string chunk(4096, '.');
        while (::write(write, chunk.data(), chunk.size()) > 0) {
        }
        // Writes of one line or less are atomic: none fits now, not even one byte short.
        while (::write(write, chunk.data(), 1) > 0) {
        }
        ::fcntl(write, F_SETFL, flags);  // the render's writes wait instead of failing
    }
    ~FullPipe() {
        if (read >= 0) ::close(read);
        if (write >= 0) ::close(write);
    }
    // Reads until every writer has closed its end.
    void drain() {
        char buffer[4096];
        while (::read(read, buffer, sizeof buffer) > 0) {
        }
    }
};

// The render's stderr is a full pipe, so it cannot write its first progress
// line, let alone finish, until the test has interrupted it and then reads:
// the interrupt always arrives while the render is under way.
TEST_F(VideoRenderCommand, InterruptRemovesThePartialOutputAndExits130) {
    for (const char* output : {"out.webm", "frames/"}) {
        SCOPED_TRACE(output);
        FullPipe errors;
        ASSERT_GE(errors.write, 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            setenv("HALVEX_CONFIG_DIR", path("config").c_str(), 1);
            setenv("HALVEX_STATE_DIR", path("state").c_str(), 1);
            dup2(errors.write, STDERR_FILENO);  // progress lines (stderr is not a terminal)
            const std::string in = clip("megamind-2.5s.webm"), out = path(output);
            execl(HALVEX_BINARY, HALVEX_BINARY, "render", in.c_str(), "--fps", "30", "--category", "error-diffusion",
                  "--algorithm", "stucki", "-o", out.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        ::close(errors.write);
        errors.write = -1;
        // Wait until the render has begun writing (its hidden temporary file
        // or folder exists), then interrupt it.
        auto started = [&] {
            for (const fs::path& dir : {dir_, dir_ / "frames"}) {
                std::error_code ec;
                for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
                    if (it->path().filename().string().find(".part") != std::string::npos) return true;
            }
            return false;
        };
        int status = 0;
        bool exited = false;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (!started()) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                exited = true;
                break;
            }
            if (std::chrono::steady_clock::now() > giveUp) {  // stuck (on a line it wrote too early?)
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                FAIL() << "the render did not begin writing";
            }
            usleep(1000);
        }
        ASSERT_FALSE(exited) << "the render ended before it began writing";
        kill(pid, SIGINT);
        errors.drain();  // lets it write its lines again, up to its exit
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 130);
        EXPECT_EQ(entries(dir_), 1u);  // config/ only: no video, no frames folder, no temporary file
    }
}

}  // namespace
}  // namespace halvex
