// Colour matching, the seeded generator and pixel access.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/engine.h"
#include "engine/numeric.h"
#include "test_util.h"

namespace halvex {
namespace {

const Palette kBlackWhite = {{0, 0, 0}, {255, 255, 255}};

// Reference: the minimal distance over the palette.
double minimalDistance(const Palette& p, const ColorQuery& q) {
    double best = std::numeric_limits<double>::infinity();
    for (const auto& c : p) best = std::min(best, colorDistanceSq(q, {double(c.r), double(c.g), double(c.b)}));
    return best;
}

TEST(Matching, OneColourPaletteMapsEverything) {
    PaletteLookup lookup({{10, 20, 30}});
    EXPECT_EQ(lookup(-500, 900, 3.5), (Color{10, 20, 30}));
    EXPECT_EQ(lookup(10, 20, 30), (Color{10, 20, 30}));
}

TEST(Matching, EquidistantQueryGoesToLowerIndexInLinearScan) {
    PaletteLookup lookup(kBlackWhite);
    EXPECT_EQ(lookup(127.5, 127.5, 127.5), (Color{0, 0, 0}));
    PaletteLookup reversed({{255, 255, 255}, {0, 0, 0}});
    EXPECT_EQ(reversed(127.5, 127.5, 127.5), (Color{255, 255, 255}));
}

TEST(Matching, QueriesOutsideRangeAreMatchedAsTheyAre) {
    PaletteLookup lookup({{0, 0, 0}, {0, 255, 0}, {255, 0, 0}});
    EXPECT_EQ(lookup(-40, 300, 12.75), (Color{0, 255, 0}));
}

TEST(Matching, TreeAgreesWithBruteForceDistances) {
    // 16 EGA colours: every query gets a colour at the minimal distance.
    Palette ega;
    for (unsigned v : {0x000000u, 0x0000AAu, 0x00AA00u, 0x00AAAAu, 0xAA0000u, 0xAA00AAu, 0xAA5500u, 0xAAAAAAu,
                       0x555555u, 0x5555FFu, 0x55FF55u, 0x55FFFFu, 0xFF5555u, 0xFF55FFu, 0xFFFF55u, 0xFFFFFFu})
        ega.push_back({uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
    PaletteLookup lookup(ega);
    Mulberry32 rng(5);
    for (int i = 0; i < 20000; ++i) {
        ColorQuery q{rng.next() * 400 - 70, rng.next() * 400 - 70, rng.next() * 400 - 70};
        if (i % 3 == 0) q = {std::floor(q.r), std::floor(q.g), std::floor(q.b)};
        const Color c = lookup(q);
        EXPECT_EQ(colorDistanceSq(q, {double(c.r), double(c.g), double(c.b)}), minimalDistance(ega, q));
    }
    // An exact palette colour is returned.
    for (const auto& c : ega) EXPECT_EQ(lookup(c.r, c.g, c.b), c);
}

TEST(Matching, TreeTieGoesToFirstVisitedNotLowestIndex) {
    // Five greys: 0, 100, 200 and two equidistant candidates for 150.
    // Tree on R: sorted [0,100,150a?]. Built by hand: palette order
    // {200, 100, 0, 50, 250}; stable sort on R gives 0,50,100,200,250 and the
    // root is 100. A query at 150 is 50 from both 100 and 200: the root (100)
    // is visited first and kept, though 200 has the lower palette index.
    Palette p = {{200, 200, 200}, {100, 100, 100}, {0, 0, 0}, {50, 50, 50}, {250, 250, 250}};
    PaletteLookup lookup(p);
    EXPECT_EQ(lookup(150, 150, 150), (Color{100, 100, 100}));
    std::vector<KdNode> nodes;
    const int root = buildKdTree(p, nodes);
    ASSERT_GE(root, 0);
    EXPECT_EQ(nodes[root].paletteIndex, 1);
    EXPECT_EQ(nodes[root].axis, 0);
}

TEST(Matching, EmptyPaletteIsAnError) { EXPECT_THROW(PaletteLookup(Palette{}), std::invalid_argument); }

TEST(Matching, NearestColorCacheGivesLookupAnswers) {
    DitherEngine engine;
    Palette p = {{0, 0, 0}, {60, 60, 60}, {120, 120, 120}, {180, 180, 180}, {240, 240, 240}};
    PaletteLookup lookup(p);
    for (int v = -20; v < 280; v += 7) {
        EXPECT_EQ(engine.nearestColor({double(v), v * 0.5, 30}, p), lookup(v, v * 0.5, 30));
        EXPECT_EQ(engine.nearestColor({double(v), 0, 0}, kBlackWhite), PaletteLookup(kBlackWhite)(v, 0, 0));
    }
}

TEST(Numeric, RoundHalfUp) {
    EXPECT_EQ(roundHalfUp(2.5), 3);
    EXPECT_EQ(roundHalfUp(-2.5), -2);
    EXPECT_EQ(roundHalfUp(0.49999999999999994), 0);
    EXPECT_EQ(roundHalfUp(-0.5), 0);
    EXPECT_EQ(roundHalfUp(1.4999), 1);
}

TEST(Numeric, Store8ClampsAndRoundsHalfToEven) {
    EXPECT_EQ(store8(2.5), 2);
    EXPECT_EQ(store8(3.5), 4);
    EXPECT_EQ(store8(-7), 0);
    EXPECT_EQ(store8(300), 255);
    EXPECT_EQ(store8(std::nan("")), 0);
    EXPECT_EQ(store8(254.5), 254);
}

TEST(Numeric, Mulberry32CheckValues) {
    Mulberry32 a(7919);
    EXPECT_EQ(a.next(), 0.6900994984898716);
    EXPECT_EQ(a.next(), 0.7416439699009061);
    EXPECT_EQ(Mulberry32(42).next(), 0.6011037519201636);
    EXPECT_EQ(Mulberry32(0).next(), 0.26642920868471265);
    Mulberry32 b(99), c(99);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(b.next(), c.next());
}

TEST(Numeric, Mulberry32SkipMatchesDrawing) {
    Mulberry32 drawn(123), jumped(123);
    for (int i = 0; i < 1000; ++i) drawn.next();
    jumped.skip(1000);
    EXPECT_EQ(drawn.next(), jumped.next());
}

TEST(Numeric, Luminance) {
    EXPECT_DOUBLE_EQ(luminance(255, 255, 255), 255);
    EXPECT_EQ(luminance(100, 0, 0), 0.299 * 100);
}

TEST(PixelAccess, SetPixelWithThreeComponentsKeepsAlpha) {
    Image img = test::solid(2, 2, 1, 2, 3, 77);
    setPixel(img.data, img.width, 1, 1, Color{9, 8, 7});
    EXPECT_EQ(getPixel(img.data, img.width, 1, 1), (Rgba{9, 8, 7, 77}));
    setPixel(img.data, img.width, 0, 1, Rgba{4, 5, 6, 7});
    EXPECT_EQ(getPixel(img.data, img.width, 0, 1), (Rgba{4, 5, 6, 7}));
    EXPECT_EQ(getPixel(img.data, img.width, 0, 0), (Rgba{1, 2, 3, 77}));
}

}  // namespace
}  // namespace halvex
