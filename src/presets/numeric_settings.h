// The panel's numeric processing settings, one row each. The control panel
// builds its sliders from this table; presets, the parameters record and the
// command line read, check and print every number through it. A new numeric
// setting is one row here plus its members in PresetSettings and
// ProcessingParams.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "engine/options.h"
#include "presets/presets.h"

namespace halvex {

// The panel section a slider sits in.
enum class PanelSection { Adjustments, Tone, Effects };

struct NumericSetting {
    std::string_view key;    // record key and preset member name: "lineScale"
    std::string_view id;     // control id stem: slider-<id>, val-<id>, --<id>
    std::string_view label;  // the slider's label
    std::string_view hint;   // what the number means, for --help
    PanelSection section;
    double min, max, step;
    double PresetSettings::*setting;
    double ProcessingParams::*param;

    std::string sliderId() const { return "slider-" + std::string(id); }
    std::string readoutId() const { return "val-" + std::string(id); }
    std::string flag() const { return "--" + std::string(id); }
    // The panel's start value (PresetSettings holds the defaults).
    double start() const { return PresetSettings{}.*setting; }
    bool wholeNumbers() const { return step >= 1; }
};

// Every numeric setting in panel and record order.
std::span<const NumericSetting> numericSettings();

// The row with this record key or command-line flag; nullptr when none.
const NumericSetting* findNumericSetting(std::string_view key);
const NumericSetting* findNumericSettingByFlag(std::string_view flag);

// Every numeric setting of a snapshot, copied into processing parameters.
void copyNumericSettings(const PresetSettings& from, ProcessingParams& to);

// Throws std::invalid_argument "<what> must be between MIN and MAX (got V)"
// for a value outside the setting's range or not finite.
void checkSettingRange(const NumericSetting& setting, double value, const std::string& what);

}  // namespace halvex
