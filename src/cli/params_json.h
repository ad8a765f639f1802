// The processing parameters record as JSON, as `halvex dither --params` reads it:
// {"category":"ordered","algorithm":"bayer-8x8","palette":[[0,0,0],[255,255,255]],
//  "scale":2,"lineScale":1,"smoothing":0,"blend":100,"contrast":50,"midtones":50,
//  "highlights":50,"threshold":50,"blur":0,"depth":0,"invert":false}
// and, optionally, "match":"srgb"|"oklab"|"ciede2000" and "linear":true|false.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/options.h"
#include "presets/numeric_settings.h"

namespace halvex::cli {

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

// Parses and checks a record; throws std::invalid_argument naming the member
// for unknown members, wrong types, colours outside 0..255, an empty palette
// and numbers outside the control ranges.
ParamsOverlay parseParamsRecord(const nlohmann::ordered_json& record);

// The record of a ProcessingParams, members in record order; "match" and
// "linear" only when they differ from the defaults.
nlohmann::ordered_json paramsToJson(const ProcessingParams& params);

}  // namespace halvex::cli
