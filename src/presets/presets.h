// Presets: named snapshots of the control panel's fifteen processing settings,
// 21 built in and any number saved by the user under "halvex-presets".
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/settings_store.h"
#include "engine/custom_dither.h"
#include "engine/options.h"

namespace halvex {

class AlgorithmRegistry;
class HalvexPalettes;

// The panel's processing settings, in their stored order, with the panel's
// start values. Numbers carry the slider ranges noted beside them.
struct PresetSettings {
    std::string category = "error-diffusion";
    std::string algorithm = "floyd-steinberg";
    std::string paletteCategory = "default";
    std::string palette = "bw";
    double scale = 1;        // 1..32, step 1
    double lineScale = 1;    // 0.2..8, step 0.1
    double smoothing = 0;    // 0..100
    double blend = 100;      // 0..100
    double contrast = 50;    // 0..100, 50 neutral
    double midtones = 50;    // 0..100, 50 neutral
    double highlights = 50;  // 0..100, 50 neutral
    double threshold = 50;   // 0..100
    double blur = 0;         // 0..10, step 0.1
    double depth = 0;        // 0..10, step 0.1
    bool invert = false;
    // Optional members: absent from older stored presets (which then take
    // these defaults), and written only when they differ from them.
    ColourMatch match = ColourMatch::Srgb;  // how colours are compared
    bool linear = false;                    // dither in linear light
    bool operator==(const PresetSettings&) const = default;
};

struct Preset {
    std::string name;
    PresetSettings settings;
    // A dither designed in the studio, used instead of the settings' algorithm
    // (with the settings' palette); none for ordinary presets.
    std::optional<CustomDither> custom;
    bool operator==(const Preset&) const = default;
};

// One item of getAll().
struct PresetListEntry {
    std::string id;
    std::string name;
    bool isBuiltIn = false;
    bool operator==(const PresetListEntry&) const = default;
};

// Settings-store key of the user presets.
inline constexpr const char* kPresetsKey = "halvex-presets";
// Prefix of user preset ids; no built-in id starts with it.
inline constexpr const char* kUserPresetPrefix = "user-";

class HalvexPresets {
public:
    // Milliseconds since 1970-01-01 00:00 UTC.
    using Clock = std::function<int64_t()>;

    // Loads the user presets from the store. Text that is not a JSON object
    // logs "Failed to load presets: <error>" and leaves no user presets.
    // Stored presets are repaired, never passed on broken: an entry that is not
    // an object or has no `settings` object is skipped (and logged); a missing
    // or non-string name becomes the id; a settings field that is missing, of
    // the wrong type or not finite takes its default; numbers outside a
    // slider's range are clamped into it; a `custom` member that is not a
    // valid matrix record or threshold map is dropped (and logged), the preset
    // kept. The store must outlive the module.
    explicit HalvexPresets(SettingsStore& store, Clock clock = systemClockMs);

    // Built-in presets in table order, then user presets in saving order.
    std::vector<PresetListEntry> getAll() const;

    // The preset with this id (built-in first, then user); none when unknown.
    std::optional<Preset> get(std::string_view id) const;

    // Stores a copy of `settings` under a new id "user-<ms>" and saves all user
    // presets; returns the id. When that millisecond's id is taken (two saves in
    // the same millisecond) the next free millisecond is used, so no preset is
    // ever replaced. A refused write logs "Failed to save presets: <error>" and
    // keeps the preset for this run. `custom` is kept with it when given.
    std::string savePreset(const std::string& name, const PresetSettings& settings,
                           std::optional<CustomDither> custom = std::nullopt);

    // Removes a user preset and saves; built-in or unknown ids change nothing.
    void deletePreset(std::string_view id);

    // The panel's start values.
    static PresetSettings getDefaults() { return {}; }

    // The current time in milliseconds since the epoch.
    static int64_t systemClockMs();

private:
    void load();
    void save();

    SettingsStore& store_;
    Clock clock_;
    std::vector<std::pair<std::string, Preset>> user_;
};

// The JSON text under "halvex-presets": compact, members in saving order,
// {"user-…":{"name":"…","settings":{"category":"…",…,"invert":false}},…}.
// A preset with a custom dither adds "custom" after "settings": the matrix
// record {"matrix":[[…]],"originX":1,"originY":0,"divisor":16} or
// {"map":[[…]]}. Whole numbers are written without a fraction ("scale":2).
std::string userPresetsToJson(const std::vector<std::pair<std::string, Preset>>& presets);

// `settings` with the panel's fallbacks applied: an unknown algorithm category
// becomes the registry's first category; an algorithm the category does not
// list becomes its first algorithm; an unknown palette category becomes the
// catalog's first category; a palette id the palette category does not list
// becomes its first palette. An empty category keeps the id it was given
// (getColors then yields black and white).
PresetSettings applySettingsFallbacks(PresetSettings settings, const HalvexPalettes& palettes,
                                      const AlgorithmRegistry& registry);
PresetSettings applySettingsFallbacks(PresetSettings settings, const HalvexPalettes& palettes);

// The processing parameters for a settings snapshot, after the fallbacks above;
// the palette is the resolved colour list (black and white when absent).
ProcessingParams toProcessingParams(const PresetSettings& settings, const HalvexPalettes& palettes);

}  // namespace halvex
