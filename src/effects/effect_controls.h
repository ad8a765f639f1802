// The effects' settings, one group per effect: its panel section, its switch
// and its sliders with their ranges and record keys. The effects panel builds
// its controls from this table, the record's key list (effectParamFields) is
// derived from it, and it decides which effects are active. A new effect
// setting is one row here plus its member in EffectParams.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "effects/effects.h"

namespace halvex {

// One slider: control id, label, range and the record member it sets.
struct EffectSliderSpec {
    std::string_view id;
    std::string_view label;
    double min, max;
    std::string_view key;
    double EffectParams::*member;
};

// One effect: its panel section, its switch (none for colour grading) and sliders.
struct EffectGroupSpec {
    std::string_view section;
    std::string_view toggleId;  // empty: the group has no switch
    std::string_view toggleLabel;
    std::string_view flagKey;
    bool EffectParams::*flag;   // nullptr: the group has no switch
    std::vector<EffectSliderSpec> sliders;
};

// The twelve switches and thirty-one sliders, in panel and record order.
std::span<const EffectGroupSpec> effectGroupSpecs();

// A group counts as active when its switch is on; a group without a switch
// (colour grading) when any of its values is off its default.
bool isEffectGroupActive(const EffectGroupSpec& group, const EffectParams& params);

}  // namespace halvex
