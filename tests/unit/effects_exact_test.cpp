// The effects chain on small fixtures with exact expected pixels: the
// direction of the hue rotation, block shift and pixel scatter, and the order
// in which the chain runs its steps. The expected values were worked out by
// hand and with a separate script that follows the effect formulas step by
// step; none comes from running this code.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <utility>
#include <vector>

#include "effects/effects.h"
#include "engine/image.h"
#include "effects_reference.h"

namespace halvex {
namespace {

using Px = std::array<int, 4>;  // R, G, B, A; printed readably on failure

Px at(const Image& img, int x, int y) {
    const uint8_t* p = img.pixel(x, y);
    return {p[0], p[1], p[2], p[3]};
}

// Distinct colour and alpha at every position, so that any displaced pixel
// can be told apart from its neighbours.
Px fixturePixel(int x, int y) {
    return {(x * 53 + y * 17 + 11) % 256, (x * 29 + y * 71 + 5) % 256, (x * 97 + y * 31 + 200) % 256,
            255 - 3 * x - 5 * y};
}

Image fixture(int w, int h) {
    Image img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Px p = fixturePixel(x, y);
            setPixel(img.data, w, x, y,
                     Rgba{uint8_t(p[0]), uint8_t(p[1]), uint8_t(p[2]), uint8_t(p[3])});
        }
    return img;
}

using test::enabledOnly;

TEST(EffectsHueRotation, TurnsTowardsGreenThenBlueWithExactBytes) {
    struct Case {
        Px in;
        double hue, saturation;
        Px expected;
    };
    const std::vector<Case> cases = {
        // Red at 0°: +120° is green, +240° is blue; green +120° is blue.
        {{255, 0, 0, 255}, 120, 100, {0, 255, 0, 255}},
        {{255, 0, 0, 255}, 240, 100, {0, 0, 255, 255}},
        {{0, 255, 0, 255}, 120, 100, {0, 0, 255, 255}},
        // Blue at 240° + 120° reaches 1 and wraps to red; alpha is kept.
        {{0, 0, 255, 200}, 120, 100, {255, 0, 0, 200}},
        // +60° is yellow: red's position 0.5 gives (q - p) × (2/3 - 0.5) × 6 × 255 = 254.99..., stored as 255.
        {{255, 0, 0, 255}, 60, 100, {255, 255, 0, 255}},
        // (200, 100, 50): L = 0.49, S = 0.6, hue 20°.
        {{200, 100, 50, 77}, 120, 100, {50, 200, 100, 77}},
        {{200, 100, 50, 77}, 90, 100, {75, 200, 50, 77}},   // 110°: red 0.196 + 0.588 / 6 -> 75
        {{200, 100, 50, 77}, 350, 100, {200, 75, 50, 77}},  // 370° wraps to 10°
        // Saturation scaled and capped at 1, then rounded by trunc(v + 0.5):
        // 131.91 -> 132; 164.33 -> 164, 122.999... -> 123.
        {{30, 60, 200, 255}, 45, 150, {132, 0, 230, 255}},
        {{120, 200, 90, 255}, 200, 40, {167, 123, 164, 255}},
    };
    for (const Case& c : cases) {
        EffectParams p = enabledOnly();
        p.hueRotate = c.hue, p.saturation = c.saturation;
        Image img(1, 1);
        setPixel(img.data, 1, 0, 0, Rgba{uint8_t(c.in[0]), uint8_t(c.in[1]), uint8_t(c.in[2]), uint8_t(c.in[3])});
        EXPECT_EQ(at(HalvexEffects::applyChain(img, p), 0, 0), c.expected)
            << "(" << c.in[0] << ", " << c.in[1] << ", " << c.in[2] << ") hue " << c.hue << " saturation "
            << c.saturation;
    }
}

// Block shift on a 12 × 20 fixture. Bands start at rows 0, H, 2H, ...; a band
// moves when seedHash(2, first row, 99) is at most 0.6, by
// trunc((seedHash(3, first row, 123) - 0.5) × 2 × amount + 0.5).
//   first row:            0       4       6       8       12      16      18
//   seedHash(2, y, 99):   0.6468  0.7503  0.4636  0.7791  0.3443  0.9455  0.5993
//   seedHash(3, y, 123):  0.0397  0.8144  0.3165  0.1648  0.0087  0.4904  0.6653
TEST(EffectsBlockShift, BandsMoveByTheirHashedShift) {
    struct Case {
        double height, amount;
        std::vector<int> rowShift;  // expected shift of each of the 20 rows
    };
    const std::vector<Case> cases = {
        // Rows 18-19 form a short last band; its hash 0.5993 just selects it.
        {6, 10, {0, 0, 0, 0, 0, 0, -3, -3, -3, -3, -3, -3, -9, -9, -9, -9, -9, -9, 3, 3}},
        {6, 5, {0, 0, 0, 0, 0, 0, -1, -1, -1, -1, -1, -1, -4, -4, -4, -4, -4, -4, 2, 2}},
        // Bands of 4 start at other rows: only the band at row 12 is selected.
        {4, 10, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -9, -9, -9, -9, 0, 0, 0, 0}},
    };
    const int w = 12, h = 20;
    const Image src = fixture(w, h);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "height " << c.height << " amount " << c.amount);
        EffectParams p = enabledOnly();
        p.blockShiftEnabled = true;
        p.blockShiftHeight = c.height, p.blockShiftAmount = c.amount;
        const Image out = HalvexEffects::applyChain(src, p);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // A pixel whose source column lies outside keeps its own value.
                const int from = x - c.rowShift[y];
                const int sx = from >= 0 && from < w ? from : x;
                ASSERT_EQ(at(out, x, y), fixturePixel(sx, y)) << "pixel " << x << "," << y;
            }
    }
    // One row spelled out: shift -9 pulls columns 9-11 to the left edge.
    EffectParams p = enabledOnly();
    p.blockShiftEnabled = true, p.blockShiftHeight = 6, p.blockShiftAmount = 10;
    const Image out = HalvexEffects::applyChain(src, p);
    const std::array<int, 12> row12 = {9, 10, 11, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    for (int x = 0; x < w; ++x) EXPECT_EQ(at(out, x, 12), fixturePixel(row12[x], 12)) << x;
}

// Pixel scatter on a 6 × 5 fixture: each output pixel is the whole source
// pixel at (x + trunc(ox + 0.5), y + trunc(oy + 0.5)) clamped to the image,
// ox and oy from the position hash. Note trunc, not floor: an offset of -1.7
// moves by -1.
TEST(EffectsScatter, EachPixelComesFromItsHashedNeighbour) {
    using Grid = std::vector<std::vector<std::pair<int, int>>>;
    struct Case {
        double radius;
        Grid source;  // [y][x] -> the source (x, y) of that output pixel
    };
    const std::vector<Case> cases = {
        {2,
         {{{0, 0}, {1, 2}, {2, 0}, {2, 0}, {4, 1}, {5, 0}},
          {{1, 1}, {1, 0}, {2, 2}, {3, 2}, {5, 1}, {4, 1}},
          {{0, 2}, {2, 4}, {2, 2}, {3, 2}, {5, 3}, {5, 2}},
          {{0, 4}, {1, 3}, {2, 4}, {2, 3}, {4, 3}, {5, 4}},
          {{0, 4}, {1, 4}, {3, 4}, {3, 4}, {4, 4}, {5, 4}}}},
        // A radius beyond the image: most samples are clamped to an edge.
        {20,
         {{{0, 0}, {3, 4}, {1, 0}, {0, 0}, {3, 4}, {5, 2}},
          {{5, 0}, {1, 0}, {4, 4}, {4, 4}, {5, 4}, {0, 0}},
          {{0, 0}, {5, 4}, {0, 0}, {0, 0}, {5, 4}, {5, 0}},
          {{0, 4}, {2, 0}, {1, 4}, {0, 0}, {5, 0}, {5, 4}},
          {{1, 4}, {0, 0}, {5, 4}, {5, 4}, {0, 4}, {5, 0}}}},
    };
    const Image src = fixture(6, 5);
    for (const Case& c : cases) {
        EffectParams p = enabledOnly();
        p.scatterEnabled = true;
        p.scatterRadius = c.radius;
        const Image out = HalvexEffects::applyChain(src, p);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 6; ++x) {
                const auto [sx, sy] = c.source[y][x];
                EXPECT_EQ(at(out, x, y), fixturePixel(sx, sy)) << "radius " << c.radius << " pixel " << x << "," << y;
            }
    }
}

// The chain runs its steps in a fixed order: colour grading, chromatic
// aberration, wave, scatter, barrel, RGB split, scanline shift, block shift,
// interlace, corruption, grain, scanlines, vignette. Each case switches on two
// neighbouring steps that do not commute on the 8 × 8 fixture and probes
// pixels where the two orders disagree. (Block shift and interlace commute —
// a row shift and a per-row darkening — so block shift is paired with
// corruption instead.)
TEST(EffectsChainOrder, NeighbouringStepsRunInChainOrder) {
    struct Probe {
        int x, y;
        Px expected, otherOrder;  // otherOrder: what the reversed pair gives
    };
    struct Case {
        const char* first;
        const char* second;
        std::function<void(EffectParams&)> set;
        std::vector<Probe> probes;
    };
    const auto grade = [](EffectParams& p) { p.hueRotate = 120, p.channelR = 180; };
    const auto chromatic = [](EffectParams& p) {
        p.chromaticEnabled = true;
        p.chromaticMaxDisplace = 30, p.chromaticRed = 100, p.chromaticGreen = 0, p.chromaticBlue = 50;
    };
    const auto wave = [](EffectParams& p) {
        p.waveEnabled = true;
        p.waveAmpX = 3, p.waveAmpY = 2, p.waveFreqX = 2, p.waveFreqY = 3;
    };
    const auto scatter = [](EffectParams& p) { p.scatterEnabled = true, p.scatterRadius = 2; };
    const auto barrel = [](EffectParams& p) { p.barrelEnabled = true, p.barrelAmount = 60; };
    const auto split = [](EffectParams& p) { p.rgbSplitEnabled = true, p.rgbSplitAmount = 3, p.rgbSplitAngle = 90; };
    const auto lineShift = [](EffectParams& p) {
        p.scanlineShiftEnabled = true, p.scanlineShiftAmount = 4, p.scanlineShiftDensity = 100;
    };
    const auto blockShift = [](EffectParams& p) {
        p.blockShiftEnabled = true, p.blockShiftAmount = 10, p.blockShiftHeight = 6;
    };
    const auto interlace = [](EffectParams& p) {
        p.interlaceEnabled = true, p.interlaceOpacity = 60, p.interlaceGap = 1;
    };
    const auto corruption = [](EffectParams& p) { p.corruptionEnabled = true, p.corruptionAmount = 100; };
    const auto grain = [](EffectParams& p) { p.grainEnabled = true, p.grainAmount = 100; };
    const auto scanlines = [](EffectParams& p) {
        p.scanlinesEnabled = true, p.scanlinesOpacity = 60, p.scanlinesSpacing = 2;
    };
    const auto vignette = [](EffectParams& p) {
        p.vignetteEnabled = true, p.vignetteAmount = 100, p.vignetteSize = 20;
    };
    auto both = [](auto a, auto b) {
        return [a, b](EffectParams& p) {
            a(p);
            b(p);
        };
    };
    const std::vector<Case> cases = {
        {"colour grading", "chromatic aberration", both(grade, chromatic),
         {{2, 2, {200, 255, 193, 239}, {72, 255, 205, 239}}, {7, 7, {72, 255, 5, 199}, {200, 255, 193, 199}}}},
        {"chromatic aberration", "wave", both(chromatic, wave),
         {{6, 0, {107, 65, 2, 227}, {107, 65, 76, 227}}, {7, 7, {139, 135, 138, 205}, {139, 135, 200, 205}}}},
        {"wave", "scatter", both(wave, scatter),
         {{1, 0, {115, 247, 134, 237}, {64, 34, 41, 252}}, {7, 7, {139, 135, 134, 205}, {245, 193, 72, 199}}}},
        {"scatter", "barrel", both(scatter, barrel),
         {{1, 0, {0, 0, 0, 255}, {45, 147, 6, 245}}, {6, 6, {228, 122, 41, 204}, {0, 0, 0, 255}}}},
        {"barrel", "RGB split", both(barrel, split),
         {{0, 0, {62, 0, 0, 255}, {0, 0, 0, 255}}, {6, 7, {0, 0, 138, 255}, {0, 0, 0, 255}}}},
        {"RGB split", "scanline shift", both(split, lineShift),
         {{0, 0, {221, 92, 235, 246}, {62, 92, 235, 246}}, {7, 7, {192, 164, 138, 202}, {192, 164, 235, 202}}}},
        {"scanline shift", "block shift", both(lineShift, blockShift),
         {{0, 6, {219, 233, 68, 219}, {16, 6, 165, 216}}, {5, 7, {86, 106, 37, 208}, {245, 193, 72, 199}}}},
        {"block shift", "corruption", both(blockShift, corruption),
         {{5, 5, {245, 193, 72, 215}, {86, 106, 37, 215}}, {3, 7, {192, 164, 231, 202}, {175, 93, 200, 202}}}},
        {"interlace", "corruption", both(interlace, corruption),
         {{1, 2, {202, 162, 37, 242}, {81, 65, 15, 242}}, {6, 7, {70, 37, 80, 202}, {175, 93, 200, 202}}}},
        {"corruption", "grain", both(corruption, grain),
         {{1, 0, {201, 99, 54, 252}, {174, 72, 27, 252}}, {6, 7, {121, 39, 146, 202}, {136, 54, 161, 202}}}},
        // (11, 5, 200) + grain 17.198 = (28, 22, 217), then × 0.4 -> (11, 9, 87);
        // darkened first it would be (4, 2, 80) + 17.198 -> (21, 19, 97).
        {"grain", "scanlines", both(grain, scanlines),
         {{0, 0, {11, 9, 87, 255}, {21, 19, 97, 255}}, {7, 6, {101, 58, 26, 204}, {115, 73, 40, 204}}}},
        // Two darkenings that differ only in where each rounds.
        {"scanlines", "vignette", both(scanlines, vignette),
         {{1, 0, {7, 4, 4, 252}, {6, 4, 4, 252}}, {7, 6, {61, 33, 11, 204}, {61, 32, 11, 204}}}},
    };
    const Image src = fixture(8, 8);
    for (const Case& c : cases) {
        EffectParams p = enabledOnly();
        c.set(p);
        const Image out = HalvexEffects::applyChain(src, p);
        for (const Probe& probe : c.probes) {
            const Px got = at(out, probe.x, probe.y);
            EXPECT_EQ(got, probe.expected) << c.first << " then " << c.second << ", pixel " << probe.x << ","
                                           << probe.y
                                           << (got == probe.otherOrder ? ": the two steps ran the other way round" : "");
        }
    }
}

}  // namespace
}  // namespace halvex
