// Colour matching modes (sRGB, OkLab, CIEDE2000) and linear light through the
// whole pipeline: where a grey falls between black and white, how much light
// error diffusion keeps, and that every algorithm still answers with palette
// colours.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <tuple>

#include "presets/params_json.h"
#include "engine/engine.h"
#include "engine/numeric.h"
#include "engine/registry.h"
#include "presets/presets.h"
#include "test_util.h"

namespace halvex {
namespace {

const Palette kBlackWhite = {{0, 0, 0}, {255, 255, 255}};

ProcessingParams paramsFor(const std::string& category, const std::string& algorithm, const Palette& palette,
                           ColourMatch match, bool linear) {
    ProcessingParams p;
    p.category = category;
    p.algorithm = algorithm;
    p.palette = palette;
    p.match = match;
    p.linear = linear;
    return p;
}

double whiteShare(const Image& img) {
    size_t white = 0;
    for (size_t i = 0; i < img.data.size(); i += 4) white += img.data[i] == 255;
    return static_cast<double>(white) / static_cast<double>(img.pixelCount());
}

struct GreyCase {
    ColourMatch match;
    bool linear;
    int grey;
    uint8_t expected;  // 0 black, 255 white
};

// Nearest of black and white for a uniform grey (the simple threshold
// matches every pixel as it is). The boundaries: sRGB at 127.5; OkLab at
// L = 0.5, i.e. linear 0.125, sRGB about 99.5; CIEDE2000 (only lightness
// differs) at L* = 50, sRGB about 118.4; linear light at half the light,
// sRGB about 187.5.
TEST(MatchingModes, GreyFallsWhereTheMeasureSays) {
    const GreyCase cases[] = {
        {ColourMatch::Srgb, false, 120, 0},       {ColourMatch::Srgb, false, 135, 255},
        {ColourMatch::Oklab, false, 95, 0},       {ColourMatch::Oklab, false, 110, 255},
        {ColourMatch::Ciede2000, false, 110, 0},  {ColourMatch::Ciede2000, false, 125, 255},
        {ColourMatch::Srgb, true, 180, 0},        {ColourMatch::Srgb, true, 195, 255},
        {ColourMatch::Oklab, true, 95, 0},        {ColourMatch::Oklab, true, 110, 255},
        {ColourMatch::Ciede2000, true, 110, 0},   {ColourMatch::Ciede2000, true, 125, 255},
    };
    DitherEngine engine;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(colourMatchName(c.match)) + (c.linear ? " linear " : " ") + std::to_string(c.grey));
        const Image src = test::solid(3, 2, c.grey, c.grey, c.grey, 77);
        const Image out = engine.process(src, paramsFor("threshold", "simple", kBlackWhite, c.match, c.linear));
        for (size_t i = 0; i < out.data.size(); i += 4) {
            EXPECT_EQ(out.data[i], c.expected);
            EXPECT_EQ(out.data[i + 3], 77);  // alpha untouched
        }
    }
}

struct ShareCase {
    ColourMatch match;
    bool linear;
    double expected;  // share of white pixels
};

// Error diffusion keeps the average of a uniform 50 % grey (128) in the space
// it diffuses in: sRGB 128 / 255 = 50.2 %; linear light 21.6 % of white's
// light, whatever the measure (light adds up linearly); OkLab L = 0.600;
// CIELAB L* = 53.6.
TEST(MatchingModes, ErrorDiffusionKeepsTheAverageOfTheSpaceItDiffusesIn) {
    const ShareCase cases[] = {
        {ColourMatch::Srgb, false, 0.502},     {ColourMatch::Srgb, true, 0.216},
        {ColourMatch::Oklab, false, 0.600},    {ColourMatch::Oklab, true, 0.216},
        {ColourMatch::Ciede2000, false, 0.536}, {ColourMatch::Ciede2000, true, 0.216},
    };
    DitherEngine engine;
    const Image grey = test::solid(96, 96, 128, 128, 128);
    const std::pair<const char*, const char*> algorithms[] = {{"error-diffusion", "floyd-steinberg"},
                                                              {"error-diffusion", "jarvis-judice-ninke"},
                                                              {"error-diffusion", "riemersma"},
                                                              // no edges in a uniform picture: diffuses everywhere
                                                              {"creative", "edge-dither"}};
    for (const auto& [category, algorithm] : algorithms) {
        for (const auto& c : cases) {
            // Riemersma and edge-dither diffuse in the algorithm's values
            // whatever the measure: they are checked in sRGB and linear light.
            if (std::string(algorithm) != "floyd-steinberg" && c.match != ColourMatch::Srgb) continue;
            SCOPED_TRACE(std::string(algorithm) + " " + std::string(colourMatchName(c.match)) +
                         (c.linear ? " linear" : ""));
            const Image out = engine.process(grey, paramsFor(category, algorithm, kBlackWhite, c.match, c.linear));
            EXPECT_NEAR(whiteShare(out), c.expected, 0.01);
        }
    }
}

// In linear light a uniform 50 % grey in black and white comes out about
// 21 % white, not 50 %: the same light as the grey.
TEST(MatchingModes, LinearLightHalfGreyIsAboutTwentyOnePercentWhite) {
    DitherEngine engine;
    const Image grey = test::solid(128, 128, 128, 128, 128);
    const double linear = whiteShare(engine.process(grey, paramsFor("error-diffusion", "floyd-steinberg", kBlackWhite,
                                                                    ColourMatch::Srgb, true)));
    const double plain = whiteShare(engine.process(grey, paramsFor("error-diffusion", "floyd-steinberg", kBlackWhite,
                                                                   ColourMatch::Srgb, false)));
    EXPECT_NEAR(linear, 0.21, 0.01);
    EXPECT_NEAR(plain, 0.50, 0.01);
}

// With a mid-grey in the palette the error must be measured from the grey's
// light (128 is 55.04 of 255 in linear light), not from its sRGB value: a
// uniform sRGB 64 (linear 13.08, held as 13) then comes out 13 / 55 = 23.6 %
// grey; measuring from 128 would give about 10 %.
TEST(MatchingModes, LinearLightMeasuresErrorFromThePalettesLight) {
    const Palette blackGrey = {{0, 0, 0}, {128, 128, 128}};
    DitherEngine engine;
    const Image dark = test::solid(96, 96, 64, 64, 64);
    for (const auto& [category, algorithm] : {std::pair{"error-diffusion", "floyd-steinberg"},
                                              std::pair{"error-diffusion", "riemersma"},
                                              std::pair{"creative", "edge-dither"}}) {
        SCOPED_TRACE(algorithm);
        const Image out = engine.process(dark, paramsFor(category, algorithm, blackGrey, ColourMatch::Srgb, true));
        size_t grey = 0;
        for (size_t i = 0; i < out.data.size(); i += 4) grey += out.data[i] == 128;
        EXPECT_NEAR(static_cast<double>(grey) / static_cast<double>(out.pixelCount()), 13.0 / 55.04, 0.01);
    }
}

// Presets keep the matching choice as optional members: a preset without
// them is stored exactly as before, one with them reads back the same, and
// stored values this program does not know fall back to plain sRGB.
TEST(MatchingModes, PresetsStoreMatchingOnlyWhenChosen) {
    MemorySettingsStore store;
    HalvexPresets presets(store, [] { return int64_t{1000}; });
    PresetSettings plain;
    PresetSettings perceptual;
    perceptual.match = ColourMatch::Ciede2000;
    perceptual.linear = true;
    const std::string plainId = presets.savePreset("Plain", plain);
    const std::string perceptualId = presets.savePreset("Perceptual", perceptual);
    const std::string text = store.get(kPresetsKey).value();
    EXPECT_EQ(text.find("\"match\""), text.rfind("\"match\""));  // only once: the perceptual preset's
    EXPECT_NE(text.find("\"match\":\"ciede2000\",\"linear\":true"), std::string::npos) << text;
    EXPECT_LT(text.find("\"Perceptual\""), text.find("\"match\""));

    const HalvexPresets reloaded(store);
    EXPECT_EQ(reloaded.get(plainId)->settings, plain);
    EXPECT_EQ(reloaded.get(perceptualId)->settings, perceptual);

    MemorySettingsStore odd;
    odd.set(kPresetsKey, R"({"user-1":{"name":"Odd","settings":{"match":"lab","linear":"yes"}}})");
    const auto read = HalvexPresets(odd).get("user-1");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->settings.match, ColourMatch::Srgb);
    EXPECT_FALSE(read->settings.linear);
}

// The parameters record: older records (without the members) read as plain
// sRGB; the members are written only when chosen, and read back.
TEST(MatchingModes, ParamsRecordMembers) {
    ProcessingParams p;
    p.category = "error-diffusion";
    p.algorithm = "floyd-steinberg";
    p.palette = kBlackWhite;
    const auto plain = paramsToJson(p);
    EXPECT_FALSE(plain.contains("match"));
    EXPECT_FALSE(plain.contains("linear"));
    p.match = ColourMatch::Oklab;
    p.linear = true;
    const auto chosen = paramsToJson(p);
    EXPECT_EQ(chosen.dump(), plain.dump().substr(0, plain.dump().size() - 1) + R"(,"match":"oklab","linear":true})");
    const ParamsOverlay back = parseParamsRecord(chosen);
    EXPECT_EQ(back.match, ColourMatch::Oklab);
    EXPECT_EQ(back.linear, true);
    const ParamsOverlay old = parseParamsRecord(plain);
    EXPECT_FALSE(old.match.has_value());
    EXPECT_FALSE(old.linear.has_value());
    for (const char* bad : {R"({"match":"lab"})", R"({"match":1})", R"({"linear":"yes"})"}) {
        try {
            parseParamsRecord(nlohmann::ordered_json::parse(bad));
            ADD_FAILURE() << bad;
        } catch (const std::invalid_argument& e) {
            const std::string what = e.what();
            EXPECT_TRUE(what.find("'match'") != std::string::npos || what.find("'linear'") != std::string::npos) << what;
        }
    }
}

using ColourSet = std::set<std::tuple<uint8_t, uint8_t, uint8_t>>;

ColourSet coloursOf(const Image& img) {
    ColourSet s;
    for (size_t i = 0; i < img.data.size(); i += 4) s.insert({img.data[i], img.data[i + 1], img.data[i + 2]});
    return s;
}

// Every algorithm, in every mode, writes only colours it writes with plain
// matching or palette colours: no linear values leak into the output.
TEST(MatchingModes, EveryAlgorithmAnswersWithPaletteColours) {
    const Palette ega = {{0, 0, 0},      {0, 0, 170},    {0, 170, 0},    {0, 170, 170},  {170, 0, 0},   {170, 0, 170},
                         {170, 85, 0},   {170, 170, 170}, {85, 85, 85},  {85, 85, 255},  {85, 255, 85}, {85, 255, 255},
                         {255, 85, 85},  {255, 85, 255}, {255, 255, 85}, {255, 255, 255}};
    const Image src = test::noise(24, 20, 7);
    DitherEngine engine;
    for (const auto& category : algorithmRegistry().categories())
        for (const auto& algorithm : category.algorithms)
            for (const Palette* palette : {&kBlackWhite, &ega}) {
                ColourSet allowed = coloursOf(engine.process(
                    src, paramsFor(category.id, algorithm.id, *palette, ColourMatch::Srgb, false)));
                for (const Color& c : *palette) allowed.insert({c.r, c.g, c.b});
                for (ColourMatch match : {ColourMatch::Srgb, ColourMatch::Oklab, ColourMatch::Ciede2000})
                    for (bool linear : {false, true}) {
                        if (match == ColourMatch::Srgb && !linear) continue;
                        SCOPED_TRACE(category.id + "/" + algorithm.id + " " + std::string(colourMatchName(match)) +
                                     (linear ? " linear" : "") + " " + std::to_string(palette->size()));
                        const Image out = engine.process(src, paramsFor(category.id, algorithm.id, *palette, match, linear));
                        ASSERT_EQ(out.width, src.width);
                        ASSERT_EQ(out.height, src.height);
                        for (const auto& c : coloursOf(out)) {
                            EXPECT_TRUE(allowed.count(c)) << int(std::get<0>(c)) << "," << int(std::get<1>(c)) << ","
                                                          << int(std::get<2>(c));
                            if (!allowed.count(c)) break;
                        }
                    }
            }
}

// The perceptual lookup's answers for whole-number queries (the memo path of
// ordered and threshold members) equal its answers for the same doubles, and
// the default options leave the plain lookup as it was.
TEST(MatchingModes, LookupPathsAgree) {
    const Palette palette = {{12, 200, 40}, {200, 30, 90}, {90, 90, 90}, {250, 240, 10}, {0, 0, 0}, {255, 255, 255}};
    for (MatchOptions options : {MatchOptions{ColourMatch::Oklab, false}, MatchOptions{ColourMatch::Ciede2000, true},
                                 MatchOptions{ColourMatch::Srgb, true}}) {
        const PaletteLookup lookup(palette, options);
        ASSERT_NE(lookup.matcher(), nullptr);
        MemoMatcher memo(lookup);
        for (int r = 0; r < 256; r += 15)
            for (int g = 0; g < 256; g += 17)
                for (int b = 0; b < 256; b += 19) {
                    const int direct = lookup.nearestIndex(r, g, b);
                    EXPECT_EQ(memo.index(r, g, b), direct);
                    EXPECT_EQ(lookup.wholeIndex(r, g, b), direct);
                }
    }
    const PaletteLookup plain(palette, MatchOptions{});
    EXPECT_EQ(plain.matcher(), nullptr);
    EXPECT_TRUE(plain.usesTree());
}

// The faster searches (the CIEDE2000 bound, the k-d tree of the Euclidean
// measures for palettes above ColourMatcher::kMaxScanColours) must answer as
// the full scan does, ties included: palettes with repeated colours, queries
// well outside the palette's range, as error diffusion makes them.
TEST(MatchingModes, FasterSearchesAgreeWithTheFullScan) {
    const Palette ega = {{0, 0, 0},      {0, 0, 170},    {0, 170, 0},    {0, 170, 170},  {170, 0, 0},   {170, 0, 170},
                         {170, 85, 0},   {170, 170, 170}, {85, 85, 85},  {85, 85, 255},  {85, 255, 85}, {85, 255, 255},
                         {255, 85, 85},  {255, 85, 255}, {255, 255, 85}, {255, 255, 255}};
    Palette repeats;  // above the scan limit, every colour three times
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 14; ++i)
            repeats.push_back({static_cast<uint8_t>(i * 19), static_cast<uint8_t>(255 - i * 17), static_cast<uint8_t>(i * 7)});
    Palette many;
    for (int i = 0; i < 200; ++i)
        many.push_back({static_cast<uint8_t>(i * 37 % 256), static_cast<uint8_t>(i * 91 % 256), static_cast<uint8_t>(i * 53 % 256)});
    const MatchOptions measures[] = {{ColourMatch::Ciede2000, false}, {ColourMatch::Oklab, false},
                                     {ColourMatch::Oklab, true}, {ColourMatch::Srgb, true}};
    Mulberry32 rng(2024);
    for (const MatchOptions& options : measures)
        for (const Palette* palette : std::vector<const Palette*>{&ega, &repeats, &many}) {
            SCOPED_TRACE(std::string(colourMatchName(options.match)) + (options.linear ? " linear " : " ") +
                         std::to_string(palette->size()));
            const ColourMatcher matcher(*palette, options);
            Vec3 lo = matcher.paletteInMatchSpace()[0], hi = lo;
            for (const Vec3& c : matcher.paletteInMatchSpace())
                for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], c[k]), hi[k] = std::max(hi[k], c[k]);
            for (int n = 0; n < 3000; ++n) {
                double q[3];
                for (int k = 0; k < 3; ++k) {
                    const double span = hi[k] - lo[k] + 1e-3;
                    q[k] = lo[k] - span / 2 + rng.next() * span * 2;
                }
                ASSERT_EQ(matcher.nearestInMatchSpace(q[0], q[1], q[2]), matcher.nearestByScan(q[0], q[1], q[2]))
                    << q[0] << " " << q[1] << " " << q[2];
            }
            // The palette's own colours, where repeats tie exactly.
            for (const Vec3& c : matcher.paletteInMatchSpace())
                EXPECT_EQ(matcher.nearestInMatchSpace(c[0], c[1], c[2]), matcher.nearestByScan(c[0], c[1], c[2]));
        }
}

}  // namespace
}  // namespace halvex
