// The palette catalog: 29 built-in palettes in four fixed categories and the
// user's palettes in the `custom` category, kept in the settings store under
// "halvex-custom-palettes".
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/settings_store.h"
#include "engine/image.h"

namespace halvex {

// A palette: display name and colours in matching order.
struct PaletteEntry {
    std::string name;
    Palette colors;
    bool operator==(const PaletteEntry&) const = default;
};

// Palette id -> entry, in catalog order.
using PaletteList = std::vector<std::pair<std::string, PaletteEntry>>;

// A (palette category, palette id) pair.
struct PaletteRef {
    std::string category;
    std::string id;
    bool operator==(const PaletteRef&) const = default;
};

// Settings-store key of the user's palettes.
inline constexpr const char* kCustomPalettesKey = "halvex-custom-palettes";
// The category that holds the user's palettes.
inline constexpr const char* kCustomCategory = "custom";

class HalvexPalettes {
public:
    // Builds the built-in catalog and loads the `custom` category from the store.
    // Stored text that is not a JSON object leaves `custom` empty and logs
    // "Failed to load custom palettes: <error>". Stored entries are checked one by
    // one: an entry that is not an object, or whose colours are missing, empty or
    // not all [r, g, b] integer triples within 0..255, is skipped (and logged);
    // an entry whose name is missing or not a string is kept with its id as name.
    // The store must outlive the catalog.
    explicit HalvexPalettes(SettingsStore& store);

    // Category ids in catalog order: default, retro, modern, themed, custom.
    std::vector<std::string> getCategories() const;

    // Display name of a category: its id with the first letter upper-cased.
    static std::string getCategoryName(std::string_view categoryId);

    // The palettes of a category in catalog order; empty for an unknown category.
    PaletteList getPalettesInCategory(std::string_view categoryId) const;

    // The entry, or nullptr for an unknown category or id. The pointer stays
    // valid until the next addCustomPalette / removeCustomPalette.
    const PaletteEntry* getPalette(std::string_view categoryId, std::string_view paletteId) const;

    // The entry's colours; black and white when getPalette finds nothing.
    Palette getColors(std::string_view categoryId, std::string_view paletteId) const;

    // Stores the entry under `id` in `custom` (replacing an existing id in its
    // place, else appending), then saves the whole category. Throws
    // std::invalid_argument for an empty id or an empty colour list. A refused
    // write logs "Failed to save custom palettes: <error>" and keeps the change.
    void addCustomPalette(const std::string& id, const std::string& name, const Palette& colors);

    // Removes `id` from `custom` if present, then saves the whole category
    // (also when nothing was removed).
    void removeCustomPalette(std::string_view id);

private:
    struct Category {
        std::string id;
        PaletteList palettes;
    };

    const Category* findCategory(std::string_view id) const;
    Category& custom() { return categories_.back(); }
    void loadCustom();
    void saveCustom();

    SettingsStore& store_;
    std::vector<Category> categories_;
};

// The palettes of the text stored under "halvex-custom-palettes", in stored
// order, checked as the catalog loads them: an entry that is not an object, or
// whose colours are missing, empty or not all [r, g, b] integer triples within
// 0..255, is left out and described in `skipped` ("ID: reason"); an entry whose
// name is missing or not a string takes its id as name. Throws
// std::invalid_argument with the reason when the text is not a JSON object.
PaletteList parseCustomPalettes(std::string_view text, std::vector<std::string>& skipped);

// The JSON text under "halvex-custom-palettes" for a list of custom palettes:
// compact, members in list order, {"id":{"name":"…","colors":[[r,g,b],…]},…}.
std::string customPalettesToJson(const PaletteList& palettes);

// "#RRGGBB" (the '#' optional, either case) to a colour; throws
// std::invalid_argument naming the operation on anything else.
Color parseHexColor(std::string_view text);

// A colour as "#RRGGBB" with upper-case digits.
std::string formatHexColor(Color color);

// Parses "#rrggbb,#rrggbb,..." (the '#' is optional, spaces around items are
// ignored). Throws std::invalid_argument naming the item that is not a colour,
// or for an empty list.
Palette parseColorList(std::string_view text);

// "category/id" split at the first '/'; throws std::invalid_argument when
// either part is empty or there is no '/'.
PaletteRef parsePaletteSpec(std::string_view paletteText);

}  // namespace halvex
