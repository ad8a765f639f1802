/*
 * Reads and writes the JSON parameters record. parseParamsRecord checks each member and fills a
 * ParamsOverlay with only the members present. applyParamsOverlay then layers that overlay over
 * PresetSettings and an optional palette. paramsToJson writes a ProcessingParams back in record
 * order, and paramsRecordMembers describes the same members for help texts, with its numeric rows
 * taken from the settings table.
 */
#include "presets/params_json.h"

#include <cmath>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "engine/registry.h"

namespace halvex {
namespace {

Color colorFromJson(const nlohmann::ordered_json& c, size_t index) {
    // index is zero-based while the message counts from 1, so the first colour is "palette colour
    // 1".
    const std::string where = "palette colour " + std::to_string(index + 1);
    if (!c.is_array() || c.size() != 3) throw std::invalid_argument(where + " must be [r, g, b]");
    uint8_t comp[3];
    for (int i = 0; i < 3; ++i) {
        if (!c[i].is_number()) throw std::invalid_argument(where + " has a component that is not a number");
        const double v = c[i].get<double>();
        // The negated range test also rejects NaN, and the floor test rejects fractions such as
        // 12.5.
        if (!(v >= 0 && v <= 255) || v != std::floor(v))
            throw std::invalid_argument(where + " has a component outside the whole numbers 0..255");
        comp[i] = static_cast<uint8_t>(v);
    }
    return {comp[0], comp[1], comp[2]};
}

}  // namespace

std::span<const ParamsRecordMember> paramsRecordMembers() {
    // Built once, on the first call, by a function-local static. The .number pointers point into
    // the static settings table, so they remain valid.
    static const std::vector<ParamsRecordMember> members = [] {
        using enum RecordValueKind;
        std::vector<ParamsRecordMember> m{
            {.key = "category", .kind = Text, .label = "Category", .help = "dithering category id (see the list of categories)"},
            {.key = "algorithm", .kind = Text, .label = "Algorithm", .help = "algorithm id within the category"},
            {.key = "palette", .kind = Colours, .label = "Palette", .help = "the colours, [[r, g, b], ...] with components 0..255"},
        };
        // The numeric rows go between palette and invert, in table order.
        for (const NumericSetting& s : numericSettings())
            m.push_back({.key = s.key, .kind = Number, .label = s.label, .help = s.hint, .number = &s});
        m.push_back({.key = "invert", .kind = Switch, .label = "Invert", .help = "invert the picture before dithering"});
        m.push_back({.key = "match", .kind = Choice, .label = "Colour matching", .help = "how colours are compared",
                     .choices = "srgb|oklab|ciede2000"});
        m.push_back({.key = "linear", .kind = Switch, .label = "Linear light", .help = "dither in linear light"});
        return m;
    }();
    return members;
}

ParamsOverlay parseParamsRecord(const nlohmann::ordered_json& record) {
    if (!record.is_object()) throw std::invalid_argument("the parameters record must be a JSON object");
    ParamsOverlay o;
    for (const auto& [key, value] : record.items()) {
        // The members are visited in document order.
        if (key == "category" || key == "algorithm") {
            if (!value.is_string()) throw std::invalid_argument("'" + key + "' must be a string");
            (key == "category" ? o.category : o.algorithm) = value.get<std::string>();
        } else if (key == "palette") {
            if (!value.is_array() || value.empty())
                throw std::invalid_argument("'palette' must be a non-empty array of [r, g, b] colours");
            Palette p;
            for (size_t i = 0; i < value.size(); ++i) p.push_back(colorFromJson(value[i], i));
            o.palette = std::move(p);
        } else if (key == "invert" || key == "linear") {
            if (!value.is_boolean()) throw std::invalid_argument("'" + key + "' must be true or false");
            (key == "invert" ? o.invert : o.linear) = value.get<bool>();
        } else if (key == "match") {
            // A non-string value becomes nullopt, so it gets the same message as an unknown name.
            const auto match = value.is_string() ? parseColourMatch(value.get<std::string>()) : std::nullopt;
            if (!match) throw std::invalid_argument("'match' must be \"srgb\", \"oklab\" or \"ciede2000\"");
            o.match = *match;
        } else if (const NumericSetting* setting = findNumericSetting(key)) {
            if (!value.is_number()) throw std::invalid_argument("'" + key + "' must be a number");
            const double v = value.get<double>();
            checkSettingRange(*setting, v, "'" + key + "'");
            // The setting row is kept next to its value so that applyParamsOverlay can write
            // through its member pointer.
            o.numbers.emplace_back(setting, v);
        } else {
            throw std::invalid_argument("unknown member '" + key + "' in the parameters record");
        }
    }
    return o;
}

// Only members present in the record overwrite anything. Numbers are applied in record order, so a
// later entry for the same setting wins. A palette replaces colors and leaves the settings'
// palette names as they are.
void applyParamsOverlay(const ParamsOverlay& o, PresetSettings& settings, std::optional<Palette>& colors) {
    if (o.category) settings.category = *o.category;
    if (o.algorithm) settings.algorithm = *o.algorithm;
    if (o.palette) colors = *o.palette;
    for (const auto& [setting, v] : o.numbers) settings.*setting->setting = v;
    if (o.invert) settings.invert = *o.invert;
    if (o.match) settings.match = *o.match;
    if (o.linear) settings.linear = *o.linear;
}

nlohmann::ordered_json paramsToJson(const ProcessingParams& p) {
    nlohmann::ordered_json j;
    j["category"] = p.category;
    j["algorithm"] = p.algorithm;
    auto colors = nlohmann::ordered_json::array();
    // Each colour becomes a three-element array [r, g, b].
    for (const auto& c : p.palette) colors.push_back({c.r, c.g, c.b});
    j["palette"] = colors;
    for (const NumericSetting& s : numericSettings()) j[std::string(s.key)] = p.*s.param;
    j["invert"] = p.invert;
    if (p.match != ColourMatch::Srgb) j["match"] = colourMatchName(p.match);
    if (p.linear) j["linear"] = true;
    return j;
}

}  // namespace halvex
