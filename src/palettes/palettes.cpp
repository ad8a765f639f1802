// Built-in palette tables, the custom-palette record and its validation.
#include "palettes/palettes.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "common/log.h"

namespace halvex {
namespace {

using ordered_json = nlohmann::ordered_json;

// Colours are written as 0xRRGGBB.
constexpr uint32_t kBw[] = {0x000000, 0xFFFFFF};
constexpr uint32_t kBwMid[] = {0x000000, 0x808080, 0xFFFFFF};
// Four even grey steps, 255 / 3 = 85 (0x55) apart.
constexpr uint32_t kGrayscale4[] = {0x000000, 0x555555, 0xAAAAAA, 0xFFFFFF};
// Eight grey levels of 255 × i / 7 rounded to the nearest integer: i = 1 gives 36.4 → 0x24, i = 3
// gives 109.3 → 0x6D, i = 7 gives 0xFF.
constexpr uint32_t kGrayscale8[] = {0x000000, 0x242424, 0x494949, 0x6D6D6D,
                                    0x929292, 0xB6B6B6, 0xDBDBDB, 0xFFFFFF};

// Sixteen even grey steps: level i × 255 / 15 = 17 × i, exact in integers.
constexpr std::array<uint32_t, 16> kGrayscale16 = [] {
    // Brace-initialised so each element has a value during constant evaluation; the loop then
    // overwrites all 16.
    std::array<uint32_t, 16> levels{};
    for (uint32_t i = 0; i < 16; ++i) {
        const uint32_t v = 17 * i;
        // The same level goes into the red, green and blue bytes: i = 1 gives v = 17 = 0x11 and
        // 0x111111, and i = 15 gives 255 and 0xFFFFFF.
        levels[i] = v << 16 | v << 8 | v;
    }
    return levels;
}();

constexpr uint32_t kGameboy[] = {0x0F380F, 0x306230, 0x8BAC0F, 0x9BBC0F};
constexpr uint32_t kGameboyPocket[] = {0x000000, 0x555555, 0xAAAAAA, 0xFFFFFF};
constexpr uint32_t kCga0[] = {0x000000, 0x00AAAA, 0xAA00AA, 0xAAAAAA};
constexpr uint32_t kCga1[] = {0x000000, 0x00AA00, 0xAA0000, 0xAA5500};
constexpr uint32_t kEga[] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
                             0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
constexpr uint32_t kC64[] = {0x000000, 0xFFFFFF, 0x880000, 0xAAFFEE, 0xCC44CC, 0x00CC55, 0x0000AA, 0xEEEE77,
                             0xDD8855, 0x664400, 0xFF7777, 0x333333, 0x777777, 0xAAFF66, 0x0088FF, 0xBBBBBB};
// Fifteen colours: the bright black duplicates black and is left out.
constexpr uint32_t kZxSpectrum[] = {0x000000, 0x0000D7, 0xD70000, 0xD700D7, 0x00D700, 0x00D7D7, 0xD7D700, 0xD7D7D7,
                                    0x0000FF, 0xFF0000, 0xFF00FF, 0x00FF00, 0x00FFFF, 0xFFFF00, 0xFFFFFF};
// 55 colours of the NES master palette; no pure white (the lightest are F8F8F8 and FCFCFC).
constexpr uint32_t kNes[] = {
    0x7C7C7C, 0x0000FC, 0x0000BC, 0x4428BC, 0x940084, 0xA80020, 0xA81000, 0x881400, 0x503000, 0x007800, 0x006800,
    0x005800, 0x004058, 0x000000, 0xBCBCBC, 0x0078F8, 0x0058F8, 0x6844FC, 0xD800CC, 0xE40058, 0xF83800, 0xE45C10,
    0xAC7C00, 0x00B800, 0x00A800, 0x00A844, 0x008888, 0xF8F8F8, 0x3CBCFC, 0x6888FC, 0x9878F8, 0xF878F8, 0xF85898,
    0xF87858, 0xFCA044, 0xF8B800, 0xB8F818, 0x58D854, 0x58F898, 0x00E8D8, 0x787878, 0xFCFCFC, 0xA4E4FC, 0xB8B8F8,
    0xD8B8F8, 0xF8B8F8, 0xF8A4C0, 0xF0D0B0, 0xFCE0A8, 0xF8D878, 0xD8F878, 0xB8F8B8, 0xB8F8D8, 0x00FCFC, 0xD8D8D8};
constexpr uint32_t kSnes[] = {0x000000, 0x202020, 0x404040, 0x606060, 0x808080, 0xA0A0A0, 0xC0C0C0, 0xE0E0E0,
                              0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF, 0xFF8000, 0xFFFFFF};

// The first 64 colours of the 8 × 8 × 8 cube of levels 36 × k (red outermost,
// green, then blue innermost). Red being the outer loop, all 64 have red 0.
constexpr int kGenesisLevelStep = 36;
// 7 × 36 = 252 (0xFC) is the highest level, so each component stays within a byte and the shifted
// fields never overlap.
constexpr size_t kGenesisColours = 64;
constexpr std::array<uint32_t, kGenesisColours> kSegaGenesis = [] {
    std::array<uint32_t, kGenesisColours> colours{};
    size_t n = 0;
    // All 512 combinations are visited, but the n guard stops storing after 64, so colour n has g
    // = n / 8 and b = n % 8: n = 9 is g = 1, b = 1, giving 36 << 8 | 36 = 0x002424.
    for (uint32_t r = 0; r < 8; ++r)
        for (uint32_t g = 0; g < 8; ++g)
            for (uint32_t b = 0; b < 8; ++b)
                if (n < kGenesisColours)
                    colours[n++] = (r * kGenesisLevelStep) << 16 | (g * kGenesisLevelStep) << 8 | b * kGenesisLevelStep;
    return colours;
}();

constexpr uint32_t kPastel[] = {0xFFB3BA, 0xFFDFBA, 0xFFFFBA, 0xBAFFC9, 0xBAE1FF, 0xDBBAFF, 0xFFBAF3, 0xFFFFFF};
constexpr uint32_t kNeon[] = {0x000000, 0xFF006E, 0x00FF88, 0x00B8FF, 0xFFEE00, 0xBE00FF, 0xFF5E00, 0xFFFFFF};
constexpr uint32_t kEarth[] = {0x3B2414, 0x654321, 0x8B5A2B, 0xB58952, 0xCDAA6D, 0xE4D2A5, 0x6B8E23, 0x556B2F};
constexpr uint32_t kOcean[] = {0x001327, 0x003153, 0x005288, 0x0077B6, 0x0096C7, 0x00B4D8, 0x90E0EF, 0xCAF0F8};
constexpr uint32_t kSunset[] = {0x191932, 0x3C1450, 0x821E46, 0xBE3232, 0xE66432, 0xFAA032, 0xFFD25A, 0xFFF5AA};
constexpr uint32_t kForest[] = {0x0F1E0F, 0x1E3C19, 0x325A23, 0x4B7832, 0x649646, 0x8CB45A, 0xB4D278, 0xDCF0AA};

constexpr uint32_t kBubblegum[] = {0xFF69B4, 0xFFB6C1, 0xFFDAE9, 0xFFF0F5, 0xC71585, 0xDB7093, 0xFF1493, 0xFFFFFF};
constexpr uint32_t kVaporwave[] = {0x0F0024, 0x480078, 0x8F00C3, 0xC032FF, 0xFF64C8, 0xFFB4DC, 0x00FFFF, 0xFFFFFF};
constexpr uint32_t kCyberpunk[] = {0x0A0014, 0x1E0032, 0x500078, 0x00FF9D, 0xFF006E, 0xFFE600, 0x00D2FF, 0xFFFFFF};
constexpr uint32_t kRetrowave[] = {0x140428, 0x320A50, 0x781478, 0xC8288C, 0xFF5A78, 0xFFA064, 0xFFDC50, 0xFFFFC8};
constexpr uint32_t kMonochromeBlue[] = {0x000014, 0x000A32, 0x001E5A, 0x003C8C,
                                        0x1E64B4, 0x5096D2, 0x96C8EB, 0xDCF0FF};
constexpr uint32_t kMonochromeRed[] = {0x140000, 0x320000, 0x5A0000, 0x8C0000, 0xBE1E1E, 0xDC5050, 0xF09696, 0xFFDCDC};
constexpr uint32_t kMonochromeGreen[] = {0x001400, 0x003200, 0x005A0A, 0x008C14,
                                         0x1EBE32, 0x50DC64, 0x96F0A0, 0xDCFFE1};
constexpr uint32_t kSepia[] = {0x1E140A, 0x3C2D19, 0x644B2D, 0x8C6E46, 0xAF9164, 0xD2B487, 0xEBD7AF, 0xFFF5DC};

// A catalog row that owns nothing: its views and span refer to the constant tables above, which
// last for the whole program, and the constructor copies each row into an owned PaletteEntry.
struct BuiltInPalette {
    std::string_view category;
    std::string_view id;
    std::string_view name;
    std::span<const uint32_t> colors;
};

// The built-in catalog in display order, grouped by category.
constexpr BuiltInPalette kBuiltInPalettes[] = {
    {"default", "bw", "Black & White", kBw},
    {"default", "bw-mid", "Black, Gray, White", kBwMid},
    {"default", "grayscale-4", "Grayscale 4", kGrayscale4},
    {"default", "grayscale-8", "Grayscale 8", kGrayscale8},
    {"default", "grayscale-16", "Grayscale 16", kGrayscale16},
    {"retro", "gameboy", "Game Boy", kGameboy},
    {"retro", "gameboy-pocket", "Game Boy Pocket", kGameboyPocket},
    {"retro", "cga-0", "CGA Palette 0", kCga0},
    {"retro", "cga-1", "CGA Palette 1", kCga1},
    {"retro", "ega", "EGA", kEga},
    {"retro", "c64", "Commodore 64", kC64},
    {"retro", "zx-spectrum", "ZX Spectrum", kZxSpectrum},
    {"retro", "nes", "NES", kNes},
    {"retro", "snes", "SNES", kSnes},
    {"retro", "sega-genesis", "Sega Genesis", kSegaGenesis},
    {"modern", "pastel", "Pastel", kPastel},
    {"modern", "neon", "Neon", kNeon},
    {"modern", "earth", "Earth Tones", kEarth},
    {"modern", "ocean", "Ocean", kOcean},
    {"modern", "sunset", "Sunset", kSunset},
    {"modern", "forest", "Forest", kForest},
    {"themed", "bubblegum", "Bubblegum", kBubblegum},
    {"themed", "vaporwave", "Vapor Wave", kVaporwave},
    {"themed", "cyberpunk", "Cyberpunk", kCyberpunk},
    {"themed", "retrowave", "Retrowave", kRetrowave},
    {"themed", "monochrome-blue", "Monochrome Blue", kMonochromeBlue},
    {"themed", "monochrome-red", "Monochrome Red", kMonochromeRed},
    {"themed", "monochrome-green", "Monochrome Green", kMonochromeGreen},
    {"themed", "sepia", "Sepia", kSepia},
};

// Fixes the order of categories_. kCustomCategory must stay last because custom() returns
// categories_.back(), and a built-in row whose category is missing from this list is placed in no
// category.
constexpr std::string_view kCategoryOrder[] = {"default", "retro", "modern", "themed", kCustomCategory};

// Splits 0xRRGGBB into its bytes: 0x8BAC0F gives r = 0x8B (139), g = 0xAC (172), b = 0x0F (15);
// any bits above the lowest 24 are masked off.
Color fromHex(uint32_t rgb) {
    return {static_cast<uint8_t>(rgb >> 16 & 0xFF), static_cast<uint8_t>(rgb >> 8 & 0xFF),
            static_cast<uint8_t>(rgb & 0xFF)};
}

// A colour component from stored JSON: an integral number within 0..255.
bool readComponent(const ordered_json& value, uint8_t& out) {
    // Booleans, strings and null fail here, since the library counts only integer and
    // floating-point values as numbers.
    if (!value.is_number()) return false;
    const double v = value.get<double>();
    // A value stored with a zero fraction still passes, so 12.0 reads as 12, while 12.5, -1 and
    // 256 are refused.
    if (!(v >= 0 && v <= 255) || std::floor(v) != v) return false;
    out = static_cast<uint8_t>(v);
    return true;
}

// The colours of a stored entry, or an error text when they cannot reach processing.
std::string readColors(const ordered_json& entry, Palette& colors) {
    // Returns an empty string on success. One bad colour fails the whole entry; colours pushed
    // before it stay in `colors`, which the caller then discards with the entry.
    auto it = entry.find("colors");
    if (it == entry.end() || !it->is_array()) return "no colour list";
    if (it->empty()) return "empty colour list";
    for (const auto& c : *it) {
        Color color;
        if (!c.is_array() || c.size() != 3 || !readComponent(c[0], color.r) || !readComponent(c[1], color.g) ||
            !readComponent(c[2], color.b))
            return "colour " + c.dump() + " is not three components 0-255";
        colors.push_back(color);
    }
    return {};
}

// The value 0-15 of one hex digit in either case, or -1 for anything else, which parseHexColor
// treats as failure.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Strips only spaces and tabs from both ends; other whitespace such as a newline stays part of the
// item.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

// The library's ordered_json keeps members in the order the text lists them, so the returned list
// and the skipped notes follow stored order.
PaletteList parseCustomPalettes(std::string_view text, std::vector<std::string>& skipped) {
    ordered_json stored;
    try {
        stored = ordered_json::parse(text);
    } catch (const std::exception& e) {
        // Parse errors are rethrown as std::invalid_argument so loadCustom needs one catch for
        // both bad syntax and a value that is not an object.
        throw std::invalid_argument(e.what());
    }
    if (!stored.is_object())
        throw std::invalid_argument(std::string("stored value is ") + stored.type_name() + ", not an object");
    PaletteList list;
    for (const auto& [id, value] : stored.items()) {
        if (!value.is_object()) {
            skipped.push_back(id + ": not an object");
            continue;
        }
        PaletteEntry entry;
        // A bad entry is dropped whole and parsing goes on, so one broken palette does not lose
        // the others.
        if (std::string error = readColors(value, entry.colors); !error.empty()) {
            skipped.push_back(id + ": " + error);
            continue;
        }
        auto name = value.find("name");
        entry.name = name != value.end() && name->is_string() ? name->get<std::string>() : id;
        list.emplace_back(id, std::move(entry));
    }
    return list;
}

// Categories are created first so each built-in row has its category to join, and loadCustom runs
// last because it writes into custom(), which must already exist.
HalvexPalettes::HalvexPalettes(SettingsStore& store) : store_(store) {
    for (std::string_view category : kCategoryOrder) categories_.push_back({std::string(category), {}});
    for (const BuiltInPalette& p : kBuiltInPalettes) {
        PaletteEntry entry{std::string(p.name), {}};
        entry.colors.reserve(p.colors.size());
        for (uint32_t rgb : p.colors) entry.colors.push_back(fromHex(rgb));
        // Category ids in kCategoryOrder are distinct, so the entry is moved into at most one
        // category.
        for (Category& c : categories_)
            if (c.id == p.category) c.palettes.emplace_back(std::string(p.id), std::move(entry));
    }
    loadCustom();
}

void HalvexPalettes::loadCustom() {
    std::optional<std::string> text;
    // A store that throws is logged and leaves custom() with no palettes.
    try {
        text = store_.get(kCustomPalettesKey);
    } catch (const std::exception& e) {
        logLine(std::string("Failed to load custom palettes: ") + e.what());
        return;
    }
    // No stored value, or an empty one, means the user has saved no palettes; nothing is logged.
    if (!text || text->empty()) return;

    std::vector<std::string> skipped;
    try {
        // custom().palettes is assigned only once parsing finishes, so a throw leaves the category
        // empty rather than half filled.
        custom().palettes = parseCustomPalettes(*text, skipped);
    } catch (const std::invalid_argument& e) {
        logLine(std::string("Failed to load custom palettes: ") + e.what());
        store_.preserveUnreadable(kCustomPalettesKey);
        return;
    }
    for (const std::string& note : skipped) logLine("Skipped custom palette " + note);
    // When some entries were skipped the readable ones stay loaded, and the key is still passed to
    // preserveUnreadable, just as for wholly unreadable text.
    if (!skipped.empty()) store_.preserveUnreadable(kCustomPalettesKey);
}

void HalvexPalettes::saveCustom() {
    try {
        // Rewrites the whole category as one JSON value under one key, not just the changed entry.
        store_.set(kCustomPalettesKey, customPalettesToJson(custom().palettes));
    } catch (const std::exception& e) {
        logLine(std::string("Failed to save custom palettes: ") + e.what());
    }
}

const HalvexPalettes::Category* HalvexPalettes::findCategory(std::string_view id) const {
    // Linear search over the five categories; the returned pointer points into categories_ and so
    // follows its lifetime.
    for (const Category& c : categories_)
        if (c.id == id) return &c;
    return nullptr;
}

std::vector<std::string> HalvexPalettes::getCategories() const {
    std::vector<std::string> ids;
    for (const Category& c : categories_) ids.push_back(c.id);
    return ids;
}

std::string HalvexPalettes::getCategoryName(std::string_view categoryId) {
    std::string name(categoryId);
    // Only an ASCII lower-case first letter is changed: "retro" gives "Retro", an empty id stays
    // empty, and the id is not checked against the catalog.
    if (!name.empty() && name[0] >= 'a' && name[0] <= 'z') name[0] = static_cast<char>(name[0] - 'a' + 'A');
    return name;
}

PaletteList HalvexPalettes::getPalettesInCategory(std::string_view categoryId) const {
    const Category* c = findCategory(categoryId);
    // Returns a copy, so later catalog changes do not affect the caller's list.
    return c ? c->palettes : PaletteList{};
}

const PaletteEntry* HalvexPalettes::getPalette(std::string_view categoryId, std::string_view paletteId) const {
    const Category* c = findCategory(categoryId);
    if (!c) return nullptr;
    for (const auto& [id, entry] : c->palettes)
        if (id == paletteId) return &entry;
    return nullptr;
}

Palette HalvexPalettes::getColors(std::string_view categoryId, std::string_view paletteId) const {
    const PaletteEntry* entry = getPalette(categoryId, paletteId);
    if (!entry) return {{0, 0, 0}, {255, 255, 255}};
    return entry->colors;
}

void HalvexPalettes::addCustomPalette(const std::string& id, const std::string& name, const Palette& colors) {
    // Both checks run before anything changes, so a refused call leaves the category and the store
    // untouched.
    if (id.empty()) throw std::invalid_argument("the palette id is empty");
    if (colors.empty()) throw std::invalid_argument("palette " + id + " has no colours");
    PaletteList& list = custom().palettes;
    PaletteEntry entry{name, colors};
    bool replaced = false;
    for (auto& [existingId, existing] : list) {
        if (existingId != id) continue;
        existing = std::move(entry);
        replaced = true;
        break;
    }
    if (!replaced) list.emplace_back(id, std::move(entry));
    saveCustom();
}

void HalvexPalettes::removeCustomPalette(std::string_view id) {
    PaletteList& list = custom().palettes;
    // Removes every entry whose id matches.
    std::erase_if(list, [&](const auto& item) { return item.first == id; });
    saveCustom();
}

// Builds the object that parseCustomPalettes and readColors read back: each id keys an object with
// its name and colours. A repeated id in the list writes over the earlier member in its place.
std::string customPalettesToJson(const PaletteList& palettes) {
    ordered_json record = ordered_json::object();
    for (const auto& [id, entry] : palettes) {
        ordered_json colors = ordered_json::array();
        // Each colour becomes a three-number array [r, g, b], the shape readColors accepts.
        for (const Color& c : entry.colors) colors.push_back({c.r, c.g, c.b});
        ordered_json value = ordered_json::object();
        value["name"] = entry.name;
        value["colors"] = std::move(colors);
        record[id] = std::move(value);
    }
    // Invalid UTF-8 in a name is replaced rather than failing the whole save.
    return record.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// Exactly six hex digits after an optional '#': "#1a2B3c" gives r = 1 × 16 + 10 = 26, g = 43, b =
// 60, while "#abc" or "#1a2b3c4" fails the size check.
Color parseHexColor(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '#') digits.remove_prefix(1);
    int v[6];
    bool ok = digits.size() == 6;
    for (size_t i = 0; ok && i < 6; ++i) ok = (v[i] = hexDigit(digits[i])) >= 0;
    if (!ok) throw std::invalid_argument("\"" + std::string(text) + "\" is not #RRGGBB");
    return {static_cast<uint8_t>(v[0] * 16 + v[1]), static_cast<uint8_t>(v[2] * 16 + v[3]),
            static_cast<uint8_t>(v[4] * 16 + v[5])};
}

// Splits on every comma and parses each trimmed item: "#000000, ffffff" gives black and white.
Palette parseColorList(std::string_view text) {
    Palette palette;
    std::string_view rest = text;
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        const std::string_view item = trim(rest.substr(0, comma));
        try {
            palette.push_back(parseHexColor(item));
        } catch (const std::invalid_argument&) {
            // Replaces parseHexColor's message with one that names the trimmed item, e.g. the
            // empty first item of ",#000000" gives "'' is not a colour: use #rrggbb".
            throw std::invalid_argument("'" + std::string(item) + "' is not a colour: use #rrggbb");
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
        // A trailing comma, as in "#000000,", leaves nothing after it and is refused rather than
        // ignored.
        if (rest.empty()) throw std::invalid_argument("'' is not a colour: use #rrggbb");
    }
    // Reached only for empty input, since every loop pass either adds a colour or throws.
    if (palette.empty()) throw std::invalid_argument("a colour list needs at least one colour");
    return palette;
}

std::string formatHexColor(Color color) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string s = "#";
    for (uint8_t c : {color.r, color.g, color.b}) {
        // High nibble then low nibble of each byte: {26, 43, 60} gives "#1A2B3C".
        s += kDigits[c >> 4];
        s += kDigits[c & 0xF];
    }
    return s;
}

PaletteRef parsePaletteSpec(std::string_view paletteText) {
    const size_t slash = paletteText.find('/');
    // Refuses "retro", "/nes" and "retro/"; "a/b/c" splits at the first slash into "a" and "b/c".
    // The parts are not looked up in the catalog.
    if (slash == std::string_view::npos || slash == 0 || slash + 1 == paletteText.size())
        throw std::invalid_argument("\"" + std::string(paletteText) + "\" is not category/id");
    return {std::string(paletteText.substr(0, slash)), std::string(paletteText.substr(slash + 1))};
}

}  // namespace halvex
