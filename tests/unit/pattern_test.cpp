// Pattern dithering. With every grey in the palette the output of a grey
// input is the biased value itself, clamp(round(c + t), 0, 255), which shows
// the pattern value b through t = (b − 0.5) × spread × 255.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "engine/engine.h"
#include "engine/pattern.h"
#include "family_props.h"
#include "test_util.h"

namespace halvex {
namespace {

using test::allGreys;
using test::runMember;

int greyOut(const std::string& id, int w, int h, int grey, int x, int y, const AlgorithmOptions& o) {
    return runMember("pattern", id, test::solid(w, h, grey, grey, grey), allGreys(), o).pixel(x, y)[0];
}

TEST(Pattern, RegistryEntriesInOrder) {
    DitherEngine engine;
    const auto list = engine.getAlgorithmsInCategory("pattern");
    const std::vector<std::string> ids = {"checkerboard", "horizontal-lines", "vertical-lines",
                                          "crosshatch",   "diagonal-lines",   "spiral",
                                          "hexagonal",    "brick",            "wave-sine"};
    ASSERT_EQ(list.size(), ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(list[i].id, ids[i]);
        EXPECT_TRUE(engine.getAlgorithm("pattern", ids[i])->hasGpuVersion());
    }
    EXPECT_EQ(list[6].name, "Hexagonal");
    EXPECT_EQ(list[8].description, "Sine wave threshold pattern. Creates undulating wave dithering.");
}

TEST(Pattern, Properties) {
    test::expectFamilyProperties("pattern");
    test::expectEmptyPaletteRejected("pattern");
}

TEST(Pattern, CheckerboardTurnsGrey128IntoPerfectCheckerboard) {
    // Even squares: 128 − 63.75 rounds to 64 (black); odd: 191.75 rounds to 192 (white).
    const Image out = runMember("pattern", "checkerboard", test::solid(9, 7, 128, 128, 128), test::blackWhite());
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) ASSERT_EQ(out.pixel(x, y)[0], (x + y) % 2 ? 255 : 0) << x << "," << y;
    EXPECT_EQ(greyOut("checkerboard", 2, 1, 128, 0, 0, makeAlgorithmOptions(50, 1)), 64);
    EXPECT_EQ(greyOut("checkerboard", 2, 1, 128, 1, 0, makeAlgorithmOptions(50, 1)), 192);
}

TEST(Pattern, CrosshatchContinuesBelowTheDiagonal) {
    AlgorithmOptions o = makeAlgorithmOptions(50, 1);  // lineSpacing 4
    // x − y = −1: pmod gives 3 and tri(0.75) = 0.5; the other three values are
    // 0.5 too, so t = 0.
    EXPECT_EQ(greyOut("crosshatch", 8, 8, 128, 0, 1, o), 128);
    // With period 5 at (4, 6) the −45° grating alone is lowest: pmod(−2, 5) = 3,
    // tri(0.6) = 0.2 (a truncated remainder would give −2 and no darkening there).
    o.lineSpacing = 5;
    EXPECT_EQ(greyOut("crosshatch", 8, 8, 128, 4, 6, o), 51);
}

TEST(Pattern, SpiralCentrePixelGetsFullDarkening) {
    // Even sizes: the centre (10, 8) is a pixel with r = 0, θ = 0, a = 0.5, b = 0.
    EXPECT_EQ(greyOut("spiral", 20, 16, 200, 10, 8, makeAlgorithmOptions(50, 1)), 73);
    // One pixel left of it θ = π (a = 1, s = fmod(1 + 8, 8) = 1, b = 0.75); one
    // pixel right θ = 0 (a = 0.5, s = 5, b = 0.25).
    EXPECT_EQ(greyOut("spiral", 20, 16, 128, 9, 8, makeAlgorithmOptions(50, 1)), 192);
    EXPECT_EQ(greyOut("spiral", 20, 16, 128, 11, 8, makeAlgorithmOptions(50, 1)), 64);
}

TEST(Pattern, HorizontalLinesWithOddSpacingNeverFullyDarken) {
    AlgorithmOptions o = makeAlgorithmOptions(50, 1);
    for (int spacing : {4, 5}) {
        o.lineSpacing = spacing;
        const Image out = runMember("pattern", "horizontal-lines", test::solid(3, 20, 128, 128, 128), allGreys(), o);
        bool fullDark = false;
        for (int y = 0; y < out.height; ++y) fullDark |= out.pixel(0, y)[0] == 1;  // 128 − 127.5 rounds to 1
        EXPECT_EQ(fullDark, spacing % 2 == 0) << spacing;
    }
}

TEST(Pattern, HexagonalHasNoSeams) {
    for (double lineScale : {0.25, 0.375, 0.625, 1.0, 1.625}) {  // cell sizes 2, 3, 5, 8, 13
        const AlgorithmOptions o = makeAlgorithmOptions(50, lineScale);
        const Image out = runMember("pattern", "hexagonal", test::solid(120, 90, 128, 128, 128), allGreys(), o);
        const double spread = o.spread, c = o.cellSize;
        // Neighbouring pattern values differ by at most 1/c; the output by that
        // times spread × 255, plus one level of rounding.
        const int limit = static_cast<int>(std::floor(spread * 255 / c)) + 1;
        for (int y = 0; y < out.height; ++y)
            for (int x = 0; x < out.width; ++x) {
                const int v = out.pixel(x, y)[0];
                const int right = out.pixel(std::min(x + 1, out.width - 1), y)[0];
                const int below = out.pixel(x, std::min(y + 1, out.height - 1))[0];
                ASSERT_LE(std::abs(v - right), limit) << x << "," << y;
                ASSERT_LE(std::abs(v - below), limit) << x << "," << y;
            }
    }
    // b = 0 only at the centres (16 i, 0) of lattice row 0 (cell size 8).
    const Image out = runMember("pattern", "hexagonal", test::solid(70, 40, 128, 128, 128), allGreys());
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) ASSERT_EQ(out.pixel(x, y)[0] == 1, y == 0 && x % 16 == 0) << x << "," << y;
}

TEST(Pattern, BrickCentresAndOffsetRows) {
    const AlgorithmOptions o = makeAlgorithmOptions(50, 1);  // cellSize 8: bricks 16 × 8
    const Image out = runMember("pattern", "brick", test::solid(40, 24, 128, 128, 128), allGreys(), o);
    // Centres of row 0 at x = 8 + 16 i, y = 4; of the shifted row 1 at x = 16 i, y = 12.
    for (auto [x, y] : {std::pair{8, 4}, {24, 4}, {0, 12}, {16, 12}, {8, 20}}) EXPECT_EQ(out.pixel(x, y)[0], 1);
    // Brick edges reach b = 1: the full lightening offset.
    EXPECT_EQ(out.pixel(0, 4)[0], 255);
    EXPECT_EQ(out.pixel(8, 0)[0], 255);
}

TEST(Pattern, WaveSineFollowsLineScaleOnly) {
    const Image src = test::noise(30, 30, 5);
    AlgorithmOptions o = makeAlgorithmOptions(50, 1);
    const Image base = runMember("pattern", "wave-sine", src, test::egaPalette(), o);
    AlgorithmOptions sizes = o;
    sizes.spacing = 31, sizes.cellSize = 3, sizes.lineSpacing = 9;
    EXPECT_EQ(runMember("pattern", "wave-sine", src, test::egaPalette(), sizes), base);
    AlgorithmOptions scaled = o;
    scaled.lineScale = 2;
    EXPECT_NE(runMember("pattern", "wave-sine", src, test::egaPalette(), scaled), base);
    // (0, 0): sin 0 = 0, b = 0.5, t = 0.
    EXPECT_EQ(greyOut("wave-sine", 2, 2, 77, 0, 0, o), 77);
}

TEST(Pattern, RejectsBadSizes) {
    AlgorithmOptions o = makeAlgorithmOptions(50, 1);
    o.lineSpacing = 0;
    EXPECT_THROW(runMember("pattern", "crosshatch", test::solid(4, 4, 1, 1, 1), allGreys(), o), std::invalid_argument);
    o = makeAlgorithmOptions(50, 1);
    o.cellSize = -3;
    EXPECT_THROW(runMember("pattern", "brick", test::solid(4, 4, 1, 1, 1), allGreys(), o), std::invalid_argument);
    // Members that do not read a key do not check it.
    EXPECT_NO_THROW(runMember("pattern", "checkerboard", test::solid(4, 4, 1, 1, 1), allGreys(), o));
}

}  // namespace
}  // namespace halvex
