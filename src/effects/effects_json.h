// The effect parameters record as JSON (keys in record order) and as the
// command line's KEY=VALUE settings.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "effects/effects.h"

namespace halvex {

// Every key of the record, in record order.
nlohmann::ordered_json effectParamsToJson(const EffectParams& params);

// Reads a JSON object over `base`: keys it does not name keep their values in
// `base`. Throws std::invalid_argument naming the key for an unknown key, a
// value of the wrong type (switches take true/false, amounts numbers), or a
// value that is not an object.
EffectParams effectParamsFromJson(const nlohmann::ordered_json& json,
                                  const EffectParams& base = HalvexEffects::getDefaults());

// The effects of a run that asks for them (`--effects` and `--fx`, the
// library's effects record): the defaults, then `record` (an object, maybe
// empty), with the master switch on unless the record sets "enabled" itself.
// Throws as effectParamsFromJson.
EffectParams effectParamsForRun(const nlohmann::ordered_json& record);

// Sets one key from text, as `--fx KEY=VALUE` gives it: "true" or "false" for
// switches, a finite decimal number for amounts. Throws std::invalid_argument
// for an unknown key or a value of the wrong type.
void setEffectParam(EffectParams& params, std::string_view key, std::string_view valueText);

}  // namespace halvex
