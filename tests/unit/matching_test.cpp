// Colour matching, the seeded generator and pixel access.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "engine/colour_memo.h"
#include "engine/engine.h"
#include "engine/numeric.h"
#include "engine/pixel_kernels.h"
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

// A tie between two colours that differ in every channel, decided by the
// tree's visiting order. Palette (128,64,255), (64,0,128), (64,64,64),
// (64,128,0), (64,255,255): the stable sort on R keeps the four R = 64 colours
// in palette order before (128,64,255), so the root is (64,128,0); its left
// part [(64,0,128), (64,64,64)] sorted on G puts (64,64,64) in the node with
// (64,0,128) as its left child. The query (32,0,64) is 32² + 64² = 5120 from
// both (64,0,128) and (64,64,64); the search goes root, (64,64,64), then
// (64,0,128), and keeps (64,64,64), although a scan in palette order would
// keep (64,0,128). Every matcher and every algorithm that matches the plain
// pixel colour must give the tree's answer.
TEST(Matching, ColourfulTreeTieOnEveryPath) {
    const Palette p = {{128, 64, 255}, {64, 0, 128}, {64, 64, 64}, {64, 128, 0}, {64, 255, 255}};
    const Color treeAnswer{64, 64, 64};
    const ColorQuery q{32, 0, 64};
    // The tie is real: both colours at 5120, the rest farther.
    EXPECT_EQ(colorDistanceSq(q, {64, 0, 128}), 5120);
    EXPECT_EQ(colorDistanceSq(q, {64, 64, 64}), 5120);

    const PaletteLookup lookup = createPaletteLookup(p);
    const DitherEngine engine;
    // One 2 × 1 picture of the query colour: pixel (0, 0) of the error
    // diffusers, pixel-art, perlin (0 offset at the origin), vertical-lines at
    // x = 1 (b = tri(0.25) = 0.5, offset 0) and the ordered core with a 1 × 1
    // map of 0 (offset 0) all match the plain colour.
    const Image picture = test::solid(2, 1, 32, 0, 64);
    auto pipeline = [&](const char* category, const char* id, int x) {
        return [&, category, id, x] {
            ProcessingParams params;
            params.category = category;
            params.algorithm = id;
            params.palette = p;
            const Image out = engine.process(picture, params);
            const uint8_t* px = out.pixel(x, 0);
            return Color{px[0], px[1], px[2]};
        };
    };
    auto pixelOf = [](const Image& out) { return Color{out.data[0], out.data[1], out.data[2]}; };

    const std::vector<std::pair<std::string, std::function<Color()>>> paths = {
        {"lookup", [&] { return lookup(q.r, q.g, q.b); }},
        {"lookup, query record", [&] { return lookup(q); }},
        {"tree search alone", [&] { return p[lookup.treeNearest(q.r, q.g, q.b)]; }},
        {"kdTreeNearest from the root",
         [&] {
             std::vector<KdNode> nodes;
             const int root = buildKdTree(p, nodes);
             const double query[3] = {q.r, q.g, q.b};
             int best = nodes[root].paletteIndex;
             double bestDist = std::numeric_limits<double>::infinity();
             kdTreeNearest(nodes, root, query, best, bestDist);
             return p[best];
         }},
        {"whole-number lookup", [&] { return p[lookup.wholeIndex(32, 0, 64)]; }},
        {"whole-number matcher chosen per palette",
         [&] {
             int index = -1;
             withWholeMatcher(lookup, [&](auto& match) { index = match(32, 0, 64); });
             return p[index];
         }},
        {"memo matcher", [&] { return MemoMatcher(lookup)(32, 0, 64); }},
        {"matcher chosen per palette size",
         [&] {
             int index = -1;
             withMatcher(lookup, [&](const auto& match) { index = match(q.r, q.g, q.b); });
             return p[index];
         }},
        {"threshold/simple", pipeline("threshold", "simple", 0)},
        {"error-diffusion/floyd-steinberg", pipeline("error-diffusion", "floyd-steinberg", 0)},
        {"error-diffusion/stevenson-arce", pipeline("error-diffusion", "stevenson-arce", 0)},
        {"error-diffusion/riemersma", pipeline("error-diffusion", "riemersma", 0)},
        {"artistic/pixel-art", pipeline("artistic", "pixel-art", 0)},
        {"noise/perlin", pipeline("noise", "perlin", 0)},
        {"pattern/vertical-lines", pipeline("pattern", "vertical-lines", 1)},
        {"custom threshold map", [&] { return pixelOf(engine.processCustomThreshold(picture, p, {{0}})); }},
        {"custom diffusion matrix",
         [&] { return pixelOf(engine.processCustomMatrix(picture, p, {{0, 0, 7}, {3, 5, 1}}, 1, 0, 16)); }},
    };
    for (const auto& [name, answer] : paths) EXPECT_EQ(answer(), treeAnswer) << name;
}

TEST(Matching, EmptyPaletteIsAnError) { EXPECT_THROW(PaletteLookup(Palette{}), std::invalid_argument); }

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
