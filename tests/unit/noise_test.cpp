// Noise dithering and the gradient noise.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "engine/engine.h"
#include "engine/noise.h"
#include "engine/numeric.h"
#include "engine/ordered.h"
#include "family_props.h"
#include "test_util.h"

namespace halvex {
namespace {

using test::allGreys;
using test::runMember;

// Each noise member is listed in a fixed order with its display name. Every member except
// blue-noise reports a GPU version. Only the last row's description is pinned word for word.
TEST(Noise, RegistryEntriesInOrder) {
    DitherEngine engine;
    const auto list = engine.getAlgorithmsInCategory("noise");
    std::vector<std::string> ids, names;
    // The comma operator fills both vectors in one statement, so ids[i] and names[i] always come
    // from the same entry.
    for (const auto& a : list) ids.push_back(a.id), names.push_back(a.name);
    const std::vector<std::string> expectedIds = {"random", "blue-noise", "white-noise", "interleaved-gradient",
                                                  "perlin"};
    const std::vector<std::string> expectedNames = {"Random Noise", "Blue Noise", "White Noise",
                                                    "Interleaved Gradient Noise", "Perlin Noise"};
    EXPECT_EQ(ids, expectedIds);
    EXPECT_EQ(names, expectedNames);
    // The GPU flag is expected to be true for each id except "blue-noise".
    for (const auto& a : list)
        EXPECT_EQ(engine.getAlgorithm("noise", a.id)->hasGpuVersion(), a.id != "blue-noise") << a.id;
    EXPECT_EQ(list.back().description,
              "Classic 2D Perlin noise as dithering threshold. Organic, cloud-like patterns.");
}

TEST(Noise, Properties) {
    // These are the shared family checks from the test helpers; "random" is the one member named
    // in the list the helper takes.
    test::expectFamilyProperties("noise", {"random"});
    test::expectEmptyPaletteRejected("noise");
}

// Ordered dithering over its own seed-42 void-and-cluster map, not the map of
// `void-and-cluster` (seed 7919); the spread comes from the options.
TEST(Noise, BlueNoiseIsOrderedDitherOverItsOwnMap) {
    const Image src = test::noise(130, 70, 9);
    // Ranks come back as ints, and the copy below turns them into the double map that
    // orderedDither takes.
    const std::vector<int> ranks = buildVoidClusterMap(42);
    const std::vector<double> map(ranks.begin(), ranks.end());
    for (double lineScale : {1.0, 2.5}) {
        // The spread passed to orderedDither is read back from these options. Running two line
        // scales shows that blue-noise follows the spread the options derive.
        const AlgorithmOptions o = makeAlgorithmOptions(50, lineScale);
        const Image out = runMember("noise", "blue-noise", src, test::egaPalette(), o);
        // A 64 × 64 map gives n = 64 and maxVal = 4096, one past the largest rank 4095.
        EXPECT_EQ(out, orderedDither(src, test::egaPalette(), map, 64, 4096, o.spread)) << lineScale;
    }
    const Image grey = test::solid(64, 64, 128, 128, 128);
    // Flat mid grey on black and white shows the threshold map almost directly. Different outputs
    // here mean the two members use different maps.
    EXPECT_NE(runMember("noise", "blue-noise", grey, test::blackWhite()),
              runMember("ordered", "void-and-cluster", grey, test::blackWhite()));
    // Built once for the process: the second call reuses the map.
    DitherEngine engine;
    const AlgorithmRecord* rec = engine.getAlgorithm("noise", "blue-noise");
    const Image first = rec->fn(grey, test::blackWhite(), makeAlgorithmOptions(50, 1));
    // The second call through the same record must give exactly the first result.
    EXPECT_EQ(rec->fn(grey, test::blackWhite(), makeAlgorithmOptions(50, 1)), first);
}

TEST(Noise, RandomDiffersFromCallToCall) {
    const Image grey = test::solid(64, 64, 128, 128, 128);
    // Two runs over a 64 × 64 grey must not agree, so the generator is not reseeded to a fixed
    // value on each call.
    EXPECT_NE(runMember("noise", "random", grey, test::blackWhite()),
              runMember("noise", "random", grey, test::blackWhite()));
    // Its offsets lie in [−128, 128) whatever the spread: grey 128 lands in 0..255 unclamped.
    AlgorithmOptions wide = makeAlgorithmOptions(50, 8);
    const Image out = runMember("noise", "random", grey, allGreys(), wide);
    std::set<int> values;
    // Stepping by 4 reads only the red byte of each RGBA pixel; the input is grey, so that byte
    // stands for the whole pixel.
    for (size_t i = 0; i < out.data.size(); i += 4) values.insert(out.data[i]);
    EXPECT_GT(values.size(), 100u);  // spread 8 would push nearly everything to 0 or 255
}

// With every grey in the palette the output is the biased value itself:
// clamp(round(128 + t), 0, 255).
TEST(Noise, WhiteNoiseDrawsInRasterOrder) {
    // An odd and an even width move where each row starts in the draw sequence. Only one draw per
    // pixel, taken row by row, lines up for both.
    for (int width : {37, 38}) {
        const Image grey = test::solid(width, 40, 128, 128, 128);
        const Image out = runMember("noise", "white-noise", grey, allGreys());
        // The expected stream is rebuilt from seed 12345, the seed the member is expected to use.
        Mulberry32 gen(12345);
        for (int y = 0; y < out.height; ++y)
            for (int x = 0; x < width; ++x) {
                // The factor 1 is the spread in the formula. A draw of 0.9 gives t = 0.4 × 255 =
                // 102, so grey 128 becomes 230.
                const double t = (gen.next() - 0.5) * 1 * 255;
                ASSERT_EQ(out.pixel(x, y)[0], clampValue(roundHalfUp(128 + t), 0, 255)) << x << "," << y;
            }
    }
}

TEST(Noise, InterleavedGradientAtOrigin) {
    // n = 0 at (0, 0), so t = −0.5 × spread × 255.
    struct Case {
        double lineScale;
        int grey, expected;
    };
    // Each case traces the formula with t = −127.5 × spread, where spread equals the line scale.
    // Grey 128 at scale 1 gives 0.5, which rounds half up to 1. Grey 200 gives 72.5, so 73. At
    // scale 0.2, t = −25.5 and 128 − 25.5 = 102.5, so 103. At scale 2, t = −255 and 255 − 255 = 0.
    for (const Case& c : {Case{1, 128, 1}, Case{1, 200, 73}, Case{0.2, 128, 103}, Case{2, 255, 0}}) {
        const Image out = runMember("noise", "interleaved-gradient", test::solid(3, 3, c.grey, c.grey, c.grey),
                                   allGreys(), makeAlgorithmOptions(50, c.lineScale));
        EXPECT_EQ(out.pixel(0, 0)[0], c.expected) << c.lineScale << " " << c.grey;
    }
}

TEST(Noise, PerlinIsZeroOnTheLattice) {
    // Line scale 1: frequency 0.05, so multiples of 20 fall on lattice points;
    // there the output is the plain nearest colour of the pixel.
    const Image src = test::noise(81, 61, 3);
    const Image out = runMember("noise", "perlin", src, allGreys());
    // "threshold/simple" with every grey as the palette serves as the plain nearest-colour result.
    const Image plain = runMember("threshold", "simple", src, allGreys());
    int differing = 0;
    for (int y = 0; y < src.height; ++y)
        for (int x = 0; x < src.width; ++x) {
            if (x % 20 == 0 && y % 20 == 0)
                EXPECT_EQ(0, std::memcmp(out.pixel(x, y), plain.pixel(x, y), 4)) << x << "," << y;
            else
                differing += std::memcmp(out.pixel(x, y), plain.pixel(x, y), 3) != 0;
        }
    // More than half of all pixels must differ, so the noise really moves values away from the
    // lattice.
    EXPECT_GT(differing, src.width * src.height / 2);
}

TEST(Perlin2d, PermutationAndValues) {
    const PerlinPermutation perm = perlinPermutation(314159);
    // Shuffle of 0..255, doubled.
    std::vector<int> sorted(perm.begin(), perm.begin() + 256);
    std::sort(sorted.begin(), sorted.end());
    for (int i = 0; i < 256; ++i) ASSERT_EQ(sorted[i], i);
    // The second half must copy the first, so an index up to 511 reads the same table.
    for (int i = 0; i < 256; ++i) ASSERT_EQ(perm[i], perm[i + 256]);
    // Values of an independent implementation of the same construction.
    EXPECT_EQ(std::vector<int>(perm.begin(), perm.begin() + 8), (std::vector<int>{100, 233, 132, 63, 183, 46, 252, 119}));
    EXPECT_EQ(perm[255], 30);
    EXPECT_EQ(perlin2d(perm, 0.5, 0.5), -0.25);
    EXPECT_EQ(perlin2d(perm, 3.25, 7.75), 0.10887336730957031);
    EXPECT_EQ(perlin2d(perm, -1.3, 2.6), -0.41349576959999984);
    EXPECT_EQ(perlin2d(perm, 100.1, -50.9), -0.18118265471999703);
    // Zero on the lattice, negative coordinates included; the cell wraps every 256.
    for (double px : {-257.0, -1.0, 0.0, 3.0, 255.0, 1e15})
        for (double py : {-2.0, 0.0, 7.0, 1e300}) EXPECT_EQ(perlin2d(perm, px, py), 0.0) << px << "," << py;
    // Adding 256 to both coordinates (−1.25 → 254.75, 2.5 → 258.5) gives the same value, so the
    // lattice repeats every 256 cells on each axis.
    EXPECT_EQ(perlin2d(perm, -1.25, 2.5), perlin2d(perm, 254.75, 258.5));
}

TEST(Noise, RejectsNonFiniteOptions) {
    AlgorithmOptions o = makeAlgorithmOptions(50, 1);
    o.spread = std::nan("");
    // A NaN spread must be rejected before any pixel is produced.
    EXPECT_THROW(runMember("noise", "white-noise", test::solid(2, 2, 1, 1, 1), allGreys(), o), std::invalid_argument);
    // Fresh options are taken here so that only the line scale is bad in the next check.
    o = makeAlgorithmOptions(50, 1);
    o.lineScale = INFINITY;
    EXPECT_THROW(runMember("noise", "perlin", test::solid(2, 2, 1, 1, 1), allGreys(), o), std::invalid_argument);
}

}  // namespace
}  // namespace halvex
