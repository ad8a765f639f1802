// Ordered dithering: matrices, the offset core, void-and-cluster and the custom-threshold entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "common/parallel.h"
#include "engine/engine.h"
#include "engine/numeric.h"
#include "engine/ordered.h"
#include "simd_targets.h"
#include "test_util.h"

namespace halvex {
namespace {

const Palette kBlackWhite = {{0, 0, 0}, {255, 255, 255}};

Palette egaPalette() {
    Palette p;
    // Each entry packs a colour as 0xRRGGBB; the sixteen are in EGA order.
    for (unsigned v : {0x000000u, 0x0000AAu, 0x00AA00u, 0x00AAAAu, 0xAA0000u, 0xAA00AAu, 0xAA5500u, 0xAAAAAAu,
                       0x555555u, 0x5555FFu, 0x55FF55u, 0x55FFFFu, 0xFF5555u, 0xFF55FFu, 0xFFFF55u, 0xFFFFFFu})
        p.push_back({uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
    return p;
}

// Every grey level: each query comes back as itself, so outputs show the queries.
Palette allGreys() {
    Palette p;
    for (int v = 0; v < 256; ++v) p.push_back({uint8_t(v), uint8_t(v), uint8_t(v)});
    return p;
}

// Channels are quantised to `levels` evenly spaced values from a seeded stream. With levels 3 they
// are 0, 127 or 254. With 7 they run 0 … 252 in steps of 42. With 256 they cover 0 … 255. The
// max(1, …) keeps levels = 1 from dividing by zero.
Palette randomPalette(int n, uint32_t seed, int levels = 256) {
    Mulberry32 rng(seed);
    Palette p;
    for (int i = 0; i < n; ++i) {
        // With few levels the same colour can repeat. For example, 30 colours drawn from 3 × 3 × 3
        // = 27 possibilities must contain duplicates.
        auto ch = [&] { return uint8_t(int(rng.next() * levels) * (255 / std::max(1, levels - 1))); };
        p.push_back({ch(), ch(), ch()});
    }
    return p;
}

Image runAlgorithm(DitherEngine& engine, const std::string& id, const Image& img, const Palette& pal,
                   double spread = 1) {
    // Only the spread is set; every other option keeps its default. The record's fn is called
    // directly, not through engine.process.
    AlgorithmOptions o;
    o.spread = spread;
    return engine.getAlgorithm("ordered", id)->fn(img, pal, o);
}

// The core as written: 32-bit offsets, round(channel + offset) clamped,
// matched by the recursive tree search (or linear scan).
Image referenceOrdered(const Image& img, const Palette& pal, const std::vector<double>& m, int n, double maxVal,
                       double spread) {
    std::vector<float> table(m.size());
    // Offsets are stored as 32-bit floats. For a 2 × 2 Bayer map with maxVal 4, value 0 gives (0.5
    // / 4 − 0.5) × 255 = −95.625.
    for (size_t i = 0; i < m.size(); ++i) table[i] = static_cast<float>(((m[i] + 0.5) / maxVal - 0.5) * spread * 255);
    std::vector<KdNode> nodes;
    // buildKdTree fills `nodes` and returns the root's index, which the search below needs.
    const int root = buildKdTree(pal, nodes);
    Image out = img;
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            // The cell is picked from the pixel's position modulo n, so the pattern tiles from the
            // top-left corner.
            const double t = table[(y % n) * n + x % n];
            const uint8_t* p = img.pixel(x, y);
            // One offset is added to all three channels, and each sum is rounded half up and
            // clamped before matching.
            const double q[3] = {clampValue(roundHalfUp(p[0] + t), 0, 255), clampValue(roundHalfUp(p[1] + t), 0, 255),
                                 clampValue(roundHalfUp(p[2] + t), 0, 255)};
            int best = 0;
            double bd = INFINITY;
            // With four or fewer colours the scan is linear, and the strict `<` keeps the first of
            // tied colours.
            if (pal.size() <= 4) {
                for (size_t i = 0; i < pal.size(); ++i) {
                    const double d = colorDistanceSq({q[0], q[1], q[2]}, {double(pal[i].r), double(pal[i].g), double(pal[i].b)});
                    if (d < bd) bd = d, best = int(i);
                }
            } else {
                // The tree search starts from the root's colour with an infinite best distance.
                best = nodes[root].paletteIndex;
                kdTreeNearest(nodes, root, q, best, bd);
            }
            setPixel(out.data, img.width, x, y, pal[best]);
        }
    return out;
}

std::vector<double> toDoubles(const std::vector<int>& v) { return {v.begin(), v.end()}; }

TEST(Ordered, RegistryRowsInOrder) {
    DitherEngine engine;
    const auto list = engine.getAlgorithmsInCategory("ordered");
    // Seven rows are expected; their order is the order the category lists them in.
    const std::vector<std::vector<std::string>> expected = {
        {"bayer-2x2", "Bayer 2x2", "Ordered dithering with a 2x2 Bayer matrix."},
        {"bayer-4x4", "Bayer 4x4", "Ordered dithering with a 4x4 Bayer matrix. Classic retro look."},
        {"bayer-8x8", "Bayer 8x8", "Ordered dithering with an 8x8 Bayer matrix. Smoother gradients."},
        {"bayer-16x16", "Bayer 16x16", "Ordered dithering with a 16x16 Bayer matrix. Very smooth."},
        {"clustered-dot-4x4", "Clustered Dot 4x4", "Clustered-dot ordered dithering. Creates dot-like patterns."},
        {"clustered-dot-8x8", "Clustered Dot 8x8", "Larger clustered-dot pattern. More halftone-like."},
        {"void-and-cluster", "Void and Cluster",
         "Blue-noise ordered dithering using a void-and-cluster threshold map. Very uniform, no visible pattern."}};
    ASSERT_EQ(list.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(list[i].id, expected[i][0]);
        EXPECT_EQ(list[i].name, expected[i][1]);
        EXPECT_EQ(list[i].description, expected[i][2]);
        const AlgorithmRecord* rec = engine.getAlgorithm("ordered", list[i].id);
        // No ordered member is sequential.
        EXPECT_FALSE(rec->sequential);
        // A GPU version is expected for the four Bayer rows only.
        EXPECT_EQ(rec->hasGpuVersion(), i < 4) << list[i].id;
    }
}

TEST(Ordered, BayerMatrices) {
    // Level k gives a 2^k × 2^k matrix of ranks, so level 0 is the single cell 0.
    EXPECT_EQ(generateBayerMatrix(0), std::vector<int>{0});
    EXPECT_EQ(generateBayerMatrix(1), (std::vector<int>{0, 2, 3, 1}));
    EXPECT_EQ(generateBayerMatrix(2), (std::vector<int>{0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5}));
    EXPECT_EQ(generateBayerMatrix(3), (std::vector<int>{
                                          0,  32, 8,  40, 2,  34, 10, 42,  //
                                          48, 16, 56, 24, 50, 18, 58, 26,  //
                                          12, 44, 4,  36, 14, 46, 6,  38,  //
                                          60, 28, 52, 20, 62, 30, 54, 22,  //
                                          3,  35, 11, 43, 1,  33, 9,  41,  //
                                          51, 19, 59, 27, 49, 17, 57, 25,  //
                                          15, 47, 7,  39, 13, 45, 5,  37,  //
                                          63, 31, 55, 23, 61, 29, 53, 21}));
    const std::vector<int> b4 = generateBayerMatrix(4);
    ASSERT_EQ(b4.size(), 256u);
    EXPECT_EQ(std::vector<int>(b4.begin(), b4.begin() + 8), (std::vector<int>{0, 128, 32, 160, 8, 136, 40, 168}));
    std::vector<int> sorted = b4;
    std::sort(sorted.begin(), sorted.end());
    // The sorted 16 × 16 matrix must be 0 … 255, so every rank appears exactly once.
    for (int i = 0; i < 256; ++i) ASSERT_EQ(sorted[i], i);
    // A negative level is an error.
    EXPECT_THROW(generateBayerMatrix(-1), std::invalid_argument);
}

TEST(Ordered, ClusteredDotMatrices) {
    EXPECT_EQ(clusteredDot8x8Matrix(), (std::vector<int>{
                                           60, 52, 44, 32, 33, 45, 53, 61,  //
                                           54, 34, 24, 16, 17, 25, 35, 55,  //
                                           46, 26, 12, 4,  5,  13, 27, 47,  //
                                           36, 18, 6,  0,  1,  7,  19, 37,  //
                                           38, 20, 8,  2,  3,  9,  21, 39,  //
                                           48, 28, 14, 10, 11, 15, 29, 49,  //
                                           56, 40, 30, 22, 23, 31, 41, 57,  //
                                           62, 58, 50, 42, 43, 51, 59, 63}));
    DitherEngine engine;
    const Image img = test::noise(21, 13, 3);
    // The 4 × 4 clustered-dot member must equal the reference core over this map, with n = 4,
    // maxVal = 16 and spread 1.
    EXPECT_EQ(runAlgorithm(engine, "clustered-dot-4x4", img, egaPalette()),
              referenceOrdered(img, egaPalette(), {12, 5, 6, 13, 4, 0, 1, 7, 11, 3, 2, 8, 15, 10, 9, 14}, 4, 16, 1));
}

// Grey 128 on black/white gives a checkerboard with black at (0, 0); with all
// 256 greys as the palette the output shows the queries 32, 96, 160, 224 for
// the cell values 0, 1, 2, 3 (offsets -95.625, -31.875, 31.875, 95.625).
TEST(Ordered, Bayer2x2CheckerboardAndQueries) {
    DitherEngine engine;
    const Image grey = test::solid(4, 4, 128, 128, 128);
    // Cells of value 0 and 1 pull grey 128 down, to 32 and 96, which lie nearer black. Values 2
    // and 3 push it to 160 and 224, which lie nearer white. The 2 × 2 Bayer layout places 0 and 1
    // on the diagonal.
    const Image bw = runAlgorithm(engine, "bayer-2x2", grey, kBlackWhite);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(bw.pixel(x, y)[0], (x + y) % 2 == 0 ? 0 : 255) << x << "," << y;
    const Image q = runAlgorithm(engine, "bayer-2x2", grey, allGreys());
    EXPECT_EQ(q.pixel(0, 0)[0], 32);   // value 0
    EXPECT_EQ(q.pixel(1, 1)[0], 96);   // value 1
    EXPECT_EQ(q.pixel(1, 0)[0], 160);  // value 2
    EXPECT_EQ(q.pixel(0, 1)[0], 224);  // value 3
}

TEST(Ordered, OffsetsClampBeforeMatching) {
    DitherEngine engine;
    // Spread 8: offsets 255 and 765 turn black white in the cells of value 2 and 3.
    const Image black = test::solid(2, 2, 0, 0, 0);
    // At spread 8 the four offsets are −765, −255, 255 and 765.
    const Image out = runAlgorithm(engine, "bayer-2x2", black, kBlackWhite, 8);
    EXPECT_EQ(out.pixel(0, 0)[0], 0);
    EXPECT_EQ(out.pixel(1, 1)[0], 0);
    EXPECT_EQ(out.pixel(1, 0)[0], 255);
    EXPECT_EQ(out.pixel(0, 1)[0], 255);
    // Red (255, 0, 0) plus 95.625 is matched as the clamped (255, 96, 96):
    // nearer (215, 95, 95) than (255, 40, 40), though the unclamped
    // (351, 96, 96) would be nearer the latter.
    const Palette pal = {{215, 95, 95}, {255, 40, 40}};
    const Image red = runAlgorithm(engine, "bayer-2x2", test::solid(2, 2, 255, 0, 0), pal);
    // Pixel (0, 1) has cell value 3 and offset 95.625. The clamped query (255, 96, 96) lies at
    // squared distance 1602 from (215, 95, 95) and 6272 from (255, 40, 40). Unclamped, the
    // distances would be 18498 and 15488.
    EXPECT_EQ(getPixel(red.data, 2, 0, 1), (Rgba{215, 95, 95, 255}));
    // White stays white under a positive offset.
    EXPECT_EQ(runAlgorithm(engine, "bayer-8x8", test::solid(8, 8, 255, 255, 255), kBlackWhite),
              test::solid(8, 8, 255, 255, 255));
}

// The fast core (whole-number offsets, memo, grid, parallel bands) against
// the formula, for every registered matrix, spreads, and palettes of every
// class: unrolled scans, the grid, and the memo in front of the tree; small
// palettes on every SIMD level.
TEST(Ordered, CoreMatchesFormula) {
    DitherEngine engine;
    const Image img = test::noise(70, 45, 17);
    // Palette sizes are 1, 2, 16, 30, 100 and 300, one palette for each way of finding the nearest
    // colour.
    const std::vector<Palette> palettes = {{{40, 80, 120}}, kBlackWhite,       egaPalette(),
                                           randomPalette(30, 5, 3), randomPalette(100, 6),
                                           randomPalette(300, 8, 7)};  // beyond the grid: the memo
    const std::vector<std::pair<std::string, std::vector<double>>> matrices = {
        {"bayer-2x2", toDoubles(generateBayerMatrix(1))},  {"bayer-4x4", toDoubles(generateBayerMatrix(2))},
        {"bayer-8x8", toDoubles(generateBayerMatrix(3))},  {"bayer-16x16", toDoubles(generateBayerMatrix(4))},
        {"clustered-dot-8x8", toDoubles(clusteredDot8x8Matrix())},
        {"void-and-cluster", toDoubles(getVoidClusterMap())}};
    for (const auto& [id, m] : matrices) {
        // The side is recovered from the map size, e.g. 4096 entries give n = 64.
        const int n = static_cast<int>(std::lround(std::sqrt(double(m.size()))));
        for (const auto& pal : palettes)
            for (double spread : {0.2, 1.0, 2.7, 8.0}) {
                SCOPED_TRACE(id + " spread " + std::to_string(spread) + " palette " + std::to_string(pal.size()));
                // The maps hold ranks 0 … n² − 1, so maxVal is n².
                const Image want = referenceOrdered(img, pal, m, n, double(n) * n, spread);
                // The lambda runs once for each SIMD level, and every level must reproduce the
                // reference exactly.
                testing::forEachSimdTarget(
                    [&](const std::string&) { EXPECT_EQ(runAlgorithm(engine, id, img, pal, spread), want); });
            }
    }
    // Fractional maps and maxVal, negative spread.
    const std::vector<double> odd = {0.25, 7.5, -3, 2};
    const Image want = referenceOrdered(img, egaPalette(), odd, 2, 5.5, -1.3);
    testing::forEachSimdTarget(
        [&](const std::string&) { EXPECT_EQ(orderedDither(img, egaPalette(), odd, 2, 5.5, -1.3), want); });
}

TEST(Ordered, PatternRepeatsEveryNPixelsFromTheTopLeft) {
    DitherEngine engine;
    const Image grey = test::solid(37, 29, 90, 140, 200);
    // The input is solid, so each output pixel can depend only on its position modulo 8.
    const Image out = runAlgorithm(engine, "bayer-8x8", grey, egaPalette());
    for (int y = 0; y < 29; ++y)
        for (int x = 0; x < 37; ++x)
            ASSERT_EQ(getPixel(out.data, 37, x, y), getPixel(out.data, 37, x % 8, y % 8)) << x << "," << y;
}

TEST(Ordered, OneCoreEqualsManyCores) {
    DitherEngine engine;
    // The size 301 × 257 does not split into even bands.
    const Image img = test::noise(301, 257, 23);
    for (const auto& a : engine.getAlgorithmsInCategory("ordered")) {
        Image serial;
        {
            // The one-thread limit holds only until this block ends.
            SingleThreadScope one;
            serial = runAlgorithm(engine, a.id, img, egaPalette());
        }
        setParallelThreadLimit(5);
        const Image parallel = runAlgorithm(engine, a.id, img, egaPalette());
        // The limit is set back to 0 so later tests run without the cap of 5.
        setParallelThreadLimit(0);
        EXPECT_EQ(serial, parallel) << a.id;
    }
}

TEST(Ordered, ThresholdHasNoEffectButLineScaleSetsTheSpread) {
    DitherEngine engine;
    const Image img = test::noise(24, 16, 4);
    for (const auto& a : engine.getAlgorithmsInCategory("ordered")) {
        // Aggregate order is category, algorithm id, then palette; all other fields keep their
        // defaults.
        ProcessingParams p{"ordered", a.id, egaPalette()};
        const Image base = engine.process(img, p);
        p.threshold = 3;
        // The threshold setting leaves ordered output unchanged.
        EXPECT_EQ(engine.process(img, p), base) << a.id;
        p.lineScale = 3;
        EXPECT_NE(engine.process(img, p), base) << a.id;
        // engine.process must match a direct run with spread 3, so the line scale reaches the core
        // as the spread.
        EXPECT_EQ(engine.process(img, p), runAlgorithm(engine, a.id, img, egaPalette(), 3)) << a.id;
    }
}

TEST(VoidCluster, CheckValuesAndRanks) {
    const std::vector<int>& m = getVoidClusterMap();
    ASSERT_EQ(m.size(), 4096u);
    auto at = [&](int row, int col) { return m[row * 64 + col]; };
    // These spot values pin the map the engine builds.
    EXPECT_EQ(at(1, 2), 60);
    EXPECT_EQ(at(1, 3), 301);
    EXPECT_EQ(at(1, 11), 230);
    EXPECT_EQ(at(1, 12), 341);
    EXPECT_EQ(at(0, 6), 677);
    EXPECT_EQ(at(63, 46), 0);
    EXPECT_EQ(at(62, 10), 4095);
    std::vector<int> sorted = m;
    std::sort(sorted.begin(), sorted.end());
    // The sorted map must be 0 … 4095, so the 64 × 64 map is a full permutation of ranks.
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(sorted[i], i);
    // Built once per engine and kept.
    EXPECT_EQ(&getVoidClusterMap(), &m);
    // The engine's map is not the seed-42 map that blue-noise builds.
    EXPECT_NE(buildVoidClusterMap(42), m);
}

TEST(CustomThreshold, OneByOneAndZeroMapsGivePlainNearestColour) {
    DitherEngine engine;
    const Image img = test::noise(19, 12, 5);
    // PaletteLookup gives the plain nearest colour that the expected image is built from.
    const PaletteLookup lookup(egaPalette());
    Image expected = img;
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 19; ++x) {
            const uint8_t* p = img.pixel(x, y);
            setPixel(expected.data, 19, x, y, lookup(p[0], p[1], p[2]));
        }
    // A single rank 0 gives maxVal 0 + 1 = 1 and offset (0.5 / 1 − 0.5) × 255 = 0, so no pixel
    // moves.
    EXPECT_EQ(engine.processCustomThreshold(img, egaPalette(), {{0}}), expected);
    // The all-zero 2 × 2 map also has maxVal 1, so every cell's offset is 0 as well.
    EXPECT_EQ(engine.processCustomThreshold(img, egaPalette(), {{0, 0}, {0, 0}}), expected);
}

TEST(CustomThreshold, RunsTheCoreWithMaxRankPlusOne) {
    DitherEngine engine;
    const Image img = test::noise(33, 20, 8);
    const std::vector<std::vector<double>> bayer = {{0, 2}, {3, 1}};
    // The largest entry is 3, so maxVal = 4, the same as the registered 2 × 2 Bayer member.
    EXPECT_EQ(engine.processCustomThreshold(img, egaPalette(), bayer),
              runAlgorithm(engine, "bayer-2x2", img, egaPalette()));
    AlgorithmOptions o;
    o.spread = 2.5;
    // The largest entry is 9, so maxVal = 10. The options' spread of 2.5 is passed through
    // unchanged.
    EXPECT_EQ(engine.processCustomThreshold(img, egaPalette(), {{-4, 9}, {6, 1}}, o),
              referenceOrdered(img, egaPalette(), {-4, 9, 6, 1}, 2, 10, 2.5));
    // Negative entries only: the search for the largest starts at 0, so maxVal is 1.
    EXPECT_EQ(engine.processCustomThreshold(img, egaPalette(), {{-1, -2}, {-3, -4}}),
              referenceOrdered(img, egaPalette(), {-1, -2, -3, -4}, 2, 1, 1));
}

TEST(CustomThreshold, BadMapsAreErrors) {
    DitherEngine engine;
    const Image img = test::noise(4, 4);
    // An empty map is an error.
    EXPECT_THROW(engine.processCustomThreshold(img, kBlackWhite, {}), std::invalid_argument);
    // Rows of different lengths are an error.
    EXPECT_THROW(engine.processCustomThreshold(img, kBlackWhite, {{0, 1}, {2}}), std::invalid_argument);
    // A map that is not square is an error.
    EXPECT_THROW(engine.processCustomThreshold(img, kBlackWhite, {{0, 1}}), std::invalid_argument);
    // A non-finite entry is an error.
    EXPECT_THROW(engine.processCustomThreshold(img, kBlackWhite, {{INFINITY}}), std::invalid_argument);
    // Three entries cannot fill n² = 4 cells.
    EXPECT_THROW(orderedDither(img, kBlackWhite, std::vector<double>{0, 1, 2}, 2, 4, 1), std::invalid_argument);
    // A maxVal of 0 is rejected.
    EXPECT_THROW(orderedDither(img, kBlackWhite, std::vector<double>{0}, 1, 0, 1), std::invalid_argument);
    // A NaN spread is rejected.
    EXPECT_THROW(orderedDither(img, kBlackWhite, std::vector<double>{0}, 1, 1, NAN), std::invalid_argument);
}

}  // namespace
}  // namespace halvex
