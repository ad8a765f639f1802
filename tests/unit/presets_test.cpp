// Presets: built-in table, user presets in the settings store, repair of
// stored records, and the fallbacks applied before processing.
#include <gtest/gtest.h>

#include "common/log.h"
#include "engine/registry.h"
#include "palettes/palettes.h"
#include "presets/presets.h"

namespace halvex {
namespace {

// The palette toProcessingParams is expected to give for glitch-sort, whose stored palette does
// not exist.
const Palette kBlackWhite = {{0, 0, 0}, {255, 255, 255}};

// The clock returns the referenced now, so a test can change now between saves and the presets
// object sees the new value; now must outlive the HalvexPresets using the clock.
HalvexPresets::Clock fixedClock(int64_t& now) {
    return [&now] { return now; };
}

// Built-ins come first, in table order, all 21 marked built in, none with an id starting "user-"
// (the prefix saved presets get), and each with blend 100.
TEST(BuiltInPresets, ListedInTableOrder) {
    MemorySettingsStore store;
    const HalvexPresets presets(store);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"retro-gameboy", "Retro Game Boy"}, {"newspaper", "Newspaper"},
        {"classic-dither", "Classic Dither"}, {"vaporwave", "Vapor Wave"},
        {"cyberpunk-neon", "Cyberpunk Neon"}, {"mac-classic", "Mac Classic"},
        {"pixel-art-retro", "Pixel Art"},     {"high-contrast", "High Contrast"},
        {"vintage-photo", "Vintage Photo"},   {"comic-book", "Comic Book"},
        {"crt-scanline", "CRT Scanline"},     {"thermal-camera", "Thermal Camera"},
        {"blueprint", "Blueprint"},           {"woodcut", "Woodcut"},
        {"matrix-rain", "Matrix Rain"},       {"pencil-sketch", "Pencil Sketch"},
        {"glitch-sort", "Glitch Sort"},       {"turing-pattern", "Turing Pattern"},
        {"dot-stipple", "Dot Stipple"},       {"flow-art", "Flow Art"},
        {"ascii-art", "ASCII Art"},
    };
    const auto all = presets.getAll();
    ASSERT_EQ(all.size(), 21u);
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i], (PresetListEntry{expected[i].first, expected[i].second, true}));
        // rfind with position 0 returns 0 only when the id starts with the prefix.
        EXPECT_NE(all[i].id.rfind("user-", 0), 0u);
        const auto preset = presets.get(all[i].id);
        ASSERT_TRUE(preset);
        EXPECT_EQ(preset->name, expected[i].second);
        EXPECT_EQ(preset->settings.blend, 100) << all[i].id;
    }
}

// Every field of the built-in table.
TEST(BuiltInPresets, Settings) {
    struct Row {
        const char* id;
        PresetSettings s;
    };
    // category, algorithm, palette category, palette, scale, lineScale, smoothing, blend,
    // contrast, midtones, highlights, threshold, blur, depth, invert
    const std::vector<Row> rows = {
        {"retro-gameboy", {"ordered", "bayer-4x4", "retro", "gameboy", 2, 1, 0, 100, 55, 50, 50, 50, 0, 0, false}},
        {"newspaper", {"halftone", "dot-halftone", "default", "bw", 1, 1, 0, 100, 60, 50, 50, 50, 0, 0, false}},
        {"classic-dither", {"error-diffusion", "floyd-steinberg", "default", "bw", 1, 1, 0, 100, 50, 50, 50, 50, 0, 0, false}},
        {"vaporwave", {"ordered", "bayer-8x8", "themed", "vaporwave", 2, 1, 20, 100, 45, 55, 50, 50, 1, 0, false}},
        {"cyberpunk-neon", {"noise", "blue-noise", "themed", "cyberpunk", 1, 1, 10, 100, 65, 40, 60, 45, 0, 2, false}},
        {"mac-classic", {"error-diffusion", "atkinson", "default", "bw", 1, 1, 0, 100, 55, 50, 50, 50, 0, 0, false}},
        {"pixel-art-retro", {"artistic", "pixel-art", "retro", "nes", 4, 1, 0, 100, 50, 50, 50, 50, 0, 0, false}},
        {"high-contrast", {"threshold", "simple", "default", "bw", 1, 1, 0, 100, 70, 50, 50, 50, 0, 0, false}},
        {"vintage-photo", {"error-diffusion", "atkinson", "themed", "sepia", 1, 1, 10, 100, 60, 45, 55, 50, 1, 0, false}},
        {"comic-book", {"halftone", "dot-halftone", "default", "grayscale-4", 1, 1.5, 0, 100, 70, 50, 50, 50, 0, 3, false}},
        {"crt-scanline", {"pattern", "horizontal-lines", "retro", "ega", 1, 1, 0, 100, 55, 50, 50, 50, 1, 0, false}},
        {"thermal-camera", {"threshold", "multi-level", "modern", "sunset", 2, 1, 0, 100, 55, 50, 50, 50, 3, 0, false}},
        {"blueprint", {"pattern", "crosshatch", "themed", "monochrome-blue", 1, 1, 0, 100, 55, 50, 50, 50, 0, 2, true}},
        {"woodcut", {"halftone", "line-halftone", "default", "bw", 1, 1.2, 0, 100, 75, 40, 50, 50, 0, 4, false}},
        {"matrix-rain", {"noise", "interleaved-gradient", "themed", "monochrome-green", 1, 0.5, 0, 100, 60, 45, 50, 50, 0, 0, false}},
        {"pencil-sketch", {"artistic", "sketch", "default", "grayscale-8", 1, 1, 5, 100, 55, 50, 50, 50, 0, 3, false}},
        {"glitch-sort", {"creative", "pixel-sort", "default", "full-color", 1, 1, 0, 100, 60, 50, 50, 30, 0, 0, false}},
        {"turing-pattern", {"creative", "reaction-diffusion", "default", "bw", 1, 1, 10, 100, 55, 50, 50, 50, 1, 0, false}},
        {"dot-stipple", {"creative", "stipple", "default", "bw", 1, 1.5, 15, 100, 50, 50, 50, 50, 1, 0, false}},
        {"flow-art", {"creative", "flow-field", "default", "bw", 1, 1, 10, 100, 55, 50, 50, 50, 0, 2, false}},
        {"ascii-art", {"creative", "ascii", "default", "bw", 1, 1, 0, 100, 55, 50, 50, 50, 0, 0, false}},
    };
    MemorySettingsStore store;
    const HalvexPresets presets(store);
    for (const Row& row : rows) {
        const auto preset = presets.get(row.id);
        ASSERT_TRUE(preset) << row.id;
        EXPECT_EQ(preset->settings, row.s) << row.id;
    }
    // Every built-in palette named by a preset exists, except glitch-sort's.
    const HalvexPalettes palettes(store);
    // getPalette returns nullptr for a name it lacks; glitch-sort names default/full-color, which
    // the fallbacks later replace with default/bw.
    for (const Row& row : rows)
        EXPECT_EQ(palettes.getPalette(row.s.paletteCategory, row.s.palette) != nullptr,
                  std::string(row.id) != "glitch-sort")
            << row.id;
}

TEST(Presets, DefaultsAndUnknownIds) {
    MemorySettingsStore store;
    HalvexPresets presets(store);
    // The defaults equal the classic-dither row: error-diffusion with floyd-steinberg on
    // default/bw.
    const PresetSettings d = HalvexPresets::getDefaults();
    EXPECT_EQ(d, (PresetSettings{"error-diffusion", "floyd-steinberg", "default", "bw", 1, 1, 0, 100, 50, 50, 50, 50,
                                 0, 0, false}));
    EXPECT_FALSE(presets.get("no-such"));
    EXPECT_FALSE(presets.get("user-1"));
    // Deleting a built-in or an unknown id does nothing: the store is never written and the
    // built-in is still listed.
    presets.deletePreset("newspaper");
    presets.deletePreset("user-1");
    EXPECT_EQ(store.writeCount(), 0);
    EXPECT_TRUE(presets.get("newspaper"));
    EXPECT_EQ(presets.getAll().size(), 21u);
}

TEST(UserPresets, SaveStoresCompactRecordInSavingOrder) {
    MemorySettingsStore store;
    // A saved preset's id is "user-" followed by the clock's value.
    int64_t now = 1700000000123;
    HalvexPresets presets(store, fixedClock(now));
    PresetSettings s = HalvexPresets::getDefaults();
    // Non-default values of each kind (fractional numbers, a bool and a palette name) show up in
    // the stored text below.
    s.lineScale = 1.5;
    s.blur = 0.1;
    s.invert = true;
    s.palette = "bw-mid";
    EXPECT_EQ(presets.savePreset("Mine", s), "user-1700000000123");
    now = 1700000000200;
    EXPECT_EQ(presets.savePreset("Plain", HalvexPresets::getDefaults()), "user-1700000000200");
    // The store holds one compact JSON object keyed by id in saving order; each record has name
    // and settings, fields in PresetSettings order, whole numbers written without a decimal point
    // (1, 50) and fractions as they are (1.5, 0.1).
    EXPECT_EQ(*store.get(kPresetsKey),
              R"({"user-1700000000123":{"name":"Mine","settings":{"category":"error-diffusion","algorithm":"floyd-steinberg",)"
              R"("paletteCategory":"default","palette":"bw-mid","scale":1,"lineScale":1.5,"smoothing":0,"blend":100,)"
              R"("contrast":50,"midtones":50,"highlights":50,"threshold":50,"blur":0.1,"depth":0,"invert":true}},)"
              R"("user-1700000000200":{"name":"Plain","settings":{"category":"error-diffusion","algorithm":"floyd-steinberg",)"
              R"("paletteCategory":"default","palette":"bw","scale":1,"lineScale":1,"smoothing":0,"blend":100,)"
              R"("contrast":50,"midtones":50,"highlights":50,"threshold":50,"blur":0,"depth":0,"invert":false}}})");

    const auto all = presets.getAll();
    // User presets follow the 21 built-ins, so the two saves are at indices 21 and 22.
    ASSERT_EQ(all.size(), 23u);
    EXPECT_EQ(all[21], (PresetListEntry{"user-1700000000123", "Mine", false}));
    EXPECT_EQ(all[22], (PresetListEntry{"user-1700000000200", "Plain", false}));
    EXPECT_EQ(presets.get("user-1700000000123")->settings, s);

    // A second instance reads the same presets back in the same order.
    HalvexPresets reloaded(store);
    EXPECT_EQ(reloaded.getAll(), all);
    EXPECT_EQ(reloaded.get("user-1700000000123")->settings, s);

    // Each delete rewrites the whole record: after the first only the second id remains, and after
    // the last the key holds an empty object rather than being removed.
    presets.deletePreset("user-1700000000123");
    EXPECT_EQ(store.get(kPresetsKey)->rfind(R"({"user-1700000000200":)", 0), 0u);
    presets.deletePreset("user-1700000000200");
    EXPECT_EQ(*store.get(kPresetsKey), "{}");
}

TEST(UserPresets, SameMillisecondTakesNextFreeId) {
    MemorySettingsStore store;
    int64_t now = 5000;
    HalvexPresets presets(store, fixedClock(now));
    PresetSettings a = HalvexPresets::getDefaults();
    PresetSettings b = a;
    b.contrast = 70;
    EXPECT_EQ(presets.savePreset("Same", a), "user-5000");
    // A taken id moves to the next free number: 5000 is used, so the second save in the same
    // millisecond gets 5001.
    EXPECT_EQ(presets.savePreset("Same", b), "user-5001");
    now = 5001;  // the clock catches up with an id already taken
    // 5001 is held by the previous save, so the search moves on to 5002.
    EXPECT_EQ(presets.savePreset("Third", a), "user-5002");
    EXPECT_EQ(presets.get("user-5000")->settings.contrast, 50);
    EXPECT_EQ(presets.get("user-5001")->settings.contrast, 70);
    const auto all = presets.getAll();
    ASSERT_EQ(all.size(), 24u);
    // Equal names are allowed; only the ids differ.
    EXPECT_EQ(all[21].name, "Same");
    EXPECT_EQ(all[22].name, "Same");
    EXPECT_FALSE(all[22].isBuiltIn);

    // Ids loaded from the store count as taken too.
    now = 5000;
    // The reloaded instance counts 5000, 5001 and 5002 from the store as taken, so a save at 5000
    // gets 5003.
    HalvexPresets reloaded(store, fixedClock(now));
    EXPECT_EQ(reloaded.savePreset("Fourth", a), "user-5003");
}

TEST(UserPresets, SavedSnapshotIsACopy) {
    MemorySettingsStore store;
    HalvexPresets presets(store);
    PresetSettings s = HalvexPresets::getDefaults();
    const std::string id = presets.savePreset("Copy", s);
    EXPECT_EQ(id.rfind("user-", 0), 0u);
    // savePreset keeps its own copy of the settings; changing s afterwards leaves the saved scale
    // at 1.
    s.scale = 9;
    EXPECT_EQ(presets.get(id)->settings.scale, 1);
}

TEST(UserPresets, UnreadableRecordMeansNoUserPresets) {
    struct Case {
        const char* text;
        bool logged;
    };
    // A truncated object, an array and a bare boolean are unreadable: each is logged and the
    // store's unreadableKeys lists the key. An empty string counts as no record and is not logged.
    // In every case only the 21 built-ins are listed.
    for (const Case& c : {Case{"{\"user-1\":", true}, Case{"[]", true}, Case{"true", true}, Case{"", false}}) {
        SCOPED_TRACE(c.text);
        MemorySettingsStore store;
        store.set(kPresetsKey, c.text);
        LogCapture log;
        HalvexPresets presets(store);
        EXPECT_EQ(presets.getAll().size(), 21u);
        EXPECT_EQ(log.contains("Failed to load presets: "), c.logged);
        EXPECT_EQ(store.unreadableKeys().count(kPresetsKey), c.logged ? 1u : 0u) << "kept before it is overwritten";
    }
}

TEST(UserPresets, StoredPresetsAreRepaired) {
    MemorySettingsStore store;
    // Records are repaired field by field: a missing field takes the default, a number outside its
    // range moves to the nearest end, and a value of the wrong type (a string for contrast or
    // invert, a number for category, null for palette) takes the default.
    store.set(kPresetsKey, R"({
        "user-1":{"name":"Partial","settings":{"algorithm":"atkinson","contrast":80}},
        "user-2":{"name":"Wild","settings":{"scale":0,"lineScale":99,"smoothing":-5,"blend":250,"blur":11,
                  "depth":-1,"threshold":100.5,"contrast":"high","invert":"yes","category":7,"palette":null}},
        "user-3":{"settings":{}},
        "user-4":{"name":"No settings"},
        "user-5":"text",
        "user-6":{"name":"Settings array","settings":[1,2]}
    })");
    LogCapture log;
    HalvexPresets presets(store);
    const auto all = presets.getAll();
    // 21 built-ins plus user-1, user-2 and user-3: user-4 has no settings and is skipped with a
    // log line, and the string record user-5 and the array settings of user-6 are dropped too.
    ASSERT_EQ(all.size(), 24u);
    EXPECT_EQ(all[21].id, "user-1");
    EXPECT_EQ(all[22].id, "user-2");
    // A record without a name is listed under its id.
    EXPECT_EQ(all[23], (PresetListEntry{"user-3", "user-3", false}));
    EXPECT_TRUE(log.contains("Skipped preset user-4"));

    PresetSettings partial = HalvexPresets::getDefaults();
    partial.algorithm = "atkinson";
    partial.contrast = 80;
    EXPECT_EQ(presets.get("user-1")->settings, partial);

    PresetSettings wild = HalvexPresets::getDefaults();
    // The ends reached by the wild values: scale 0 to 1, lineScale 99 to 8, smoothing -5 to 0,
    // blend 250 to 100, blur 11 to 10, depth -1 to 0, threshold 100.5 to 100.
    wild.scale = 1;
    wild.lineScale = 8;
    wild.smoothing = 0;
    wild.blend = 100;
    wild.blur = 10;
    wild.depth = 0;
    wild.threshold = 100;
    EXPECT_EQ(presets.get("user-2")->settings, wild);
    EXPECT_EQ(presets.get("user-3")->settings, HalvexPresets::getDefaults());
}

TEST(UserPresets, RefusedWriteKeepsPresetInMemory) {
    MemorySettingsStore store;
    HalvexPresets presets(store);
    // With writes refused, savePreset still returns an id and keeps the preset in memory (22
    // listed), logs the failure, and the store never gets the key.
    store.refuseWrites(true);
    LogCapture log;
    const std::string id = presets.savePreset("Kept", HalvexPresets::getDefaults());
    EXPECT_TRUE(log.contains("Failed to save presets: settings store is full"));
    EXPECT_TRUE(presets.get(id));
    EXPECT_EQ(presets.getAll().size(), 22u);
    EXPECT_FALSE(store.get(kPresetsKey).has_value());
}

// A small registry so the fallbacks do not depend on which families exist.
AlgorithmRegistry testRegistry() {
    // Three categories in order, with none first and passthrough its only algorithm; empty has no
    // algorithms, which the fallback cases rely on.
    AlgorithmRegistry r;
    r.addCategory("none", "None");
    r.addCategory("ordered", "Ordered");
    r.addCategory("empty", "Empty");
    r.add("none", {"passthrough", "No Dithering", "", nullptr});
    r.add("ordered", {"bayer-2x2", "Bayer 2", "", nullptr});
    r.add("ordered", {"bayer-4x4", "Bayer 4", "", nullptr});
    return r;
}

TEST(SettingsFallbacks, UnknownIdsTakeTheFirstOfTheirCategory) {
    MemorySettingsStore store;
    HalvexPalettes palettes(store);
    const AlgorithmRegistry registry = testRegistry();
    struct Case {
        PresetSettings in;
        const char* category;
        const char* algorithm;
        const char* paletteCategory;
        const char* palette;
    };
    auto make = [](const char* c, const char* a, const char* pc, const char* p) {
        PresetSettings s;
        s.category = c, s.algorithm = a, s.paletteCategory = pc, s.palette = p;
        return s;
    };
    // Expected fallbacks: an unknown algorithm takes its category's first (bayer-2x2); an unknown
    // category takes the first category and its first algorithm; a category with no algorithms
    // keeps the given id; a palette missing from a built-in category takes that category's first
    // (bw, bubblegum); an unknown palette category becomes default/bw; the custom category while
    // empty keeps the name.
    const std::vector<Case> cases = {
        {make("ordered", "bayer-4x4", "retro", "ega"), "ordered", "bayer-4x4", "retro", "ega"},
        {make("ordered", "no-such", "retro", "ega"), "ordered", "bayer-2x2", "retro", "ega"},
        {make("none", "floyd-steinberg", "default", "bw"), "none", "passthrough", "default", "bw"},
        {make("no-such", "x", "default", "bw"), "none", "passthrough", "default", "bw"},
        {make("empty", "kept", "default", "bw"), "empty", "kept", "default", "bw"},
        {make("ordered", "bayer-2x2", "default", "full-color"), "ordered", "bayer-2x2", "default", "bw"},
        {make("ordered", "bayer-2x2", "themed", "nope"), "ordered", "bayer-2x2", "themed", "bubblegum"},
        {make("ordered", "bayer-2x2", "no-such", "ega"), "ordered", "bayer-2x2", "default", "bw"},
        {make("ordered", "bayer-2x2", "custom", "gone"), "ordered", "bayer-2x2", "custom", "gone"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in.category + "/" + c.in.algorithm + " " + c.in.paletteCategory + "/" + c.in.palette);
        const PresetSettings out = applySettingsFallbacks(c.in, palettes, registry);
        EXPECT_EQ(out.category, c.category);
        EXPECT_EQ(out.algorithm, c.algorithm);
        EXPECT_EQ(out.paletteCategory, c.paletteCategory);
        EXPECT_EQ(out.palette, c.palette);
    }
    // A custom category with palettes falls back to its first one.
    palettes.addCustomPalette("first", "First", {{1, 2, 3}});
    palettes.addCustomPalette("second", "Second", {{4, 5, 6}});
    EXPECT_EQ(applySettingsFallbacks(make("none", "passthrough", "custom", "gone"), palettes, registry).palette,
              "first");
}

TEST(SettingsFallbacks, GlitchSortUsesBlackAndWhiteAndSavesBw) {
    MemorySettingsStore store;
    HalvexPalettes palettes(store);
    int64_t now = 42;
    HalvexPresets presets(store, fixedClock(now));
    // glitch-sort's stored palette is default/full-color, which does not exist.
    const PresetSettings glitch = presets.get("glitch-sort")->settings;

    const PresetSettings applied = applySettingsFallbacks(glitch, palettes);
    EXPECT_EQ(applied.paletteCategory, "default");
    EXPECT_EQ(applied.palette, "bw");
    // toProcessingParams resolves the same fallback, giving black then white.
    EXPECT_EQ(toProcessingParams(glitch, palettes).palette, kBlackWhite);

    // Saving the settings after fallback stores bw, and full-color appears nowhere in the record.
    presets.savePreset("After glitch", applied);
    EXPECT_NE(store.get(kPresetsKey)->find(R"("paletteCategory":"default","palette":"bw",)"), std::string::npos);
    EXPECT_EQ(store.get(kPresetsKey)->find("full-color"), std::string::npos);
}

TEST(SettingsFallbacks, ProcessingParamsCarryEveryField) {
    MemorySettingsStore store;
    const HalvexPalettes palettes(store);
    // Every number differs from the default; algorithm "no-such" in category none comes out as
    // passthrough, so the algorithm fallback applies here too.
    PresetSettings s{"none", "no-such", "retro", "gameboy", 3, 0.7, 12, 80, 61, 42, 33, 24, 1.5, 2.5, true};
    const ProcessingParams p = toProcessingParams(s, palettes);
    EXPECT_EQ(p.category, "none");
    EXPECT_EQ(p.algorithm, "passthrough");
    // The palette names are resolved to their colours through getColors.
    EXPECT_EQ(p.palette, palettes.getColors("retro", "gameboy"));
    EXPECT_EQ(p.scale, 3);
    // Numeric fields pass through unchanged, fractions included.
    EXPECT_EQ(p.lineScale, 0.7);
    EXPECT_EQ(p.smoothing, 12);
    EXPECT_EQ(p.blend, 80);
    EXPECT_EQ(p.contrast, 61);
    EXPECT_EQ(p.midtones, 42);
    EXPECT_EQ(p.highlights, 33);
    EXPECT_EQ(p.threshold, 24);
    EXPECT_EQ(p.blur, 1.5);
    EXPECT_EQ(p.depth, 2.5);
    EXPECT_TRUE(p.invert);
}

}  // namespace
}  // namespace halvex
