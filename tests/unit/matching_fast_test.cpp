// The matcher's fast paths (the candidate grid, the stack-based tree search,
// the whole-number paths and the memo) against the recursive tree search that
// defines the answers, ties included, and against brute force.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "engine/numeric.h"
#include "engine/palette_lookup.h"
#include "family_props.h"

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

// The answers as defined: the recursive tree search from the root, or for up
// to four colours the scan in palette order (strictly nearer wins).
struct Reference {
    const Palette& palette;
    std::vector<KdNode> nodes;
    int root;
    explicit Reference(const Palette& p) : palette(p), root(buildKdTree(p, nodes)) {}
    int operator()(double r, double g, double b) const {
        if (palette.size() <= 4) {
            int best = 0;
            double bestDist = std::numeric_limits<double>::infinity();
            for (size_t i = 0; i < palette.size(); ++i) {
                const double d = colorDistanceSq({r, g, b}, {double(palette[i].r), double(palette[i].g),
                                                             double(palette[i].b)});
                if (d < bestDist) bestDist = d, best = static_cast<int>(i);
            }
            return best;
        }
        const double q[3] = {r, g, b};
        int best = nodes[root].paletteIndex;
        double bestDist = std::numeric_limits<double>::infinity();
        kdTreeNearest(nodes, root, q, best, bestDist);
        return best;
    }
};

// Brute force: every palette index at the minimal distance.
std::vector<int> nearestSet(const Palette& p, double r, double g, double b) {
    double best = std::numeric_limits<double>::infinity();
    std::vector<int> all;
    for (size_t i = 0; i < p.size(); ++i) {
        const double d = colorDistanceSq({r, g, b}, {double(p[i].r), double(p[i].g), double(p[i].b)});
        if (d < best) best = d, all.clear();
        if (d == best) all.push_back(static_cast<int>(i));
    }
    return all;
}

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
        EXPECT_EQ(lookup.linearNearestN<4>(r, g, b), want);
        EXPECT_NE(want, 2);  // the duplicate never wins: ties go to the lower index
    }
    EXPECT_EQ(lookup.nearestIndex(64, 64, 64), 0);  // equidistant from black and 128: lower index
}

// The 27 colours of {0, 128, 255}³ in scrambled order: many equidistant queries.
Palette scrambledCube() {
    Palette cube;
    const uint8_t v[3] = {0, 128, 255};
    for (int i = 0; i < 27; ++i) {
        const int j = (i * 10) % 27;
        cube.push_back({v[j / 9], v[(j / 3) % 3], v[j % 3]});
    }
    return cube;
}

struct PaletteCase {
    const char* name;
    Palette palette;
};

// Every palette class: the unrolled scans (1 to 4 colours), the grid (5 to
// 256) and the memo in front of the tree (above 256), with and without ties
// and duplicates.
std::vector<PaletteCase> wholeNumberCases() {
    Palette withDuplicates = test::egaPalette();
    withDuplicates.insert(withDuplicates.begin() + 3, withDuplicates[9]);
    withDuplicates.push_back(withDuplicates[0]);
    return {
        {"one colour", {{10, 20, 30}}},
        {"black and white", test::blackWhite()},
        {"three with ties", {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}},
        {"tree with ties", {{2, 2, 2}, {0, 0, 0}, {4, 0, 0}, {0, 4, 0}, {0, 0, 4}, {1, 1, 1}}},
        {"EGA", test::egaPalette()},
        {"EGA with duplicates", withDuplicates},
        {"scrambled cube", scrambledCube()},
        {"lattice of 64", latticePalette(64, 5, 4)},
        {"random 65", randomPalette(65, 7)},
        {"lattice of 200", latticePalette(200, 4, 8)},
        {"all greys", test::allGreys()},
        {"random 257", randomPalette(257, 9)},
        {"lattice of 300", latticePalette(300, 6, 10)},
    };
}

// Each whole-number path gives the defined answer: wholeIndex, the matcher
// withWholeMatcher picks, and the memo (a small one, so that slots are
// replaced over and over). Queries: a stride-3 sweep of the cube, two dense
// corners where the small palettes tie, random ones, and midpoints between
// palette colours (exact ties wherever they are whole numbers).
TEST(MatchingFastPath, WholeNumberPathsAgreeWithTreeAndBruteForce) {
    Mulberry32 rng(17);
    long ties = 0;
    for (const PaletteCase& c : wholeNumberCases()) {
        SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(c.palette.size()) + " colours");
        const Palette& pal = c.palette;
        const PaletteLookup lookup(pal);
        const Reference ref(pal);
        EXPECT_EQ(lookup.usesGrid(), pal.size() > 4 && pal.size() <= PaletteLookup::kMaxGridPalette);
        MemoMatcher memo(lookup, 6);
        std::vector<std::array<int, 3>> queries;
        for (int r = 0; r < 256; r += 3)
            for (int g = 0; g < 256; g += 3)
                for (int b = 0; b < 256; b += 3) queries.push_back({r, g, b});
        for (int r = 0; r < 12; ++r)
            for (int g = 0; g < 12; ++g)
                for (int b = 0; b < 12; ++b) queries.push_back({r, g, b});
        for (int r = 120; r < 136; ++r)
            for (int g = 60; g < 70; ++g)
                for (int b = 186; b < 196; ++b) queries.push_back({r, g, b});
        const size_t sweep = queries.size();
        for (int i = 0; i < 20000; ++i) {
            const Color& a = pal[size_t(rng.next() * pal.size())];
            const Color& b = pal[size_t(rng.next() * pal.size())];
            if (i % 2) queries.push_back({(a.r + b.r) / 2, (a.g + b.g) / 2, (a.b + b.b) / 2});
            else queries.push_back({int(rng.next() * 256), int(rng.next() * 256), int(rng.next() * 256)});
        }
        withWholeMatcher(lookup, [&](auto& match) {
            for (size_t i = 0; i < queries.size(); ++i) {
                const auto [r, g, b] = queries[i];
                const int want = ref(r, g, b);
                ASSERT_EQ(lookup.wholeIndex(r, g, b), want) << r << "," << g << "," << b;
                ASSERT_EQ(match(r, g, b), want) << r << "," << g << "," << b;
                ASSERT_EQ(memo.index(r, g, b), want) << r << "," << g << "," << b;
                ASSERT_EQ(memo(r, g, b), pal[want]);
                if (i < sweep) continue;
                const std::vector<int> nearest = nearestSet(pal, r, g, b);
                ASSERT_NE(std::find(nearest.begin(), nearest.end(), want), nearest.end())
                    << r << "," << g << "," << b;
                ties += nearest.size() > 1;
            }
        });
    }
    EXPECT_GT(ties, 20000);  // the tie order really was exercised
}

// The grid's lists against brute force: every colour at the minimal distance
// from a point of a cube is listed for that cube, in palette order, and the
// fine lists stay short (they are what makes the grid fast).
// Error diffusion leaves values such as -1e-20 in its buffers. Adding the
// grid's low corner first rounds them up to the cube at 0, whose coarse cell
// was once left empty: the search then ran past the candidate lists. Every
// cell now has a list, and such values land in the cube below 0.
TEST(MatchingFastPath, TinyNegativeAndEdgeValuesFindTheNearestColour) {
    const double tiny[] = {-1e-300, -1e-20, -1e-15, -0.0, 0.0, 1e-20, 255.99999999999997, 256.0, -128.0, 383.99999999999994};
    for (const Palette& pal : {test::egaPalette(), randomPalette(64, 5), randomPalette(200, 9)}) {
        const PaletteLookup lookup(pal);
        const Reference ref(pal);
        if (lookup.usesGrid()) {
            for (int cell = 0; cell < CandidateGrid::kCells; ++cell)
                ASSERT_FALSE(lookup.grid().candidates(cell).empty()) << "cell " << cell;
        }
        for (double r : tiny)
            for (double g : tiny)
                for (double b : {-1e-20, 100.0, 255.99999999999997})
                    ASSERT_EQ(lookup.nearestIndex(r, g, b), ref(r, g, b)) << r << ", " << g << ", " << b;
    }
    EXPECT_EQ(CandidateGrid::cellOf(-1e-20, 0.0, 0.0), CandidateGrid::cellOf(-1, 0, 0));
}

TEST(MatchingFastPath, GridListsEveryColourThatCanBeNearest) {
    Mulberry32 rng(23);
    for (const PaletteCase& c : wholeNumberCases()) {
        const Palette& pal = c.palette;
        const PaletteLookup lookup(pal);
        if (!lookup.usesGrid()) continue;
        SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(pal.size()) + " colours");
        const CandidateGrid& grid = lookup.grid();
        for (int i = 0; i < 80000; ++i) {
            // Anywhere in the grid, fine cubes (side 8) and coarse ones (side
            // 32) alike: fractions, whole numbers, and the faces of the cubes,
            // where a list that is one short shows first.
            const int side = i % 8 < 4 ? 8 : 32;
            double q[3];
            for (double& v : q) {
                const double u = i % 8 < 4 ? rng.next() * 256 : rng.next() * 512 - 128;
                const double face = std::floor(u / side) * side;
                const double edge[4] = {u, std::floor(u), face, face + side - 0.25};
                v = edge[i % 4];
            }
            const int cell = CandidateGrid::cellOf(q[0], q[1], q[2]);
            ASSERT_GE(cell, 0);
            const std::vector<int> list = grid.candidates(cell);
            ASSERT_TRUE(std::is_sorted(list.begin(), list.end()));
            for (int want : nearestSet(pal, q[0], q[1], q[2])) {
                ASSERT_NE(std::find(list.begin(), list.end(), want), list.end())
                    << "colour " << want << " missing for " << q[0] << "," << q[1] << "," << q[2];
            }
            if (i % 4 == 1 || i % 4 == 2) {
                ASSERT_EQ(CandidateGrid::cellOf(int(q[0]), int(q[1]), int(q[2])), cell);
            }
        }
        if (std::string(c.name) == "EGA") {
            size_t listed = 0;
            for (int cell = 0; cell < CandidateGrid::kFineCells; ++cell) listed += grid.candidates(cell).size();
            EXPECT_LT(double(listed) / CandidateGrid::kFineCells, 2.0);
        }
    }
    // Fine cubes inside 0 .. 255, coarse ones around them, none outside;
    // whole-number and fractional queries agree.
    EXPECT_EQ(CandidateGrid::cellOf(0, 0, 0), 0);
    EXPECT_EQ(CandidateGrid::cellOf(255, 255, 255), CandidateGrid::kFineCells - 1);
    EXPECT_EQ(CandidateGrid::cellOf(-128, -128, -128), CandidateGrid::kFineCells);
    EXPECT_EQ(CandidateGrid::cellOf(383, 383, 383), CandidateGrid::kCells - 1);
    EXPECT_EQ(CandidateGrid::cellOf(256, 0, 0), CandidateGrid::cellOf(256.5, 31.0, 0.0));
    EXPECT_EQ(CandidateGrid::cellOf(-1, 0, 0), CandidateGrid::cellOf(-32.0, 31.5, 0.0));
    EXPECT_EQ(CandidateGrid::cellOf(384, 0, 0), -1);
    EXPECT_EQ(CandidateGrid::cellOf(0, -129, 0), -1);
    EXPECT_EQ(CandidateGrid::cellOf(255.999, 0.0, 0.0), CandidateGrid::cellOf(255, 0, 0));
    EXPECT_EQ(CandidateGrid::cellOf(-128.001, 0.0, 0.0), -1);
    EXPECT_EQ(CandidateGrid::cellOf(0.0, 384.0, 0.0), -1);
    EXPECT_EQ(CandidateGrid::cellOf(std::numeric_limits<double>::quiet_NaN(), 0.0, 0.0), -1);
}

}  // namespace
}  // namespace halvex
