// Presets that keep a dither designed in the studio: the stored `custom`
// member, its JSON, and `halvex dither --preset` applying it.
#include <gtest/gtest.h>

#include "common/log.h"
#include "engine/engine.h"
#include "engine/pattern_designer.h"
#include "io/image_codec.h"
#include "io/settings_qt.h"
#include "palettes/palettes.h"
#include "presets/presets.h"
#include "scratch.h"

namespace halvex {
namespace {

// Fields are matrix, origin X, origin Y and divisor, the order the JSON writes them; the weights
// 7, 3, 5 and 1 sum to the divisor 16, and origin (1, 0) is the zero just left of the 7.
const CustomMatrixRecord kFloydSteinberg{{{0, 0, 7}, {3, 5, 1}, {0, 0, 0}}, 1, 0, 16};
// A 2 × 2 threshold map holding the ranks 0 to 3 once each.
const ThresholdMapRecord kRamp{{0, 1}, {2, 3}};

// Beside the palette only contrast leaves its default, enough to tell a run that applies these
// settings from one that does not.
PresetSettings gameBoy() {
    PresetSettings s;
    s.paletteCategory = "retro";
    s.palette = "gameboy";
    s.contrast = 61;
    return s;
}

// A clock that never moves: savePreset still gives each save its own id, counting up from the
// clock's value, as user-1000, user-1001 and user-1002 show.
HalvexPresets::Clock fixedClock(int64_t ms) {
    return [ms] { return ms; };
}

// A matrix record is written as an object of four members, a threshold map as a bare array or, as
// a member, wrapped in {"map": ...}; fractional weights and divisors print as 0.5 and 2.5.
TEST(PresetCustomDither, JsonText) {
    EXPECT_EQ(customDitherToJson(kFloydSteinberg), R"({"matrix":[[0,0,7],[3,5,1],[0,0,0]],"originX":1,"originY":0,"divisor":16})");
    EXPECT_EQ(customDitherToJson(kRamp), "[[0,1],[2,3]]");
    EXPECT_EQ(customDitherToJson(kRamp, /*asMember=*/true), R"({"map":[[0,1],[2,3]]})");
    EXPECT_EQ(customDitherToJson(CustomMatrixRecord{{{0, 0.5}}, 0, 0, 2.5}),
              R"({"matrix":[[0,0.5]],"originX":0,"originY":0,"divisor":2.5})");
    // The studio's "Export JSON" of a generated map is the text `halvex pattern` prints.
    const RankMap shape = shapeToThresholdMap({.shape = "star", .cellSize = 12});
    // Going through rankMapToRows and customDitherToJson must reach the same text as
    // rankMapToJson.
    EXPECT_EQ(customDitherToJson(rankMapToRows(shape)), rankMapToJson(shape));
    // Every form reads back.
    for (const CustomDither& c : {CustomDither{kFloydSteinberg}, CustomDither{kRamp}}) {
        EXPECT_EQ(customDitherFromJson(customDitherToJson(c)), c);
        EXPECT_EQ(customDitherFromJson(customDitherToJson(c, true)), c);
    }
    // Refused: unclosed JSON, a one-row matrix with originX 5 and no divisor, and a map whose rows
    // differ in length.
    EXPECT_THROW(customDitherFromJson("{"), std::invalid_argument);
    EXPECT_THROW(customDitherFromJson(R"({"matrix":[[0,7]],"originX":5,"originY":0})"), std::invalid_argument);
    EXPECT_THROW(customDitherFromJson("[[0,1],[2]]"), std::invalid_argument);
}

// The block ends the saving HalvexPresets before the store's raw text is read; a second instance
// on the same store then reads it back.
TEST(PresetCustomDither, RoundTripsThroughTheStore) {
    MemorySettingsStore store;
    {
        HalvexPresets presets(store, fixedClock(1000));
        EXPECT_EQ(presets.savePreset("Plain", gameBoy()), "user-1000");
        EXPECT_EQ(presets.savePreset("Matrix", gameBoy(), kFloydSteinberg), "user-1001");
        EXPECT_EQ(presets.savePreset("Map", gameBoy(), kRamp), "user-1002");
    }
    const std::string text = *store.get(kPresetsKey);
    // A preset without a custom dither is written exactly as before.
    EXPECT_NE(text.find(R"("user-1000":{"name":"Plain","settings":{)"), std::string::npos) << text;
    // Here settings closes straight into the next preset, with no custom member between.
    EXPECT_NE(text.find(R"("invert":false}},"user-1001")"), std::string::npos) << text;
    // A custom dither is a member after settings, in the form customDitherToJson gives it.
    EXPECT_NE(text.find(R"("invert":false},"custom":{"matrix":[[0,0,7],[3,5,1],[0,0,0]],"originX":1,"originY":0,"divisor":16}})"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(R"("custom":{"map":[[0,1],[2,3]]}})"), std::string::npos) << text;

    // No clock is passed, as only loading happens here. The built-in retro-gameboy preset carries
    // no custom dither, and an empty unreadableKeys shows nothing was skipped.
    const HalvexPresets reloaded(store);
    EXPECT_EQ(reloaded.get("user-1000"), (Preset{"Plain", gameBoy(), std::nullopt}));
    EXPECT_EQ(reloaded.get("user-1001"), (Preset{"Matrix", gameBoy(), kFloydSteinberg}));
    EXPECT_EQ(reloaded.get("user-1002"), (Preset{"Map", gameBoy(), kRamp}));
    EXPECT_FALSE(reloaded.get("retro-gameboy")->custom);
    EXPECT_TRUE(store.unreadableKeys().empty());
}

// A number, a string weight, ragged map rows or an empty object each lose only the custom member:
// the preset keeps its name and settings, a warning is logged and the presets key is marked
// unreadable once.
TEST(PresetCustomDither, BrokenCustomMemberIsDroppedAndTheSettingsKept) {
    const std::vector<std::string> broken = {
        R"("custom":7)",
        R"("custom":{"matrix":[[0,"x"]],"originX":0,"originY":0})",
        R"("custom":{"map":[[0,1],[2]]})",
        R"("custom":{})",
    };
    for (const std::string& member : broken) {
        SCOPED_TRACE(member);
        MemorySettingsStore store;
        // The member is spliced in after settings, inside the user-1 object, where a saved preset
        // places it.
        store.set(kPresetsKey, R"({"user-1":{"name":"Mine","settings":{"contrast":61},)" + member + "}}");
        LogCapture log;
        const HalvexPresets presets(store);
        const std::optional<Preset> p = presets.get("user-1");
        ASSERT_TRUE(p);
        EXPECT_EQ(p->name, "Mine");
        EXPECT_EQ(p->settings.contrast, 61);
        EXPECT_FALSE(p->custom);
        EXPECT_TRUE(log.contains("Skipped the custom dither of preset user-1:"));
        EXPECT_EQ(store.unreadableKeys().count(kPresetsKey), 1u);
    }
}

class PresetCustomDitherCli : public test::ScratchTest {};

// With the clock at 5000 the three presets get user-5000 (matrix), user-5001 (map) and user-5002
// (plain); the block closes the settings file before the command runs against it.
TEST_F(PresetCustomDitherCli, DitherPresetAppliesIt) {
    {
        auto store = openPersistentSettings((dir_ / "config" / "settings.ini").string());
        HalvexPresets presets(*store, fixedClock(5000));
        presets.savePreset("FS", gameBoy(), kFloydSteinberg);
        presets.savePreset("Map", gameBoy(), ThresholdMapRecord{{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}});
        presets.savePreset("Plain", gameBoy());
    }
    MemorySettingsStore memory;
    // The expected palette is the one the preset names, read from the built-in palettes over an
    // empty store.
    const Palette palette = HalvexPalettes(memory).getColors("retro", "gameboy");
    const Image source = decodeImageFile(test::sample("chelsea.png"));
    DitherEngine engine;
    const std::string input = "dither '" + test::sample("chelsea.png") + "' ";

    test::RunResult r = run(input + "--preset user-5000 -o '" + path("fs.png") + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    // The matrix preset must give exactly the engine's custom-matrix dither with origin (1, 0) and
    // divisor 16, with no contrast applied.
    EXPECT_EQ(decodeImageFile(path("fs.png")), engine.processCustomMatrix(source, palette, kFloydSteinberg.matrix, 1, 0, 16));

    r = run(input + "--preset user-5001 -o '" + path("map.png") + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(decodeImageFile(path("map.png")),
              engine.processCustomThreshold(source, palette, {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}}));

    // The palette can still be changed; the custom dither stays.
    r = run(input + "--preset user-5001 --palette default/bw -o '" + path("bw.png") + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(decodeImageFile(path("bw.png")),
              engine.processCustomThreshold(source, {{0, 0, 0}, {255, 255, 255}},
                                            {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}}));

    // Naming an algorithm uses the preset's settings alone, as for a preset without a custom dither.
    r = run(input + "--preset user-5000 --category error-diffusion --algorithm floyd-steinberg -o '" + path("alg.png") + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    // The plain preset holds the same settings without a custom dither, so the two PNG files must
    // match byte for byte.
    const test::RunResult plain = run(input + "--preset user-5002 -o '" + path("plain.png") + "'");
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(test::slurp(path("alg.png")), test::slurp(path("plain.png")));
    EXPECT_NE(decodeImageFile(path("plain.png")), decodeImageFile(path("fs.png")));  // contrast 61 takes part

    // Tone flags do not apply to a custom dither: refused, nothing written.
    r = run(input + "--preset user-5000 --contrast 70 -o '" + path("tone.png") + "'");
    // The refusal exits with status 1 and leaves no output file.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("holds a custom dither"), std::string::npos) << r.err;
    EXPECT_FALSE(test::fs::exists(path("tone.png")));
}

// A custom dither is compared as --match and --linear say, exactly as the
// panel's algorithms are: the Floyd-Steinberg matrix and the 4 × 4 Bayer map,
// given as JSON, match the built-in algorithms with the same options (a
// different road through the engine: the pipeline and the registry). A
// preset's own matching applies to its custom dither the same way.
TEST_F(PresetCustomDitherCli, MatchAndLinearApplyToCustomDithers) {
    // The matrix file is written by customDitherToJson, the map by hand as a bare array.
    test::spit(path("fs.json"), customDitherToJson(kFloydSteinberg));
    test::spit(path("bayer.json"), "[[0,8,2,10],[12,4,14,6],[3,11,1,9],[15,7,13,5]]");
    const std::string input = "dither '" + test::sample("chelsea.png") + "' --palette retro/ega ";
    struct Case {
        const char* custom;
        const char* builtIn;
        const char* matching;
    } const cases[] = {
        {"--matrix fs.json", "--category error-diffusion --algorithm floyd-steinberg", "--match oklab"},
        {"--matrix fs.json", "--category error-diffusion --algorithm floyd-steinberg", "--match ciede2000 --linear"},
        {"--threshold-map bayer.json", "--category ordered --algorithm bayer-4x4", "--match oklab --linear"},
        {"--threshold-map bayer.json", "--category ordered --algorithm bayer-4x4", "--match ciede2000"},
    };
    // Each case makes three pictures: the custom dither with the matching flags, the built-in
    // algorithm with the same flags, and the custom dither with neither; the first two must be
    // byte-identical.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.custom) + " " + c.matching);
        test::RunResult r = run(input + c.custom + " " + c.matching + " -o '" + path("custom.png") + "'", dir_);
        ASSERT_EQ(r.status, 0) << r.err;
        r = run(input + c.builtIn + " " + c.matching + " -o '" + path("builtin.png") + "'", dir_);
        ASSERT_EQ(r.status, 0) << r.err;
        r = run(input + c.custom + " -o '" + path("srgb.png") + "'", dir_);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(test::slurp(path("custom.png")), test::slurp(path("builtin.png")));
        EXPECT_NE(test::slurp(path("custom.png")), test::slurp(path("srgb.png")));  // the matching took part
    }

    // A preset saved with OkLab matching and linear light dithers its matrix so.
    {
        // The preset keeps gameBoy()'s contrast 61 but swaps in the EGA palette; as the user-5000
        // run showed, a custom dither leaves tone aside, so it can match a flags run that gives no
        // contrast.
        auto store = openPersistentSettings((dir_ / "config" / "settings.ini").string());
        PresetSettings settings = gameBoy();
        settings.paletteCategory = "retro";
        settings.palette = "ega";
        settings.match = ColourMatch::Oklab;
        settings.linear = true;
        HalvexPresets(*store, fixedClock(7000)).savePreset("FS OkLab", settings, kFloydSteinberg);
    }
    // With the clock at 7000 the preset is user-7000; the run with flags must give the same bytes.
    test::RunResult r = run("dither '" + test::sample("chelsea.png") + "' --preset user-7000 -o '" + path("preset.png") + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    r = run(input + "--matrix fs.json --match oklab --linear -o '" + path("flags.png") + "'", dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(test::slurp(path("preset.png")), test::slurp(path("flags.png")));
}

}  // namespace
}  // namespace halvex
