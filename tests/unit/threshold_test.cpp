// Threshold quantisation.
#include <gtest/gtest.h>

#include "engine/engine.h"
#include "engine/threshold.h"
#include "family_props.h"
#include "test_util.h"

namespace halvex {
namespace {

using test::blackWhite;
using test::runMember;

bool isLight(const Image& img, int x, int y) { return img.pixel(x, y)[0] == 255; }

TEST(Threshold, RegistryEntriesInOrder) {
    DitherEngine engine;
    const auto list = engine.getAlgorithmsInCategory("threshold");
    ASSERT_EQ(list.size(), 4u);
    const char* ids[] = {"simple", "adaptive", "multi-level", "otsu"};
    const char* names[] = {"Simple Threshold", "Adaptive Threshold", "Multi-Level Threshold", "Otsu Threshold"};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(list[i].id, ids[i]);
        EXPECT_EQ(list[i].name, names[i]);
        EXPECT_EQ(engine.getAlgorithm("threshold", ids[i])->hasGpuVersion(), i == 0 || i == 2);
    }
    EXPECT_EQ(list[3].description,
              "Automatic threshold using Otsu method. Finds optimal threshold by maximizing inter-class variance.");
}

TEST(Threshold, Properties) {
    test::expectFamilyProperties("threshold");
    test::expectEmptyPaletteRejected("threshold");
}

TEST(Threshold, SimpleIsNearestColourAndIgnoresThresholdOption) {
    // Black and white: white exactly when R + G + B >= 383.
    Image colours(4, 1);
    const uint8_t px[4][3] = {{128, 128, 127}, {128, 127, 127}, {255, 0, 128}, {255, 0, 127}};
    for (int i = 0; i < 4; ++i) {
        uint8_t* p = colours.pixel(i, 0);
        p[0] = px[i][0], p[1] = px[i][1], p[2] = px[i][2], p[3] = 9;
    }
    for (double threshold : {0.0, 50.0, 100.0}) {
        const Image out = runMember("threshold", "simple", colours, blackWhite(), makeAlgorithmOptions(threshold, 1));
        EXPECT_TRUE(isLight(out, 0, 0));
        EXPECT_FALSE(isLight(out, 1, 0));
        EXPECT_TRUE(isLight(out, 2, 0));
        EXPECT_FALSE(isLight(out, 3, 0));
    }
    // Memoised matching gives the lookup's answer for every pixel of a 16-colour palette.
    const Image src = test::noise(64, 64, 11);
    const Palette ega = test::egaPalette();
    const Image out = runMember("threshold", "simple", src, ega);
    const PaletteLookup lookup(ega);
    for (int y = 0; y < src.height; ++y)
        for (int x = 0; x < src.width; ++x) {
            const uint8_t* s = src.pixel(x, y);
            const Color c = lookup(s[0], s[1], s[2]);
            ASSERT_EQ(Color({out.pixel(x, y)[0], out.pixel(x, y)[1], out.pixel(x, y)[2]}), c) << x << "," << y;
        }
}

TEST(Threshold, AdaptiveUniformAndLocalDarkening) {
    EXPECT_EQ(runMember("threshold", "adaptive", test::solid(20, 20, 100, 100, 100), blackWhite()),
              test::solid(20, 20, 255, 255, 255));
    // One pixel in a field of 100: dark only when at least 5 below its window's mean.
    struct Case {
        int value;
        bool light;
    };
    for (const Case& c : {Case{94, false}, Case{95, true}, Case{100, true}}) {
        Image img = test::solid(20, 20, 100, 100, 100);
        uint8_t* p = img.pixel(10, 10);
        p[0] = p[1] = p[2] = static_cast<uint8_t>(c.value);
        const Image out = runMember("threshold", "adaptive", img, blackWhite());
        EXPECT_EQ(isLight(out, 10, 10), c.light) << c.value;
    }
}

TEST(Threshold, AdaptiveAveragesTheClippedWindowAtCorners) {
    // Each corner pixel is 100 inside an 8 × 8 corner block of 200 on a black
    // field. Its clipped window is exactly that block: mean 198.4, so the
    // corner is dark. Averaging over a full 15 × 15 area would make it light.
    const int n = 30;
    Image img = test::solid(n, n, 0, 0, 0);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const bool inBlock = (x < 8 || x >= n - 8) && (y < 8 || y >= n - 8);
            const bool corner = (x == 0 || x == n - 1) && (y == 0 || y == n - 1);
            uint8_t* p = img.pixel(x, y);
            p[0] = p[1] = p[2] = corner ? 100 : inBlock ? 200 : 0;
        }
    const Image out = runMember("threshold", "adaptive", img, blackWhite());
    for (auto [x, y] : {std::pair{0, 0}, {n - 1, 0}, {0, n - 1}, {n - 1, n - 1}}) {
        EXPECT_FALSE(isLight(out, x, y)) << x << "," << y;
        EXPECT_TRUE(isLight(out, x == 0 ? 1 : n - 2, y == 0 ? 1 : n - 2));
    }
}

// The table is kept in a ring of rows; the answer must be that of the whole
// table built in raster order.
TEST(Threshold, AdaptiveMatchesWholeTableReference) {
    for (auto [w, h] : {std::pair{50, 41}, {1, 20}, {20, 1}, {16, 16}, {37, 23}, {9, 50}, {15, 3}, {64, 37}}) {
        const Image src = test::noise(w, h, 4);
        std::vector<double> m(static_cast<size_t>(w) * h), sat(static_cast<size_t>(w + 1) * (h + 1), 0.0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint8_t* p = src.pixel(x, y);
                m[y * w + x] = static_cast<float>(0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]);
                sat[(y + 1) * (w + 1) + x + 1] =
                    m[y * w + x] + sat[y * (w + 1) + x + 1] + sat[(y + 1) * (w + 1) + x] - sat[y * (w + 1) + x];
            }
        const Image out = runMember("threshold", "adaptive", src, blackWhite());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int x1 = std::max(0, x - 7), y1 = std::max(0, y - 7);
                const int x2 = std::min(w - 1, x + 7), y2 = std::min(h - 1, y + 7);
                const double sum = sat[(y2 + 1) * (w + 1) + x2 + 1] - sat[y1 * (w + 1) + x2 + 1] -
                                   sat[(y2 + 1) * (w + 1) + x1] + sat[y1 * (w + 1) + x1];
                const double mean = sum / ((x2 - x1 + 1) * (y2 - y1 + 1));
                ASSERT_EQ(isLight(out, x, y), m[y * w + x] > mean - 5) << w << "x" << h << " at " << x << "," << y;
            }
    }
}

TEST(Threshold, MultiLevelSnapsEachChannel) {
    // Snap boundaries, read through a palette holding every grey.
    const Image greys = test::grey(8, 1, {0, 42, 43, 127, 128, 212, 213, 255});
    const Image out = runMember("threshold", "multi-level", greys, test::allGreys());
    const int expected[] = {0, 0, 85, 85, 170, 170, 255, 255};
    for (int x = 0; x < 8; ++x) EXPECT_EQ(out.pixel(x, 0)[0], expected[x]) << x;
    // Mid-grey snaps to 170 and becomes white with black and white.
    EXPECT_TRUE(isLight(runMember("threshold", "multi-level", test::solid(1, 1, 128, 128, 128), blackWhite()), 0, 0));
}

TEST(Threshold, OtsuLevels) {
    // Only black and white: best = 0.
    const Image bw = test::grey(4, 2, {0, 255, 255, 0, 0, 0, 255, 0});
    EXPECT_EQ(otsuLevel(bw), 0);
    EXPECT_EQ(runMember("threshold", "otsu", bw, blackWhite()), bw);
    // Uniform pictures never find a positive variance and keep 128.
    struct Case {
        int grey;
        bool light;
    };
    for (const Case& c : {Case{0, false}, Case{128, false}, Case{129, true}, Case{255, true}}) {
        const Image img = test::solid(5, 5, c.grey, c.grey, c.grey);
        EXPECT_EQ(otsuLevel(img), 128);
        const Image out = runMember("threshold", "otsu", img, blackWhite());
        EXPECT_EQ(out, test::solid(5, 5, c.light ? 255 : 0, c.light ? 255 : 0, c.light ? 255 : 0)) << c.grey;
    }
    // Two clusters: the split falls at the top of the lower one.
    EXPECT_EQ(otsuLevel(test::grey(4, 1, {10, 12, 200, 202})), 12);
}

}  // namespace
}  // namespace halvex
