// The fast exact helpers of the per-pixel families against their plain definitions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "common/parallel.h"
#include "engine/numeric.h"
#include "engine/pixel_kernels.h"
#include "family_props.h"

namespace halvex {
namespace {

// Compares the raw bits, so −0.0 and 0.0 count as different, which == would not.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(PixelKernels, WholeModulusIsFmodBitForBit) {
    Mulberry32 gen(99);
    std::vector<double> ts = {0.0, -0.0, 8.0, -8.0, 16.0, 7.999999999999999, -7.999999999999999, 1e-300, -1e-300,
                              4503599627370495.5, 4503599627370497.0, -1e17, 1e300};
    for (int i = 0; i < 20000; ++i) {
        const double base = (gen.next() - 0.5) * 20000;
        ts.push_back(base);
        ts.push_back(std::round(base));             // whole numbers
        // Whole numbers and their neighbours put the remainder right at 0 or just below the
        // divisor.
        ts.push_back(std::nextafter(std::round(base), 1e9));  // just beside them
        ts.push_back(std::nextafter(std::round(base), -1e9));
    }
    for (int i = 0; i < 2000; ++i) {  // turned screen coordinates
        const int x = static_cast<int>(gen.next() * 4000), y = static_cast<int>(gen.next() * 4000);
        ts.push_back(x * 0.7071067811865476 - y * 0.7071067811865475);
    }
    // Divisors include non-integers and 2³¹, as well as small whole numbers.
    for (double s : {1.0, 2.0, 3.0, 7.0, 8.0, 64.0, 2147483648.0, 2.5, 0.3}) {
        const kernels::WholeModulus mod(s);
        for (double t : ts) {
            // fmod keeps the dividend's sign, including −0.0 for t = −0.0. The fast path must
            // reproduce that exactly.
            ASSERT_TRUE(sameBits(mod.fmod(t), std::fmod(t, s))) << t << " mod " << s;
            ASSERT_TRUE(sameBits(mod.pmod(t), std::fmod(std::fmod(t, s) + s, s))) << t << " pmod " << s;
        }
    }
}

TEST(PixelKernels, RoundClampChannelIsClampedRoundHalfUp) {
    // 0.49999999999999994 is the double just below 0.5; adding 0.5 to it rounds to 1.0, so both
    // sides must agree on that value.
    for (double v : {-1e9, -0.5, -0.49, 0.0, 0.49999999999999994, 0.5, 1.5, 2.5, 127.49999999999999, 127.5, 254.4999,
                     254.5, 255.0, 300.0, 1e300})
        EXPECT_EQ(kernels::roundClampChannel(v), clampValue(roundHalfUp(v), 0, 255)) << v;
    for (int i = -4000; i <= 4000; ++i) {
        // Steps of 1 / 13 from about −307.7 to 307.7 cover both clamp ends and many fractions
        // between them.
        const double v = i / 13.0;
        ASSERT_EQ(kernels::roundClampChannel(v), clampValue(roundHalfUp(v), 0, 255)) << v;
    }
    // NaN maps to channel value 0.
    EXPECT_EQ(kernels::roundClampChannel(std::nan("")), 0);
}

}  // namespace
}  // namespace halvex

namespace halvex {
namespace {

// The one-rounding shortcut of the bias step against the per-channel definition.
TEST(PixelKernels, BiasChannelsIsPerChannelRounding) {
    // Includes halves on both sides of zero, the doubles next to 0.5, tiny offsets and offsets far
    // outside the channel range.
    std::vector<double> ts = {0.0, -0.0, 0.5, -0.5, 1.5, -127.5, 127.5, 63.75, -63.75, 0.49999999999999994,
                              -0.49999999999999994, 0.5000000000000001, 1e-17, -1e-17, 1023.9, -1023.9, 1024.5,
                              -5000.25, 1e300, -1e300};
    for (double base : {0.5, -0.5, 10.5, -10.5, 127.5, -127.5}) {
        double up = base, down = base;
        for (int i = 0; i < 40; ++i) {  // the doubles nearest to a half, where c + t rounds
            // Steps outwards from each half one double at a time, where a single combined rounding
            // could differ from per-channel rounding.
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
            // The three channels get different bases (c, 255 − c and the integer c / 2), so each
            // channel's rounding is checked on its own.
            const kernels::BiasedRgb q = kernels::biasChannels(c, 255 - c, c / 2, t);
            ASSERT_EQ(q.r, expected) << c << " + " << t;
            ASSERT_EQ(q.g, static_cast<int>(clampValue(roundHalfUp((255 - c) + t), 0, 255))) << t;
            ASSERT_EQ(q.b, static_cast<int>(clampValue(roundHalfUp(c / 2 + t), 0, 255))) << t;
        }
}


// The bias-and-quantise kernel (bands on several threads, a matcher per band)
// against its plain definition for palettes of every matching class: each
// channel becomes clamp(round(c + t), 0, 255), matched by the palette-order
// scan (up to four colours) or the recursive tree search; alpha is kept.
TEST(PixelKernels, BiasAndQuantiseMatchesThePlainSearch) {
    const Image image = test::noise(61, 47, 5);
    // Offsets in quarter steps from -132 to 132: halves, clamping at both ends.
    auto fillRow = [](int y, int width, double* t) {
        // (x × 37 + y × 11) % 97 − 48 runs from −48 to 48. Times 2.75 this gives quarter steps
        // from −132 to 132, so integer channels meet exact halves and both clamp ends.
        for (int x = 0; x < width; ++x) t[x] = ((x * 37 + y * 11) % 97 - 48) * 2.75;
    };
    Mulberry32 rng(41);
    auto randomPalette = [&](int n, int levels) {
        Palette p;
        for (int i = 0; i < n; ++i) {
            // levels 256 allows any byte. levels 7 allows only multiples of 42, so 300 colours
            // contain many duplicates and equal distances.
            auto ch = [&] { return uint8_t(int(rng.next() * levels) * (255 / (levels - 1))); };
            p.push_back({ch(), ch(), ch()});
        }
        return p;
    };
    // Sizes 1 and 2 take the palette-order scan; the larger palettes take the tree search.
    const std::vector<Palette> palettes = {{{40, 80, 120}}, test::blackWhite(), test::egaPalette(),
                                           randomPalette(100, 256), randomPalette(300, 7)};
    // Three threads force several bands. The limit is set back to 0 at the end for later tests.
    setParallelThreadLimit(3);
    for (const Palette& pal : palettes) {
        SCOPED_TRACE(std::to_string(pal.size()) + " colours");
        const PaletteLookup lookup(pal);
        const Image out = kernels::biasAndQuantise(image, lookup, fillRow);
        std::vector<KdNode> nodes;
        const int root = buildKdTree(pal, nodes);
        std::vector<double> t(static_cast<size_t>(image.width));
        for (int y = 0; y < image.height; ++y) {
            fillRow(y, image.width, t.data());
            for (int x = 0; x < image.width; ++x) {
                const uint8_t* in = image.pixel(x, y);
                double q[3];
                for (int c = 0; c < 3; ++c) q[c] = clampValue(roundHalfUp(in[c] + t[x]), 0, 255);
                int best = 0;
                double bestDist = std::numeric_limits<double>::infinity();
                if (pal.size() <= 4) {
                    for (size_t i = 0; i < pal.size(); ++i) {
                        const double d = colorDistanceSq({q[0], q[1], q[2]}, {double(pal[i].r), double(pal[i].g),
                                                                              double(pal[i].b)});
                        // Only a strictly smaller distance replaces the best, so ties go to the
                        // earliest palette entry.
                        if (d < bestDist) bestDist = d, best = static_cast<int>(i);
                    }
                } else {
                    // The tree search is seeded with the root's colour and an infinite distance,
                    // then narrowed by kdTreeNearest.
                    best = nodes[root].paletteIndex;
                    kdTreeNearest(nodes, root, q, best, bestDist);
                }
                // Alpha is copied from the input pixel, not from the palette.
                const Rgba want{pal[best].r, pal[best].g, pal[best].b, in[3]};
                ASSERT_EQ(getPixel(out.data, out.width, x, y), want) << x << "," << y;
            }
        }
    }
    setParallelThreadLimit(0);
}

}  // namespace
}  // namespace halvex
