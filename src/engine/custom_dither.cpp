// The custom dither: parsing and validation of its records, its JSON text,
// and running it.
#include "engine/custom_dither.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include <memory>

#include "engine/colour_spaces.h"
#include "engine/engine.h"
#include "engine/palette_lookup.h"

namespace halvex {
namespace {

using Json = nlohmann::ordered_json;

// Every validation error becomes std::invalid_argument with the message "what: message". Because
// fail is [[noreturn]], callers can end on a call to it without a return statement.
[[noreturn]] void fail(const char* what, const std::string& message) {
    throw std::invalid_argument(std::string(what) + ": " + message);
}

// Only JSON syntax errors are turned into invalid_argument here. Other exceptions from the library
// pass through unchanged.
Json parseText(const char* what, std::string_view text) {
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::parse_error& e) {
        fail(what, std::string("not valid JSON (") + e.what() + ")");
    }
}

std::string cellName(size_t row, size_t column) {
    return "row " + std::to_string(row) + ", column " + std::to_string(column);
}

// Rows of finite numbers; `square` also requires as many values per row as rows.
std::vector<std::vector<double>> readRows(const char* what, const char* member, const Json& rows, bool square) {
    // Stops at the first problem and names its position with zero-based indices. Unless square is
    // set, rows may differ in length.
    if (!rows.is_array()) fail(what, std::string(member) + " must be an array of rows of numbers");
    if (rows.empty()) fail(what, std::string(member) + " is empty");
    std::vector<std::vector<double>> out;
    out.reserve(rows.size());
    for (size_t r = 0; r < rows.size(); ++r) {
        const Json& row = rows[r];
        if (!row.is_array()) fail(what, std::string(member) + " row " + std::to_string(r) + " is not an array");
        if (row.empty()) fail(what, std::string(member) + " row " + std::to_string(r) + " is empty");
        // For example, three rows where row 1 holds two values fails with "must be square: 3 rows,
        // but row 1 holds 2 values".
        if (square && row.size() != rows.size())
            fail(what, std::string(member) + " must be square: " + std::to_string(rows.size()) + " rows, but row " +
                           std::to_string(r) + " holds " + std::to_string(row.size()) + " values");
        std::vector<double> values;
        values.reserve(row.size());
        for (size_t c = 0; c < row.size(); ++c) {
            if (!row[c].is_number()) fail(what, std::string(member) + " " + cellName(r, c) + " is not a number");
            // Integer JSON values are read as double; the next check rejects anything that is not
            // finite.
            const double v = row[c].get<double>();
            if (!std::isfinite(v)) fail(what, std::string(member) + " " + cellName(r, c) + " is not finite");
            values.push_back(v);
        }
        out.push_back(std::move(values));
    }
    return out;
}

int readIndex(const char* what, const Json& record, const char* member) {
    if (!record.contains(member)) fail(what, std::string("missing \"") + member + "\"");
    const Json& v = record[member];
    if (!v.is_number()) fail(what, std::string("\"") + member + "\" is not a number");
    const double d = v.get<double>();
    // Accepts whole-valued floats such as 2.0 and rejects 1.5, negatives and anything above
    // INT_MAX. The !(d >= 0) form also rejects NaN.
    if (!(d >= 0) || d > INT_MAX || d != std::floor(d))
        fail(what, std::string("\"") + member + "\" must be a whole number of 0 or more");
    return static_cast<int>(d);
}

std::string readFile(const char* what, const std::string& path) {
    // Reads the whole file as raw bytes. Both an open failure and a stream error during reading
    // give the same message.
    std::ifstream in(path, std::ios::binary);
    if (!in) fail(what, "cannot read '" + path + "'");
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) fail(what, "cannot read '" + path + "'");
    return text.str();
}

constexpr const char* kMatrix = "Custom matrix";
constexpr const char* kMap = "Threshold map";

constexpr double kMaxExactInteger = 9007199254740992.0;  // 2^53

// Whole numbers up to 2^53 in magnitude are written as JSON integers, so 16.0 is stored as 16 and
// 0.5 stays 0.5. A value of −0.0 becomes 0.
Json number(double v) {
    if (std::isfinite(v) && std::floor(v) == v && std::fabs(v) <= kMaxExactInteger) return static_cast<int64_t>(v);
    return v;
}

Json jsonRows(const std::vector<std::vector<double>>& values) {
    Json out = Json::array();
    for (const auto& row : values) {
        Json r = Json::array();
        for (double v : row) r.push_back(number(v));
        out.push_back(std::move(r));
    }
    return out;
}

}  // namespace

CustomMatrixRecord parseCustomMatrix(std::string_view text) {
    const Json record = parseText(kMatrix, text);
    if (!record.is_object()) fail(kMatrix, "expected an object with \"matrix\", \"originX\", \"originY\" and \"divisor\"");
    if (!record.contains("matrix")) fail(kMatrix, "missing \"matrix\"");
    CustomMatrixRecord out;
    out.matrix = readRows(kMatrix, "\"matrix\"", record["matrix"], /*square=*/false);
    out.originX = readIndex(kMatrix, record, "originX");
    out.originY = readIndex(kMatrix, record, "originY");
    // Rows may be ragged, so the origin column is checked against the length of the origin's own
    // row.
    if (static_cast<size_t>(out.originY) >= out.matrix.size() ||
        static_cast<size_t>(out.originX) >= out.matrix[out.originY].size())
        fail(kMatrix, "the origin (" + std::to_string(out.originX) + ", " + std::to_string(out.originY) +
                          ") is not a cell of the matrix");

    // Weight that the engine will use: non-zero cells after the origin in scan order.
    bool hasTaps = false;
    // The default divisor sums every non-origin cell, including those before the origin. Taps,
    // however, count only non-zero cells after it in scan order. For example, [[0, 0, 7], [3, 5,
    // 1]] with origin (1, 0) sums to 16 and has taps.
    double nonOriginSum = 0;
    for (size_t my = 0; my < out.matrix.size(); ++my)
        for (size_t mx = 0; mx < out.matrix[my].size(); ++mx) {
            const int dx = static_cast<int>(mx) - out.originX, dy = static_cast<int>(my) - out.originY;
            if (dx == 0 && dy == 0) continue;
            nonOriginSum += out.matrix[my][mx];
            if (out.matrix[my][mx] != 0 && (dy > 0 || (dy == 0 && dx > 0))) hasTaps = true;
        }
    // An explicit divisor may be any finite number; it is restricted only when taps exist.
    if (record.contains("divisor")) {
        const Json& d = record["divisor"];
        if (!d.is_number()) fail(kMatrix, "\"divisor\" is not a number");
        out.divisor = d.get<double>();
        if (!std::isfinite(out.divisor)) fail(kMatrix, "\"divisor\" is not finite");
    } else {
        out.divisor = nonOriginSum;
    }
    // Written as !(divisor > 0) so that both zero and negative divisors are rejected.
    if (hasTaps && !(out.divisor > 0))
        fail(kMatrix, "the divisor must be greater than 0 when the matrix has weights after the origin (got " +
                          Json(out.divisor).dump() + ")");
    return out;
}

ThresholdMapRecord parseThresholdMap(std::string_view text) {
    const Json record = parseText(kMap, text);
    // Two forms are accepted: a bare array of rows, or an object holding "map". Other members of
    // that object are ignored.
    if (record.is_array()) return readRows(kMap, "the map", record, /*square=*/true);
    if (record.is_object() && record.contains("map")) return readRows(kMap, "\"map\"", record["map"], /*square=*/true);
    fail(kMap, "expected an array of rows or an object with a \"map\" member");
}

CustomMatrixRecord loadCustomMatrixFile(const std::string& path) {
    return parseCustomMatrix(readFile(kMatrix, path));
}

ThresholdMapRecord loadThresholdMapFile(const std::string& path) { return parseThresholdMap(readFile(kMap, path)); }

std::string customDitherToJson(const CustomDither& custom, bool asMember) {
    Json out;
    // ordered_json keeps members in insertion order: matrix, originX, originY, divisor. asMember
    // affects only threshold maps, which are then wrapped as {"map": rows}.
    if (const auto* m = std::get_if<CustomMatrixRecord>(&custom)) {
        out = Json::object();
        out["matrix"] = jsonRows(m->matrix);
        out["originX"] = m->originX;
        out["originY"] = m->originY;
        out["divisor"] = number(m->divisor);
    } else {
        out = jsonRows(std::get<ThresholdMapRecord>(custom));
        if (asMember) out = Json{{"map", std::move(out)}};
    }
    // Compact output with no indentation.
    return out.dump();
}

CustomDither customDitherFromJson(std::string_view json) {
    Json record;
    try {
        // Parsed once here only to choose a parser. The chosen parser then reads the text again
        // and applies its own checks.
        record = Json::parse(json.begin(), json.end());
    } catch (const Json::parse_error&) {
        return parseThresholdMap(json);  // reports the JSON error with its own message
    }
    // An object holding "matrix" is a custom matrix. Anything else goes to the threshold-map
    // parser, which accepts an array or an object holding "map".
    if (record.is_object() && record.contains("matrix")) return parseCustomMatrix(json);
    return parseThresholdMap(json);
}

Image applyCustomDither(const Image& source, const Palette& palette, const CustomDither& custom, MatchOptions match) {
    const DitherEngine engine;
    AlgorithmOptions options;
    std::unique_ptr<PaletteLookup> lookup;
    // A PaletteLookup is built only for non-default match options. The unique_ptr owns it until
    // this function returns, so it outlives the engine call that receives the raw pointer.
    if (!match.isDefault()) {
        lookup = std::make_unique<PaletteLookup>(palette, match);
        options.paletteLookup = lookup.get();
    }
    // With linear matching, the source is converted to linear light first. Otherwise an empty
    // image is created and the source is used directly.
    const Image linear = match.linear ? toLinearLight(source) : Image();
    const Image& input = match.linear ? linear : source;
    if (const auto* m = std::get_if<CustomMatrixRecord>(&custom))
        return engine.processCustomMatrix(input, palette, m->matrix, m->originX, m->originY, m->divisor, options);
    return engine.processCustomThreshold(input, palette, std::get<ThresholdMapRecord>(custom), options);
}

}  // namespace halvex
