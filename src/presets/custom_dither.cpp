// JSON text of a custom dither, and running one.
#include "presets/custom_dither.h"

#include <cmath>
#include <cstdint>
#include <memory>

#include <nlohmann/json.hpp>

#include "engine/colour_spaces.h"
#include "engine/palette_lookup.h"

namespace halvex {
namespace {

using Json = nlohmann::ordered_json;

// Every integer up to 2^53 in magnitude is exact as a double; past it number() keeps the double
// rather than cast it.
constexpr double kMaxExactInteger = 9007199254740992.0;  // 2^53

// Whole finite values become JSON integers so they print without a fraction: 16.0 is written 16,
// while 0.5 stays 0.5.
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
    // asMember only wraps threshold maps; a matrix record is always written as an object.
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
        // Parsed only to choose a record type; the chosen parser reads the text again itself.
        record = Json::parse(json.begin(), json.end());
    } catch (const Json::parse_error&) {
        return parseThresholdMap(json);  // reports the JSON error with its own message
    }
    // Anything that is not an object with "matrix", such as plain rows or {"map": …}, goes to the
    // threshold map parser.
    if (record.is_object() && record.contains("matrix")) return parseCustomMatrix(json);
    return parseThresholdMap(json);
}

Image applyCustomDither(DitherEngine& engine, const Image& source, const Palette& palette, const CustomDither& custom,
                        MatchOptions match) {
    AlgorithmOptions options;
    std::unique_ptr<PaletteLookup> lookup;
    // A default match passes no lookup; otherwise `lookup` owns the table and outlives the engine
    // call, since options holds only a raw pointer.
    if (!match.isDefault()) {
        lookup = std::make_unique<PaletteLookup>(palette, match);
        options.paletteLookup = lookup.get();
    }
    // `linear` stays an empty image unless it is needed, and `input` refers to whichever image the
    // engine should read.
    const Image linear = match.linear ? toLinearLight(source) : Image();
    const Image& input = match.linear ? linear : source;
    if (const auto* m = std::get_if<CustomMatrixRecord>(&custom))
        return engine.processCustomMatrix(input, palette, m->matrix, m->originX, m->originY, m->divisor, options);
    return engine.processCustomThreshold(input, palette, std::get<ThresholdMapRecord>(custom), options);
}

}  // namespace halvex
