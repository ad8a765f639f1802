// The palette catalog: built-in tables, lookups, and the custom-palette record.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "common/log.h"
#include "palettes/palettes.h"

namespace halvex {
namespace {

// What getColors returns for any palette it cannot find, built-in or custom.
const Palette kBlackWhite = {{0, 0, 0}, {255, 255, 255}};

// Keeps only the id, the first of each PaletteList pair, so catalog order can be compared.
std::vector<std::string> ids(const PaletteList& list) {
    std::vector<std::string> out;
    for (const auto& item : list) out.push_back(item.first);
    return out;
}

TEST(PaletteCatalog, CategoriesAndPaletteOrder) {
    MemorySettingsStore store;
    const HalvexPalettes palettes(store);
    // The category order is fixed, and 'custom' is listed even when it holds nothing.
    const std::vector<std::string> categories = {"default", "retro", "modern", "themed", "custom"};
    EXPECT_EQ(palettes.getCategories(), categories);
    // getCategoryName is static and needs no catalog; these ids map to their capitalised names.
    EXPECT_EQ(HalvexPalettes::getCategoryName("default"), "Default");
    EXPECT_EQ(HalvexPalettes::getCategoryName("themed"), "Themed");
    EXPECT_EQ(HalvexPalettes::getCategoryName("custom"), "Custom");

    EXPECT_EQ(ids(palettes.getPalettesInCategory("default")),
              (std::vector<std::string>{"bw", "bw-mid", "grayscale-4", "grayscale-8", "grayscale-16"}));
    EXPECT_EQ(ids(palettes.getPalettesInCategory("retro")),
              (std::vector<std::string>{"gameboy", "gameboy-pocket", "cga-0", "cga-1", "ega", "c64", "zx-spectrum",
                                        "nes", "snes", "sega-genesis"}));
    EXPECT_EQ(ids(palettes.getPalettesInCategory("modern")),
              (std::vector<std::string>{"pastel", "neon", "earth", "ocean", "sunset", "forest"}));
    EXPECT_EQ(ids(palettes.getPalettesInCategory("themed")),
              (std::vector<std::string>{"bubblegum", "vaporwave", "cyberpunk", "retrowave", "monochrome-blue",
                                        "monochrome-red", "monochrome-green", "sepia"}));
    // A fresh store holds no custom record, so the custom category starts empty.
    EXPECT_TRUE(palettes.getPalettesInCategory("custom").empty());
}

// Name, size and a few colours (by index) of every built-in palette.
TEST(PaletteCatalog, BuiltInTables) {
    // One colour to check: its 0-based index in the palette and its expected formatHexColor text.
    struct Spot {
        size_t index;
        const char* hex;
    };
    struct Row {
        const char* category;
        const char* id;
        const char* name;
        size_t count;
        std::vector<Spot> spots;
    };
    const std::vector<Row> rows = {
        {"default", "bw", "Black & White", 2, {{0, "#000000"}, {1, "#FFFFFF"}}},
        {"default", "bw-mid", "Black, Gray, White", 3, {{1, "#808080"}}},
        {"default", "grayscale-4", "Grayscale 4", 4, {{1, "#555555"}, {2, "#AAAAAA"}}},
        {"default", "grayscale-8", "Grayscale 8", 8, {{1, "#242424"}, {3, "#6D6D6D"}, {6, "#DBDBDB"}}},
        {"default", "grayscale-16", "Grayscale 16", 16, {{1, "#111111"}, {15, "#FFFFFF"}}},
        {"retro", "gameboy", "Game Boy", 4, {{0, "#0F380F"}, {1, "#306230"}, {2, "#8BAC0F"}, {3, "#9BBC0F"}}},
        {"retro", "gameboy-pocket", "Game Boy Pocket", 4, {{1, "#555555"}, {3, "#FFFFFF"}}},
        {"retro", "cga-0", "CGA Palette 0", 4, {{1, "#00AAAA"}, {2, "#AA00AA"}, {3, "#AAAAAA"}}},
        {"retro", "cga-1", "CGA Palette 1", 4, {{1, "#00AA00"}, {2, "#AA0000"}, {3, "#AA5500"}}},
        {"retro", "ega", "EGA", 16, {{6, "#AA5500"}, {8, "#555555"}, {9, "#5555FF"}, {14, "#FFFF55"}}},
        {"retro", "c64", "Commodore 64", 16, {{1, "#FFFFFF"}, {3, "#AAFFEE"}, {9, "#664400"}, {15, "#BBBBBB"}}},
        {"retro", "zx-spectrum", "ZX Spectrum", 15, {{1, "#0000D7"}, {7, "#D7D7D7"}, {8, "#0000FF"}, {14, "#FFFFFF"}}},
        {"retro",
         "nes",
         "NES",
         55,
         {{0, "#7C7C7C"}, {3, "#4428BC"}, {13, "#000000"}, {27, "#F8F8F8"}, {41, "#FCFCFC"}, {47, "#F0D0B0"},
          {54, "#D8D8D8"}}},
        {"retro", "snes", "SNES", 16, {{1, "#202020"}, {7, "#E0E0E0"}, {14, "#FF8000"}, {15, "#FFFFFF"}}},
        {"retro", "sega-genesis", "Sega Genesis", 64, {{1, "#000024"}, {7, "#0000FC"}, {8, "#002400"}, {63, "#00FCFC"}}},
        {"modern", "pastel", "Pastel", 8, {{0, "#FFB3BA"}, {5, "#DBBAFF"}, {7, "#FFFFFF"}}},
        {"modern", "neon", "Neon", 8, {{1, "#FF006E"}, {5, "#BE00FF"}, {6, "#FF5E00"}}},
        {"modern", "earth", "Earth Tones", 8, {{0, "#3B2414"}, {6, "#6B8E23"}, {7, "#556B2F"}}},
        {"modern", "ocean", "Ocean", 8, {{0, "#001327"}, {6, "#90E0EF"}, {7, "#CAF0F8"}}},
        {"modern", "sunset", "Sunset", 8, {{0, "#191932"}, {3, "#BE3232"}, {7, "#FFF5AA"}}},
        {"modern", "forest", "Forest", 8, {{0, "#0F1E0F"}, {4, "#649646"}, {7, "#DCF0AA"}}},
        {"themed", "bubblegum", "Bubblegum", 8, {{0, "#FF69B4"}, {4, "#C71585"}, {6, "#FF1493"}}},
        {"themed", "vaporwave", "Vapor Wave", 8, {{0, "#0F0024"}, {3, "#C032FF"}, {6, "#00FFFF"}}},
        {"themed", "cyberpunk", "Cyberpunk", 8, {{0, "#0A0014"}, {3, "#00FF9D"}, {6, "#00D2FF"}}},
        {"themed", "retrowave", "Retrowave", 8, {{0, "#140428"}, {4, "#FF5A78"}, {7, "#FFFFC8"}}},
        {"themed", "monochrome-blue", "Monochrome Blue", 8, {{0, "#000014"}, {4, "#1E64B4"}, {7, "#DCF0FF"}}},
        {"themed", "monochrome-red", "Monochrome Red", 8, {{0, "#140000"}, {4, "#BE1E1E"}, {7, "#FFDCDC"}}},
        {"themed", "monochrome-green", "Monochrome Green", 8, {{2, "#005A0A"}, {4, "#1EBE32"}, {7, "#DCFFE1"}}},
        {"themed", "sepia", "Sepia", 8, {{0, "#1E140A"}, {4, "#AF9164"}, {7, "#FFF5DC"}}},
    };
    MemorySettingsStore store;
    const HalvexPalettes palettes(store);
    size_t builtIn = 0;
    // With custom empty, every palette counted is built in, so both totals being 29 means each
    // built-in palette has exactly one row.
    for (const std::string& c : palettes.getCategories()) builtIn += palettes.getPalettesInCategory(c).size();
    EXPECT_EQ(builtIn, 29u);
    ASSERT_EQ(rows.size(), 29u);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        // getPalette returns null on a miss; ASSERT ends this row instead of dereferencing it.
        const PaletteEntry* entry = palettes.getPalette(row.category, row.id);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->name, row.name);
        ASSERT_EQ(entry->colors.size(), row.count);
        // formatHexColor writes upper-case digits after '#', matching how the spots are written.
        for (const Spot& s : row.spots) EXPECT_EQ(formatHexColor(entry->colors[s.index]), s.hex) << s.index;
        // getColors must give the same colours as the entry getPalette found.
        EXPECT_EQ(palettes.getColors(row.category, row.id), entry->colors);
    }
}

TEST(PaletteCatalog, GeneratedAndSpecialPalettes) {
    MemorySettingsStore store;
    const HalvexPalettes palettes(store);

    // Every Sega Genesis colour follows one rule: red 0, green 36 * (i / 8), blue 36 * (i % 8);
    // index 9 gives {0, 36, 36} and index 63 gives {0, 252, 252}, the #00FCFC checked above.
    const Palette genesis = palettes.getColors("retro", "sega-genesis");
    ASSERT_EQ(genesis.size(), 64u);
    EXPECT_EQ(genesis[9], (Color{0, 36, 36}));
    for (size_t i = 0; i < genesis.size(); ++i) {
        EXPECT_EQ(genesis[i], (Color{0, static_cast<uint8_t>(36 * (i / 8)), static_cast<uint8_t>(36 * (i % 8))}))
            << i;
    }

    // Grayscale 16 steps by 17 per index, so index 15 reaches 17 * 15 = 255 exactly.
    const Palette grey16 = palettes.getColors("default", "grayscale-16");
    ASSERT_EQ(grey16.size(), 16u);
    for (int i = 0; i < 16; ++i) {
        const auto v = static_cast<uint8_t>(17 * i);
        EXPECT_EQ(grey16[i], (Color{v, v, v})) << i;
    }

    // NES holds black and the light greys F8 and FC, but no pure white.
    const Palette nes = palettes.getColors("retro", "nes");
    auto has = [&](Color c) { return std::find(nes.begin(), nes.end(), c) != nes.end(); };
    EXPECT_TRUE(has({0, 0, 0}));
    EXPECT_TRUE(has({0xF8, 0xF8, 0xF8}));
    EXPECT_TRUE(has({0xFC, 0xFC, 0xFC}));
    EXPECT_FALSE(has({255, 255, 255}));

    // Game Boy Pocket holds exactly the colours of Grayscale 4, in the same order.
    EXPECT_EQ(palettes.getColors("retro", "gameboy-pocket"), palettes.getColors("default", "grayscale-4"));
    const Palette zx = palettes.getColors("retro", "zx-spectrum");
    // Among ZX Spectrum's 15 colours, black occurs only once.
    EXPECT_EQ(std::count(zx.begin(), zx.end(), Color{0, 0, 0}), 1);
}

// getPalette answers null on a miss, while getColors falls back to black and white, whether the
// id, the category or the whole custom category is missing.
TEST(PaletteCatalog, UnknownLookupsGiveBlackAndWhite) {
    MemorySettingsStore store;
    const HalvexPalettes palettes(store);
    EXPECT_EQ(palettes.getPalette("default", "full-color"), nullptr);
    EXPECT_EQ(palettes.getPalette("no-such", "bw"), nullptr);
    EXPECT_EQ(palettes.getPalette("retro", "bw"), nullptr);  // ids are per category
    EXPECT_TRUE(palettes.getPalettesInCategory("no-such").empty());
    EXPECT_EQ(palettes.getColors("custom", "anything"), kBlackWhite);
    EXPECT_EQ(palettes.getColors("default", "full-color"), kBlackWhite);
    EXPECT_EQ(palettes.getColors("no-such", "x"), kBlackWhite);
}

// The store holds one JSON object keyed by id, each value giving the name and the colours as
// [r,g,b] arrays, compact, in the order the ids were added.
TEST(CustomPalettes, AddReplaceRemoveAndStoredText) {
    MemorySettingsStore store;
    HalvexPalettes palettes(store);
    palettes.addCustomPalette("mine", "Mine", {{1, 2, 3}, {250, 251, 252}});
    palettes.addCustomPalette("two", "Two", {{9, 9, 9}});
    EXPECT_EQ(*store.get(kCustomPalettesKey),
              R"({"mine":{"name":"Mine","colors":[[1,2,3],[250,251,252]]},"two":{"name":"Two","colors":[[9,9,9]]}})");

    // Replacing keeps the place; the stored order follows the catalog order.
    palettes.addCustomPalette("mine", "Mine 2", {{0, 0, 0}});
    // Re-adding an existing id replaces its name and colours but keeps it ahead of 'two'.
    EXPECT_EQ(ids(palettes.getPalettesInCategory("custom")), (std::vector<std::string>{"mine", "two"}));
    EXPECT_EQ(*store.get(kCustomPalettesKey),
              R"({"mine":{"name":"Mine 2","colors":[[0,0,0]]},"two":{"name":"Two","colors":[[9,9,9]]}})");
    EXPECT_EQ(palettes.getPalette("custom", "mine")->name, "Mine 2");

    // Removing an absent id still rewrites the record.
    const int writes = store.writeCount();
    palettes.removeCustomPalette("absent");
    EXPECT_EQ(store.writeCount(), writes + 1);
    palettes.removeCustomPalette("mine");
    EXPECT_EQ(*store.get(kCustomPalettesKey), R"({"two":{"name":"Two","colors":[[9,9,9]]}})");
    palettes.removeCustomPalette("two");
    // Removing the last palette leaves an empty object under the key rather than no value.
    EXPECT_EQ(*store.get(kCustomPalettesKey), "{}");
}

// Stored order, not alphabetical order, sets the custom list; names with quotes and non-ASCII
// letters survive reload and rewrite, and a new id goes after the loaded ones.
TEST(CustomPalettes, ReloadKeepsStoredOrderAndNames) {
    MemorySettingsStore store;
    store.set(kCustomPalettesKey,
              R"({"zeta":{"name":"Zéta \"z\"","colors":[[255,0,0]]},"alpha":{"name":"A","colors":[[0,0,255],[0,255,0]]}})");
    HalvexPalettes palettes(store);
    EXPECT_EQ(ids(palettes.getPalettesInCategory("custom")), (std::vector<std::string>{"zeta", "alpha"}));
    EXPECT_EQ(palettes.getPalette("custom", "zeta")->name, "Zéta \"z\"");
    EXPECT_EQ(palettes.getColors("custom", "alpha"), (Palette{{0, 0, 255}, {0, 255, 0}}));
    palettes.addCustomPalette("beta", "B", {{1, 1, 1}});
    EXPECT_EQ(
        *store.get(kCustomPalettesKey),
        R"({"zeta":{"name":"Zéta \"z\"","colors":[[255,0,0]]},"alpha":{"name":"A","colors":[[0,0,255],[0,255,0]]},"beta":{"name":"B","colors":[[1,1,1]]}})");
}

TEST(CustomPalettes, UnreadableRecordLeavesCustomEmpty) {
    struct Case {
        const char* text;
        bool logged;
    };
    // Text that is not JSON, or JSON whose top level is not an object, is logged and reported
    // unreadable; an empty value logs nothing.
    for (const Case& c : {Case{"{not json", true}, Case{"[1,2]", true}, Case{"42", true}, Case{"\"text\"", true},
                          Case{"null", true}, Case{"", false}}) {
        SCOPED_TRACE(c.text);
        MemorySettingsStore store;
        store.set(kCustomPalettesKey, c.text);
        LogCapture log;
        HalvexPalettes palettes(store);
        EXPECT_TRUE(palettes.getPalettesInCategory("custom").empty());
        EXPECT_EQ(log.contains("Failed to load custom palettes: "), c.logged);
        EXPECT_EQ(store.unreadableKeys().count(kCustomPalettesKey), c.logged ? 1u : 0u) << "kept before it is overwritten";
        // The category stays usable.
        palettes.addCustomPalette("p", "P", {{5, 6, 7}});
        // The new record holds only the added palette; nothing from the unreadable text is carried
        // over.
        EXPECT_EQ(*store.get(kCustomPalettesKey), R"({"p":{"name":"P","colors":[[5,6,7]]}})");
    }
}

// Entries are checked one by one: an entry is dropped when it is not an object, has no colours
// array or an empty one, or has a colour that is not three integers from 0 to 255; 1.0 counts as
// the integer 1.
TEST(CustomPalettes, InvalidStoredEntriesNeverReachProcessing) {
    MemorySettingsStore store;
    store.set(kCustomPalettesKey, R"({
        "ok":{"name":"Ok","colors":[[0,0,0],[255,255,255]]},
        "empty":{"name":"Empty","colors":[]},
        "nocolors":{"name":"None"},
        "colorsnotarray":{"name":"X","colors":"red"},
        "big":{"name":"Big","colors":[[0,0,0],[256,0,0]]},
        "negative":{"name":"Neg","colors":[[-1,0,0]]},
        "fraction":{"name":"Frac","colors":[[1.5,0,0]]},
        "short":{"name":"Short","colors":[[1,2]]},
        "text":{"name":"Text","colors":[["1","2","3"]]},
        "notobject":[1,2,3],
        "noname":{"colors":[[10,20,30]]},
        "numbername":{"name":7,"colors":[[1.0,2,3]]}
    })");
    LogCapture log;
    HalvexPalettes palettes(store);
    // A missing name falls back to the id and a non-string name does not drop the entry; kept
    // entries stay in stored order.
    EXPECT_EQ(ids(palettes.getPalettesInCategory("custom")), (std::vector<std::string>{"ok", "noname", "numbername"}));
    EXPECT_EQ(palettes.getPalette("custom", "noname")->name, "noname");
    EXPECT_EQ(palettes.getColors("custom", "numbername"), (Palette{{1, 2, 3}}));
    // A dropped id is simply absent, so getColors falls back to black and white.
    EXPECT_EQ(palettes.getColors("custom", "big"), kBlackWhite);
    // Dropped entries are logged by id, as 'big' and 'empty' show.
    EXPECT_TRUE(log.contains("Skipped custom palette big"));
    EXPECT_TRUE(log.contains("Skipped custom palette empty"));
}

TEST(CustomPalettes, RefusedWriteKeepsChangeInMemory) {
    MemorySettingsStore store;
    HalvexPalettes palettes(store);
    // Every write is refused from here on, as when the store is full.
    store.refuseWrites(true);
    LogCapture log;
    palettes.addCustomPalette("kept", "Kept", {{1, 2, 3}});
    // The failed save is only logged: the palette stays usable in memory while the store still has
    // no record.
    EXPECT_TRUE(log.contains("Failed to save custom palettes: settings store is full"));
    EXPECT_EQ(palettes.getColors("custom", "kept"), (Palette{{1, 2, 3}}));
    EXPECT_FALSE(store.get(kCustomPalettesKey).has_value());
}

TEST(CustomPalettes, AddRejectsUnusableEntries) {
    MemorySettingsStore store;
    HalvexPalettes palettes(store);
    // An empty colour list and an empty id both throw before anything reaches the store, so no
    // write is counted.
    EXPECT_THROW(palettes.addCustomPalette("x", "X", {}), std::invalid_argument);
    EXPECT_THROW(palettes.addCustomPalette("", "X", {{0, 0, 0}}), std::invalid_argument);
    EXPECT_EQ(store.writeCount(), 0);
}

TEST(PaletteText, HexColoursAndSpecs) {
    // Six hex digits, with or without '#', in either case; formatting writes '#' and upper-case
    // digits.
    EXPECT_EQ(parseHexColor("#0F380F"), (Color{0x0F, 0x38, 0x0F}));
    EXPECT_EQ(parseHexColor("ff8000"), (Color{255, 128, 0}));
    EXPECT_EQ(formatHexColor({0xAB, 0x0C, 0xFF}), "#AB0CFF");
    // Anything but exactly six hex digits after an optional '#' is refused, the empty string
    // included.
    for (const char* bad : {"", "#", "#12345", "#1234567", "#GG0000", "12 456"})
        EXPECT_THROW(parseHexColor(bad), std::invalid_argument) << bad;

    // A spec is category/id, and both parts must be non-empty.
    EXPECT_EQ(parsePaletteSpec("retro/ega"), (PaletteRef{"retro", "ega"}));
    for (const char* bad : {"ega", "/ega", "retro/"}) EXPECT_THROW(parsePaletteSpec(bad), std::invalid_argument) << bad;

    // Items are comma separated, spaces around them are allowed and each may drop its '#'.
    EXPECT_EQ(parseColorList("#000000, #ff0000,FFFFFF"), (Palette{{0, 0, 0}, {255, 0, 0}, {255, 255, 255}}));
    // An empty list, a trailing comma, an empty item, a palette spec or a short colour all throw,
    // and each message must mention 'colour'.
    for (const char* bad : {"", "#000000,", "#000000,,#ffffff", "ega", "#12345"}) {
        try {
            parseColorList(bad);
            FAIL() << bad;
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find("colour"), std::string::npos) << bad << ": " << e.what();
        }
    }
}

}  // namespace
}  // namespace halvex
