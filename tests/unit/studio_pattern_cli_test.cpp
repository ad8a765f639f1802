// `halvex pattern`: designer maps as JSON rows, the same maps the studio's
// generator tabs make, fed straight to `--threshold-map`.
#include <gtest/gtest.h>

#include <numbers>

#include "engine/custom_dither.h"
#include "engine/engine.h"
#include "engine/pattern_designer.h"
#include "io/image_codec.h"
#include "scratch.h"

namespace halvex {
namespace {

using test::RunResult;

// Each test runs the command through the fixture's run(), which returns the exit status and the
// text on standard output and standard error; path() names the files a test writes and reads back.
class PatternCli : public test::ScratchTest {};

TEST_F(PatternCli, PrintsTheDesignerMaps) {
    // Within one --layer option the keys may come in any order, as the triangle's blend before
    // type shows; the CLI's blend key fills blendMode, and each expected map stacks the layers in
    // the order the options give them.
    WaveLayer saw{.type = "sawtooth", .direction = 30, .frequency = 2.5, .amplitude = 0.7, .phase = 90,
                  .blendMode = "subtract"};
    // Only type and blend are set, so the other fields keep WaveLayer's defaults, which is what an
    // option naming just those two keys must give.
    WaveLayer minLayer{.type = "triangle", .blendMode = "min"};
    // Rows are indexed [y][x], so --cell 1,3=40 lands in painted[3][1]; cell 15,0 is given twice,
    // 9 then 255, and the later value wins, leaving painted[0][15] at 255.
    std::vector<std::vector<int>> painted(16, std::vector<int>(16, 0));
    painted[3][1] = 40, painted[0][15] = 255, painted[15][0] = 7;
    // The map for --cell 5,2=255: one lit cell at row 2, column 5.
    std::vector<std::vector<int>> eight(8, std::vector<int>(8, 0));
    eight[2][5] = 255;
    // Each case pairs the words after `pattern` with the exact JSON printed; the two size-4 maps
    // are spelt out, the rest come from the designer functions, with the CLI's degrees turned into
    // the radians they take. A bare `wave` is an empty layer list, while `--layer type=sine` is
    // one default layer.
    const struct {
        std::string args;
        std::string expected;
    } cases[] = {
        {"shape --shape circle --size 4", "[[12,4,5,13],[6,3,1,7],[8,2,0,9],[14,10,11,15]]"},
        {"shape --shape square --size 4", "[[4,5,6,7],[8,1,2,9],[10,3,0,11],[12,13,14,15]]"},
        {"shape --size=4", "[[12,4,5,13],[6,3,1,7],[8,2,0,9],[14,10,11,15]]"},  // circle is the default shape
        {"shape", rankMapToJson(shapeToThresholdMap({}))},                      // size 16
        {"shape --shape star --size 9 --angle 33 --elongation 2.4",
         rankMapToJson(shapeToThresholdMap({"star", 9, 33 * std::numbers::pi / 180, 2.4}))},
        {"shape --shape hexagon --size 64 --angle 360 --elongation 0.1",
         rankMapToJson(shapeToThresholdMap({"hexagon", 64, 360 * std::numbers::pi / 180, 0.1}))},
        {"wave", rankMapToJson(waveToThresholdMap({}))},
        {"wave --layer type=sine,blend=add,direction=0,frequency=1,amplitude=1,phase=0",
         rankMapToJson(waveToThresholdMap({WaveLayer{}}))},
        {"wave --layer type=sine", rankMapToJson(waveToThresholdMap({WaveLayer{}}))},
        {"wave --layer type=sawtooth,direction=30,frequency=2.5,amplitude=0.7,phase=90,blend=subtract "
         "--layer blend=min,type=triangle",
         rankMapToJson(waveToThresholdMap({saw, minLayer}))},
        {"wave --layer blend=min,type=triangle --layer type=sawtooth,direction=30,frequency=2.5,amplitude=0.7,"
         "phase=90,blend=subtract",
         rankMapToJson(waveToThresholdMap({minLayer, saw}))},
        {"paint", rankMapToJson(paintToThresholdMap(std::vector<std::vector<int>>(8, std::vector<int>(8, 0))))},
        {"paint --size 8 --cell 5,2=255", rankMapToJson(paintToThresholdMap(eight))},
        {"paint --size 16 --cell 1,3=40 --cell 15,0=9 --cell 15,0=255 --cell 0,15=7",
         rankMapToJson(paintToThresholdMap(painted))},
    };
    // A pass exits 0 and prints the map and a single newline.
    for (const auto& c : cases) {
        const RunResult r = run("pattern " + c.args);
        EXPECT_EQ(r.status, 0) << c.args << ": " << r.err;
        EXPECT_EQ(r.out, c.expected + "\n") << c.args;
    }
    // The ramp and the lone 255 in plain numbers.
    EXPECT_EQ(run("pattern wave").out.substr(0, 21), "[[0,1,2,3,4,5,6,7,8,9");
    // The prefix is 21 characters: two brackets, the digits 0 to 9 and nine commas. In an 8 × 8
    // map the lone 255 takes the last of the 64 ranks, 63.
    EXPECT_EQ(paintToThresholdMap(eight)[2][5], 63);
}

// Shape sizes run 4 to 64 while paint takes only 4, 8, 16 or 32; with paint's default size of 8 a
// cell's Y must be 0 to 7.
TEST_F(PatternCli, MalformedCommandLinesAreRefused) {
    const struct {
        std::string args;
        std::string message;
    } cases[] = {
        {"", "pattern needs shape, wave or paint"},
        {"spiral", "unknown pattern 'spiral'"},
        {"shape --shape blob", "--shape takes circle, diamond"},
        {"shape --size 3", "--size must be 4 to 64"},
        {"shape --size 65", "--size must be 4 to 64"},
        {"shape --size 4.5", "--size takes a whole number"},
        {"shape --angle 361", "--angle must be 0 to 360"},
        {"shape --angle nan", "--angle takes a number"},
        {"shape --elongation 0.05", "--elongation must be 0.1 to 3"},
        {"shape --elongation", "--elongation needs a value"},
        {"shape --layer type=sine", "unknown option '--layer' for pattern shape"},
        {"shape 4", "unexpected argument '4'"},
        {"wave --layer type=noise", "--layer type takes sine, triangle, sawtooth, square"},
        {"wave --layer blend=screen", "--layer blend takes add, multiply, max, min, subtract"},
        {"wave --layer frequency=0", "--layer frequency must be 0.1 to 10"},
        {"wave --layer amplitude=2.5", "--layer amplitude must be 0 to 2"},
        {"wave --layer direction=-1", "--layer direction must be 0 to 360"},
        {"wave --layer phase=x", "--layer phase takes a number"},
        {"wave --layer speed=2", "--layer has no key 'speed'"},
        {"wave --layer sine", "--layer takes KEY=VALUE items"},
        {"paint --size 12", "--size takes 4, 8, 16 or 32"},
        {"paint --size 4 --cell 4,0=1", "--cell X must be 0 to 3"},
        {"paint --cell 0,8=1", "--cell Y must be 0 to 7"},
        {"paint --cell 0,0=256", "--cell VALUE must be 0 to 255"},
        {"paint --cell 0=1,2", "--cell takes X,Y=VALUE"},
    };
    // Each refusal exits 2 with nothing on standard output; the message is searched for anywhere
    // in standard error, so it may be just the start of the text.
    for (const auto& c : cases) {
        const RunResult r = run("pattern " + c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
        EXPECT_TRUE(r.out.empty()) << c.args;
    }
}

// The pattern's output goes to a file that `dither --threshold-map` reads; the file must load to
// the designer's rows and the picture must equal the engine's own custom-threshold dither with the
// two colours of --colors.
TEST_F(PatternCli, OutputFeedsThresholdMap) {
    const RunResult map = run("pattern shape --shape diamond --size 6 --angle 20");
    ASSERT_EQ(map.status, 0) << map.err;
    test::spit(path("map.json"), map.out);
    const RunResult r = run("dither '" + test::sample("chelsea.png") + "' --colors '#000000,#ffffff' --threshold-map '" +
                            path("map.json") + "' -o '" + path("out.png") + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    // No --elongation was given, so the expected map uses 1, and the 20° angle becomes radians.
    const auto rows = rankMapToRows(shapeToThresholdMap({"diamond", 6, 20 * std::numbers::pi / 180, 1}));
    EXPECT_EQ(loadThresholdMapFile(path("map.json")), rows);
    DitherEngine engine;
    EXPECT_EQ(decodeImageFile(path("out.png")),
              engine.processCustomThreshold(decodeImageFile(test::sample("chelsea.png")), {{0, 0, 0}, {255, 255, 255}},
                                            rows));
}

// Help is reached three ways, all exiting 0 with the same synopsis; the top-level help and the
// __manual page must also name the command.
TEST_F(PatternCli, HelpAndCompletion) {
    for (const char* args : {"pattern --help", "help pattern", "pattern shape -h"}) {
        const RunResult r = run(args);
        EXPECT_EQ(r.status, 0) << args;
        EXPECT_NE(r.out.find("halvex pattern shape [--shape NAME]"), std::string::npos) << args;
    }
    EXPECT_NE(run("--help").out.find("halvex pattern paint"), std::string::npos);
    EXPECT_NE(run("__manual").out.find(".SH PATTERN"), std::string::npos);
    // For __complete, '' stands for the empty word being completed; each candidate must appear on
    // a line of its own, and others may be offered too.
    const struct {
        std::string words;
        std::vector<std::string> offered;
    } cases[] = {
        {"''", {"pattern"}},
        {"pattern ''", {"shape", "wave", "paint"}},
        {"pattern shape ''", {"--shape", "--size", "--angle", "--elongation"}},
        {"pattern shape --shape ''", {"circle", "diamond", "square", "cross", "star", "ring", "hexagon"}},
        {"pattern wave ''", {"--layer"}},
        {"pattern paint ''", {"--size", "--cell"}},
    };
    for (const auto& c : cases) {
        const std::string out = run("__complete " + c.words).out;
        for (const auto& word : c.offered)
            EXPECT_NE(out.find(word + "\n"), std::string::npos) << c.words << " should offer " << word << ": " << out;
    }
}

}  // namespace
}  // namespace halvex
