// The halvex command line end to end, through the built binary.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <nlohmann/json.hpp>

#include "common/atomic_file.h"
#include "io/settings_qt.h"
#include "presets/presets.h"
#include "effects/effects.h"
#include "engine/engine.h"
#include "export/raster.h"
#include "export/svg.h"
#include "io/image_codec.h"
#include "scratch.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;
using test::RunResult;
using test::sample;
using test::slurp;

// Runs the built binary against a scratch directory; run, path, command, sample and dir_ come from
// test::ScratchTest.
class Cli : public test::ScratchTest {};

TEST_F(Cli, ListCategoriesInOrder) {
    const RunResult r = run("list categories");
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    std::vector<std::string> ids;
    // Each line starts with the category id and a space; substr up to the first space keeps the
    // id, or the whole line when there is no space.
    for (std::string line; std::getline(lines, line);) ids.push_back(line.substr(0, line.find(' ')));
    // The order is checked, not just the set of ids.
    const std::vector<std::string> expected = {"none",    "error-diffusion", "ordered",   "halftone", "noise",
                                               "pattern", "artistic",        "threshold", "creative"};
    EXPECT_EQ(ids, expected);
    // Labels follow the id, as the passthrough category's label shows.
    EXPECT_NE(r.out.find("None (Passthrough)"), std::string::npos);
}

TEST_F(Cli, ListJsonIsParseable) {
    // nlohmann::json::parse throws on malformed text, which fails the test, so each listing must
    // be valid JSON as well as a non-empty array.
    for (const char* what : {"categories", "algorithms", "palettes", "presets"}) {
        const RunResult r = run(std::string("list ") + what + " --json");
        ASSERT_EQ(r.status, 0) << what << r.err;
        const auto j = nlohmann::json::parse(r.out);
        EXPECT_TRUE(j.is_array());
        EXPECT_FALSE(j.empty()) << what;
    }
}

TEST_F(Cli, NoDitherKeepsThePixels) {
    // --no-dither with PNG output must round-trip the input pixels exactly.
    const RunResult r = run("dither '" + sample("astronaut.png") + "' --no-dither -o '" + path("out.png") + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(decodeImageFile(path("out.png")), decodeImageFile(sample("astronaut.png")));
}

TEST_F(Cli, PngOutputIsTheExactEngineResultAlphaIncluded) {
    // Passthrough with scale, contrast, blur, blend and invert exercises the adjustment steps
    // without a dithering algorithm; the input has an alpha channel, and the comparison covers it.
    const std::string params = R"({"category":"none","algorithm":"passthrough","palette":[[0,0,0],[255,255,255]],)"
                               R"("scale":3,"contrast":70,"blur":1.5,"blend":40,"invert":true})";
    writeFileAtomic(path("params.json"), std::string_view(params));
    const RunResult r = run("dither '" + sample("astronaut-alpha.png") + "' --params '" + path("params.json") +
                            "' -o '" + path("out.png") + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    // The expected picture comes from DitherEngine with the same settings set field by field, so
    // the command line must add nothing between the record and the engine.
    ProcessingParams p;
    p.category = "none";
    p.algorithm = "passthrough";
    p.palette = {{0, 0, 0}, {255, 255, 255}};
    p.scale = 3, p.contrast = 70, p.blur = 1.5, p.blend = 40, p.invert = true;
    DitherEngine engine;
    EXPECT_EQ(decodeImageFile(path("out.png")), engine.process(decodeImageFile(sample("astronaut-alpha.png")), p));
}

TEST_F(Cli, SingleFlagsOverrideParamsFile) {
    // The record turns invert on; the later --contrast flag must add to the record rather than
    // replace it.
    writeFileAtomic(path("params.json"), std::string_view(R"({"category":"none","algorithm":"passthrough","invert":true})"));
    const RunResult r = run("dither '" + sample("chelsea.png") + "' --params '" + path("params.json") +
                            "' --contrast 80 -o '" + path("out.png") + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    // The expected picture is applyAdjustments alone, with contrast 80 and invert on among the
    // values shown, so passthrough leaves the adjusted picture unchanged.
    const Image expected = applyAdjustments(decodeImageFile(sample("chelsea.png")), {80, 50, 50, true});
    EXPECT_EQ(decodeImageFile(path("out.png")), expected);
}

TEST_F(Cli, CustomMatrixAndThresholdMapReproduceTheEngine) {
    // The four colours that both --palette retro/cga-0 and the --colors list must resolve to; hex
    // aa is 170.
    const Palette ega4 = {{0, 0, 0}, {0, 170, 170}, {170, 0, 170}, {170, 170, 170}};
    // The Floyd-Steinberg weights 7, 3, 5 and 1 over 16 as a custom matrix record, with the
    // current pixel at row 0, column 1.
    writeFileAtomic(path("m.json"), std::string_view(R"({"matrix":[[0,0,7],[3,5,1]],"originX":1,"originY":0,"divisor":16})"));
    // A 4×4 threshold map holding each of 0 to 15 once.
    writeFileAtomic(path("t.json"), std::string_view("[[0,8,2,10],[12,4,14,6],[3,11,1,9],[15,7,13,5]]"));
    const Image source = decodeImageFile(sample("chelsea.png"));
    DitherEngine engine;

    RunResult r = run("dither '" + sample("chelsea.png") + "' --palette retro/cga-0 --matrix '" + path("m.json") +
                      "' -o '" + path("m.png") + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    // The engine receives the same matrix, origin and divisor as the record.
    EXPECT_EQ(decodeImageFile(path("m.png")),
              engine.processCustomMatrix(source, ega4, {{0, 0, 7}, {3, 5, 1}}, 1, 0, 16));

    r = run("dither '" + sample("chelsea.png") + "' --colors '#000000,#00aaaa,#aa00aa,#aaaaaa' --threshold-map '" +
            path("t.json") + "' -o '" + path("t.png") + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(decodeImageFile(path("t.png")),
              engine.processCustomThreshold(source, ega4, {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}}));
}

TEST_F(Cli, BadCustomRecordsAreRefused) {
    // A string inside the matrix is refused when the record is read: exit 1 and a message prefixed
    // Custom matrix:.
    writeFileAtomic(path("bad.json"), std::string_view(R"({"matrix":[[0,"x"]],"originX":0,"originY":0,"divisor":1})"));
    // A ragged map, with rows of 2 and 1, must be refused.
    writeFileAtomic(path("notsquare.json"), std::string_view("[[0,1],[2]]"));
    RunResult r = run("dither '" + sample("chelsea.png") + "' --matrix '" + path("bad.json") + "' -o '" + path("o.png") + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Custom matrix:"), std::string::npos) << r.err;
    r = run("dither '" + sample("chelsea.png") + "' --threshold-map '" + path("notsquare.json") + "' -o '" + path("o.png") + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Threshold map:"), std::string::npos) << r.err;
    // With --scale 2 the same bad map gives exit 2: the combination is refused as a usage error
    // before the file's content is judged.
    r = run("dither '" + sample("chelsea.png") + "' --threshold-map '" + path("notsquare.json") + "' --scale 2 -o '" +
            path("o.png") + "'");
    EXPECT_EQ(r.status, 2);
    // No case leaves an output behind.
    EXPECT_FALSE(fs::exists(path("o.png")));
}

TEST_F(Cli, EffectsRunAfterDithering) {
    // The reference is passthrough with black and white, which the test takes to be what
    // --no-dither produces before effects.
    const Image source = decodeImageFile(sample("chelsea.png"));
    DitherEngine engine;
    ProcessingParams p;
    p.category = "none";
    p.algorithm = "passthrough";
    p.palette = {{0, 0, 0}, {255, 255, 255}};
    const Image dithered = engine.process(source, p);

    EffectParams fx = HalvexEffects::getDefaults();
    // Naming any --fx setting switches the chain on, so the expected settings turn enabled on as
    // well.
    fx.enabled = true;
    fx.vignetteEnabled = true;
    RunResult r = run("dither '" + sample("chelsea.png") + "' --no-dither --fx vignetteEnabled=true -o '" + path("v.png") + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(decodeImageFile(path("v.png")), HalvexEffects::applyChain(dithered, fx));

    // A record file, then a single setting over it; enabled=false switches the chain off.
    writeFileAtomic(path("fx.json"), std::string_view(R"({"grainEnabled":true,"grainAmount":60})"));
    fx = HalvexEffects::getDefaults();
    // Expected: grain settings from the file plus vignette from the flag, on top of the defaults.
    fx.enabled = true, fx.grainEnabled = true, fx.grainAmount = 60, fx.vignetteEnabled = true;
    r = run("dither '" + sample("chelsea.png") + "' --no-dither --effects '" + path("fx.json") +
            "' --fx vignetteEnabled=true -o '" + path("g.png") + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(decodeImageFile(path("g.png")), HalvexEffects::applyChain(dithered, fx));
    // A later enabled=false turns off the whole chain, vignette included, giving the plain result.
    r = run("dither '" + sample("chelsea.png") + "' --no-dither --fx vignetteEnabled=true --fx enabled=false -o '" +
            path("off.png") + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(decodeImageFile(path("off.png")), dithered);
}

TEST_F(Cli, BadEffectSettingsAreRefused) {
    writeFileAtomic(path("fx.json"), std::string_view(R"({"grainAmount":"lots"})"));
    // An unknown key, a non-boolean for a boolean, a setting with no =value, and a wrong type
    // inside a record file: each must exit 1 with one line and no output.
    for (const std::string& args : {std::string("--fx noSuchKey=1"), std::string("--fx grainEnabled=maybe"),
                                    std::string("--fx grainAmount"), "--effects '" + path("fx.json") + "'"}) {
        const RunResult r = run("dither '" + sample("chelsea.png") + "' " + args + " -o '" + path("o.png") + "'");
        EXPECT_EQ(r.status, 1) << args << r.err;
        // Exactly one newline on stderr means a single-line message.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << args << r.err;
        EXPECT_FALSE(fs::exists(path("o.png")));
    }
}

TEST_F(Cli, SvgOutputAndLargeDocumentNote) {
    // The expected SVG is buildSvgDocument of the engine result with the same settings the command
    // line gives.
    DitherEngine engine;
    ProcessingParams p;
    p.category = "ordered";
    p.algorithm = "bayer-4x4";
    p.palette = {{0, 0, 0}, {255, 255, 255}};
    p.scale = 4;
    // Scale 4 gives cells of 4 pixels: 128 × 128 = 16384 cells, no note.
    RunResult r = run("dither '" + sample("astronaut.png") + "' --category ordered --algorithm bayer-4x4 --scale 4 -o '" +
                      path("small.svg") + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    // Below the size that triggers the note, stderr stays empty.
    EXPECT_EQ(r.err, "");
    const Image result = engine.process(decodeImageFile(sample("astronaut.png")), p);
    EXPECT_EQ(slurp(path("small.svg")), buildSvgDocument(result));
    // Cell size 1 on 512 × 512 gives 262144 cells: the note goes to stderr.
    r = run("dither '" + sample("astronaut.png") + "' -o '" + path("big.svg") + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    // The count is printed with comma separators, and the run still succeeds and writes the file.
    EXPECT_NE(r.err.find("262,144"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(path("big.svg")));
}

TEST_F(Cli, ExportScaleEnlargesRasterOutputs) {
    // --export-scale 4 must equal scaleNearest of the decoded input by 4, each pixel becoming a
    // 4×4 block.
    RunResult r = run("dither '" + sample("tiny-anim.gif") + "' --no-dither --export-scale 4 -o '" + path("x4.png") + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    const Image source = decodeImageFile(sample("tiny-anim.gif"));
    EXPECT_EQ(decodeImageFile(path("x4.png")), scaleNearest(source, 4));
    // Factor 3 is refused as a usage error, and so is an export scale with SVG output; neither
    // leaves a file.
    r = run("dither '" + sample("tiny-anim.gif") + "' --export-scale 3 -o '" + path("x3.png") + "'");
    EXPECT_EQ(r.status, 2);
    r = run("dither '" + sample("tiny-anim.gif") + "' --export-scale 2 -o '" + path("x2.svg") + "'");
    EXPECT_EQ(r.status, 2);
    EXPECT_FALSE(fs::exists(path("x3.png")));
    EXPECT_FALSE(fs::exists(path("x2.svg")));
}

TEST_F(Cli, GpuModeFlag) {
    // An unknown mode is a usage error, exit 2.
    RunResult r = run("--gpu sideways list gpu");
    EXPECT_EQ(r.status, 2);
    r = run("--gpu off list gpu");
    ASSERT_EQ(r.status, 0) << r.err;
    // With the GPU off, list gpu still succeeds and reports the mode.
    EXPECT_NE(r.out.find("GPU (mode off)"), std::string::npos) << r.out;
    r = run("--gpu on list gpu");
    ASSERT_EQ(r.status, 0) << r.err;
    // Where no OpenGL ES 3.0 context is available, the rest of the test is skipped rather than
    // failed.
    if (r.out.find("no usable") != std::string::npos) GTEST_SKIP() << "no OpenGL ES 3.0 context here";
    // With the GPU on, a GPU-accelerated algorithm still writes a full, opaque picture.
    r = run("dither '" + sample("astronaut-alpha.png") + "' --gpu on --category ordered --algorithm bayer-8x8 -o '" +
            path("gpu.png") + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    const Image out = decodeImageFile(path("gpu.png"));
    EXPECT_EQ(out.width, 256);
    // Every red value is 0 or 255 and every alpha is 255, though the input carries an alpha
    // channel.
    for (size_t i = 0; i < out.data.size(); i += 4) {
        ASSERT_TRUE(out.data[i] == 0 || out.data[i] == 255);
        ASSERT_EQ(out.data[i + 3], 255);
    }
}

TEST_F(Cli, SeveralInputsGoToADirectory) {
    // The output folder exists before the run; each output takes its input's stem and the
    // extension named by --format.
    fs::create_directories(path("outdir"));
    const RunResult r = run("dither '" + sample("chelsea.png") + "' '" + sample("baboon.jpg") + "' '" +
                            sample("tiny-anim.gif") + "' --no-dither --format webp -o '" + path("outdir") + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(path("outdir/chelsea.webp")));
    EXPECT_TRUE(fs::exists(path("outdir/baboon.webp")));
    // The GIF's output decodes 14 pixels wide.
    EXPECT_EQ(decodeImageFile(path("outdir/tiny-anim.webp")).width, 14);
}

// One failing command line: status 1 for failures while running, 2 for usage errors; message is a
// fragment the single stderr line must contain.
struct FailureCase {
    const char* name;
    std::string args;  // {in} and {out} are replaced
    int status;
    const char* message;
};

TEST_F(Cli, FailuresGiveOneLineAndNoOutput) {
    const std::vector<FailureCase> cases = {
        {"unknown algorithm", "dither {in} --category ordered --algorithm nope -o {out}", 1, "unknown algorithm \"nope\""},
        {"unknown category", "dither {in} --category nope --algorithm x -o {out}", 1, "unknown category \"nope\""},
        {"unknown palette", "dither {in} --palette retro/nope -o {out}", 1, "unknown palette \"retro/nope\""},
        {"unknown preset", "dither {in} --preset nope -o {out}", 1, "unknown preset \"nope\""},
        {"scale out of range", "dither {in} --scale 40 -o {out}", 1, "--scale must be between 1 and 32 (got 40)"},
        {"line scale out of range", "dither {in} --line-scale 0.1 -o {out}", 1, "between 0.2 and 8"},
        {"bad colour", "dither {in} --colors '#12345' -o {out}", 1, "not a colour"},
        {"truncated jpeg", "dither " + sample("bad-truncated.jpg") + " -o {out}", 1, "bad-truncated.jpg"},
        {"cut png", "dither " + sample("bad-cut.png") + " -o {out}", 1, "bad-cut.png"},
        {"missing input", "dither /no/such/file.png -o {out}", 1, "no such file"},
        {"unwritable output", "dither {in} -o /no/such/dir/out.png", 1, "cannot write"},
        {"unknown output format", "dither {in} -o out.bmp", 2, "Unsupported output format"},
        {"missing output", "dither {in}", 2, "-o OUTPUT"},
        {"unknown option", "dither {in} --frobnicate -o {out}", 2, "unknown option --frobnicate"},
        {"not a number", "dither {in} --blur abc -o {out}", 2, "--blur needs a number"},
        {"unknown command", "frobnicate", 2, "unknown command"},
    };
    for (const auto& c : cases) {
        std::string args = c.args;
        // Replaces every occurrence of the placeholder, searching again from the start after each
        // replacement.
        auto replace = [&](const std::string& key, const std::string& value) {
            for (size_t at; (at = args.find(key)) != std::string::npos;) args.replace(at, key.size(), value);
        };
        replace("{in}", sample("chelsea.png"));
        // Every case that writes targets the same out.png, so one existence check covers them all.
        replace("{out}", path("out.png"));
        const RunResult r = run(args);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
        // Each failure must be exactly one line on stderr.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;
        EXPECT_FALSE(fs::exists(path("out.png"))) << c.name;
    }
}

// `halvex FILE` opens the window with the file: a word that names a path is
// a file, so one that cannot be opened says why instead of calling itself an
// unknown command.
TEST_F(Cli, APathThatCannotBeOpenedSaysWhy) {
    fs::create_directories(path("shots.d"));
    struct Case {
        const char* name;
        std::string args;
        int status;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"a missing file", "'" + path("missing.png") + "'", 1,
         "halvex: cannot open " + path("missing.png") + ": No such file or directory\n"},
        {"a relative missing file", "missing.png", 1, "halvex: cannot open missing.png: No such file or directory\n"},
        {"a folder", "'" + path("shots.d") + "'", 1, "halvex: cannot open " + path("shots.d") + ": Is a directory\n"},
        {"two files", "a.png b.png", 2,
         "halvex: the window opens one file at a time (to process several: halvex dither --help)\n"},
        {"a bare word stays a command", "frobnicate", 2, "halvex: unknown command 'frobnicate' (see: halvex --help)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Runs from the scratch directory, so the relative missing.png resolves there; stderr is
        // compared whole and stdout must be empty.
        const RunResult r = run(c.args, dir_);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

// An id that is not known says what was probably meant, the same for every
// command, and names no function of the program.
TEST_F(Cli, UnknownIdsSayWhatWasMeant) {
    struct Case {
        std::string flags;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"--palette ega", "unknown palette \"ega\" (did you mean retro/ega?)"},
        {"--palette retro/egaa", "unknown palette \"retro/egaa\" (did you mean retro/ega?)"},
        {"--palette GameBoy", "unknown palette \"GameBoy\" (did you mean retro/gameboy?)"},
        {"--palette zzzzzzzz", "unknown palette \"zzzzzzzz\" (see: halvex list palettes)"},
        {"--category orderd", "unknown category \"orderd\" (did you mean ordered?)"},
        {"--category ordered --algorithm bayer-4x5", "unknown algorithm \"bayer-4x5\" in category \"ordered\" (did you mean bayer-4x4?)"},
        {"--category ordered --algorithm floyd-steinberg",
         "unknown algorithm \"floyd-steinberg\" in category \"ordered\" (did you mean --category error-diffusion "
         "--algorithm floyd-steinberg?)"},
        {"--preset retro-gamebo", "unknown preset \"retro-gamebo\" (did you mean retro-gameboy?)"},
    };
    for (const Case& c : cases) {
        // Every case runs under both dither, on a still image, and render, on a test video, and
        // must give the identical message.
        for (const char* command : {"dither", "render"}) {
            SCOPED_TRACE(std::string(command) + " " + c.flags);
            const std::string input = std::string(command) == "dither" ? sample("chelsea.png")
                                                                       : std::string(HALVEX_TEST_DATA_DIR) + "/video/testsrc-64x48.mp4";
            const std::string out = path(std::string("out.") + (std::string(command) == "dither" ? "png" : "webm"));
            const RunResult r = run(std::string(command) + " '" + input + "' " + c.flags + " -o '" + out + "'");
            EXPECT_EQ(r.status, 1);
            // Whole-line comparison: the halvex: prefix, the message and one newline.
            EXPECT_EQ(r.err, "halvex: " + c.message + "\n");
            EXPECT_FALSE(fs::exists(out));
        }
    }
}

// --preset takes the name the window shows (exactly, ignoring case) as well
// as the id; a name two presets share is refused with both ids.
TEST_F(Cli, PresetsByTheirNames) {
    {
        // The block saves two user presets through the settings store and ends the store's
        // lifetime before the binary runs; Night Sky sets only category and algorithm, and Retro
        // Game Boy shares a built-in preset's name.
        auto store = openPersistentSettings(path("config/settings.ini"));
        HalvexPresets presets(*store);
        PresetSettings night;
        night.category = "ordered";
        night.algorithm = "bayer-4x4";
        const std::string nightId = presets.savePreset("Night Sky", night);
        presets.savePreset("Retro Game Boy", PresetSettings{});
        // rfind from position 0 tests that the id starts with the user prefix.
        ASSERT_EQ(nightId.rfind(kUserPresetPrefix, 0), 0u);
    }
    const std::string in = "'" + sample("chelsea.png") + "'";
    ASSERT_EQ(run("dither " + in + " --preset vapor\\ WAVE -o '" + path("by-name.png") + "'").status, 0);
    ASSERT_EQ(run("dither " + in + " --preset vaporwave -o '" + path("by-id.png") + "'").status, 0);
    EXPECT_EQ(slurp(path("by-name.png")), slurp(path("by-id.png")));
    // The lower-case name finds the user preset, whose output equals the spelled-out category and
    // algorithm, so the preset's unset fields stay at their defaults.
    ASSERT_EQ(run("dither " + in + " --preset 'night sky' -o '" + path("night.png") + "'").status, 0);
    ASSERT_EQ(run("dither " + in + " --category ordered --algorithm bayer-4x4 -o '" + path("bayer.png") + "'").status, 0);
    EXPECT_EQ(slurp(path("night.png")), slurp(path("bayer.png")));

    // The shared name is refused, naming the built-in id and the user id; the user id's generated
    // suffix is not checked.
    const RunResult shared = run("dither " + in + " --preset 'Retro Game Boy' -o '" + path("x.png") + "'");
    EXPECT_EQ(shared.status, 1);
    EXPECT_NE(shared.err.find("halvex: preset name \"Retro Game Boy\" is shared by retro-gameboy and user-"), std::string::npos)
        << shared.err;
    EXPECT_NE(shared.err.find("; give the id"), std::string::npos) << shared.err;
    EXPECT_FALSE(fs::exists(path("x.png")));
}

// One outputs rule for every command: an existing output is replaced by a
// whole new file, an input never (unless --overwrite names a single one), and
// both commands say so in their help.
TEST_F(Cli, OneOutputsRuleForEveryCommand) {
    const std::string clipFile = std::string(HALVEX_TEST_DATA_DIR) + "/video/testsrc-64x48.mp4";
    // Existing outputs holding the text old; both commands must replace them with real output.
    test::spit(path("old.png"), "old");
    test::spit(path("old.webm"), "old");
    const RunResult d = run("dither '" + sample("chelsea.png") + "' -o '" + path("old.png") + "'");
    EXPECT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(decodeImageFile(path("old.png")).width, 451);
    const RunResult r = run("render '" + clipFile + "' -q -o '" + path("old.webm") + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(slurp(path("old.webm")), "old");

    fs::copy_file(clipFile, path("clip.mp4"));
    const std::string before = slurp(path("clip.mp4"));
    // Input and output are the same path: refused with exit 1, and the clip's bytes are unchanged.
    const RunResult own = run("render '" + path("clip.mp4") + "' -q -o '" + path("clip.mp4") + "'");
    EXPECT_EQ(own.status, 1);
    EXPECT_NE(own.err.find("refusing to replace the input with its result"), std::string::npos) << own.err;
    EXPECT_EQ(slurp(path("clip.mp4")), before);

    // Both help texts carry the same outputs rule.
    for (const char* command : {"dither", "render"}) {
        const RunResult help = run(std::string(command) + " --help");
        EXPECT_NE(help.out.find("Outputs: an existing output file is replaced, always by a complete new file"),
                  std::string::npos)
            << command;
        EXPECT_NE(help.out.find("unless --overwrite is given for a single output"), std::string::npos) << command;
    }
}

// An output folder named with a trailing /, or for a folder input, is made
// when missing; several file inputs still need one that exists.
TEST_F(Cli, OutputFoldersAreMadeWhenNamedSo) {
    fs::create_directories(path("photos"));
    fs::copy_file(sample("chelsea.png"), path("photos/a.png"));
    fs::copy_file(sample("baboon.jpg"), path("photos/b.jpg"));
    // A trailing slash asks for the folder, so made/one/ is created with its parent; a folder
    // input makes its output folder even without a slash.
    EXPECT_EQ(run("dither photos/a.png -o made/one/", dir_).status, 0);
    EXPECT_TRUE(fs::is_regular_file(path("made/one/a.png")));
    EXPECT_EQ(run("dither photos -o made/two --format jpg", dir_).status, 0);
    EXPECT_TRUE(fs::is_regular_file(path("made/two/a.jpg")));
    EXPECT_TRUE(fs::is_regular_file(path("made/two/b.jpg")));

    // With several file inputs, an -o that does not exist and has no trailing slash is refused
    // with exit 1 and the exact message, and nothing is created.
    const RunResult several = run("dither photos/a.png photos/b.jpg -o typo.png", dir_);
    EXPECT_EQ(several.status, 1);
    EXPECT_EQ(several.err,
              "halvex: with several inputs, -o must name a folder: typo.png does not exist (end it with / to have it made)\n");
    EXPECT_FALSE(fs::exists(path("typo.png")));
    test::spit(path("afile"), "x");
    // A trailing slash on a path that is an existing file is refused.
    const RunResult onFile = run("dither photos -o afile/", dir_);
    EXPECT_EQ(onFile.status, 1);
    EXPECT_NE(onFile.err.find("is a file"), std::string::npos) << onFile.err;
    // A refused plan makes no folder.
    const RunResult refused = run("dither photos/a.png photos/a.png -o never/", dir_);
    EXPECT_EQ(refused.status, 1);
    EXPECT_FALSE(fs::exists(path("never")));
}

TEST_F(Cli, FailedRunLeavesExistingOutputAlone) {
    writeFileAtomic(path("out.png"), std::string_view("previous"));
    // The failed decode must keep the previous content, and no file name in the folder may contain
    // .out.png, the form checked for a leftover temporary.
    const RunResult r = run("dither '" + sample("bad-cut.png") + "' -o '" + path("out.png") + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(slurp(path("out.png")), "previous");
    for (const auto& entry : fs::directory_iterator(dir_))
        EXPECT_EQ(entry.path().filename().string().find(".out.png"), std::string::npos) << "temporary file left behind";
}

// A full disk, simulated by a file-size limit (a write past it fails with
// EFBIG instead of killing the process, since SIGXFSZ is ignored): every
// output fails with a one-line reason naming it, exit 1, and the files that
// were there before stay whole, with no temporary file left behind.
TEST_F(Cli, AFullDiskLosesNothing) {
    struct Case {
        const char* name;
        std::string args;
        std::vector<std::string> keptFiles;  // written before the run
    };
    fs::create_directories(path("outdir"));
    const std::vector<Case> cases = {
        {"single output", "dither '" + sample("chelsea.png") + "' -o '" + path("out.png") + "'", {"out.png"}},
        {"vector output", "dither '" + sample("chelsea.png") + "' --scale 1 -o '" + path("out.svg") + "'", {"out.svg"}},
        {"batch into a folder",
         "dither '" + sample("chelsea.png") + "' '" + sample("baboon.jpg") + "' -o '" + path("outdir") + "'",
         {"outdir/chelsea.png", "outdir/baboon.png"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& f : c.keptFiles) test::spit(path(f), "previous " + f);
        // 16 KiB: every output here is larger, the kept files are smaller.
        const std::string limited =
            "trap '' XFSZ; ulimit -f 16; " + command(c.args) + " 2>'" + path("err.txt") + "'";
        const int raw = std::system(("sh -c \"" + limited + "\"").c_str());
        // The run must end by a normal exit with code 1, not by a signal.
        EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1) << raw;
        const std::string err = slurp(path("err.txt"));
        for (const std::string& f : c.keptFiles) {
            // Each kept file must be named in a cannot write line and still hold its previous
            // text.
            EXPECT_NE(err.find("cannot write " + path(f)), std::string::npos) << err;
            EXPECT_EQ(slurp(path(f)), "previous " + f) << f;
        }
        // Any entry under the scratch directory whose name starts with a dot counts as a leftover
        // temporary.
        for (const auto& entry : fs::recursive_directory_iterator(dir_))
            EXPECT_NE(entry.path().filename().string()[0], '.') << "temporary file left behind: " << entry.path();
    }
}

// A run must never replace its own inputs: every case is refused before any
// work starts, with one line naming the files, and no file in the folder
// changes (not even its modification time).
TEST_F(Cli, OutputsThatWouldReplaceAnInputAreRefused) {
    struct OverwriteCase {
        const char* name;
        std::string args;  // run inside the photo folder
        const char* message;
    };
    const std::vector<OverwriteCase> cases = {
        {"batch into the folder that holds the inputs", "dither a.png b.png -o .", "refusing to write over inputs"},
        {"single input into its own folder", "dither a.png -o .", "./a.png is the input a.png"},
        {"single input named as output", "dither a.png -o a.png", "give --overwrite"},
        {"same file by another path", "dither ./a.png -o sub/../a.png", "give --overwrite"},
        {"symlink to the input", "dither a.png -o link.png", "give --overwrite"},
        {"hard link to the input", "dither a.png -o hard.png", "give --overwrite"},
        {"batch output that is another input", "dither a.png sub/b.png -o sub", "sub/b.png is the input sub/b.png"},
        {"two inputs, one output name", "dither a.png sub/a.jpg -o out", "two inputs would both be written to"},
        {"--overwrite never applies to a batch", "dither a.png b.png -o . --overwrite", "refusing to write over inputs"},
    };
    // The folder holds a.png, b.png, sub/b.png, sub/a.jpg, a relative symlink link.png and a hard
    // link hard.png, both to a.png; every case runs inside it.
    const fs::path photos = dir_ / "photos";
    fs::create_directories(photos / "sub");
    fs::create_directories(photos / "out");
    fs::copy_file(sample("chelsea.png"), photos / "a.png");
    fs::copy_file(sample("camera-gray.png"), photos / "b.png");
    fs::copy_file(sample("camera-gray.png"), photos / "sub/b.png");
    fs::copy_file(sample("baboon.jpg"), photos / "sub/a.jpg");
    fs::create_symlink("a.png", photos / "link.png");
    fs::create_hard_link(photos / "a.png", photos / "hard.png");

    // Maps each regular file to its bytes and modification time; is_regular_file follows symlinks,
    // so link.png is included.
    auto snapshot = [&] {
        std::map<std::string, std::pair<std::string, fs::file_time_type>> files;
        for (const auto& e : fs::recursive_directory_iterator(photos))
            if (e.is_regular_file()) files[e.path().string()] = {slurp(e.path()), fs::last_write_time(e.path())};
        return files;
    };
    const auto before = snapshot();
    for (const auto& c : cases) {
        // Every case must exit 1 with one line, and the snapshot taken before all cases must still
        // match after each one.
        const RunResult r = run(c.args, photos);
        EXPECT_EQ(r.status, 1) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;
        // Map equality compares paths, contents and times, so even a rewrite with identical bytes
        // fails.
        EXPECT_TRUE(snapshot() == before) << c.name << ": a file in the folder changed";
    }
}

TEST_F(Cli, OverwriteReplacesTheSingleInputWhenAsked) {
    // The run works on a copy so the sample itself stays intact.
    fs::copy_file(sample("chelsea.png"), path("a.png"));
    // --overwrite lets the single input be its own output; with only black and white given, every
    // red value of the result must be 0 or 255.
    const RunResult r = run("dither '" + path("a.png") + "' --colors '#000000,#ffffff' -o '" + path("a.png") +
                            "' --overwrite");
    ASSERT_EQ(r.status, 0) << r.err;
    const Image result = decodeImageFile(path("a.png"));
    for (size_t i = 0; i < result.data.size(); i += 4) ASSERT_TRUE(result.data[i] == 0 || result.data[i] == 255);
}

TEST_F(Cli, HelpAndVersion) {
    // Help must show the dither synopsis, and --version must contain 1.0.0.
    const RunResult help = run("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("halvex dither INPUT... -o OUTPUT"), std::string::npos);
    const RunResult version = run("--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_NE(version.out.find("1.0.0"), std::string::npos);
}

}  // namespace
}  // namespace halvex
