// Built-in presets, the user-preset record and its repair, and the fallbacks
// that turn a snapshot into processing parameters.
#include "presets/presets.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "common/log.h"
#include "engine/registry.h"
#include "palettes/palettes.h"
#include "presets/numeric_settings.h"

namespace halvex {
namespace {

using ordered_json = nlohmann::ordered_json;

// The snapshot's text fields in stored order (the numbers follow, from the
// numeric settings table, then invert).
struct TextField {
    const char* key;
    std::string PresetSettings::*member;
};
// Both readSettings and settingsToJson walk this array, so its order is the stored order of the
// text fields.
constexpr TextField kTextFields[] = {
    {"category", &PresetSettings::category},
    {"algorithm", &PresetSettings::algorithm},
    {"paletteCategory", &PresetSettings::paletteCategory},
    {"palette", &PresetSettings::palette},
};

constexpr const char* kInvertKey = "invert";
constexpr const char* kMatchKey = "match";
constexpr const char* kLinearKey = "linear";

// Blend is absent here because every row uses kBuiltInBlend; match and linear are absent too, so
// toPreset leaves them at the PresetSettings defaults.
struct BuiltInPreset {
    std::string_view id, name, category, algorithm, paletteCategory, palette;
    double scale, lineScale, smoothing, contrast, midtones, highlights, threshold, blur, depth;
    bool invert;
};

// Every built-in preset blends at 100.
constexpr double kBuiltInBlend = 100;

// `glitch-sort` names `full-color`, which `default` does not hold: applying it
// falls back to `bw`.
constexpr BuiltInPreset kBuiltInPresets[] = {
    // id, name, category, algorithm, palette category, palette,
    // scale, lineScale, smoothing, contrast, midtones, highlights, threshold, blur, depth, invert
    {"retro-gameboy", "Retro Game Boy", "ordered", "bayer-4x4", "retro", "gameboy", 2, 1, 0, 55, 50, 50, 50, 0, 0, false},
    {"newspaper", "Newspaper", "halftone", "dot-halftone", "default", "bw", 1, 1, 0, 60, 50, 50, 50, 0, 0, false},
    {"classic-dither", "Classic Dither", "error-diffusion", "floyd-steinberg", "default", "bw", 1, 1, 0, 50, 50, 50, 50, 0, 0, false},
    {"vaporwave", "Vapor Wave", "ordered", "bayer-8x8", "themed", "vaporwave", 2, 1, 20, 45, 55, 50, 50, 1, 0, false},
    {"cyberpunk-neon", "Cyberpunk Neon", "noise", "blue-noise", "themed", "cyberpunk", 1, 1, 10, 65, 40, 60, 45, 0, 2, false},
    {"mac-classic", "Mac Classic", "error-diffusion", "atkinson", "default", "bw", 1, 1, 0, 55, 50, 50, 50, 0, 0, false},
    {"pixel-art-retro", "Pixel Art", "artistic", "pixel-art", "retro", "nes", 4, 1, 0, 50, 50, 50, 50, 0, 0, false},
    {"high-contrast", "High Contrast", "threshold", "simple", "default", "bw", 1, 1, 0, 70, 50, 50, 50, 0, 0, false},
    {"vintage-photo", "Vintage Photo", "error-diffusion", "atkinson", "themed", "sepia", 1, 1, 10, 60, 45, 55, 50, 1, 0, false},
    {"comic-book", "Comic Book", "halftone", "dot-halftone", "default", "grayscale-4", 1, 1.5, 0, 70, 50, 50, 50, 0, 3, false},
    {"crt-scanline", "CRT Scanline", "pattern", "horizontal-lines", "retro", "ega", 1, 1, 0, 55, 50, 50, 50, 1, 0, false},
    {"thermal-camera", "Thermal Camera", "threshold", "multi-level", "modern", "sunset", 2, 1, 0, 55, 50, 50, 50, 3, 0, false},
    {"blueprint", "Blueprint", "pattern", "crosshatch", "themed", "monochrome-blue", 1, 1, 0, 55, 50, 50, 50, 0, 2, true},
    {"woodcut", "Woodcut", "halftone", "line-halftone", "default", "bw", 1, 1.2, 0, 75, 40, 50, 50, 0, 4, false},
    {"matrix-rain", "Matrix Rain", "noise", "interleaved-gradient", "themed", "monochrome-green", 1, 0.5, 0, 60, 45, 50, 50, 0, 0, false},
    {"pencil-sketch", "Pencil Sketch", "artistic", "sketch", "default", "grayscale-8", 1, 1, 5, 55, 50, 50, 50, 0, 3, false},
    {"glitch-sort", "Glitch Sort", "creative", "pixel-sort", "default", "full-color", 1, 1, 0, 60, 50, 50, 30, 0, 0, false},
    {"turing-pattern", "Turing Pattern", "creative", "reaction-diffusion", "default", "bw", 1, 1, 10, 55, 50, 50, 50, 1, 0, false},
    {"dot-stipple", "Dot Stipple", "creative", "stipple", "default", "bw", 1, 1.5, 15, 50, 50, 50, 50, 1, 0, false},
    {"flow-art", "Flow Art", "creative", "flow-field", "default", "bw", 1, 1, 10, 55, 50, 50, 50, 0, 2, false},
    {"ascii-art", "ASCII Art", "creative", "ascii", "default", "bw", 1, 1, 0, 55, 50, 50, 50, 0, 0, false},
};

// Builds a new Preset on each call. It carries the display name (not the id) and no custom dither.
Preset toPreset(const BuiltInPreset& p) {
    PresetSettings s;
    s.category = p.category;
    s.algorithm = p.algorithm;
    s.paletteCategory = p.paletteCategory;
    s.palette = p.palette;
    s.scale = p.scale;
    s.lineScale = p.lineScale;
    s.smoothing = p.smoothing;
    s.blend = kBuiltInBlend;
    s.contrast = p.contrast;
    s.midtones = p.midtones;
    s.highlights = p.highlights;
    s.threshold = p.threshold;
    s.blur = p.blur;
    s.depth = p.depth;
    s.invert = p.invert;
    return {std::string(p.name), std::move(s), std::nullopt};
}

// Whole numbers are written as integers ("scale":2, not 2.0), like the text
// other tools produce for these records; fractions in shortest round-trip form.
constexpr double kMaxExactInteger = 9007199254740992.0;  // 2^53
// Whole values become int64_t (2.0 is written as 2) and fractions stay double (1.5). The 2^53
// bound keeps the cast well inside int64_t range.
ordered_json numberToJson(double v) {
    if (std::isfinite(v) && std::floor(v) == v && std::fabs(v) <= kMaxExactInteger)
        return static_cast<int64_t>(v);
    return v;
}

// A stored snapshot, repaired field by field: wrong or missing values take the
// default, numbers are clamped into their slider range.
PresetSettings readSettings(const ordered_json& stored) {
    // Starting from the defaults means that any missing or wrongly typed field keeps its default
    // value.
    PresetSettings s = HalvexPresets::getDefaults();
    for (const TextField& f : kTextFields) {
        auto it = stored.find(f.key);
        if (it != stored.end() && it->is_string()) s.*f.member = it->get<std::string>();
    }
    for (const NumericSetting& f : numericSettings()) {
        auto it = stored.find(std::string(f.key));
        if (it == stored.end() || !it->is_number()) continue;
        const double v = it->get<double>();
        // Out-of-range numbers are pulled to the nearest bound (scale 50 becomes 32); non-finite
        // numbers are ignored.
        if (std::isfinite(v)) s.*f.setting = std::clamp(v, f.min, f.max);
    }
    if (auto it = stored.find(kInvertKey); it != stored.end() && it->is_boolean()) s.invert = it->get<bool>();
    if (auto it = stored.find(kMatchKey); it != stored.end() && it->is_string())
        s.match = parseColourMatch(it->get<std::string>()).value_or(ColourMatch::Srgb);
    if (auto it = stored.find(kLinearKey); it != stored.end() && it->is_boolean()) s.linear = it->get<bool>();
    return s;
}

ordered_json settingsToJson(const PresetSettings& s) {
    ordered_json out = ordered_json::object();
    for (const TextField& f : kTextFields) out[f.key] = s.*f.member;
    for (const NumericSetting& f : numericSettings()) out[std::string(f.key)] = numberToJson(s.*f.setting);
    out[kInvertKey] = s.invert;
    // match and linear are omitted at Srgb and false, which readSettings reads back the same as
    // writing them.
    if (s.match != ColourMatch::Srgb) out[kMatchKey] = colourMatchName(s.match);
    if (s.linear) out[kLinearKey] = true;
    return out;
}

}  // namespace

int64_t HalvexPresets::systemClockMs() {
    using namespace std::chrono;
    // Milliseconds since the system clock's epoch, used as the clock when none is given.
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

HalvexPresets::HalvexPresets(SettingsStore& store, Clock clock) : store_(store), clock_(std::move(clock)) {
    // An empty Clock is replaced so that savePreset can always call clock_.
    if (!clock_) clock_ = systemClockMs;
    // Loading in the constructor fills user_ before any other member function runs.
    load();
}

void HalvexPresets::load() {
    std::optional<std::string> text;
    ordered_json stored;
    try {
        text = store_.get(kPresetsKey);
        // A missing or empty stored value loads nothing and is not preserved.
        if (!text || text->empty()) return;
        stored = ordered_json::parse(*text);
    } catch (const std::exception& e) {
        logLine(std::string("Failed to load presets: ") + e.what());
        // Only text that was actually read is preserved; when store_.get itself throws, text is
        // still empty.
        if (text) store_.preserveUnreadable(kPresetsKey);
        return;
    }
    if (!stored.is_object()) {
        logLine(std::string("Failed to load presets: stored value is ") + stored.type_name() + ", not an object");
        store_.preserveUnreadable(kPresetsKey);
        return;
    }
    // Each entry is judged on its own: bad entries are skipped and mark the stored value for
    // preservation, while good ones still load.
    for (const auto& [id, value] : stored.items()) {
        auto settings = value.is_object() ? value.find("settings") : value.end();
        if (!value.is_object() || settings == value.end() || !settings->is_object()) {
            logLine("Skipped preset " + id + ": no settings object");
            store_.preserveUnreadable(kPresetsKey);
            continue;
        }
        auto name = value.find("name");
        // A missing or non-string name falls back to the id.
        Preset preset{name != value.end() && name->is_string() ? name->get<std::string>() : id,
                      readSettings(*settings), std::nullopt};
        if (auto custom = value.find("custom"); custom != value.end()) {
            try {
                // The custom member is re-serialised to text for customDitherFromJson. On failure
                // the preset is kept without it.
                preset.custom = customDitherFromJson(custom->dump());
            } catch (const std::exception& e) {
                logLine("Skipped the custom dither of preset " + id + ": " + e.what());
                store_.preserveUnreadable(kPresetsKey);
            }
        }
        // User presets keep their stored order.
        user_.emplace_back(id, std::move(preset));
    }
}

void HalvexPresets::save() {
    try {
        store_.set(kPresetsKey, userPresetsToJson(user_));
    } catch (const std::exception& e) {
        // A failed save is only logged, so user_ keeps the change even though the store may not
        // have it.
        logLine(std::string("Failed to save presets: ") + e.what());
    }
}

std::vector<PresetListEntry> HalvexPresets::getAll() const {
    std::vector<PresetListEntry> all;
    // Built-in presets come first, marked true, followed by user presets marked false.
    for (const BuiltInPreset& p : kBuiltInPresets) all.push_back({std::string(p.id), std::string(p.name), true});
    for (const auto& [id, preset] : user_) all.push_back({id, preset.name, false});
    return all;
}

std::optional<Preset> HalvexPresets::get(std::string_view id) const {
    // Built-in ids are searched before user ids, so a user entry with a built-in id is never
    // returned. The result is a copy.
    for (const BuiltInPreset& p : kBuiltInPresets)
        if (p.id == id) return toPreset(p);
    for (const auto& [userId, preset] : user_)
        if (userId == id) return preset;
    return std::nullopt;
}

std::string HalvexPresets::savePreset(const std::string& name, const PresetSettings& settings,
                                      std::optional<CustomDither> custom) {
    auto taken = [&](const std::string& id) {
        return std::any_of(user_.begin(), user_.end(), [&](const auto& p) { return p.first == id; });
    };
    int64_t ms = clock_();
    std::string id = kUserPresetPrefix + std::to_string(ms);
    while (taken(id)) id = kUserPresetPrefix + std::to_string(++ms);
    user_.emplace_back(id, Preset{name, settings, std::move(custom)});
    save();
    return id;
}

void HalvexPresets::deletePreset(std::string_view id) {
    const size_t removed = std::erase_if(user_, [&](const auto& p) { return p.first == id; });
    // Only user presets can be removed, and the store is written only when at least one was.
    if (removed > 0) save();
}

std::string userPresetsToJson(const std::vector<std::pair<std::string, Preset>>& presets) {
    ordered_json record = ordered_json::object();
    for (const auto& [id, preset] : presets) {
        ordered_json value = ordered_json::object();
        value["name"] = preset.name;
        value["settings"] = settingsToJson(preset.settings);
        // The custom dither's JSON text is parsed back so that it is stored as an object, not as a
        // string.
        if (preset.custom) value["custom"] = ordered_json::parse(customDitherToJson(*preset.custom, /*asMember=*/true));
        record[id] = std::move(value);
    }
    // Invalid UTF-8 in a name is replaced rather than failing the whole save.
    return record.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

PresetSettings applySettingsFallbacks(PresetSettings s, const HalvexPalettes& palettes,
                                      const AlgorithmRegistry& registry) {
    // An unknown category becomes the registry's first category, and an unknown algorithm becomes
    // that category's first algorithm. Both changes are skipped when the registry or the category
    // is empty.
    const CategoryRecord* category = registry.findCategory(s.category);
    if (!category && !registry.categories().empty()) {
        category = &registry.categories().front();
        s.category = category->id;
    }
    // s.category is read after any replacement, so the algorithm is checked against the category
    // actually kept.
    if (category && !category->algorithms.empty() && !registry.find(s.category, s.algorithm))
        s.algorithm = category->algorithms.front().id;

    const std::vector<std::string> paletteCategories = palettes.getCategories();
    if (std::find(paletteCategories.begin(), paletteCategories.end(), s.paletteCategory) == paletteCategories.end())
        s.paletteCategory = paletteCategories.front();
    if (!palettes.getPalette(s.paletteCategory, s.palette)) {
        const PaletteList list = palettes.getPalettesInCategory(s.paletteCategory);
        // A palette missing from its category becomes that category's first palette; an empty
        // category keeps the name.
        if (!list.empty()) s.palette = list.front().first;
    }
    return s;
}

PresetSettings applySettingsFallbacks(PresetSettings settings, const HalvexPalettes& palettes) {
    // Uses the global algorithm registry.
    return applySettingsFallbacks(std::move(settings), palettes, algorithmRegistry());
}

ProcessingParams toProcessingParams(const PresetSettings& settings, const HalvexPalettes& palettes) {
    // Fallbacks run first, so getColors receives a palette category and a palette name that were
    // already checked.
    const PresetSettings s = applySettingsFallbacks(settings, palettes);
    ProcessingParams p;
    p.category = s.category;
    p.algorithm = s.algorithm;
    p.palette = palettes.getColors(s.paletteCategory, s.palette);
    // Every numeric setting is copied through the table's member pointers.
    copyNumericSettings(s, p);
    p.invert = s.invert;
    p.match = s.match;
    p.linear = s.linear;
    return p;
}

}  // namespace halvex
