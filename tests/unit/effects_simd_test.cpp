// The effects that run as vector kernels, on every SIMD level this machine
// has, held to the per-pixel references of effects_reference.h: random
// pictures and edge colours, at widths that leave every kind of vector tail
// (1, 2, 3, 7, 17, 33 pixels), and the position hash on keys that reach every
// bit of its arithmetic.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/parallel.h"
#include "effects/effects.h"
#include "effects/effects_kernels.h"
#include "effects/effects_simd.h"
#include "effects_reference.h"
#include "simd_targets.h"
#include "test_util.h"

namespace halvex {
namespace {

using test::enabledOnly;

// Noise with greys, primaries, black, white and equal-channel ties mixed in,
// so that every branch of the HSL path is taken within each vector.
Image edgyNoise(int w, int h, uint32_t seed) {
    Image img = test::noise(w, h, seed);
    static const uint8_t kEdges[][3] = {{0, 0, 0},       {255, 255, 255}, {128, 128, 128}, {255, 0, 0},
                                        {0, 255, 0},     {0, 0, 255},     {200, 200, 10},  {10, 200, 200},
                                        {200, 10, 200},  {127, 128, 128}, {1, 0, 0},       {255, 254, 255}};
    for (size_t i = 0; i < img.pixelCount(); i += 3) {
        const uint8_t* e = kEdges[(i / 3 + seed) % std::size(kEdges)];
        std::copy(e, e + 3, img.data.begin() + static_cast<std::ptrdiff_t>(i * 4));
    }
    return img;
}

TEST(EffectsSimd, HashMatchesTheScalarHashOnEveryLevel) {
    // Keys through the whole 32-bit range: the columns walk x × 374761393,
    // and the rows add keys at the extremes of the signed and unsigned range.
    const int64_t width = 4099;
    const std::vector<uint32_t> columns = fx::hashColumnKeys(width, [](int64_t x) { return x * 1048573; });
    const std::vector<int64_t> rowKeys = {0, 1, 0x7FFFFFFF, 0x80000000LL, 0xFFFFFFFFLL, 41942946741, 13986263397,
                                          -5, 123456789012345};
    std::vector<uint32_t> got(static_cast<size_t>(width));
    halvex::testing::forEachSimdTarget([&](const std::string&) {
        for (int64_t k : rowKeys) {
            fx::hashWords(columns.data(), fx::hashRowKey(0, k), static_cast<size_t>(width), got.data());
            for (int64_t x = 0; x < width; ++x)
                ASSERT_EQ(fx::hashOfWord(got[static_cast<size_t>(x)]), fx::hashK(x * 1048573, 0, k))
                    << "x " << x << " k " << k;
        }
    });
}

// Step tables replace a formula of the hash word by integer compares; they
// must give the formula's value at every word. Checked at both ends, on both
// sides of every step and at many words between.
TEST(EffectsSimd, StepTablesGiveTheirFormulaAtEveryWord) {
    const auto check = [](const char* what, double amount, const std::function<int64_t(uint32_t)>& fn) {
        SCOPED_TRACE(::testing::Message() << what << " " << amount);
        fx::StepTable table;
        ASSERT_TRUE(fx::buildStepTable(fn, table));
        std::vector<uint32_t> words = {0, 1, 0x3FFFFFFF, 0x40000000, 0x7FFFFFFE, 0x7FFFFFFF};
        for (size_t k = 0; k < table.count; ++k)
            for (int64_t d = -2; d <= 2; ++d)  // steps may sit at the largest word
                words.push_back(static_cast<uint32_t>(table.at[k] + d) & 0x7FFFFFFF);
        uint32_t s = 99;
        for (int i = 0; i < 200000; ++i) words.push_back((s = s * 1664525u + 1013904223u) >> 1);
        for (uint32_t u : words) ASSERT_EQ(fx::stepValue(table, u), fn(u)) << "word " << u;
    };
    for (double radius : {0.3, 1.0, 2.5, 4.0, 8.0})
        check("scatter radius", radius,
              [&](uint32_t u) { return fx::roundTrunc((fx::hashOfWord(u) - 0.5) * 2 * radius); });
    for (double amount : {1.0, 20.0, 100.0}) {
        const double threshold = 1 - (amount / 100) * 0.15;
        check("corruption amount", amount, [&](uint32_t u) { return fx::hashOfWord(u) < threshold ? 0 : 1; });
    }
    check("corruption offset", 8, [](uint32_t u) { return fx::roundTrunc((fx::hashOfWord(u) - 0.5) * 8); });
    fx::StepTable wide;
    EXPECT_FALSE(fx::buildStepTable([](uint32_t u) { return fx::roundTrunc((fx::hashOfWord(u) - 0.5) * 2 * 20); }, wide))
        << "a radius of 20 has 41 offsets: more than a table holds";
}

TEST(EffectsSimd, VectorisedEffectsMatchTheirReferencesOnEveryLevel) {
    struct Case {
        const char* name;
        std::function<void(EffectParams&)> set;
        std::function<Image(const Image&, const EffectParams&)> reference;
    };
    const std::vector<Case> cases = {
        {"gains and temperature", [](EffectParams& p) { p.temperature = 37, p.channelR = 150, p.channelB = 60; },
         test::gradeReference},
        {"hue and saturation", [](EffectParams& p) { p.hueRotate = 200, p.saturation = 160, p.channelG = 130; },
         test::gradeReference},
        {"saturation only, cool", [](EffectParams& p) { p.saturation = 0, p.temperature = -100; }, test::gradeReference},
        {"full turn", [](EffectParams& p) { p.hueRotate = 360, p.channelR = 200, p.channelB = 0; },
         test::gradeReference},
        {"grain", [](EffectParams& p) { p.grainEnabled = true, p.grainAmount = 100; }, test::grainReference},
        {"grain cells", [](EffectParams& p) { p.grainEnabled = true, p.grainAmount = 45, p.grainSize = 2.5; },
         test::grainReference},
        {"scatter", [](EffectParams& p) { p.scatterEnabled = true, p.scatterRadius = 3; }, test::scatterReference},
        {"scatter, fractional radius", [](EffectParams& p) { p.scatterEnabled = true, p.scatterRadius = 7.5; },
         test::scatterReference},
        {"scatter past the edges", [](EffectParams& p) { p.scatterEnabled = true, p.scatterRadius = 20; },
         test::scatterReference},
        {"wave",
         [](EffectParams& p) { p.waveEnabled = true, p.waveAmpX = 6, p.waveAmpY = 4, p.waveFreqX = 3, p.waveFreqY = 2; },
         test::waveReference},
        {"RGB split, diagonal", [](EffectParams& p) { p.rgbSplitEnabled = true, p.rgbSplitAmount = 3, p.rgbSplitAngle = 45; },
         test::rgbSplitReference},
        {"RGB split, leftwards and wider than small rows",
         [](EffectParams& p) { p.rgbSplitEnabled = true, p.rgbSplitAmount = 9, p.rgbSplitAngle = 170; },
         test::rgbSplitReference},
        {"corruption", [](EffectParams& p) { p.corruptionEnabled = true, p.corruptionAmount = 100; },
         test::corruptionReference},
        {"corruption of every pixel (amount beyond the slider)",
         [](EffectParams& p) { p.corruptionEnabled = true, p.corruptionAmount = 1000; }, test::corruptionReference},
        {"chromatic aberration",
         [](EffectParams& p) {
             p.chromaticEnabled = true, p.chromaticMaxDisplace = 37, p.chromaticRed = 100, p.chromaticBlue = 70;
         },
         test::chromaticReference},
        {"barrel", [](EffectParams& p) { p.barrelEnabled = true, p.barrelAmount = 60; }, test::barrelReference},
        {"pincushion", [](EffectParams& p) { p.barrelEnabled = true, p.barrelAmount = -100; }, test::barrelReference},
        {"vignette", [](EffectParams& p) { p.vignetteEnabled = true, p.vignetteAmount = 80, p.vignetteSize = 30; },
         test::vignetteReference},
        {"vignette at full strength",
         [](EffectParams& p) { p.vignetteEnabled = true, p.vignetteAmount = 100, p.vignetteSize = 10; },
         test::vignetteReference},
    };
    std::vector<std::pair<Image, Image>> expected;  // (input, reference output) per case and size
    for (const Case& c : cases)
        for (int w : {1, 2, 3, 7, 17, 33})
            for (int h : {1, 2, 5, 16}) {
                EffectParams p = enabledOnly();
                c.set(p);
                const Image src = edgyNoise(w, h, static_cast<uint32_t>(w * 31 + h));
                expected.emplace_back(src, c.reference(src, p));
            }
    halvex::testing::forEachSimdTarget([&](const std::string&) {
        size_t i = 0;
        for (const Case& c : cases)
            for (int w : {1, 2, 3, 7, 17, 33})
                for (int h : {1, 2, 5, 16}) {
                    EffectParams p = enabledOnly();
                    c.set(p);
                    const auto& [src, ref] = expected[i++];
                    ASSERT_EQ(HalvexEffects::applyChain(src, p), ref) << c.name << " " << w << "x" << h;
                }
    });
}

// Every colour of a grid that holds each ordering of the channels, their
// ties, greys and the extremes, through several gradings on every level.
TEST(EffectsSimd, HslGradingOfAColourGridOnEveryLevel) {
    const int step = 15;  // 0, 15, ..., 255: 18 levels per channel
    Image grid(18 * 18, 18);
    for (int r = 0; r < 18; ++r)
        for (int g = 0; g < 18; ++g)
            for (int b = 0; b < 18; ++b)
                setPixel(grid.data, grid.width, r * 18 + g, b,
                         Rgba{uint8_t(r * step), uint8_t(g * step), uint8_t(b * step), uint8_t(r + g + b)});
    std::vector<EffectParams> gradings;
    for (double hue : {0.0, 1.0, 120.0, 359.0})
        for (double saturation : {0.0, 100.0, 200.0}) {
            EffectParams p = enabledOnly();
            p.hueRotate = hue, p.saturation = saturation, p.temperature = hue > 100 ? -60 : 25;
            gradings.push_back(p);
        }
    std::vector<Image> references;
    for (const EffectParams& p : gradings) references.push_back(test::gradeReference(grid, p));
    halvex::testing::forEachSimdTarget([&](const std::string&) {
        for (size_t i = 0; i < gradings.size(); ++i)
            ASSERT_EQ(HalvexEffects::applyChain(grid, gradings[i]), references[i])
                << "hue " << gradings[i].hueRotate << " saturation " << gradings[i].saturation;
    });
}

// Pictures of few colours take remembered answers per colour: they must come
// out as the reference grades each pixel, also where the remembering stops
// after a run of many colours, and for colours that share a cache slot.
TEST(EffectsSimd, HslGradingOfRepeatedColoursOnEveryLevel) {
    const auto fewColours = [](int w, int h, int colours, uint32_t seed) {
        const Image palette = test::noise(colours, 1, seed);
        Image img(w, h);
        uint32_t s = seed;
        for (size_t i = 0; i < img.pixelCount(); ++i) {
            s = s * 1664525u + 1013904223u;
            std::copy_n(palette.data.begin() + (s >> 8) % colours * 4, 4, img.data.begin() + static_cast<std::ptrdiff_t>(i * 4));
        }
        return img;
    };
    Image mixed = test::noise(301, 40, 5);  // many colours first, then few
    const Image tail = fewColours(301, 20, 6, 8);
    std::copy(tail.data.begin(), tail.data.end(), mixed.data.end() - static_cast<std::ptrdiff_t>(tail.data.size()));
    const std::vector<Image> pictures = {fewColours(67, 41, 5, 1), fewColours(211, 50, 40, 2),
                                         fewColours(97, 97, 6000, 3), mixed};
    EffectParams p = enabledOnly();
    p.hueRotate = 75, p.saturation = 130, p.temperature = -20;
    std::vector<Image> references;
    for (const Image& img : pictures) references.push_back(test::gradeReference(img, p));
    halvex::testing::forEachSimdTarget([&](const std::string&) {
        for (size_t i = 0; i < pictures.size(); ++i) ASSERT_EQ(HalvexEffects::applyChain(pictures[i], p), references[i]) << i;
    });
}

// The whole chain gives the same bytes on every level and any core count.
TEST(EffectsSimd, WholeChainAgreesAcrossLevelsAndCores) {
    EffectParams p = enabledOnly();
    for (const EffectParamField& f : effectParamFields())
        if (f.flag) p.*f.flag = true;
    p.hueRotate = 30, p.saturation = 140, p.temperature = 20, p.barrelAmount = 25, p.grainSize = 2;
    const Image src = edgyNoise(157, 93, 4);
    Image first;
    {
        SingleThreadScope one;
        first = HalvexEffects::applyChain(src, p);
    }
    halvex::testing::forEachSimdTarget([&](const std::string&) {
        EXPECT_EQ(HalvexEffects::applyChain(src, p), first);
        setParallelThreadLimit(3);
        EXPECT_EQ(HalvexEffects::applyChain(src, p), first);
        setParallelThreadLimit(0);
    });
}

}  // namespace
}  // namespace halvex
