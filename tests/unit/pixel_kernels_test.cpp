// The fast exact helpers of the per-pixel families against their plain definitions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/numeric.h"
#include "engine/pixel_kernels.h"
#include "family_props.h"

namespace halvex {
namespace {

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(PixelKernels, WholeModulusIsFmodBitForBit) {
    Mulberry32 gen(99);
    std::vector<double> ts = {0.0, -0.0, 8.0, -8.0, 16.0, 7.999999999999999, -7.999999999999999, 1e-300, -1e-300,
                              4503599627370495.5, 4503599627370497.0, -1e17, 1e300};
    for (int i = 0; i < 20000; ++i) {
        const double base = (gen.next() - 0.5) * 20000;
        ts.push_back(base);
        ts.push_back(std::round(base));             // whole numbers
        ts.push_back(std::nextafter(std::round(base), 1e9));  // just beside them
        ts.push_back(std::nextafter(std::round(base), -1e9));
    }
    for (int i = 0; i < 2000; ++i) {  // turned screen coordinates
        const int x = static_cast<int>(gen.next() * 4000), y = static_cast<int>(gen.next() * 4000);
        ts.push_back(x * 0.7071067811865476 - y * 0.7071067811865475);
    }
    for (double s : {1.0, 2.0, 3.0, 7.0, 8.0, 64.0, 2147483648.0, 2.5, 0.3}) {
        const kernels::WholeModulus mod(s);
        for (double t : ts) {
            ASSERT_TRUE(sameBits(mod.fmod(t), std::fmod(t, s))) << t << " mod " << s;
            ASSERT_TRUE(sameBits(mod.pmod(t), std::fmod(std::fmod(t, s) + s, s))) << t << " pmod " << s;
        }
    }
}

TEST(PixelKernels, RoundClampChannelIsClampedRoundHalfUp) {
    for (double v : {-1e9, -0.5, -0.49, 0.0, 0.49999999999999994, 0.5, 1.5, 2.5, 127.49999999999999, 127.5, 254.4999,
                     254.5, 255.0, 300.0, 1e300})
        EXPECT_EQ(kernels::roundClampChannel(v), clampValue(roundHalfUp(v), 0, 255)) << v;
    for (int i = -4000; i <= 4000; ++i) {
        const double v = i / 13.0;
        ASSERT_EQ(kernels::roundClampChannel(v), clampValue(roundHalfUp(v), 0, 255)) << v;
    }
    EXPECT_EQ(kernels::roundClampChannel(std::nan("")), 0);
}

// Every answer equals the lookup's, ties included, for palettes of the linear
// scan and of the tree, with and without equidistant colours.
TEST(PixelKernels, WholeQueryMatcherAgreesWithLookup) {
    Palette cube;  // 27 colours on {0, 128, 255}^3 in scrambled order: many equidistant queries
    for (int i = 0; i < 27; ++i) {
        const int j = (i * 10) % 27;
        const uint8_t v[3] = {0, 128, 255};
        cube.push_back({v[j / 9], v[(j / 3) % 3], v[j % 3]});
    }
    const std::vector<Palette> palettes = {
        test::blackWhite(),
        {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}},                        // linear scan with ties
        {{2, 2, 2}, {0, 0, 0}, {4, 0, 0}, {0, 4, 0}, {0, 0, 4}, {1, 1, 1}},  // tree with ties
        test::egaPalette(),
        cube,
        test::allGreys(),
        {{10, 20, 30}},
    };
    for (const Palette& p : palettes) {
        SCOPED_TRACE(std::to_string(p.size()) + " colours");
        const PaletteLookup lookup(p);
        const kernels::WholeQueryMatcher match(lookup);
        auto check = [&](int r, int g, int b) {
            ASSERT_EQ(match(r, g, b), lookup(double(r), double(g), double(b))) << r << "," << g << "," << b;
        };
        for (int r = 0; r < 256; r += 3)
            for (int g = 0; g < 256; g += 3)
                for (int b = 0; b < 256; b += 3) check(r, g, b);
        for (int r = 0; r < 12; ++r)  // the dense corner where the small palettes tie
            for (int g = 0; g < 12; ++g)
                for (int b = 0; b < 12; ++b) check(r, g, b);
        for (int r = 120; r < 136; ++r)
            for (int g = 60; g < 70; ++g)
                for (int b = 186; b < 196; ++b) check(r, g, b);
    }
}

}  // namespace
}  // namespace halvex

namespace halvex {
namespace {

// The one-rounding shortcut of the bias step against the per-channel definition.
TEST(PixelKernels, BiasChannelsIsPerChannelRounding) {
    std::vector<double> ts = {0.0, -0.0, 0.5, -0.5, 1.5, -127.5, 127.5, 63.75, -63.75, 0.49999999999999994,
                              -0.49999999999999994, 0.5000000000000001, 1e-17, -1e-17, 1023.9, -1023.9, 1024.5,
                              -5000.25, 1e300, -1e300};
    for (double base : {0.5, -0.5, 10.5, -10.5, 127.5, -127.5}) {
        double up = base, down = base;
        for (int i = 0; i < 40; ++i) {  // the doubles nearest to a half, where c + t rounds
            up = std::nextafter(up, 1e9), down = std::nextafter(down, -1e9);
            ts.push_back(up), ts.push_back(down);
        }
        ts.push_back(base + 1e-10), ts.push_back(base - 1e-10), ts.push_back(base + 1e-8);
    }
    Mulberry32 gen(3);
    for (int i = 0; i < 3000; ++i) ts.push_back((gen.next() - 0.5) * 600);
    for (double t : ts)
        for (int c = 0; c < 256; ++c) {
            const int expected = static_cast<int>(clampValue(roundHalfUp(c + t), 0, 255));
            const kernels::BiasedRgb q = kernels::biasChannels(c, 255 - c, c / 2, t);
            ASSERT_EQ(q.r, expected) << c << " + " << t;
            ASSERT_EQ(q.g, static_cast<int>(clampValue(roundHalfUp((255 - c) + t), 0, 255))) << t;
            ASSERT_EQ(q.b, static_cast<int>(clampValue(roundHalfUp(c / 2 + t), 0, 255))) << t;
        }
}

}  // namespace
}  // namespace halvex
