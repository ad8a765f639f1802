// JSON text of a custom dither, and running one.
#include "presets/custom_dither.h"

#include <cmath>
#include <cstdint>

#include <nlohmann/json.hpp>

namespace halvex {
namespace {

using Json = nlohmann::ordered_json;

constexpr double kMaxExactInteger = 9007199254740992.0;  // 2^53

Json number(double v) {
    if (std::isfinite(v) && std::floor(v) == v && std::fabs(v) <= kMaxExactInteger) return static_cast<int64_t>(v);
    return v;
}

Json rows(const std::vector<std::vector<double>>& values) {
    Json out = Json::array();
    for (const auto& row : values) {
        Json r = Json::array();
        for (double v : row) r.push_back(number(v));
        out.push_back(std::move(r));
    }
    return out;
}

}  // namespace

std::string customDitherToJson(const CustomDither& custom, bool asMember) {
    Json out;
    if (const auto* m = std::get_if<CustomMatrixRecord>(&custom)) {
        out = Json::object();
        out["matrix"] = rows(m->matrix);
        out["originX"] = m->originX;
        out["originY"] = m->originY;
        out["divisor"] = number(m->divisor);
    } else {
        out = rows(std::get<ThresholdMapRecord>(custom));
        if (asMember) out = Json{{"map", std::move(out)}};
    }
    return out.dump();
}

CustomDither customDitherFromJson(std::string_view json) {
    Json record;
    try {
        record = Json::parse(json.begin(), json.end());
    } catch (const Json::parse_error&) {
        return parseThresholdMap(json);  // reports the JSON error with its own message
    }
    if (record.is_object() && record.contains("matrix")) return parseCustomMatrix(json);
    return parseThresholdMap(json);
}

Image applyCustomDither(DitherEngine& engine, const Image& source, const Palette& palette, const CustomDither& custom) {
    if (const auto* m = std::get_if<CustomMatrixRecord>(&custom))
        return engine.processCustomMatrix(source, palette, m->matrix, m->originX, m->originY, m->divisor);
    return engine.processCustomThreshold(source, palette, std::get<ThresholdMapRecord>(custom));
}

}  // namespace halvex
