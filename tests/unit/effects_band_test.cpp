// The effects chain on bands of rows: what each step reads (the step table),
// which effect keeps a picture whole, and the chain run band by band giving
// the whole-picture chain's bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "effects/effect_controls.h"
#include "effects/effects.h"
#include "effects_reference.h"
#include "test_util.h"

namespace halvex {
namespace {

using test::enabledOnly;

// Rows first .. first + count − 1 of a picture.
Image rowsOf(const Image& picture, int first, int count) {
    Image band(picture.width, count);
    std::memcpy(band.data.data(), picture.pixel(0, first), band.data.size());
    return band;
}

// The chain run on bands of `bandRows` rows, the results stacked.
Image byBands(const Image& picture, const EffectParams& p, int bandRows) {
    Image out(picture.width, picture.height);
    for (int y = 0; y < picture.height; y += bandRows) {
        Image band = rowsOf(picture, y, std::min(bandRows, picture.height - y));
        HalvexEffects::applyBand(band, p, picture.height, y);
        std::memcpy(out.pixel(0, y), band.data.data(), band.data.size());
    }
    return out;
}

struct BandCase {
    const char* name;
    EffectParams params;
};

std::vector<BandCase> bandCases() {
    std::vector<BandCase> cases;
    const auto add = [&](const char* name, auto set) {
        EffectParams p = enabledOnly();
        set(p);
        cases.push_back({name, p});
    };
    add("gains and temperature", [](EffectParams& p) { p.channelR = 130, p.channelB = 70, p.temperature = 35; });
    add("hue and saturation", [](EffectParams& p) { p.hueRotate = 75, p.saturation = 160; });
    add("scanline shift", [](EffectParams& p) {
        p.scanlineShiftEnabled = true, p.scanlineShiftAmount = 30, p.scanlineShiftDensity = 60;
    });
    // Blocks of 5 rows: the bands cut through them.
    add("block shift",
        [](EffectParams& p) { p.blockShiftEnabled = true, p.blockShiftAmount = 20, p.blockShiftHeight = 5; });
    add("interlace", [](EffectParams& p) { p.interlaceEnabled = true, p.interlaceOpacity = 70, p.interlaceGap = 3; });
    // Angles 0 and 180: the split stays within the row.
    add("rgb split across", [](EffectParams& p) { p.rgbSplitEnabled = true, p.rgbSplitAmount = 6; });
    add("rgb split back", [](EffectParams& p) {
        p.rgbSplitEnabled = true, p.rgbSplitAmount = 3, p.rgbSplitAngle = 180;
    });
    // Horizontal only: the row offsets follow the picture's row and height.
    add("wave across", [](EffectParams& p) { p.waveEnabled = true, p.waveAmpX = 12, p.waveAmpY = 0, p.waveFreqX = 3; });
    add("grain", [](EffectParams& p) { p.grainEnabled = true, p.grainAmount = 60, p.grainSize = 2.5; });
    add("scanlines", [](EffectParams& p) { p.scanlinesEnabled = true, p.scanlinesSpacing = 3; });
    add("vignette", [](EffectParams& p) { p.vignetteEnabled = true, p.vignetteAmount = 90, p.vignetteSize = 20; });
    add("chain", [](EffectParams& p) {
        p.hueRotate = 40, p.channelG = 120;
        p.waveEnabled = true, p.waveAmpX = 7, p.waveAmpY = 0;
        p.rgbSplitEnabled = true, p.rgbSplitAmount = 4;
        p.scanlineShiftEnabled = true, p.scanlineShiftAmount = 15;
        p.blockShiftEnabled = true, p.blockShiftHeight = 7;
        p.interlaceEnabled = true;
        p.grainEnabled = true, p.scanlinesEnabled = true, p.vignetteEnabled = true;
        // Switched on with nothing to do: no step runs.
        p.barrelEnabled = true, p.barrelAmount = 0;
        p.scatterEnabled = true, p.scatterRadius = 0;
    });
    return cases;
}

// Pictures 53 and 131 rows high (odd, so the middle row has no mirror, and
// one even-height picture where it mirrors itself); bands that divide
// neither.
TEST(EffectsBands, BandByBandIsTheWholeChain) {
    const std::vector<Image> pictures = {test::noise(67, 131, 3), test::noise(5, 53, 4), test::noise(19, 40, 5)};
    for (const BandCase& c : bandCases()) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(HalvexEffects::hasActiveEffects(c.params));
        ASSERT_EQ(HalvexEffects::wholePictureEffect(c.params), std::nullopt);
        for (const Image& picture : pictures) {
            const Image whole = HalvexEffects::applyChain(picture, c.params);
            if (&picture == &pictures.front()) {
                ASSERT_NE(whole, picture);  // the step does change it
            }
            for (int bandRows : {1, 3, 7, 64})
                ASSERT_EQ(byBands(picture, c.params, bandRows), whole)
                    << picture.width << "x" << picture.height << " in bands of " << bandRows;
        }
    }
}

// The effect that keeps a picture whole is the first step in chain order
// that reads other rows, named as the panel names it; an effect switched on
// with nothing to do, or the master switch off, keeps nothing whole.
TEST(EffectsBands, TheEffectThatNeedsTheWholePictureIsNamed) {
    const auto with = [](auto set) {
        EffectParams p = enabledOnly();
        set(p);
        return p;
    };
    const struct {
        EffectParams params;
        std::optional<std::string_view> effect;
    } cases[] = {
        {with([](EffectParams& p) { p.barrelEnabled = true, p.barrelAmount = -40; }), "Barrel Distort"},
        {with([](EffectParams& p) { p.barrelEnabled = true, p.barrelAmount = 0; }), std::nullopt},
        {with([](EffectParams& p) { p.rgbSplitEnabled = true, p.rgbSplitAngle = 90; }), "RGB Split"},
        // sin(10°) × 4 rounds to 1 row.
        {with([](EffectParams& p) { p.rgbSplitEnabled = true, p.rgbSplitAngle = 10; }), "RGB Split"},
        {with([](EffectParams& p) { p.rgbSplitEnabled = true, p.rgbSplitAngle = 5; }), std::nullopt},
        {with([](EffectParams& p) { p.waveEnabled = true, p.waveAmpY = 1; }), "Wave"},
        {with([](EffectParams& p) { p.waveEnabled = true, p.waveAmpX = 0, p.waveAmpY = 0; }), std::nullopt},
        {with([](EffectParams& p) { p.scatterEnabled = true; }), "Pixel Scatter"},
        {with([](EffectParams& p) { p.corruptionEnabled = true; }), "Data Corruption"},
        {with([](EffectParams& p) { p.chromaticEnabled = true; }), "Chromatic Aberration"},
        // Chain order: chromatic aberration runs before the corruption and the barrel.
        {with([](EffectParams& p) {
             p.grainEnabled = p.corruptionEnabled = p.barrelEnabled = p.chromaticEnabled = true;
             p.barrelAmount = 10;
         }),
         "Chromatic Aberration"},
        {[] {
             EffectParams p;
             p.barrelEnabled = true, p.barrelAmount = 50;
             return p;
         }(),
         std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HalvexEffects::wholePictureEffect(c.params), c.effect) << c.effect.value_or("none");
        Image band = test::noise(4, 3, 1);
        if (c.effect) {
            EXPECT_THROW(HalvexEffects::applyBand(band, c.params, 10, 2), std::logic_error);
        }
    }
    // Rows that do not lie in the picture.
    Image band = test::noise(4, 3, 1);
    EffectParams grain = enabledOnly();
    grain.grainEnabled = true;
    EXPECT_THROW(HalvexEffects::applyBand(band, grain, 10, 8), std::logic_error);
    EXPECT_THROW(HalvexEffects::applyBand(band, grain, 10, -1), std::logic_error);
    HalvexEffects::applyBand(band, grain, 10, 7);
}

// The table has one step per effect, each under the label of the panel's
// switch (colour grading under its section's), and its reach of rows holds:
// rows farther away than the reach do not change a row's result.
TEST(EffectsBands, TheStepTableNamesEveryEffectAndItsReachHolds) {
    std::vector<std::string_view> labels;
    for (const EffectStepFact& step : effectSteps()) labels.push_back(step.label);
    std::vector<std::string_view> panel;
    for (const EffectGroupSpec& g : effectGroupSpecs()) panel.push_back(g.flag ? g.toggleLabel : g.section);
    std::sort(labels.begin(), labels.end());
    std::sort(panel.begin(), panel.end());
    EXPECT_EQ(labels, panel);

    const auto with = [](auto set) {
        EffectParams p = enabledOnly();
        set(p);
        return p;
    };
    const EffectParams reaching[] = {
        with([](EffectParams& p) { p.chromaticEnabled = true, p.chromaticMaxDisplace = 4; }),
        with([](EffectParams& p) { p.waveEnabled = true, p.waveAmpX = 0, p.waveAmpY = 3; }),
        with([](EffectParams& p) { p.scatterEnabled = true, p.scatterRadius = 2; }),
        with([](EffectParams& p) { p.rgbSplitEnabled = true, p.rgbSplitAmount = 3, p.rgbSplitAngle = 250; }),
    };
    const Image picture = test::noise(23, 29, 6);
    const int y = 14;
    for (const EffectParams& p : reaching) {
        const std::string_view label = *HalvexEffects::wholePictureEffect(p);
        SCOPED_TRACE(std::string(label));
        int64_t reach = -1;
        for (const EffectStepFact& step : effectSteps())
            if (step.label == label) reach = step.reach(p);
        ASSERT_GT(reach, 0);
        ASSERT_LT(reach, y);
        // Every row beyond the reach replaced.
        Image changed = picture;
        const Image other = test::noise(23, 29, 7);
        for (int r = 0; r < picture.height; ++r)
            if (r < y - reach || r > y + reach)
                std::memcpy(changed.pixel(0, r), other.pixel(0, r), static_cast<size_t>(picture.width) * 4);
        EXPECT_EQ(rowsOf(HalvexEffects::applyChain(changed, p), y, 1),
                  rowsOf(HalvexEffects::applyChain(picture, p), y, 1));
    }
}

}  // namespace
}  // namespace halvex
