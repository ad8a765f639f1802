// The processing parameters record as JSON, as `halvex dither --params` reads it:
// {"category":"ordered","algorithm":"bayer-8x8","palette":[[0,0,0],[255,255,255]],
//  "scale":2,"lineScale":1,"smoothing":0,"blend":100,"contrast":50,"midtones":50,
//  "highlights":50,"threshold":50,"blur":0,"depth":0,"invert":false}
// and, optionally, "match":"srgb"|"oklab"|"ciede2000" and "linear":true|false.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/options.h"
#include "presets/numeric_settings.h"

namespace halvex {

// Members present in a parameters record; absent members stay unset so that
// the record can be layered over defaults and a preset.
struct ParamsOverlay {
    std::optional<std::string> category;
    std::optional<std::string> algorithm;
    std::optional<Palette> palette;
    std::vector<std::pair<const NumericSetting*, double>> numbers;  // in record order, each checked
    std::optional<bool> invert;
    std::optional<ColourMatch> match;
    std::optional<bool> linear;
};

// What a member of the record holds.
enum class RecordValueKind {
    Text,    // category, algorithm: an id
    Colours, // palette: [[r, g, b], ...]
    Number,  // a numeric setting (see numericSettings())
    Switch,  // invert, linear: true or false
    Choice,  // match: one of a few names
};

struct ParamsRecordMember {
    std::string_view key;
    RecordValueKind kind;
    std::string_view label;                 // the window's name for it
    std::string_view help;                  // what the value means (for help texts)
    const NumericSetting* number = nullptr; // kind Number: its row of the settings table
    std::string_view choices = {};          // kind Choice: the names, separated by '|'
};

// Every member of the record, in record order: category, algorithm, palette,
// the numeric settings, invert, match, linear. Help texts and the library's
// settings list are generated from it.
std::span<const ParamsRecordMember> paramsRecordMembers();

// Parses and checks a record; throws std::invalid_argument naming the member
// for unknown members, wrong types, colours outside 0..255, an empty palette
// and numbers outside the control ranges.
ParamsOverlay parseParamsRecord(const nlohmann::ordered_json& record);

// Layers what a record holds over settings: its ids, numbers and switches
// into `settings`, its palette into `colors` (colours given outright, which
// take the place of the settings' palette id).
void applyParamsOverlay(const ParamsOverlay& overlay, PresetSettings& settings, std::optional<Palette>& colors);

// The record of a ProcessingParams, members in record order; "match" and
// "linear" only when they differ from the defaults.
nlohmann::ordered_json paramsToJson(const ProcessingParams& params);

}  // namespace halvex
