// Halftone screens.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/engine.h"
#include "engine/halftone.h"
#include "family_props.h"
#include "simd_targets.h"
#include "test_util.h"

namespace halvex {
namespace {

using test::blackWhite;
using test::runMember;

// Looks only at the first channel. Every test here renders with blackWhite(), whose output pixels
// these tests expect to be 0 or 255 in each colour channel, so a 0 there marks the dark colour.
bool isDark(const Image& img, int x, int y) { return img.pixel(x, y)[0] == 0; }

// The halftone category must list exactly seven entries in this fixed order, with matching ids and
// display names. Every entry except ellipse-halftone must report a GPU version, and
// ellipse-halftone must not.
TEST(Halftone, RegistryEntriesInOrder) {
    DitherEngine engine;
    const auto list = engine.getAlgorithmsInCategory("halftone");
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"dot-halftone", "Dot Halftone"},         {"line-halftone", "Line Halftone"},
        {"diamond-halftone", "Diamond Halftone"}, {"cross-halftone", "Cross Halftone"},
        {"ellipse-halftone", "Ellipse Halftone"}, {"square-halftone", "Square Halftone"},
        {"star-halftone", "Star Halftone"}};
    ASSERT_EQ(list.size(), expected.size());
    for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].id, expected[i].first);
        EXPECT_EQ(list[i].name, expected[i].second);
        EXPECT_EQ(engine.getAlgorithm("halftone", list[i].id)->hasGpuVersion(), list[i].id != "ellipse-halftone");
    }
    // Index 5 is square-halftone in the order checked above.
    EXPECT_EQ(list[5].description, "Halftone using square shapes. Chebyshev distance creates sharp grid.");
}

TEST(Halftone, Properties) {
    test::expectFamilyProperties("halftone");
    test::expectEmptyPaletteRejected("halftone");
}

// White has coverage 0, yet a pixel at shape distance exactly 0 is dark (0 <= 0).
TEST(Halftone, WhiteKeepsZeroDistancePixelsOnUprightScreens) {
    const Image white = test::solid(24, 24, 255, 255, 255);
    struct Case {
        const char* id;
        double lineScale;  // 1: cellSize 8, lineSpacing 4; 0.875: cellSize 7
        bool (*darkAt)(int x, int y);
    };
    // With cellSize 8, half is 4, so x % 8 == 4 gives u = pmod(4) − 4 = 0. Square needs both u and
    // v at 0, while cross needs either one. Line uses spacing 4 and half 2, so y % 4 == 2 gives v
    // = 0. With cellSize 7, half is 3.5, and an integer coordinate minus 3.5 is never 0.
    const Case cases[] = {
        {"square-halftone", 1, [](int x, int y) { return x % 8 == 4 && y % 8 == 4; }},
        {"cross-halftone", 1, [](int x, int y) { return x % 8 == 4 || y % 8 == 4; }},
        {"line-halftone", 1, [](int, int y) { return y % 4 == 2; }},
        {"square-halftone", 0.875, [](int, int) { return false; }},  // odd period: nothing at distance 0
        {"cross-halftone", 0.875, [](int, int) { return false; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " at line scale " + std::to_string(c.lineScale));
        const Image out = runMember("halftone", c.id, white, blackWhite(), makeAlgorithmOptions(50, c.lineScale));
        for (int y = 0; y < out.height; ++y)
            for (int x = 0; x < out.width; ++x) ASSERT_EQ(isDark(out, x, y), c.darkAt(x, y)) << x << "," << y;
    }
}

TEST(Halftone, BlackIsAllDarkOnlyForFullCoverageShapes) {
    const Image black = test::solid(32, 32, 0, 0, 0);
    // Black has coverage k = 1, and on upright screens |u| and |v| never exceed half. So max, min
    // and |v| over half are always at most 1, and every pixel is dark.
    for (const char* id : {"line-halftone", "cross-halftone", "square-halftone"}) {
        const Image out = runMember("halftone", id, black, blackWhite());
        EXPECT_EQ(out, black) << id;
    }
    // The turned shapes leave the corners of each cell light: pixel (0, 0) is a
    // cell corner (u = v = −4) at distance 5.66 > 4.
    for (const char* id : {"dot-halftone", "diamond-halftone", "ellipse-halftone", "star-halftone"}) {
        const Image out = runMember("halftone", id, black, blackWhite());
        EXPECT_FALSE(isDark(out, 0, 0)) << id;
        EXPECT_NE(out, black) << id;
    }
}

// The dot screen is turned by 45°: at (6, 0) the turned coordinates are
// (4.243, 4.243), 0.34 from a cell centre, which any coverage above 0.086 darkens.
TEST(Halftone, DotScreenIsTurned) {
    const Image grey = test::solid(8, 8, 200, 200, 200);  // coverage 0.216
    const Image out = runMember("halftone", "dot-halftone", grey, blackWhite());
    // At (6, 0), u = v = pmod(4.243) − 4 = 0.243, so r = 0.343, which is 0.086 of half. That is
    // below the coverage of 0.216.
    EXPECT_TRUE(isDark(out, 6, 0));
    EXPECT_FALSE(isDark(out, 0, 0));
    // At (4, 4) the turned coordinates are (0, 5.657). That gives u = −4 and v = 1.657, so r =
    // 4.33, far above 0.216 × 4 = 0.86.
    EXPECT_FALSE(isDark(out, 4, 4));  // the upright centre is not a turned centre
}

// Only luminance matters, and the two colours come from a stable sort on it:
// the darkest is the earliest of equal luminance, the lightest the latest.
TEST(Halftone, DarkAndLightFromStableLuminanceOrder) {
    // Luminance is computed with the weights 0.299, 0.587 and 0.114. For darkA, 0.299 × 1 + 0.114
    // × 157 = 18.197. For darkB, 0.587 × 31 = 18.197.
    const Color darkA{1, 0, 157}, darkB{0, 31, 0};          // both luminance 18.197
    const Color lightA{208, 254, 252}, lightB{219, 255, 218};  // both luminance 240.018
    const Image black = test::solid(14, 14, 0, 0, 0);
    const Image white = test::solid(14, 14, 255, 255, 255);
    // An odd cell size leaves no pixel at distance 0, so white stays fully light. Black has
    // coverage 1, so the square fills every pixel and the whole image is dark.
    const AlgorithmOptions odd = makeAlgorithmOptions(50, 0.875);  // cellSize 7: white stays light
    struct Case {
        Palette palette;
        Color dark, light;
    };
    // In the first palette darkA comes before darkB and lightB after lightA, giving darkA and
    // lightB. In the second palette the order is reversed, giving darkB and lightA.
    for (const Case& c : {Case{{darkA, lightA, darkB, lightB}, darkA, lightB},
                          Case{{lightB, darkB, lightA, darkA}, darkB, lightA}}) {
        const Image d = runMember("halftone", "square-halftone", black, c.palette, odd);
        const Image l = runMember("halftone", "square-halftone", white, c.palette, odd);
        // The images are solid, so the first pixel stands for the whole output.
        EXPECT_EQ(Color({d.data[0], d.data[1], d.data[2]}), c.dark);
        EXPECT_EQ(Color({l.data[0], l.data[1], l.data[2]}), c.light);
    }
    // Two source colours of equal luminance give the same picture.
    const Image a = test::solid(16, 16, 1, 0, 157), b = test::solid(16, 16, 0, 31, 0);
    for (const char* id : {"dot-halftone", "star-halftone"})
        EXPECT_EQ(runMember("halftone", id, a, blackWhite()), runMember("halftone", id, b, blackWhite())) << id;
}

// The star screen decides most pixels from bounds on its lobe factor; every
// answer must still be that of the full formula.
TEST(Halftone, StarMatchesItsFormulaEverywhere) {
    // The gray level (x × 4 + y × 7) mod 256 varies along both axes, so coverage sweeps through
    // many levels across each cell.
    const int w = 64, h = 64;
    Image src(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = src.pixel(x, y);
            p[0] = p[1] = p[2] = static_cast<uint8_t>((x * 4 + y * 7) % 256);
            p[3] = 255;
        }
    for (double period : {8.0, 5.0, 2.0}) {
        const Image out = halftoneScreen(src, blackWhite(), HalftoneShape::Star, period);
        const double a = 45 * std::numbers::pi / 180, c = std::cos(a), s = std::sin(a), half = period / 2;
        // The second fmod maps negative turned coordinates into [0, period). For example, t = −3
        // with period 8 gives fmod −3, then 5 after adding 8, then 5.
        auto pmod = [&](double t) { return std::fmod(std::fmod(t, period) + period, period); };
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint8_t* p = src.pixel(x, y);
                // Coverage is 1 minus the weighted luminance over 255. White gives 0 and black
                // gives 1.
                const double k = 1 - (0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]) / 255;
                const double u = pmod(x * c - y * s) - half, v = pmod(x * s + y * c) - half;
                const double r = std::sqrt(u * u + v * v);
                // The factor 1 + 0.3 cos(6θ) ranges from 0.7 to 1.3 and makes six lobes. Dividing
                // by half scales the radius to the cell.
                const bool dark = r * (1 + 0.3 * std::cos(6 * std::atan2(v, u))) / half <= k;
                ASSERT_EQ(isDark(out, x, y), dark) << x << "," << y << " period " << period;
            }
    }
}

// Every shape on every SIMD level against its formula, with
// std::fmod remainders: whole and fractional periods, widths that leave
// vector tails, varied alpha.
TEST(Halftone, ShapesMatchTheirFormulasOnEverySimdLevel) {
    struct ShapeCase {
        HalftoneShape shape;
        // Takes the cell-centred coordinates, coverage and half period, and returns whether the
        // pixel is dark.
        bool (*dark)(double u, double v, double k, double half);
        bool upright = false;  // u = pmod(x, S) − S/2, v = pmod(y, S) − S/2
    };
    const ShapeCase shapes[] = {
        {HalftoneShape::Dot, [](double u, double v, double k, double half) { return std::sqrt(u * u + v * v) <= k * half; }},
        {HalftoneShape::Diamond,
         [](double u, double v, double k, double half) { return (std::abs(u) + std::abs(v)) / half <= k; }},
        {HalftoneShape::Ellipse,
         [](double u, double v, double k, double half) { return std::sqrt(u * u / 4 + v * v) / half <= k; }},
        {HalftoneShape::Star,
         [](double u, double v, double k, double half) {
             return std::sqrt(u * u + v * v) * (1 + 0.3 * std::cos(6 * std::atan2(v, u))) / half <= k;
         }},
        {HalftoneShape::Line, [](double, double v, double k, double half) { return std::abs(v) / half <= k; }, true},
        {HalftoneShape::Cross,
         [](double u, double v, double k, double half) { return std::min(std::abs(u), std::abs(v)) / half <= k; }, true},
        {HalftoneShape::Square,
         [](double u, double v, double k, double half) { return std::max(std::abs(u), std::abs(v)) / half <= k; }, true},
    };
    const double a = 45 * std::numbers::pi / 180, c = std::cos(a), s = std::sin(a);
    for (int width : {1, 2, 3, 7, 17, 33}) {
        // The seed follows the width, so each width gets a different noise field.
        const Image src = test::noise(width, 23, static_cast<uint32_t>(width));
        for (const ShapeCase& sc : shapes)
            for (double period : {2.0, 5.0, 8.0, 2.5, 7.25, 3000000.0}) {
                SCOPED_TRACE("shape " + std::to_string(static_cast<int>(sc.shape)) + " width " + std::to_string(width) +
                             " period " + std::to_string(period));
                const double half = period / 2;
                auto pmod = [&](double t) { return std::fmod(std::fmod(t, period) + period, period); };
                // Copying src keeps the source alpha. The screen must therefore leave alpha
                // untouched and rewrite only the three colour channels.
                Image want = src;
                for (int y = 0; y < src.height; ++y)
                    for (int x = 0; x < width; ++x) {
                        uint8_t* p = want.pixel(x, y);
                        const double k = 1 - (0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]) / 255;
                        // Upright shapes use the plain pixel coordinates. The others use the pixel
                        // turned by 45°, as in the star test above.
                        const double u = sc.upright ? pmod(x) - half : pmod(x * c - y * s) - half;
                        const double v = sc.upright ? pmod(y) - half : pmod(x * s + y * c) - half;
                        const uint8_t level = sc.dark(u, v, k, half) ? 0 : 255;
                        p[0] = p[1] = p[2] = level;
                    }
                // The same expected image is compared on every SIMD level. A failing ASSERT
                // returns only from the lambda, and the trace shows the failing shape, width and
                // period.
                halvex::testing::forEachSimdTarget([&](const std::string&) {
                    ASSERT_EQ(halftoneScreen(src, blackWhite(), sc.shape, period), want);
                });
            }
    }
}

// The star's lobes are decided without atan2 and cos unless the pixel lies
// within 1e-10 of its edge: a larger field of pixels, on every level.
TEST(Halftone, StarLobesMatchTheLibraryOnEverySimdLevel) {
    // 300 × 200 gives 60000 pixels, enough that many land close to a lobe edge.
    const Image src = test::noise(300, 200, 99);
    const double a = 45 * std::numbers::pi / 180, c = std::cos(a), s = std::sin(a);
    // 6.5 is a fractional period, and 3 is small enough that lobes cover only a few pixels.
    for (double period : {8.0, 12.0, 6.5, 3.0}) {
        SCOPED_TRACE("period " + std::to_string(period));
        const double half = period / 2;
        auto pmod = [&](double t) { return std::fmod(std::fmod(t, period) + period, period); };
        Image want = src;
        for (int y = 0; y < src.height; ++y)
            for (int x = 0; x < src.width; ++x) {
                uint8_t* p = want.pixel(x, y);
                const double k = 1 - (0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]) / 255;
                const double u = pmod(x * c - y * s) - half, v = pmod(x * s + y * c) - half;
                const double r = std::sqrt(u * u + v * v);
                // The reference always uses the full atan2 and cos formula.
                p[0] = p[1] = p[2] = r * (1 + 0.3 * std::cos(6 * std::atan2(v, u))) / half <= k ? 0 : 255;
            }
        halvex::testing::forEachSimdTarget([&](const std::string&) {
            ASSERT_EQ(halftoneScreen(src, blackWhite(), HalftoneShape::Star, period), want);
        });
    }
}

TEST(Halftone, RejectsBadPeriod) {
    const Image img = test::solid(4, 4, 9, 9, 9);
    // A zero period and a NaN period must both throw.
    EXPECT_THROW(halftoneScreen(img, blackWhite(), HalftoneShape::Dot, 0), std::invalid_argument);
    EXPECT_THROW(halftoneScreen(img, blackWhite(), HalftoneShape::Line, std::nan("")), std::invalid_argument);
    Image broken = img;
    // Ten bytes is fewer than a 4 × 4 image with four channels per pixel needs (64), so the size
    // check must throw rather than read past the data.
    broken.data.resize(10);
    EXPECT_THROW(halftoneScreen(broken, blackWhite(), HalftoneShape::Square, 8), std::invalid_argument);
}

}  // namespace
}  // namespace halvex
