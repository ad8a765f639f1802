// The matcher's fast paths (grid of candidates, stack-based tree search)
// against the recursive tree search that defines the answers, ties included.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "engine/numeric.h"
#include "engine/palette_lookup.h"

namespace halvex {
namespace {

// Palettes on a coarse lattice, so that many queries are exactly equidistant
// from several colours; duplicates included.
Palette latticePalette(int n, int levels, uint32_t seed) {
    Mulberry32 rng(seed);
    Palette p;
    const int step = 255 / (levels - 1);
    for (int i = 0; i < n; ++i) {
        auto ch = [&] { return uint8_t(int(rng.next() * levels) * step); };
        p.push_back({ch(), ch(), ch()});
    }
    return p;
}

Palette randomPalette(int n, uint32_t seed) { return latticePalette(n, 256, seed); }

struct Reference {
    std::vector<KdNode> nodes;
    int root;
    explicit Reference(const Palette& p) : root(buildKdTree(p, nodes)) {}
    int operator()(double r, double g, double b) const {
        const double q[3] = {r, g, b};
        int best = nodes[root].paletteIndex;
        double bestDist = std::numeric_limits<double>::infinity();
        kdTreeNearest(nodes, root, q, best, bestDist);
        return best;
    }
};

TEST(MatchingFastPath, AgreesWithRecursiveTreeIncludingTies) {
    std::vector<Palette> palettes = {latticePalette(5, 2, 1),   latticePalette(12, 3, 2), latticePalette(40, 3, 3),
                                     latticePalette(64, 5, 4),  randomPalette(16, 5),     randomPalette(64, 6),
                                     randomPalette(65, 7),      latticePalette(200, 4, 8)};
    Palette greys;
    for (int v = 0; v < 256; v += 5) greys.push_back({uint8_t(v), uint8_t(v), uint8_t(v)});
    palettes.push_back(greys);
    Mulberry32 rng(99);
    long ties = 0;
    for (const Palette& pal : palettes) {
        SCOPED_TRACE("palette of " + std::to_string(pal.size()));
        const PaletteLookup lookup(pal);
        const Reference ref(pal);
        ASSERT_TRUE(lookup.usesTree());
        EXPECT_EQ(lookup.usesGrid(), pal.size() <= PaletteLookup::kMaxGridPalette);
        for (int i = 0; i < 60000; ++i) {
            double q[3];
            for (double& c : q) {
                const double u = rng.next();
                switch (i % 5) {
                    case 0: c = std::floor(u * 256); break;                             // whole numbers
                    case 1: c = std::floor(u * 8) * 127.5 / 2; break;                    // midpoints: ties
                    case 2: c = static_cast<float>(u * 700 - 220); break;                // error-diffusion range
                    case 3: c = std::floor(u * 18) * 32 - 160; break;                    // grid cell edges
                    default: c = std::floor(u * 5) * (255.0 / 4); break;                 // lattice points
                }
            }
            const int fast = lookup.nearestIndex(q[0], q[1], q[2]);
            const int want = ref(q[0], q[1], q[2]);
            ASSERT_EQ(fast, want) << q[0] << ", " << q[1] << ", " << q[2];
            ASSERT_EQ(lookup.treeNearest(q[0], q[1], q[2]), want);
            // Count queries with several colours at the minimal distance.
            double best = std::numeric_limits<double>::infinity();
            int atBest = 0;
            for (const Color& c : pal) {
                const double d = colorDistanceSq({q[0], q[1], q[2]}, {double(c.r), double(c.g), double(c.b)});
                if (d < best) best = d, atBest = 1;
                else if (d == best) ++atBest;
            }
            const Color& got = pal[fast];
            ASSERT_EQ(colorDistanceSq({q[0], q[1], q[2]}, {double(got.r), double(got.g), double(got.b)}), best);
            ties += atBest > 1;
        }
    }
    EXPECT_GT(ties, 10000);  // the tie order really was exercised
}

TEST(MatchingFastPath, OddQueriesGoToTheTree) {
    const Palette pal = randomPalette(20, 11);
    const PaletteLookup lookup(pal);
    const Reference ref(pal);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (auto [r, g, b] : {std::tuple{nan, 0.0, 0.0}, std::tuple{-inf, 5.0, 5.0}, std::tuple{384.0, 0.0, 0.0},
                           std::tuple{-128.0, -128.0, -128.0}, std::tuple{-128.0000001, 0.0, 0.0},
                           std::tuple{383.99999, 383.99999, 383.99999}, std::tuple{1e300, -1e300, 3.0}})
        EXPECT_EQ(lookup.nearestIndex(r, g, b), ref(r, g, b)) << r << ", " << g << ", " << b;
}

TEST(MatchingFastPath, SmallPalettesScanLinearly) {
    const Palette pal = {{0, 0, 0}, {255, 255, 255}, {0, 0, 0}, {128, 128, 128}};
    const PaletteLookup lookup(pal);
    Mulberry32 rng(3);
    for (int i = 0; i < 5000; ++i) {
        const double r = std::floor(rng.next() * 300 - 20), g = rng.next() * 255, b = std::floor(rng.next() * 4) * 64;
        const int want = lookup.nearestIndex(r, g, b);
        EXPECT_EQ(lookup.linearNearestSmall<4>(r, g, b), want);
        EXPECT_NE(want, 2);  // the duplicate never wins: ties go to the lower index
    }
    EXPECT_EQ(lookup.nearestIndex(64, 64, 64), 0);  // equidistant from black and 128: lower index
}

}  // namespace
}  // namespace halvex
