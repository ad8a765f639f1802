// The effects chain: hash, sine table, record, activity, each step's
// defining cases, and safety for records outside the slider ranges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "common/parallel.h"
#include "effects/effects.h"
#include "effects/effects_json.h"
#include "effects/effects_kernels.h"
#include "engine/numeric.h"
#include "effects_reference.h"
#include "test_util.h"

namespace halvex {
namespace {

using test::enabledOnly;

// Every effect on, colour grading off neutral.
EffectParams everything() {
    // Sets every boolean field through the field table's member pointers; the master switch is
    // among them, as the activity test's skip of the "enabled" key shows.
    EffectParams p = enabledOnly();
    for (const EffectParamField& f : effectParamFields())
        if (f.flag) p.*f.flag = true;
    // Colour values off neutral make the HSL path run; in the reference a barrel amount of 0 gives
    // ratio 1 and samples each pixel itself, hence 25.
    p.hueRotate = 30, p.saturation = 140, p.temperature = 20, p.channelR = 110, p.channelG = 90, p.channelB = 105;
    p.barrelAmount = 25;
    return p;
}

// Shorthand for the pointer to the RGBA bytes at (x, y).
const uint8_t* px(const Image& img, int x, int y) { return img.pixel(x, y); }

TEST(EffectsHash, ReferenceValues) {
    struct Case {
        int64_t x, y, seed;
        double expected;
    };
    // Expected hashes are compared with EXPECT_EQ, so any change to the hash arithmetic, even in
    // the last bit, fails here.
    for (const Case& c : {Case{0, 0, 42, 0.9689145115990725}, Case{0, 1, 42, 0.34285510952717396},
                          Case{1, 0, 77, 0.016193934723825163}, Case{2, 0, 99, 0.6468222386421739},
                          Case{3, 0, 123, 0.0397109883090998}, Case{5, 7, 42, 0.23374040202877502}})
        EXPECT_EQ(HalvexEffects::seedHash(c.x, c.y, c.seed), c.expected) << c.x << "," << c.y << " seed " << c.seed;
    // These keys are the ones the grain and scatter references pass to seedHashK.
    EXPECT_EQ(HalvexEffects::seedHashK(0, 0, 41942946741), 0.607489554960043);
    EXPECT_EQ(HalvexEffects::seedHashK(3, 2, 13986263397), 0.29751319638337625);
    // A wrapping 32-bit multiply would give 0.9689145586308625 here.
    EXPECT_NE(HalvexEffects::seedHash(0, 0, 42), 0.9689145586308625);
}

TEST(EffectsSineTable, SinglePrecisionEntriesWrappedIndex) {
    // The width of one table bin: 1024 entries cover a full turn.
    const double step = std::numbers::pi * 2 / 1024;
    for (int i : {0, 1, 100, 256, 511, 700, 1023}) {
        // Each entry is the sine rounded to float, so an exact comparison checks both the
        // precision and the index.
        const float entry = static_cast<float>(std::sin(((i / 1024.0) * std::numbers::pi) * 2));
        const double mid = (i + 0.5) * step;  // well inside the entry's bin
        EXPECT_EQ(HalvexEffects::tableSin(mid), static_cast<double>(entry)) << i;
        // Five whole turns later the index must wrap to the same entry.
        EXPECT_EQ(HalvexEffects::tableSin(mid + 5 * 2 * std::numbers::pi), static_cast<double>(entry)) << i;
    }
    // π/2 falls exactly at index 256, whose entry is 1.
    EXPECT_EQ(HalvexEffects::tableSin(std::numbers::pi / 2), 1.0);
    // Negative angles wrap into 0..1023; non-finite ones do not crash.
    EXPECT_EQ(HalvexEffects::tableSin(-0.5 * step), 0.0);  // trunc(-0.5) = 0
    // trunc(-1.5) = -1, which wraps to index 1023.
    EXPECT_EQ(HalvexEffects::tableSin(-1.5 * step), static_cast<double>(static_cast<float>(std::sin(1023 * step))));
    // Infinity and NaN must give 0 rather than an index outside the table.
    EXPECT_EQ(HalvexEffects::tableSin(std::numeric_limits<double>::infinity()), 0.0);
    EXPECT_EQ(HalvexEffects::tableSin(std::nan("")), 0.0);
}

TEST(EffectsNumbers, RoundingHelpers) {
    // The inlined clamped store agrees with the engine's, ties included.
    for (double v = -3; v <= 258; v += 0.25) ASSERT_EQ(fx::storeEven(v), store8(v)) << v;
    // Exact halves, values one step off a half, NaN and huge magnitudes must all store as store8
    // does.
    for (double v : {126.5, 127.5, 0.49999999999999994, 254.50000000000003, std::nan(""), 1e300, -1e300})
        EXPECT_EQ(fx::storeEven(v), store8(v)) << v;
    // trunc(v + 0.5): halves up for positives, toward zero for negatives.
    EXPECT_EQ(fx::roundTrunc(2.5), 3);
    // -3.7 + 0.5 = -3.2, truncated to -3.
    EXPECT_EQ(fx::roundTrunc(-3.7), -3);
    // -0.7 + 0.5 = -0.2, which truncates to zero.
    EXPECT_EQ(fx::roundTrunc(-0.7), 0);
    // storeTrunc clamps below 0 instead of wrapping.
    EXPECT_EQ(fx::storeTrunc(-0.2), 0);
    // 254.5 + 0.5 = 255 exactly.
    EXPECT_EQ(fx::storeTrunc(254.5), 255);
}

TEST(EffectsRecord, DefaultsInRecordOrder) {
    // Comparing dumped text checks key order and number formatting as well as values.
    const auto json = effectParamsToJson(HalvexEffects::getDefaults());
    const auto expected = nlohmann::ordered_json::parse(R"({
      "enabled": false,
      "scanlineShiftEnabled": false, "scanlineShiftAmount": 10, "scanlineShiftDensity": 50,
      "blockShiftEnabled": false, "blockShiftAmount": 10, "blockShiftHeight": 16,
      "rgbSplitEnabled": false, "rgbSplitAmount": 4, "rgbSplitAngle": 0,
      "interlaceEnabled": false, "interlaceOpacity": 50, "interlaceGap": 2,
      "corruptionEnabled": false, "corruptionAmount": 20,
      "hueRotate": 0, "saturation": 100, "temperature": 0, "channelR": 100, "channelG": 100, "channelB": 100,
      "chromaticEnabled": false, "chromaticMaxDisplace": 20, "chromaticRed": 10, "chromaticGreen": 90,
      "chromaticBlue": 50,
      "grainEnabled": false, "grainAmount": 30, "grainSize": 1,
      "vignetteEnabled": false, "vignetteAmount": 50, "vignetteSize": 50,
      "scanlinesEnabled": false, "scanlinesOpacity": 40, "scanlinesSpacing": 2,
      "waveEnabled": false, "waveAmpX": 5, "waveAmpY": 5, "waveFreqX": 8, "waveFreqY": 8,
      "scatterEnabled": false, "scatterRadius": 4,
      "barrelEnabled": false, "barrelAmount": 0})");
    // Same keys in the same order, same values.
    EXPECT_EQ(json.dump(), expected.dump());
}

TEST(EffectsRecord, ActivityLooksAtSwitchesAndColourOnly) {
    // An absent record counts as inactive.
    EXPECT_FALSE(HalvexEffects::hasActiveEffects(std::optional<EffectParams>{}));
    EXPECT_FALSE(HalvexEffects::hasActiveEffects(enabledOnly()));
    // Master switch off hides everything.
    EffectParams all = everything();
    all.enabled = false;
    // With the master switch off, every switch and colour setting is ignored.
    EXPECT_FALSE(HalvexEffects::hasActiveEffects(all));

    for (const EffectParamField& f : effectParamFields()) {
        // Numeric fields have no flag pointer and are skipped, as is the master switch, which
        // enabledOnly already set.
        if (!f.flag || f.key == "enabled") continue;
        EffectParams p = enabledOnly();
        p.*f.flag = true;
        EXPECT_TRUE(HalvexEffects::hasActiveEffects(p)) << f.key;
    }
    // Colour values off neutral, each alone (hue 360 is not neutral).
    for (auto [member, value] : {std::pair{&EffectParams::hueRotate, 360.0}, {&EffectParams::saturation, 99.0},
                                 {&EffectParams::temperature, -1.0}, {&EffectParams::channelR, 0.0},
                                 {&EffectParams::channelG, 200.0}, {&EffectParams::channelB, 101.0}}) {
        // Each colour member is changed alone on an otherwise neutral record.
        EffectParams p = enabledOnly();
        p.*member = value;
        EXPECT_TRUE(HalvexEffects::hasActiveEffects(p));
    }
    // Amounts alone never activate anything.
    EffectParams amounts = enabledOnly();
    // Without their switches, amounts do not count as activity.
    amounts.grainAmount = 100, amounts.vignetteAmount = 100, amounts.barrelAmount = 50;
    EXPECT_FALSE(HalvexEffects::hasActiveEffects(amounts));
}

// An inactive record gives back the very same shared image, not a copy.
TEST(EffectsApply, InactiveReturnsTheSameBuffer) {
    auto image = std::make_shared<const Image>(test::noise(8, 5));
    EffectParams off = everything();
    off.enabled = false;
    EXPECT_EQ(HalvexEffects::apply(image, off).get(), image.get());
    EXPECT_EQ(HalvexEffects::apply(image, enabledOnly()).get(), image.get());

    Image owned = test::noise(8, 5);
    const uint8_t* bytes = owned.data.data();
    // The rvalue overload keeps the moved buffer, so its data pointer is unchanged.
    const Image back = HalvexEffects::apply(std::move(owned), off);
    EXPECT_EQ(back.data.data(), bytes);
    // Compared against a fresh call, which relies on test::noise giving the same picture for the
    // same arguments.
    EXPECT_EQ(back, test::noise(8, 5));
}

// Activity goes by switches, so an enabled effect with amount 0 still yields a new buffer,
// identical in content.
TEST(EffectsApply, SwitchedOnWithZeroAmountGivesNewIdenticalCopy) {
    auto image = std::make_shared<const Image>(test::noise(8, 5));
    EffectParams p = enabledOnly();
    p.rgbSplitEnabled = true;
    p.rgbSplitAmount = 0;
    const auto out = HalvexEffects::apply(image, p);
    EXPECT_NE(out.get(), image.get());
    EXPECT_NE(out->data.data(), image->data.data());
    EXPECT_EQ(*out, *image);
}

// The chain must leave its input untouched and give the same bytes on repeated calls, on one
// thread, and on five threads.
TEST(EffectsApply, NeverTouchesInputAndIsDeterministicOnAnyCoreCount) {
    const Image src = test::noise(203, 131, 7);
    const Image before = src;
    const EffectParams p = everything();
    const Image a = HalvexEffects::applyChain(src, p);
    EXPECT_EQ(src, before);
    EXPECT_EQ(a.width, src.width);
    EXPECT_EQ(a.height, src.height);
    // Guards against a chain that silently changes nothing.
    EXPECT_NE(a, src);
    EXPECT_EQ(HalvexEffects::applyChain(src, p), a);
    Image serial;
    {
        // SingleThreadScope holds the single-thread setting only within this block.
        SingleThreadScope one;
        serial = HalvexEffects::applyChain(src, p);
    }
    EXPECT_EQ(serial, a);
    // The limit is put back to 0 afterwards so later tests run as before.
    setParallelThreadLimit(5);
    const Image five = HalvexEffects::applyChain(src, p);
    setParallelThreadLimit(0);
    EXPECT_EQ(five, a);
}

TEST(EffectsColor, TemperatureExtremes) {
    struct Case {
        double temperature;
        Rgba black, white;
    };
    // At 100, f = 0.3: black's red becomes 255 × 0.3 = 76.5, stored 77; white's blue is 255 × 0.7
    // = 178.5, stored 179, and its red is capped at 255; alpha 200 passes through.
    for (const Case& c : {Case{100, {77, 0, 0, 200}, {255, 255, 179, 200}},
                          Case{-100, {0, 0, 77, 200}, {179, 255, 255, 200}}}) {
        EffectParams p = enabledOnly();
        p.temperature = c.temperature;
        Image img(2, 1);
        setPixel(img.data, 2, 0, 0, Rgba{0, 0, 0, 200});
        setPixel(img.data, 2, 1, 0, Rgba{255, 255, 255, 200});
        const Image out = HalvexEffects::applyChain(img, p);
        EXPECT_EQ(getPixel(out.data, 2, 0, 0), c.black) << c.temperature;
        EXPECT_EQ(getPixel(out.data, 2, 1, 0), c.white) << c.temperature;
    }
}

TEST(EffectsColor, HslPathGreysAndFullTurn) {
    const Image src = test::noise(64, 16, 3);
    EffectParams turn = enabledOnly();
    turn.hueRotate = 360;
    const Image turned = HalvexEffects::applyChain(src, turn);
    // A full turn goes through RGB to HSL and back, so bytes may differ by 1 but no more.
    for (size_t i = 0; i < src.data.size(); ++i) ASSERT_LE(std::abs(turned.data[i] - src.data[i]), 1) << i;

    // Greys pass hue rotation and saturation unchanged.
    const Image greys = test::grey(5, 1, {0, 1, 127, 128, 255});
    EffectParams hue = enabledOnly();
    hue.hueRotate = 123, hue.saturation = 180;
    // Greys take the equal-channel path, where hue and saturation have no effect.
    EXPECT_EQ(HalvexEffects::applyChain(greys, hue), greys);

    // Saturation 0 gives the HSL lightness: (200, 100, 50) -> 125 everywhere.
    EffectParams grey = enabledOnly();
    grey.saturation = 0;
    Image one = test::solid(1, 1, 200, 100, 50, 9);
    EXPECT_EQ(getPixel(HalvexEffects::applyChain(one, grey).data, 1, 0, 0), (Rgba{125, 125, 125, 9}));
    const Image greyed = HalvexEffects::applyChain(src, grey);
    // Every pixel must come out grey with its own alpha.
    for (size_t i = 0; i < greyed.data.size(); i += 4) {
        ASSERT_EQ(greyed.data[i], greyed.data[i + 1]);
        ASSERT_EQ(greyed.data[i], greyed.data[i + 2]);
        ASSERT_EQ(greyed.data[i + 3], src.data[i + 3]);
    }
}

TEST(EffectsColor, RepeatedColoursGradeLikeSinglePixels) {
    // A picture of few colours, repeated within and across vectors, must come
    // out exactly as its pixels do one by one.
    const Image noise = test::noise(48, 40, 21);
    Image img(48, 40);
    for (size_t i = 0; i < img.pixelCount(); ++i) {
        // 7919 is 214 × 37 + 1, so from is (i mod 37) × 4: the 37 colours repeat in a fixed cycle
        // along the raster.
        const size_t from = (i * 7919) % 37 * 4;  // 37 distinct colours, scattered
        std::copy_n(noise.data.begin() + static_cast<std::ptrdiff_t>(from), 4,
                    img.data.begin() + static_cast<std::ptrdiff_t>(i * 4));
    }
    EffectParams p = enabledOnly();
    p.hueRotate = 200, p.saturation = 160, p.temperature = -35, p.channelG = 120;
    const Image out = HalvexEffects::applyChain(img, p);
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            const Rgba in = getPixel(img.data, img.width, x, y);
            Image one = test::solid(1, 1, in.r, in.g, in.b, in.a);
            // Each pixel is checked against the same colour graded alone as a 1 × 1 picture.
            ASSERT_EQ(getPixel(out.data, img.width, x, y), getPixel(HalvexEffects::applyChain(one, p).data, 1, 0, 0));
        }
}

TEST(EffectsColor, GainsRoundHalfUpAndClamp) {
    EffectParams p = enabledOnly();
    p.channelR = 150, p.channelG = 50, p.channelB = 200;
    const Image out = HalvexEffects::applyChain(test::solid(1, 1, 101, 101, 200, 7), p);
    // 151.5 -> 152, 50.5 -> 51 (trunc(v + 0.5), not ties to even), 400 -> 255.
    EXPECT_EQ(getPixel(out.data, 1, 0, 0), (Rgba{152, 51, 255, 7}));
}

TEST(EffectsChromatic, CornerSamplesTowardsCentre) {
    const Image src = test::noise(41, 41, 5);
    EffectParams p = enabledOnly();
    p.chromaticEnabled = true;
    p.chromaticMaxDisplace = 20, p.chromaticRed = 100, p.chromaticGreen = 0, p.chromaticBlue = 0;
    const Image out = HalvexEffects::applyChain(src, p);
    // Corner: nd = 1, displacement 20 along the diagonal: trunc(14.64) = 14.
    EXPECT_EQ(px(out, 0, 0)[0], px(src, 14, 14)[0]);
    // Green has share 0 and alpha is never moved, so both keep the corner's own bytes.
    EXPECT_EQ(px(out, 0, 0)[1], px(src, 0, 0)[1]);
    EXPECT_EQ(px(out, 0, 0)[3], px(src, 0, 0)[3]);
    // Green and blue shares 0: only red moves anywhere.
    for (size_t i = 0; i < src.data.size(); ++i) {
        // Bytes at offsets 1, 2 and 3 of each pixel, green, blue and alpha, must all be untouched.
        if (i % 4 != 0) {
            ASSERT_EQ(out.data[i], src.data[i]);
        }
    }
}

// The radial effects share arithmetic between mirrored pixels; the
// per-pixel references (effects_reference.h) catch any asymmetry that
// sharing would hide.
TEST(EffectsRadial, MatchPerPixelFormulasOnOddAndEvenSizes) {
    // Odd and even sizes put the centre between pixels or on one, and 2 × 5 and 7 × 3 are smaller
    // than most displacements.
    for (auto [w, h] : {std::pair{33, 20}, {32, 21}, {2, 5}, {7, 3}, {64, 64}}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        const Image src = test::noise(w, h, static_cast<uint32_t>(w * h));
        EffectParams chroma = enabledOnly();
        chroma.chromaticEnabled = true;
        chroma.chromaticMaxDisplace = 37;
        // Shares come from the defaults: red 10, green 90, blue 50.
        EXPECT_EQ(HalvexEffects::applyChain(src, chroma), test::chromaticReference(src, chroma));
        for (double amount : {60.0, -70.0}) {
            EffectParams barrel = enabledOnly();
            barrel.barrelEnabled = true, barrel.barrelAmount = amount;
            EXPECT_EQ(HalvexEffects::applyChain(src, barrel), test::barrelReference(src, barrel)) << amount;
        }
        EffectParams vig = enabledOnly();
        vig.vignetteEnabled = true, vig.vignetteAmount = 80, vig.vignetteSize = 30;
        EXPECT_EQ(HalvexEffects::applyChain(src, vig), test::vignetteReference(src, vig));
    }
}

TEST(EffectsDistort, WaveRowOffsetsFromTable) {
    const Image src = test::noise(20, 64, 9);
    EffectParams p = enabledOnly();
    p.waveEnabled = true;
    p.waveAmpX = 5, p.waveAmpY = 0, p.waveFreqX = 8;
    const Image out = HalvexEffects::applyChain(src, p);
    // Row 2 sits a quarter period in: offset trunc(1 × 5 + 0.5) = 5; row 0 has none.
    for (int x = 0; x < 20; ++x) {
        EXPECT_EQ(getPixel(out.data, 20, x, 0), getPixel(src.data, 20, x, 0));
        // Columns whose shifted sample passes the right edge keep their own pixel.
        EXPECT_EQ(getPixel(out.data, 20, x, 2), getPixel(src.data, 20, x + 5 < 20 ? x + 5 : x, 2)) << x;
    }
}

TEST(EffectsDistort, RgbSplitAtNinetyDegreesMovesVertically) {
    const Image src = test::noise(9, 12, 11);
    EffectParams p = enabledOnly();
    p.rgbSplitEnabled = true;
    p.rgbSplitAmount = 4, p.rgbSplitAngle = 90;
    const Image out = HalvexEffects::applyChain(src, p);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 9; ++x) {
            const uint8_t* o = px(out, x, y);
            // Red comes from 4 rows below and blue from 4 above, each falling back to the pixel's
            // own value near the edge.
            EXPECT_EQ(o[0], px(src, x, y + 4 < 12 ? y + 4 : y)[0]);
            EXPECT_EQ(o[1], px(src, x, y)[1]);
            EXPECT_EQ(o[2], px(src, x, y - 4 >= 0 ? y - 4 : y)[2]);
            EXPECT_EQ(o[3], px(src, x, y)[3]);
        }
}

TEST(EffectsDistort, BarrelBlackCornersOnlyWhenPositive) {
    const Image src = test::solid(60, 40, 10, 20, 30);
    EffectParams p = enabledOnly();
    p.barrelEnabled = true;
    p.barrelAmount = 50;
    const Image bulged = HalvexEffects::applyChain(src, p);
    // On 60 × 40 the corner has r = 1 and ratio 1.5, so it samples trunc(30 - 45 + 0.5) = -14,
    // outside, and turns opaque black.
    EXPECT_EQ(getPixel(bulged.data, 60, 0, 0), (Rgba{0, 0, 0, 255}));
    // (30, 20) is the exact centre, r = 0, so it keeps its colour.
    EXPECT_EQ(getPixel(bulged.data, 60, 30, 20), (Rgba{10, 20, 30, 255}));
    p.barrelAmount = -100;
    // At -100 the ratio is 1 - r², so every read lands inside and a solid picture is unchanged.
    EXPECT_EQ(HalvexEffects::applyChain(src, p), src);
}

TEST(EffectsGlitch, ScanlineShiftDensityExtremes) {
    const int w = 50, h = 40;
    const Image src = test::noise(w, h, 13);
    EffectParams p = enabledOnly();
    p.scanlineShiftEnabled = true;
    p.scanlineShiftAmount = 10, p.scanlineShiftDensity = 100;
    const Image out = HalvexEffects::applyChain(src, p);
    int moved = 0;
    for (int y = 0; y < h; ++y) {
        // The expected shift of row y: the hash of (1, y) under seed 77 mapped to ±10 and rounded
        // with trunc(v + 0.5).
        const double shift = std::trunc((HalvexEffects::seedHash(1, y, 77) - 0.5) * 2 * 10 + 0.5);
        moved += shift != 0;
        for (int x = 0; x < w; ++x) {
            const int from = x - static_cast<int>(shift);
            const int sx = from >= 0 && from < w ? from : x;  // no fill: outside keeps its value
            ASSERT_EQ(getPixel(out.data, w, x, y), getPixel(src.data, w, sx, y)) << x << "," << y;
        }
    }
    // At density 100, more than half the rows must actually move.
    EXPECT_GT(moved, h / 2);
    p.scanlineShiftDensity = 0;
    // Density 0 shifts no row.
    EXPECT_EQ(HalvexEffects::applyChain(src, p), src);
}

TEST(EffectsRows, InterlaceAndScanlinesDarkenRowPatterns) {
    struct Case {
        bool interlace;
        double period;
        std::vector<int> darkRows;
    };
    const Image src = test::solid(3, 8, 200, 101, 0, 77);
    // Interlace gap g darkens bands of g rows every 2g rows (gap 2: rows 0, 1, 4, 5); scanline
    // spacing s darkens every s-th row.
    for (const Case& c : {Case{true, 1, {0, 2, 4, 6}}, Case{true, 2, {0, 1, 4, 5}}, Case{false, 2, {0, 2, 4, 6}},
                          Case{false, 1, {0, 1, 2, 3, 4, 5, 6, 7}}, Case{false, 3, {0, 3, 6}}}) {
        EffectParams p = enabledOnly();
        if (c.interlace) {
            p.interlaceEnabled = true, p.interlaceOpacity = 50, p.interlaceGap = c.period;
        } else {
            p.scanlinesEnabled = true, p.scanlinesOpacity = 50, p.scanlinesSpacing = c.period;
        }
        const Image out = HalvexEffects::applyChain(src, p);
        for (int y = 0; y < 8; ++y) {
            const bool dark = std::find(c.darkRows.begin(), c.darkRows.end(), y) != c.darkRows.end();
            // 101 × 0.5 + 0.5 = 51 (trunc), alpha untouched.
            const Rgba expected = dark ? Rgba{100, 51, 0, 77} : Rgba{200, 101, 0, 77};
            EXPECT_EQ(getPixel(out.data, 3, 1, y), expected) << (c.interlace ? "interlace " : "scanlines ")
                                                             << c.period << " row " << y;
        }
    }
}

TEST(EffectsGlitch, CorruptionMatchesRasterOrderReference) {
    const int w = 97, h = 83;
    const Image src = test::noise(w, h, 17);
    EffectParams p = enabledOnly();
    p.corruptionEnabled = true;
    p.corruptionAmount = 100;
    // Straightforward serial reference: each pixel reads the buffer as it is
    // at that moment.
    Image ref = src;
    int corrupted = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Amount 100 gives the threshold 1 - 0.15.
            if (HalvexEffects::seedHashK(x, y, 72009741885) < 1 - 0.15) continue;
            ++corrupted;
            const double ox = (HalvexEffects::seedHashK(x, y, 83935306382) - 0.5) * 8;
            const double oy = (HalvexEffects::seedHashK(x, y, 97921447939) - 0.5) * 8;
            const int sx = std::clamp(x + static_cast<int>(std::trunc(ox + 0.5)), 0, w - 1);
            const int sy = std::clamp(y + static_cast<int>(std::trunc(oy + 0.5)), 0, h - 1);
            // Reads ref itself, so earlier corruption in raster order feeds later pixels.
            for (int c = 0; c < 3; ++c) ref.pixel(x, y)[c] = ref.pixel(sx, sy)[c];
        }
    // Roughly 15% of the 8051 pixels, within 3 percentage points.
    EXPECT_NEAR(corrupted, w * h * 0.15, w * h * 0.03);
    // Four threads check that parallel work still reproduces the serial raster-order result.
    setParallelThreadLimit(4);
    EXPECT_EQ(HalvexEffects::applyChain(src, p), ref);
    setParallelThreadLimit(0);
}

TEST(EffectsTexture, GrainCellsShareTheirNoise) {
    EffectParams p = enabledOnly();
    p.grainEnabled = true;
    // Size 2 makes each cell cover 2 × 2 pixels.
    p.grainAmount = 100, p.grainSize = 2;
    const Image out = HalvexEffects::applyChain(test::solid(4, 4, 128, 128, 128, 3), p);
    // Cell (0, 0): hash 0.607489554960043, noise (h - 0.5) × 2 × 80 = 17.198 -> 145.
    for (auto [x, y] : {std::pair{0, 0}, {1, 0}, {0, 1}, {1, 1}})
        EXPECT_EQ(getPixel(out.data, 4, x, y), (Rgba{145, 145, 145, 3}));
    // Pixel (2, 0) lies in cell (1, 0), with noise of its own.
    EXPECT_NE(getPixel(out.data, 4, 2, 0), (Rgba{145, 145, 145, 3}));
}

TEST(EffectsTexture, VignetteKeepsCentreDarkensCorners) {
    EffectParams p = enabledOnly();
    p.vignetteEnabled = true;
    p.vignetteAmount = 100, p.vignetteSize = 50;
    const Image out = HalvexEffects::applyChain(test::solid(40, 20, 200, 200, 200, 90), p);
    // The centre (20, 10) has distance 0, inside the size-50 ellipse, so it is unchanged.
    EXPECT_EQ(getPixel(out.data, 40, 20, 10), (Rgba{200, 200, 200, 90}));
    // The corner's distance is about 1.414, giving t just over 1 and a factor clamped to 0.
    EXPECT_EQ(getPixel(out.data, 40, 0, 0), (Rgba{0, 0, 0, 90}));
    const Rgba edge = getPixel(out.data, 40, 0, 10);  // distance 1: t = 0.5 / 0.914
    EXPECT_GT(edge.r, 0);
    EXPECT_LT(edge.r, 200);
}

// Records outside the slider ranges and degenerate images: no hang, no read
// outside the image (run under AddressSanitizer), size kept.
TEST(EffectsSafety, OutOfRangeRecordsAndTinyImages) {
    const double inf = std::numeric_limits<double>::infinity();
    // Each value goes into every numeric field at once: zero, negatives, infinities, NaN, a half
    // and tiny or huge magnitudes.
    const std::vector<double> wild = {0, -1, -1e9, 1e9, 1e300, -inf, inf, std::nan(""), 0.5, 1e-300};
    // Sizes include single rows and columns and widths below the distortion offsets.
    const std::vector<std::pair<int, int>> sizes = {{1, 1}, {1, 7}, {7, 1}, {3, 2}, {33, 19}};
    for (double v : wild) {
        EffectParams p = everything();
        for (const EffectParamField& f : effectParamFields())
            if (f.number) p.*f.number = v;
        for (auto [w, h] : sizes) {
            const Image src = test::noise(w, h, 23);
            const Image out = HalvexEffects::applyChain(src, p);
            EXPECT_EQ(out.width, w);
            EXPECT_EQ(out.height, h);
            EXPECT_EQ(out.data.size(), src.data.size());
        }
    }
    // Zero-sized and malformed buffers pass through unchanged.
    EXPECT_EQ(HalvexEffects::applyChain(Image(0, 0), everything()), Image(0, 0));
    // 10 bytes for a 4 × 4 picture, far short of 64; the chain must return it unchanged.
    Image shortBuffer(std::vector<uint8_t>(10, 1), 4, 4);
    EXPECT_EQ(HalvexEffects::applyChain(shortBuffer, everything()), shortBuffer);
}

TEST(EffectsSafety, SmallPeriodsAreRaisedToOne) {
    const Image src = test::solid(4, 6, 200, 200, 200);
    // Zero, negative and fractional periods must all behave as period 1.
    for (double v : {0.0, -3.0, 0.25}) {
        EffectParams lines = enabledOnly();
        lines.scanlinesEnabled = true, lines.scanlinesOpacity = 50, lines.scanlinesSpacing = v;
        EffectParams every = lines;
        every.scanlinesSpacing = 1;
        EXPECT_EQ(HalvexEffects::applyChain(src, lines), HalvexEffects::applyChain(src, every)) << v;

        EffectParams gap = enabledOnly();
        gap.interlaceEnabled = true, gap.interlaceGap = v;
        EffectParams gapOne = gap;
        gapOne.interlaceGap = 1;
        EXPECT_EQ(HalvexEffects::applyChain(src, gap), HalvexEffects::applyChain(src, gapOne)) << v;

        // Block shift runs on noise, since shifting a solid picture would show nothing.
        const Image noisy = test::noise(30, 40, 2);
        EffectParams band = enabledOnly();
        band.blockShiftEnabled = true, band.blockShiftHeight = v;
        EffectParams bandOne = band;
        bandOne.blockShiftHeight = 1;
        EXPECT_EQ(HalvexEffects::applyChain(noisy, band), HalvexEffects::applyChain(noisy, bandOne)) << v;
    }
}

TEST(EffectsJson, ReadsOverBaseAndRejectsBadInput) {
    EffectParams base = HalvexEffects::getDefaults();
    base.grainAmount = 55;
    const auto json = nlohmann::ordered_json::parse(R"({"enabled": true, "vignetteEnabled": true,
                                                        "vignetteAmount": 12.5})");
    // The JSON overrides only its own keys on top of base.
    const EffectParams read = effectParamsFromJson(json, base);
    EXPECT_TRUE(read.enabled);
    EXPECT_TRUE(read.vignetteEnabled);
    EXPECT_EQ(read.vignetteAmount, 12.5);
    EXPECT_EQ(read.grainAmount, 55);  // missing keys keep the base
    // Writing then reading must give back an equal record.
    EXPECT_EQ(effectParamsFromJson(effectParamsToJson(everything())), everything());

    struct Bad {
        const char* text;
        const char* fragment;
    };
    // An unknown key, a number as text, an integer for a boolean, null, and a non-object top level
    // each throw invalid_argument naming the offender.
    for (const Bad& b : {Bad{R"({"noSuchKey": 1})", "noSuchKey"}, Bad{R"({"grainAmount": "60"})", "grainAmount"},
                         Bad{R"({"grainEnabled": 1})", "grainEnabled"}, Bad{R"({"barrelAmount": null})", "barrelAmount"},
                         Bad{R"([1, 2])", "object"}}) {
        try {
            effectParamsFromJson(nlohmann::ordered_json::parse(b.text));
            // Reached only if no exception was thrown.
            ADD_FAILURE() << b.text;
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(b.fragment), std::string::npos) << e.what();
        }
    }
}

TEST(EffectsJson, SetParamFromText) {
    EffectParams p;
    setEffectParam(p, "grainEnabled", "true");
    setEffectParam(p, "grainAmount", "60");
    setEffectParam(p, "temperature", "-12.5");
    // A leading plus sign is accepted.
    setEffectParam(p, "hueRotate", "+20");
    EXPECT_TRUE(p.grainEnabled);
    EXPECT_EQ(p.grainAmount, 60);
    EXPECT_EQ(p.temperature, -12.5);
    EXPECT_EQ(p.hueRotate, 20);
    setEffectParam(p, "grainEnabled", "false");
    EXPECT_FALSE(p.grainEnabled);

    // Booleans accept only "true" and "false"; numbers reject empty text, trailing units, nan,
    // inf, values out of double range and boolean words.
    for (auto [key, value] : {std::pair{"nope", "1"}, {"grainEnabled", "yes"}, {"grainEnabled", "1"},
                              {"grainAmount", "abc"}, {"grainAmount", ""}, {"grainAmount", "12px"},
                              {"grainAmount", "nan"}, {"grainAmount", "inf"}, {"grainAmount", "1e400"},
                              {"grainAmount", "true"}})
        EXPECT_THROW(setEffectParam(p, key, value), std::invalid_argument) << key << "=" << value;
    // Failed sets leave the earlier value in place.
    EXPECT_EQ(p.grainAmount, 60);
}

}  // namespace
}  // namespace halvex
