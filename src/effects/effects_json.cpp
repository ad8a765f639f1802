// Conversion of the effect parameters record to and from JSON and KEY=VALUE text.
#include "effects/effects_json.h"

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "common/numbers.h"

namespace halvex {
namespace {

// Linear search over effectParamFields() by exact key; a null result leaves the reporting to the
// caller.
const EffectParamField* findField(std::string_view key) {
    for (const EffectParamField& f : effectParamFields())
        if (f.key == key) return &f;
    return nullptr;
}

// An unknown key becomes std::invalid_argument whose message starts with the operation's name and
// quotes the key, e.g. Setting effect parameter: unknown effect parameter "foo".
const EffectParamField& requireField(std::string_view operation, std::string_view key) {
    if (const EffectParamField* f = findField(key)) return *f;
    throw std::invalid_argument(std::string(operation) + ": unknown effect parameter \"" + std::string(key) + "\"");
}

// Always throws. The wording depends on whether the field has a flag member (a switch) or a number
// member, and the message echoes the value text exactly as the caller passed it.
[[noreturn]] void wrongType(std::string_view operation, const EffectParamField& f, std::string_view got) {
    throw std::invalid_argument(std::string(operation) + ": effect parameter \"" + std::string(f.key) + "\" takes " +
                                (f.flag ? "true or false" : "a number") + ", got " + std::string(got));
}

// Whole numbers are written as integers ("grainAmount": 30, not 30.0), as the
// panel's sliders give them.
nlohmann::ordered_json numberJson(double v) {
    constexpr double kExactIntegers = 9007199254740992.0;  // 2^53
    // 30.0 is written as 30 and 2.5 stays a double. Infinity passes the trunc test but fails the
    // 2^53 bound, and NaN fails the trunc test, so the int64_t cast only sees values it can hold.
    if (std::trunc(v) == v && std::fabs(v) <= kExactIntegers) return static_cast<int64_t>(v);
    return v;
}

constexpr std::string_view kFromJson = "Reading effect parameters";
constexpr std::string_view kSetParam = "Setting effect parameter";

}  // namespace

nlohmann::ordered_json effectParamsToJson(const EffectParams& params) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    // ordered_json keeps insertion order, so the keys come out in effectParamFields() order.
    for (const EffectParamField& f : effectParamFields()) {
        if (f.flag) json[std::string(f.key)] = params.*f.flag;
        else json[std::string(f.key)] = numberJson(params.*f.number);
    }
    return json;
}

EffectParams effectParamsFromJson(const nlohmann::ordered_json& json, const EffectParams& base) {
    if (!json.is_object())
        throw std::invalid_argument(std::string(kFromJson) + ": expected a JSON object, got " + json.type_name());
    // Keys the object does not name keep their values from the copy of base. Because params is
    // local, a throw part-way through changes nothing the caller holds.
    EffectParams params = base;
    for (const auto& [key, value] : json.items()) {
        const EffectParamField& f = requireField(kFromJson, key);
        if (f.flag) {
            // dump() gives the value's JSON text for the message, e.g. 1 or "yes" with its quotes.
            if (!value.is_boolean()) wrongType(kFromJson, f, value.dump());
            params.*f.flag = value.get<bool>();
        } else {
            if (!value.is_number()) wrongType(kFromJson, f, value.dump());
            params.*f.number = value.get<double>();
        }
    }
    return params;
}

EffectParams effectParamsForRun(const nlohmann::ordered_json& record) {
    EffectParams params = effectParamsFromJson(record);
    // An explicit "enabled": false in the record stays false; only its absence turns the switch
    // on.
    if (!record.contains("enabled")) params.enabled = true;
    return params;
}

void setEffectParam(EffectParams& params, std::string_view key, std::string_view text) {
    const EffectParamField& f = requireField(kSetParam, key);
    const std::string quoted = "\"" + std::string(text) + "\"";
    if (f.flag) {
        // Only the exact, case-sensitive texts true and false are accepted.
        if (text == "true") params.*f.flag = true;
        else if (text == "false") params.*f.flag = false;
        else wrongType(kSetParam, f, quoted);
        return;
    }
    const std::optional<double> value = readNumber(text);
    // wrongType throws before the assignment below, so a rejected number leaves the field
    // unchanged.
    if (!value) wrongType(kSetParam, f, quoted);
    params.*f.number = *value;
}

}  // namespace halvex
