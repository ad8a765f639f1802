/*
 * Builds a threshold map from command-line options and prints it as JSON for --threshold-map.
 * runPattern first checks for help, then splits the arguments after the subcommand into (flag,
 * value) pairs. shapeMap, waveMap and paintMap check each value against its range and pass the
 * result to the pattern designer's map builders. Each bad argument becomes a UsageError, reported
 * with exit status 2.
 */
#include "cli/pattern_command.h"

#include <cmath>
#include <iostream>
#include <numbers>
#include <sstream>
#include <stdexcept>

#include "cli/arguments.h"
#include "engine/pattern_designer.h"

namespace halvex::cli {
namespace {

double parseReal(const std::string& what, const std::string& text, double lo, double hi) {
    const std::optional<double> v = readNumber(text);
    if (!v) throw UsageError(what + " takes a number, not '" + text + "'");
    if (*v < lo || *v > hi) {
        std::ostringstream message;
        message << what << " must be " << lo << " to " << hi << ", not " << text;
        throw UsageError(message.str());
    }
    return *v;
}

int parseWhole(const std::string& what, const std::string& text, int lo, int hi) {
    // Checked in two steps so that "2.5" is reported as not a whole number and "99" as out of
    // range, each with its own message.
    const std::optional<double> v = readNumber(text);
    if (!v || *v != std::floor(*v)) throw UsageError(what + " takes a whole number, not '" + text + "'");
    const std::optional<int> whole = readWholeNumber(text, lo, hi);
    if (!whole)
        throw UsageError(what + " must be " + std::to_string(lo) + " to " + std::to_string(hi) + ", not " + text);
    return *whole;
}

// Joins a fixed array of names with ", " for error messages.
template <size_t N>
std::string joined(const char* const (&names)[N]) {
    std::string out;
    for (const char* n : names) out += (out.empty() ? "" : ", ") + std::string(n);
    return out;
}

// Options of one subcommand as (flag, value) pairs: "--flag VALUE" or "--flag=VALUE".
std::vector<std::pair<std::string, std::string>> splitOptions(const std::vector<std::string>& args, size_t from) {
    std::vector<std::pair<std::string, std::string>> out;
    for (size_t i = from; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Every argument must be a flag. The subcommand at index 0 is skipped through from.
        if (a.rfind("--", 0) != 0) throw UsageError("unexpected argument '" + a + "'");
        // The first '=' splits, so the value may hold more of them. Example:
        // "--layer=type=sine,blend=add" gives flag --layer and value "type=sine,blend=add".
        // Without '=' the next argument is taken as the value, even if it starts with --.
        const size_t eq = a.find('=');
        if (eq != std::string::npos) {
            out.emplace_back(a.substr(0, eq), a.substr(eq + 1));
            continue;
        }
        if (i + 1 >= args.size()) throw UsageError(a + " needs a value");
        out.emplace_back(a, args[++i]);
    }
    return out;
}

RankMap shapeMap(const std::vector<std::pair<std::string, std::string>>& options) {
    ShapeParams params;
    // Flags are applied in order, so a repeated flag keeps its last value. Flags not given keep
    // the ShapeParams defaults.
    for (const auto& [flag, value] : options) {
        if (flag == "--shape") {
            if (!isShapeType(value)) throw UsageError("--shape takes " + joined(kShapeTypes) + ", not '" + value + "'");
            params.shape = value;
        } else if (flag == "--size") {
            params.cellSize = parseWhole(flag, value, kShapeMinCellSize, kShapeMaxCellSize);
        } else if (flag == "--angle") {
            // Degrees, turned into radians exactly as the Angle slider does.
            params.angle = parseReal(flag, value, 0, 360) * std::numbers::pi / 180;
        } else if (flag == "--elongation") {
            params.elongation = parseReal(flag, value, kShapeMinElongation, kShapeMaxElongation);
        } else {
            throw UsageError("unknown option '" + flag + "' for pattern shape");
        }
    }
    return shapeToThresholdMap(params);
}

// "type=sine,blend=add,direction=0,frequency=1,amplitude=1,phase=0"; keys
// left out keep the layer defaults.
WaveLayer parseLayer(const std::string& text) {
    WaveLayer layer;
    std::istringstream items(text);
    // Items are split on commas and empty items are skipped, so "type=sine,,phase=90," is
    // accepted. Each item splits at its first '='.
    for (std::string item; std::getline(items, item, ',');) {
        if (item.empty()) continue;
        const size_t eq = item.find('=');
        if (eq == std::string::npos) throw UsageError("--layer takes KEY=VALUE items, not '" + item + "'");
        const std::string key = item.substr(0, eq), value = item.substr(eq + 1);
        const std::string what = "--layer " + key;
        if (key == "type") {
            if (!isWaveType(value)) throw UsageError(what + " takes " + joined(kWaveTypes) + ", not '" + value + "'");
            layer.type = value;
        } else if (key == "blend") {
            if (!isBlendMode(value)) throw UsageError(what + " takes " + joined(kBlendModes) + ", not '" + value + "'");
            layer.blendMode = value;
        } else if (key == "direction") {
            // Direction and phase are stored in degrees as given, with no conversion here.
            layer.direction = parseReal(what, value, 0, 360);
        } else if (key == "frequency") {
            layer.frequency = parseReal(what, value, 0.1, 10);
        } else if (key == "amplitude") {
            layer.amplitude = parseReal(what, value, 0, 2);
        } else if (key == "phase") {
            layer.phase = parseReal(what, value, 0, 360);
        } else {
            throw UsageError("--layer has no key '" + key +
                             "' (type, blend, direction, frequency, amplitude, phase)");
        }
    }
    return layer;
}

// Each --layer adds one layer in command-line order, and that order is kept in the vector passed
// to waveToThresholdMap. Any other flag is refused.
RankMap waveMap(const std::vector<std::pair<std::string, std::string>>& options) {
    std::vector<WaveLayer> layers;
    for (const auto& [flag, value] : options) {
        if (flag != "--layer") throw UsageError("unknown option '" + flag + "' for pattern wave");
        layers.push_back(parseLayer(value));
    }
    return waveToThresholdMap(layers);
}

RankMap paintMap(const std::vector<std::pair<std::string, std::string>>& options) {
    int size = kPaintDefaultSize;
    // This first pass only settles the size, so --cell coordinates can be checked against it even
    // when --size comes after them.
    for (const auto& [flag, value] : options) {
        if (flag == "--size") {
            // parseWhole limits the number to 1..32 first, then isPaintSize narrows it to the
            // allowed sizes.
            size = parseWhole(flag, value, 1, 32);
            if (!isPaintSize(size)) throw UsageError("--size takes 4, 8, 16 or 32, not " + value);
        } else if (flag != "--cell") {
            throw UsageError("unknown option '" + flag + "' for pattern paint");
        }
    }
    // The grid is indexed row first, grid[y][x], and cells that are never given stay 0.
    std::vector<std::vector<int>> grid(size, std::vector<int>(size, 0));
    for (const auto& [flag, value] : options) {
        if (flag != "--cell") continue;
        // Example "3,5=200": comma is 1 and eq is 3, so X is "3", Y is "5" and the value is 200. A
        // '=' before the comma, as in "3=5,2", is refused.
        const size_t comma = value.find(','), eq = value.find('=');
        if (comma == std::string::npos || eq == std::string::npos || eq < comma)
            throw UsageError("--cell takes X,Y=VALUE, not '" + value + "'");
        const int x = parseWhole("--cell X", value.substr(0, comma), 0, size - 1);
        const int y = parseWhole("--cell Y", value.substr(comma + 1, eq - comma - 1), 0, size - 1);
        // A cell given twice keeps the later value.
        grid[y][x] = parseWhole("--cell VALUE", value.substr(eq + 1), 0, 255);
    }
    return paintToThresholdMap(grid);
}

}  // namespace

std::string patternUsage() {
    return "Usage: halvex pattern shape [--shape NAME] [--size N] [--angle DEG] [--elongation X]\n"
           "       halvex pattern wave [--layer KEY=VALUE,...]...\n"
           "       halvex pattern paint [--size N] [--cell X,Y=VALUE]...\n\n"
           "Prints a threshold map made as in the studio's pattern designer, as JSON rows\n"
           "that --threshold-map reads: lower values take lower ranks.\n\n"
           "  shape                 a rotated and stretched shape filling one cell\n"
           "    --shape NAME        circle, diamond, square, cross, star, ring or hexagon (default circle)\n"
           "    --size N            side of the map, 4 to 64 (default 16)\n"
           "    --angle DEG         rotation, 0 to 360 degrees (default 0)\n"
           "    --elongation X      stretch along the rotated x axis, 0.1 to 3 (default 1)\n"
           "  wave                  layered waves on a 16 x 16 map; no layer gives the reading-order ramp\n"
           "    --layer ITEMS       one layer, in order; ITEMS are comma-separated KEY=VALUE:\n"
           "                        type (sine, triangle, sawtooth, square; default sine),\n"
           "                        blend (add, multiply, max, min, subtract; default add),\n"
           "                        direction 0 to 360 (0), frequency 0.1 to 10 (1),\n"
           "                        amplitude 0 to 2 (1), phase 0 to 360 (0)\n"
           "  paint                 grey values painted into a grid, all 0 where not given\n"
           "    --size N            4, 8, 16 or 32 (default 8)\n"
           "    --cell X,Y=VALUE    the cell at column X, row Y (from 0) takes VALUE 0 to 255\n"
           "  -h, --help            this help\n";
}

int runPattern(const std::vector<std::string>& args) {
    // Every argument is checked for help before anything is parsed, so help wins over any error
    // elsewhere in the line.
    for (const auto& a : args)
        if (a == "--help" || a == "-h") {
            std::cout << patternUsage();
            return 0;
        }
    try {
        if (args.empty()) throw UsageError("pattern needs shape, wave or paint");
        // Options are split before the subcommand is checked, so a stray argument is reported
        // before an unknown subcommand name.
        const auto options = splitOptions(args, 1);
        RankMap map;
        if (args[0] == "shape") map = shapeMap(options);
        else if (args[0] == "wave") map = waveMap(options);
        else if (args[0] == "paint") map = paintMap(options);
        else throw UsageError("unknown pattern '" + args[0] + "': shape, wave or paint");
        std::cout << rankMapToJson(map) << '\n';
        // Exit status is 1 when writing to standard output failed. Only UsageError is caught here,
        // so other exceptions reach the caller.
        return std::cout.good() ? 0 : 1;
    } catch (const UsageError& e) {
        std::cerr << "halvex: " << e.what() << " (see: halvex pattern --help)\n";
        return 2;
    }
}

}  // namespace halvex::cli
