/*
 * Implements `halvex list`: runList reads one bare subject word and an optional --json, then each
 * list function walks its source (the algorithm registry, persistent palette and preset settings,
 * or the image formats) once, building both a JSON array and table rows and printing one of them.
 * The JSON carries more fields than the table, such as descriptions and colours. Errors thrown
 * while reading a source exit with 1; a bad or missing subject exits with 2.
 */
#include "cli/list_command.h"

#include <iomanip>
#include <iostream>
#include <nlohmann/json.hpp>

#include "engine/registry.h"
#include "io/image_codec.h"
#include "io/settings_qt.h"
#include "palettes/palettes.h"
#include "presets/presets.h"

namespace halvex::cli {
namespace {

using Json = nlohmann::ordered_json;

// Each column is as wide as its widest cell across all rows; cells are separated by at least two
// spaces and the last cell gets no padding, so for rows {"ab","x"} and {"a","y"}, "a" is followed
// by three spaces.
void printRows(const std::vector<std::vector<std::string>>& rows) {
    std::vector<size_t> width;
    for (const auto& r : rows)
        for (size_t i = 0; i < r.size(); ++i) {
            if (width.size() <= i) width.push_back(0);
            width[i] = std::max(width[i], r[i].size());
        }
    for (const auto& r : rows) {
        for (size_t i = 0; i < r.size(); ++i) {
            std::cout << r[i];
            if (i + 1 < r.size()) std::cout << std::string(width[i] - r[i].size() + 2, ' ');
        }
        std::cout << '\n';
    }
}

int listCategories(bool json) {
    Json out = Json::array();
    std::vector<std::vector<std::string>> rows;
    for (const auto& c : algorithmRegistry().categories()) {
        // The algorithm count appears only in the JSON; the table shows id and name.
        out.push_back({{"id", c.id}, {"name", c.name}, {"algorithms", c.algorithms.size()}});
        rows.push_back({c.id, c.name});
    }
    if (json) std::cout << out.dump(2) << '\n';
    else printRows(rows);
    return 0;
}

int listAlgorithms(bool json) {
    Json out = Json::array();
    std::vector<std::vector<std::string>> rows;
    for (const auto& c : algorithmRegistry().categories())
        for (const auto& a : c.algorithms) {
            out.push_back({{"category", c.id}, {"id", a.id}, {"name", a.name}, {"description", a.description}});
            rows.push_back({c.id, a.id, a.name});
        }
    if (json) std::cout << out.dump(2) << '\n';
    else printRows(rows);
    return 0;
}

int listPalettes(bool json) {
    auto store = openPersistentSettings();
    const HalvexPalettes palettes(*store);
    Json out = Json::array();
    std::vector<std::vector<std::string>> rows;
    for (const auto& cat : palettes.getCategories())
        for (const auto& [id, entry] : palettes.getPalettesInCategory(cat)) {
            Json colors = Json::array();
            // Each colour is written as hex text via formatHexColor; the table gives only the
            // count.
            for (const auto& c : entry.colors) colors.push_back(formatHexColor(c));
            out.push_back({{"category", cat}, {"id", id}, {"name", entry.name}, {"colors", colors}});
            rows.push_back({cat + "/" + id, entry.name, std::to_string(entry.colors.size()) + " colours"});
        }
    if (json) std::cout << out.dump(2) << '\n';
    else printRows(rows);
    return 0;
}

int listPresets(bool json) {
    auto store = openPersistentSettings();
    const HalvexPresets presets(*store);
    Json out = Json::array();
    std::vector<std::vector<std::string>> rows;
    for (const auto& p : presets.getAll()) {
        out.push_back({{"id", p.id}, {"name", p.name}, {"builtIn", p.isBuiltIn}});
        rows.push_back({p.id, p.name, p.isBuiltIn ? "built-in" : "custom"});
    }
    if (json) std::cout << out.dump(2) << '\n';
    else printRows(rows);
    return 0;
}

int listFormats(bool json) {
    Json out = Json::array();
    // Only this list has a header row, and it counts toward the column widths.
    std::vector<std::vector<std::string>> rows{{"FORMAT", "EXTENSIONS", "READ", "WRITE", "NOTES"}};
    for (const FormatInfo& f : imageFormats()) {
        out.push_back({{"id", f.id},
                       {"name", f.name},
                       {"extensions", f.extensions},
                       {"mimeType", f.mimeType},
                       {"read", f.read},
                       {"write", f.write},
                       {"notes", f.notes}});
        rows.push_back({f.name, f.extensions, f.read ? "yes" : "no", f.write ? "yes" : "no", f.notes});
    }
    // SVG is appended by hand after the codec formats: it is written but never read.
    out.push_back({{"id", "svg"}, {"name", "SVG"}, {"extensions", ".svg"}, {"mimeType", "image/svg+xml"},
                   {"read", false}, {"write", true}, {"notes", "merged cell rectangles of the result"}});
    rows.push_back({"SVG", ".svg", "no", "yes", "merged cell rectangles of the result"});
    if (json) std::cout << out.dump(2) << '\n';
    else printRows(rows);
    return 0;
}

}  // namespace

std::string listUsage() {
    return "Usage: halvex list categories|algorithms|palettes|presets|formats [--json]\n"
           "       halvex list gpu\n\n"
           "  categories            the dithering categories\n"
           "  algorithms            the algorithms of every category\n"
           "  palettes              the palette catalog, as CATEGORY/ID\n"
           "  presets               built-in and saved presets\n"
           "  formats               the picture formats read and written\n"
           "  gpu                   the renderer the GPU path would use\n"
           "  --json                the list as JSON, with every field\n"
           "  -h, --help            this help\n";
}

int runList(const std::vector<std::string>& args) {
    std::string what;
    bool json = false;
    // Words are read left to right: --help prints the usage at once, --json may repeat, the first
    // bare word is the subject, and anything else (a second bare word, an unknown option or an
    // empty word) stops with status 2.
    for (const auto& a : args) {
        if (a == "--help" || a == "-h") {
            std::cout << listUsage();
            return 0;
        }
        if (a == "--json") json = true;
        else if (what.empty() && !a.empty() && a[0] != '-') what = a;
        else {
            std::cerr << "halvex: unexpected argument '" << a << "' (see: halvex list --help)\n";
            return 2;
        }
    }
    // Only the list functions are inside the try, so their thrown errors become status 1.
    try {
        if (what == "categories") return listCategories(json);
        if (what == "algorithms") return listAlgorithms(json);
        if (what == "palettes") return listPalettes(json);
        if (what == "presets") return listPresets(json);
        if (what == "formats") return listFormats(json);
    } catch (const std::exception& e) {
        std::cerr << "halvex: " << e.what() << "\n";
        return 1;
    }
    // No subject, or one not listed above such as "gpu", which main answers before calling here,
    // ends in this usage error.
    std::cerr << "halvex: usage: halvex list categories|algorithms|palettes|presets|formats [--json] (see: halvex list --help)\n";
    return 2;
}

}  // namespace halvex::cli
