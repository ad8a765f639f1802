// Every colour of every built-in palette, in order. The order decides ties
// in matching and the swatch row, so a swapped pair is a visible fault even
// when the set of colours is right.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "common/settings_store.h"
#include "palettes/palettes.h"

namespace halvex {
namespace {

// Each row is the expected state of one built-in palette. `count` is checked against the parsed
// list as well as against the catalog.
struct PaletteRow {
    const char* category;
    const char* id;
    const char* name;
    size_t count;
    // Only the two null rows are built in code.
    const char* colours;  // "#RRGGBB …" in order; nullptr for the two generated palettes
};

// "#RRGGBB #RRGGBB …" read here rather than through the catalog's own parser.
Palette readHexList(const std::string& text) {
    Palette out;
    std::istringstream words(text);
    std::string w;
    while (words >> w) {
        // Each word must be '#' plus six hex digits.
        EXPECT_EQ(w.size(), 7u) << w;
        // Parsing starts after the '#' in base 16. For example, "#8BAC0F" gives 0x8BAC0F, which
        // becomes (139, 172, 15).
        const unsigned long v = std::strtoul(w.c_str() + 1, nullptr, 16);
        out.push_back({static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
    }
    return out;
}

// grayscale-16: grey level 17 × i, i = 0 … 15.
Palette greyLevels16() {
    Palette p;
    // 17 × 15 = 255, so the ramp runs from black to white in 16 even steps.
    for (int i = 0; i < 16; ++i) p.push_back({uint8_t(17 * i), uint8_t(17 * i), uint8_t(17 * i)});
    return p;
}

// sega-genesis: the first 64 colours of the 8 × 8 × 8 cube of levels 36 × k
// walked red outermost, green, blue innermost, i.e. the 64 colours with red 0.
Palette genesisCube() {
    Palette p;
    // The size check on every loop stops the walk after 64 entries. That is exactly the 8 × 8
    // green-by-blue square at red 0, with levels up to 36 × 7 = 252.
    for (int r = 0; r < 8 && p.size() < 64; ++r)
        for (int g = 0; g < 8 && p.size() < 64; ++g)
            for (int b = 0; b < 8 && p.size() < 64; ++b)
                p.push_back({uint8_t(36 * r), uint8_t(36 * g), uint8_t(36 * b)});
    return p;
}

// The order of rows here is the order the catalog must list them, category by category.
const std::vector<PaletteRow> kBuiltIn = {
    {"default", "bw", "Black & White", 2,
     "#000000 #FFFFFF"},
    {"default", "bw-mid", "Black, Gray, White", 3,
     "#000000 #808080 #FFFFFF"},
    {"default", "grayscale-4", "Grayscale 4", 4,
     "#000000 #555555 #AAAAAA #FFFFFF"},
    {"default", "grayscale-8", "Grayscale 8", 8,
     "#000000 #242424 #494949 #6D6D6D #929292 #B6B6B6 #DBDBDB #FFFFFF"},
    {"default", "grayscale-16", "Grayscale 16", 16, nullptr},  // grey 17 × i
    {"retro", "gameboy", "Game Boy", 4,
     "#0F380F #306230 #8BAC0F #9BBC0F"},
    {"retro", "gameboy-pocket", "Game Boy Pocket", 4,
     "#000000 #555555 #AAAAAA #FFFFFF"},
    {"retro", "cga-0", "CGA Palette 0", 4,
     "#000000 #00AAAA #AA00AA #AAAAAA"},
    {"retro", "cga-1", "CGA Palette 1", 4,
     "#000000 #00AA00 #AA0000 #AA5500"},
    {"retro", "ega", "EGA", 16,
     "#000000 #0000AA #00AA00 #00AAAA #AA0000 #AA00AA #AA5500 #AAAAAA "
     "#555555 #5555FF #55FF55 #55FFFF #FF5555 #FF55FF #FFFF55 #FFFFFF"},
    {"retro", "c64", "Commodore 64", 16,
     "#000000 #FFFFFF #880000 #AAFFEE #CC44CC #00CC55 #0000AA #EEEE77 "
     "#DD8855 #664400 #FF7777 #333333 #777777 #AAFF66 #0088FF #BBBBBB"},
    {"retro", "zx-spectrum", "ZX Spectrum", 15,
     "#000000 #0000D7 #D70000 #D700D7 #00D700 #00D7D7 #D7D700 #D7D7D7 "
     "#0000FF #FF0000 #FF00FF #00FF00 #00FFFF #FFFF00 #FFFFFF"},
    {"retro", "nes", "NES", 55,
     "#7C7C7C #0000FC #0000BC #4428BC #940084 #A80020 #A81000 #881400 "
     "#503000 #007800 #006800 #005800 #004058 #000000 #BCBCBC #0078F8 "
     "#0058F8 #6844FC #D800CC #E40058 #F83800 #E45C10 #AC7C00 #00B800 "
     "#00A800 #00A844 #008888 #F8F8F8 #3CBCFC #6888FC #9878F8 #F878F8 "
     "#F85898 #F87858 #FCA044 #F8B800 #B8F818 #58D854 #58F898 #00E8D8 "
     "#787878 #FCFCFC #A4E4FC #B8B8F8 #D8B8F8 #F8B8F8 #F8A4C0 #F0D0B0 "
     "#FCE0A8 #F8D878 #D8F878 #B8F8B8 #B8F8D8 #00FCFC #D8D8D8"},
    {"retro", "snes", "SNES", 16,
     "#000000 #202020 #404040 #606060 #808080 #A0A0A0 #C0C0C0 #E0E0E0 "
     "#FF0000 #00FF00 #0000FF #FFFF00 #FF00FF #00FFFF #FF8000 #FFFFFF"},
    {"retro", "sega-genesis", "Sega Genesis", 64, nullptr},  // (0, 36g, 36b)
    {"modern", "pastel", "Pastel", 8,
     "#FFB3BA #FFDFBA #FFFFBA #BAFFC9 #BAE1FF #DBBAFF #FFBAF3 #FFFFFF"},
    {"modern", "neon", "Neon", 8,
     "#000000 #FF006E #00FF88 #00B8FF #FFEE00 #BE00FF #FF5E00 #FFFFFF"},
    {"modern", "earth", "Earth Tones", 8,
     "#3B2414 #654321 #8B5A2B #B58952 #CDAA6D #E4D2A5 #6B8E23 #556B2F"},
    {"modern", "ocean", "Ocean", 8,
     "#001327 #003153 #005288 #0077B6 #0096C7 #00B4D8 #90E0EF #CAF0F8"},
    {"modern", "sunset", "Sunset", 8,
     "#191932 #3C1450 #821E46 #BE3232 #E66432 #FAA032 #FFD25A #FFF5AA"},
    {"modern", "forest", "Forest", 8,
     "#0F1E0F #1E3C19 #325A23 #4B7832 #649646 #8CB45A #B4D278 #DCF0AA"},
    {"themed", "bubblegum", "Bubblegum", 8,
     "#FF69B4 #FFB6C1 #FFDAE9 #FFF0F5 #C71585 #DB7093 #FF1493 #FFFFFF"},
    {"themed", "vaporwave", "Vapor Wave", 8,
     "#0F0024 #480078 #8F00C3 #C032FF #FF64C8 #FFB4DC #00FFFF #FFFFFF"},
    {"themed", "cyberpunk", "Cyberpunk", 8,
     "#0A0014 #1E0032 #500078 #00FF9D #FF006E #FFE600 #00D2FF #FFFFFF"},
    {"themed", "retrowave", "Retrowave", 8,
     "#140428 #320A50 #781478 #C8288C #FF5A78 #FFA064 #FFDC50 #FFFFC8"},
    {"themed", "monochrome-blue", "Monochrome Blue", 8,
     "#000014 #000A32 #001E5A #003C8C #1E64B4 #5096D2 #96C8EB #DCF0FF"},
    {"themed", "monochrome-red", "Monochrome Red", 8,
     "#140000 #320000 #5A0000 #8C0000 #BE1E1E #DC5050 #F09696 #FFDCDC"},
    {"themed", "monochrome-green", "Monochrome Green", 8,
     "#001400 #003200 #005A0A #008C14 #1EBE32 #50DC64 #96F0A0 #DCFFE1"},
    {"themed", "sepia", "Sepia", 8,
     "#1E140A #3C2D19 #644B2D #8C6E46 #AF9164 #D2B487 #EBD7AF #FFF5DC"},
};

TEST(PaletteCatalogTable, EveryColourOfEveryBuiltInPalette) {
    MemorySettingsStore store;
    // The catalog is built over an in-memory settings store.
    const HalvexPalettes palettes(store);
    // This guards the table itself, so a dropped row cannot pass unnoticed.
    ASSERT_EQ(kBuiltIn.size(), 29u);
    // The catalog holds exactly these palettes, in this order.
    std::vector<std::string> listed, expected;
    // The listing follows the catalog's own category order, then its order within each category.
    // Comparing it with the table checks both the contents and the order.
    for (const std::string& category : palettes.getCategories())
        for (const auto& [id, entry] : palettes.getPalettesInCategory(category)) listed.push_back(category + "/" + id);
    for (const PaletteRow& row : kBuiltIn) expected.push_back(std::string(row.category) + "/" + row.id);
    EXPECT_EQ(listed, expected);

    for (const PaletteRow& row : kBuiltIn) {
        SCOPED_TRACE(std::string(row.category) + "/" + row.id);
        Palette want;
        // Rows with colour text are parsed; the two null rows are generated.
        if (row.colours)
            want = readHexList(row.colours);
        else
            want = std::string(row.id) == "grayscale-16" ? greyLevels16() : genesisCube();
        // This checks the table's stated count against its own colour list before the catalog is
        // consulted.
        ASSERT_EQ(want.size(), row.count);
        const PaletteEntry* entry = palettes.getPalette(row.category, row.id);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->name, row.name);
        // The size is asserted, not just expected, so the loop below never reads past either list.
        ASSERT_EQ(entry->colors.size(), row.count);
        for (size_t i = 0; i < row.count; ++i) {
            const Color& got = entry->colors[i];
            // Channels are printed as int, because a uint8_t would print as a character.
            EXPECT_EQ(got, want[i]) << "colour " << i << ": got (" << int(got.r) << ", " << int(got.g) << ", "
                                    << int(got.b) << "), want (" << int(want[i].r) << ", " << int(want[i].g) << ", "
                                    << int(want[i].b) << ")";
        }
    }
}

}  // namespace
}  // namespace halvex
