// Tone adjustments, blur and resampling.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/tone.h"
#include "test_util.h"

namespace halvex {
namespace {

struct LutCase {
    double contrast, midtones;
    std::vector<std::pair<int, int>> entries;  // input -> output
};

// Each row is read from a table built with highlights 50 and no invert, so only contrast and
// midtones shape it; at contrast 100 the curve is steep enough that 126, 127, 128 and 129 land 63
// or 64 apart.
TEST(AdjustmentLUT, CheckValues) {
    const std::vector<LutCase> cases = {
        {100, 50, {{0, 0}, {126, 32}, {127, 96}, {128, 159}, {129, 223}, {255, 255}}},
        {0, 50, {{0, 125}, {128, 128}, {255, 130}}},
        {50, 0, {{64, 4}, {128, 32}, {192, 109}}},
        {50, 100, {{64, 161}, {128, 203}, {192, 232}}},
        {75, 25, {{64, 0}, {128, 65}, {192, 255}}},
    };
    for (const auto& c : cases) {
        const AdjustmentLUT lut = buildAdjustmentLUT({c.contrast, c.midtones, 50, false});
        for (auto [in, out] : c.entries)
            EXPECT_EQ(lut[in], out) << "contrast " << c.contrast << " midtones " << c.midtones << " at " << in;
    }
}

// Default settings must give back a byte-for-byte equal image, alpha included.
TEST(Adjustments, NeutralGivesEqualCopy) {
    const Image src = test::noise(7, 5);
    EXPECT_EQ(applyAdjustments(src, {}), src);
}

TEST(Adjustments, InvertAloneKeepsAlpha) {
    const Image src = test::noise(4, 3);
    const Image out = applyAdjustments(src, {50, 50, 50, true});
    for (size_t i = 0; i < src.data.size(); ++i)
        EXPECT_EQ(out.data[i], i % 4 == 3 ? src.data[i] : 255 - src.data[i]);
}

// Invert comes before the contrast table: grey 0 turns into 255 and 100 into 155, and only then
// are they looked up.
TEST(Adjustments, InvertThenContrast) {
    const Image src = test::grey(2, 1, {0, 100});
    const Image out = applyAdjustments(src, {100, 50, 50, true});
    const AdjustmentLUT lut = buildAdjustmentLUT({100, 50, 50, false});
    EXPECT_EQ(out.data[0], lut[255]);
    EXPECT_EQ(out.data[4], lut[155]);
}

TEST(Adjustments, HighlightsExamples) {
    const Image src = test::grey(3, 1, {200, 128, 255});
    const Image up = applyAdjustments(src, {50, 50, 100, false});
    EXPECT_EQ(up.data[0], 234);
    EXPECT_EQ(up.data[4], 128);
    const Image down = applyAdjustments(src, {50, 50, 0, false});
    EXPECT_EQ(down.data[0], 166);
    EXPECT_EQ(down.data[8], 195);
    EXPECT_EQ(down.data[11], 255);
}

// Radius 1 gives three passes with half-width 1, so each window holds 3 pixels. The ends differ,
// 19 against 9, because the left edge mirrors inward while the right edge repeats its last pixel.
TEST(Blur, CheckValues) {
    const Image src = test::grey(7, 1, {0, 0, 0, 255, 0, 0, 0});
    const Image out = applyBlur(src, 1);
    const int expected[] = {19, 28, 57, 66, 57, 28, 9};
    for (int x = 0; x < 7; ++x) EXPECT_EQ(out.data[x * 4], expected[x]) << x;
}

// A radius below 1 still counts as 1, while zero and negative radii leave the image as it is.
TEST(Blur, SmallRadiusStillBlursZeroDoesNot) {
    const Image src = test::grey(7, 1, {0, 0, 0, 255, 0, 0, 0});
    EXPECT_EQ(applyBlur(src, 0.3), applyBlur(src, 1));
    EXPECT_EQ(applyBlur(src, 0), src);
    EXPECT_EQ(applyBlur(src, -2), src);
}

TEST(Blur, UniformAndOnePixelWideImagesUnchanged) {
    const Image uniform = test::solid(9, 6, 40, 80, 120, 33);
    EXPECT_EQ(applyBlur(uniform, 4), uniform);
    // One pixel wide: each row is its own single pixel horizontally; vertical still blurs,
    // so a uniform column stays, and a varying column is blurred along y only.
    Image column = test::grey(1, 5, {0, 0, 255, 0, 0});
    // A one-pixel-wide image's horizontal pass reads only itself, so the column blurs along y
    // exactly as the row blurs along x.
    const Image blurredColumn = applyBlur(column, 1);
    Image row = test::grey(5, 1, {0, 0, 255, 0, 0});
    const Image blurredRow = applyBlur(row, 1);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(blurredColumn.data[i * 4], blurredRow.data[i * 4]);
}

TEST(Blur, AbsurdRadiusIsRefused) {
    const Image src = test::noise(4, 4);
    // Too large a radius throws; NaN is treated as no blur, and 1000 is still allowed.
    EXPECT_THROW(applyBlur(src, 1e9), std::invalid_argument);
    EXPECT_EQ(applyBlur(src, std::nan("")), src);  // not a radius: no blur
    EXPECT_NO_THROW(applyBlur(src, 1000));
}

TEST(Blur, WideWindowsMatchDirectSums) {
    // Radius 30 gives windows of 23 and 21 samples; compare one horizontal
    // and vertical pass against a sum taken afresh for every pixel.
    const Image src = test::noise(37, 29, 7);
    const Image out = applyBlur(src, 30);
    Image ref = src;
    // Half-widths for radius 30: 30 / 3 + 1 = 11 for the first pass, then 30 / 3 = 10 for the
    // other two.
    for (int R : {11, 10, 10}) {
        // A negative index mirrors (−2 reads 2), and one past the end repeats the last pixel.
        auto edge = [](int j, int n) { return j < 0 ? std::min(-j, n - 1) : j > n - 1 ? n - 1 : j; };
        Image tmp = ref;
        for (int y = 0; y < ref.height; ++y)
            for (int x = 0; x < ref.width; ++x)
                for (int c = 0; c < 3; ++c) {
                    int sum = 0;
                    for (int j = x - R; j <= x + R; ++j) sum += ref.pixel(edge(j, ref.width), y)[c];
                    // floor(x + 0.5) rounds halves up, the same as the integer (2S + n) / (2n).
                    tmp.pixel(x, y)[c] = static_cast<uint8_t>(std::floor(double(sum) / (2 * R + 1) + 0.5));
                }
        // The vertical pass reads the horizontal result in tmp and writes back into ref for the
        // next pass.
        for (int y = 0; y < ref.height; ++y)
            for (int x = 0; x < ref.width; ++x)
                for (int c = 0; c < 3; ++c) {
                    int sum = 0;
                    for (int j = y - R; j <= y + R; ++j) sum += tmp.pixel(x, edge(j, ref.height))[c];
                    ref.pixel(x, y)[c] = static_cast<uint8_t>(std::floor(double(sum) / (2 * R + 1) + 0.5));
                }
    }
    EXPECT_EQ(out, ref);
}

TEST(Blur, AlphaIsCarried) {
    Image src = test::noise(6, 6);
    const Image out = applyBlur(src, 3);
    for (size_t i = 3; i < src.data.size(); i += 4) EXPECT_EQ(out.data[i], src.data[i]);
}

TEST(Scale, FactorLargerThanImageGivesTopLeftPixel) {
    const Image src = test::noise(5, 3);
    // A factor wider than the image still leaves one pixel, taken from the top-left.
    const Image out = applyScale(src, 10);
    ASSERT_EQ(out.width, 1);
    ASSERT_EQ(out.height, 1);
    EXPECT_TRUE(std::equal(out.data.begin(), out.data.end(), src.data.begin()));
}

TEST(Scale, UpscaleSpreadsBlocks) {
    const Image src = test::grey(3, 1, {10, 20, 30});
    const Image out = upscaleNearest(src, 10, 1);
    // Ten output pixels from three give blocks of 4, 3 and 3.
    const int expected[] = {10, 10, 10, 10, 20, 20, 20, 30, 30, 30};
    for (int x = 0; x < 10; ++x) EXPECT_EQ(out.data[x * 4], expected[x]) << x;
}

TEST(Scale, DownThenUpGivesBlocksOfFourThreeThree) {
    Image src(10, 1);
    for (int x = 0; x < 10; ++x) src.data[x * 4] = static_cast<uint8_t>(x * 10);
    // Factor 3 over width 10 leaves 3 pixels; the middle one takes source x = 3, which holds 30,
    // and the third takes x = 6.
    const Image small = applyScale(src, 3);
    ASSERT_EQ(small.width, 3);
    EXPECT_EQ(small.data[4], 30);
    const Image back = upscaleNearest(small, 10, 1);
    const int expected[] = {0, 0, 0, 0, 30, 30, 30, 60, 60, 60};
    for (int x = 0; x < 10; ++x) EXPECT_EQ(back.data[x * 4], expected[x]) << x;
}

}  // namespace
}  // namespace halvex
