/*
 * Defines the table of numeric processing settings and the lookups over it. Each row joins a
 * record key and a flag stem to a PresetSettings member and a ProcessingParams member through
 * member pointers. Copying and range checking therefore walk the same rows, in the order the rows
 * appear here.
 */
#include "presets/numeric_settings.h"

#include <cmath>
#include <sstream>
#include <stdexcept>

namespace halvex {
namespace {

using enum PanelSection;

// Rows with step 1 or more count as whole numbers (scale, smoothing, blend and the tone settings),
// while lineScale, blur and depth take tenths. min and max are the bounds that checkSettingRange
// rejects outside of and that readSettings in presets.cpp clamps into.
constexpr NumericSetting kNumericSettings[] = {
    {.key = "scale", .id = "scale", .label = "Scale", .hint = "pixel scale", .section = Adjustments,
     .min = 1, .max = 32, .step = 1, .setting = &PresetSettings::scale, .param = &ProcessingParams::scale},
    {.key = "lineScale", .id = "line-scale", .label = "Line Scale", .hint = "size of lines, dots and cells",
     .section = Adjustments, .min = 0.2, .max = 8, .step = 0.1, .setting = &PresetSettings::lineScale,
     .param = &ProcessingParams::lineScale},
    {.key = "smoothing", .id = "smoothing", .label = "Smoothing", .hint = "extra blur before dithering",
     .section = Adjustments, .min = 0, .max = 100, .step = 1, .setting = &PresetSettings::smoothing,
     .param = &ProcessingParams::smoothing},
    {.key = "blend", .id = "blend", .label = "Blend", .hint = "share of the dithered result", .section = Adjustments,
     .min = 0, .max = 100, .step = 1, .setting = &PresetSettings::blend, .param = &ProcessingParams::blend},
    {.key = "contrast", .id = "contrast", .label = "Contrast", .hint = "50 is neutral", .section = Tone, .min = 0,
     .max = 100, .step = 1, .setting = &PresetSettings::contrast, .param = &ProcessingParams::contrast},
    {.key = "midtones", .id = "midtones", .label = "Midtones", .hint = "50 is neutral", .section = Tone, .min = 0,
     .max = 100, .step = 1, .setting = &PresetSettings::midtones, .param = &ProcessingParams::midtones},
    {.key = "highlights", .id = "highlights", .label = "Highlights", .hint = "50 is neutral", .section = Tone,
     .min = 0, .max = 100, .step = 1, .setting = &PresetSettings::highlights, .param = &ProcessingParams::highlights},
    {.key = "threshold", .id = "threshold", .label = "Luminance Threshold", .hint = "luminance threshold",
     .section = Tone, .min = 0, .max = 100, .step = 1, .setting = &PresetSettings::threshold,
     .param = &ProcessingParams::threshold},
    {.key = "blur", .id = "blur", .label = "Blur", .hint = "blur radius before dithering", .section = Effects,
     .min = 0, .max = 10, .step = 0.1, .setting = &PresetSettings::blur, .param = &ProcessingParams::blur},
    {.key = "depth", .id = "depth", .label = "Depth", .hint = "sharpening amount", .section = Effects, .min = 0,
     .max = 10, .step = 0.1, .setting = &PresetSettings::depth, .param = &ProcessingParams::depth},
};

// Uses default stream formatting of six significant digits, so 0.2 prints as "0.2" and 32 as "32".
std::string formatNumber(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
}

}  // namespace

// The span views the static table, so it stays valid for the whole run.
std::span<const NumericSetting> numericSettings() { return kNumericSettings; }

// Exact, case-sensitive match on the record key; "linescale" finds nothing.
const NumericSetting* findNumericSetting(std::string_view key) {
    for (const NumericSetting& s : kNumericSettings)
        if (s.key == key) return &s;
    return nullptr;
}

const NumericSetting* findNumericSettingByFlag(std::string_view flag) {
    // The flag must be exactly "--" followed by the id: "--line-scale" matches, while
    // "-line-scale" and "--line-scale=2" do not.
    for (const NumericSetting& s : kNumericSettings)
        if (flag.size() == s.id.size() + 2 && flag.starts_with("--") && flag.substr(2) == s.id) return &s;
    return nullptr;
}

void copyNumericSettings(const PresetSettings& from, ProcessingParams& to) {
    // Every row is copied through its pair of member pointers; members outside the table are left
    // untouched.
    for (const NumericSetting& s : kNumericSettings) to.*s.param = from.*s.setting;
}

void checkSettingRange(const NumericSetting& setting, double value, const std::string& what) {
    // The finiteness test comes first because NaN fails both comparisons and would otherwise pass.
    // For example, scale 0 with what "'scale'" gives "'scale' must be between 1 and 32 (got 0)".
    if (!std::isfinite(value) || value < setting.min || value > setting.max)
        throw std::invalid_argument(what + " must be between " + formatNumber(setting.min) + " and " +
                                    formatNumber(setting.max) + " (got " + formatNumber(value) + ")");
}

}  // namespace halvex
