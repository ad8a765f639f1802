// The vector kernels of the adjustments and the blur on every SIMD level,
// held to plain per-pixel references written from the rules: widths that
// leave every length of vector tail, the extremes 0 and 255, luminance right
// at 0.5, and blur windows on both sides of each kernel's limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/parallel.h"
#include "engine/engine.h"
#include "engine/numeric.h"
#include "engine/tone.h"
#include "engine/tone_simd.h"
#include "simd_targets.h"
#include "test_util.h"

namespace halvex {
namespace {

Image referenceAdjustments(const Image& src, const AdjustmentSettings& s) {
    const AdjustmentLUT table = buildAdjustmentLUT(s);
    const bool useTable = s.contrast != 50 || s.midtones != 50;
    const double shift = (s.highlights - 50) / 50;
    Image out = src;
    for (size_t i = 0; i < out.data.size(); i += 4) {
        uint8_t* p = &out.data[i];
        for (int c = 0; c < 3; ++c) {
            if (s.invert) p[c] = static_cast<uint8_t>(255 - p[c]);
            if (useTable) p[c] = table[p[c]];
        }
        if (s.highlights == 50) continue;
        const double lum = (0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]) / 255;
        if (!(lum > 0.5)) continue;
        const double amount = (lum - 0.5) * 2 * shift * 60;
        for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(clampValue(roundHalfUp(p[c] + amount), 0, 255));
    }
    return out;
}

int edge(int j, int n) { return j < 0 ? std::min(-j, n - 1) : j > n - 1 ? n - 1 : j; }

// Three box passes, every window summed afresh; round(S / n) in integers.
Image referenceBlur(const Image& src, double radius) {
    const int r = static_cast<int>(std::max(1.0, roundHalfUp(radius)));
    Image cur = src;
    for (int pass = 0; pass < 3; ++pass) {
        const int R = static_cast<int>(std::max(1.0, roundHalfUp(pass == 0 ? r / 3.0 + 1 : r / 3.0)));
        const int n = 2 * R + 1;
        for (int horizontal = 1; horizontal >= 0; --horizontal) {
            Image next = cur;
            for (int y = 0; y < cur.height; ++y)
                for (int x = 0; x < cur.width; ++x)
                    for (int c = 0; c < 3; ++c) {
                        int sum = 0;
                        for (int j = -R; j <= R; ++j)
                            sum += horizontal ? cur.pixel(edge(x + j, cur.width), y)[c]
                                              : cur.pixel(x, edge(y + j, cur.height))[c];
                        next.pixel(x, y)[c] = static_cast<uint8_t>((2 * sum + n) / (2 * n));
                    }
            cur = std::move(next);
        }
    }
    return cur;
}

// Noise with the extremes mixed in: a row of 255, a row of 0 and a row of
// greys 127 and 128, the two sides of luminance 0.5.
Image mixedPicture(int w, int h, uint32_t seed) {
    Image img = test::noise(w, h, seed);
    for (int x = 0; x < w; ++x) {
        if (h > 1) std::fill_n(img.pixel(x, 1), 3, uint8_t{255});
        if (h > 2) std::fill_n(img.pixel(x, 2), 3, uint8_t{0});
        if (h > 3) std::fill_n(img.pixel(x, 3), 3, static_cast<uint8_t>(127 + x % 2));
    }
    return img;
}

// "" when equal, else where the first byte differs and both values.
std::string firstDifference(const Image& got, const Image& want) {
    if (got.width != want.width || got.height != want.height) return "sizes differ";
    for (size_t i = 0; i < got.data.size(); ++i)
        if (got.data[i] != want.data[i])
            return "pixel " + std::to_string(i / 4) + " channel " + std::to_string(i % 4) + ": " +
                   std::to_string(got.data[i]) + " instead of " + std::to_string(want.data[i]);
    return "";
}

const int kWidths[] = {1, 2, 3, 7, 17, 33};

TEST(ToneSimd, AdjustmentsMatchReferenceOnEveryLevel) {
    const std::vector<AdjustmentSettings> settings = {
        {50, 50, 50, true},  {75, 25, 70, true},  {50, 50, 100, false}, {50, 50, 0, false},
        {100, 50, 51, false}, {0, 100, 49, true}, {30, 60, 50, false},  {50, 50, 99.5, true},
    };
    halvex::testing::forEachSimdTarget([&](const std::string&) {
        for (const AdjustmentSettings& s : settings)
            for (int w : kWidths)
                for (int h : {1, 5}) {
                    const Image src = mixedPicture(w, h, static_cast<uint32_t>(w * 31 + h));
                    EXPECT_EQ(applyAdjustments(src, s), referenceAdjustments(src, s))
                        << "contrast " << s.contrast << " midtones " << s.midtones << " highlights "
                        << s.highlights << " invert " << s.invert << " size " << w << "x" << h;
                }
    });
}

// Every colour once (4096 × 4096 pixels) through the highlights step: the
// vector lanes must round as the plain code does for every luminance there
// is. Both extremes on every level; more shifts, among them one past the
// quick path's range, on the best level.
TEST(ToneSimd, HighlightsExactForEveryColour) {
    Image all(4096, 4096);
    for (uint32_t v = 0; v < (1u << 24); ++v) {
        uint8_t* p = &all.data[size_t{v} * 4];
        p[0] = static_cast<uint8_t>(v), p[1] = static_cast<uint8_t>(v >> 8), p[2] = static_cast<uint8_t>(v >> 16);
        p[3] = static_cast<uint8_t>(v >> 3);
    }
    for (double highlights : {0.0, 100.0, 73.0, 49.0, 50.5, 3000.0, 1e6}) {
        const AdjustmentSettings s{50, 50, highlights, false};
        const Image expected = referenceAdjustments(all, s);
        if (highlights == 0 || highlights == 100)
            halvex::testing::forEachSimdTarget(
                [&](const std::string&) { EXPECT_EQ(firstDifference(applyAdjustments(all, s), expected), ""); });
        else
            EXPECT_EQ(firstDifference(applyAdjustments(all, s), expected), "") << "highlights " << highlights;
    }
}

TEST(ToneSimd, BlurMatchesReferenceOnEveryLevel) {
    // Radii whose passes straddle the limits: 22 -> half-widths 8, 7, 7 (all
    // summed directly), 24 -> 9, 8, 8 (the first slides), 133 -> 45, 44, 44
    // (16-bit column sums), 136 -> 46, 45, 45 (the first in 32 bits).
    struct Case {
        double radius;
        int w, h;
    };
    std::vector<Case> cases;
    for (int w : kWidths)
        for (int h : {1, 6})
            for (double radius : {1.0, 3.0, 4.5, 10.0}) cases.push_back({radius, w, h});
    for (double radius : {22.0, 24.0}) cases.push_back({radius, 37, 21});
    for (double radius : {133.0, 136.0, 1000.0}) cases.push_back({radius, 9, 100});
    cases.push_back({3, 150, 9});  // more than one band of columns
    halvex::testing::forEachSimdTarget([&](const std::string&) {
        for (const Case& c : cases) {
            const Image src = mixedPicture(c.w, c.h, static_cast<uint32_t>(c.w + 7 * c.h));
            const Image expected = referenceBlur(src, c.radius);
            EXPECT_EQ(applyBlur(src, c.radius), expected) << "radius " << c.radius << " size " << c.w << "x" << c.h;
            // The form that takes the input's buffer as scratch space.
            EXPECT_EQ(applyBlur(Image(src), c.radius), expected) << "radius " << c.radius;
        }
        // The largest sums a 16-bit lane holds: all 255 through the widest window.
        const Image white = test::solid(40, 100, 255, 255, 255, 255);
        EXPECT_EQ(applyBlur(white, 133), white);
    });
}

TEST(ToneSimd, EveryShortWindowHasAnExactMultiplier) {
    for (int n = 1; n <= toneKernels::kMaxShortWindow; n += 2) EXPECT_TRUE(toneKernels::windowMean(n)) << n;
    EXPECT_FALSE(toneKernels::windowMean(toneKernels::kMaxShortWindow + 2));
    EXPECT_FALSE(toneKernels::windowMean(4));
}

// Depth and blend: small pictures apply the rule per channel, large ones
// (from 65536 pixels) look it up in a table of every pair of bytes.
TEST(PipelineSteps, DepthAndBlendFollowTheirRulesAtEverySize) {
    struct Size {
        int w, h;
    };
    for (const Size size : {Size{7, 5}, Size{321, 240}}) {
        SCOPED_TRACE(std::to_string(size.w) + "x" + std::to_string(size.h));
        const Image src = mixedPicture(size.w, size.h, 11);
        const Image dithered = test::noise(size.w, size.h, 12);
        ProcessingParams p;
        p.depth = 3.7, p.blend = 37;
        Image sharpened = src;
        const Image blurred = applyBlur(src, 2 + 3.7 * 0.5);
        for (size_t i = 0; i < src.data.size(); ++i) {
            if (i % 4 == 3) continue;
            const double v = src.data[i];
            sharpened.data[i] =
                static_cast<uint8_t>(clampValue(roundHalfUp(v + (v - blurred.data[i]) * (3.7 / 5)), 0, 255));
        }
        Image blended = dithered;
        for (size_t i = 0; i < src.data.size(); ++i)
            if (i % 4 != 3) blended.data[i] = store8(roundHalfUp(sharpened.data[i] * 0.63 + dithered.data[i] * 0.37));
        halvex::testing::forEachSimdTarget([&](const std::string&) {
            const PreparedImage prep = prepareForDither(src, p);
            EXPECT_EQ(firstDifference(prep.working(), sharpened), "");
            EXPECT_EQ(firstDifference(finishDither(dithered, prep, p), blended), "");
        });
    }
}

TEST(ToneSimd, SameBytesOnOneCoreAndMany) {
    const Image src = mixedPicture(300, 260, 5);
    const Image adjusted = applyAdjustments(src, {75, 25, 70, true});
    const Image blurred = applyBlur(src, 3);
    SingleThreadScope serial;
    EXPECT_EQ(applyAdjustments(src, {75, 25, 70, true}), adjusted);
    EXPECT_EQ(applyBlur(src, 3), blurred);
}

}  // namespace
}  // namespace halvex
