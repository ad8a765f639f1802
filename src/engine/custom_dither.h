// A user-made dither, the studio's error-diffusion matrix or its threshold
// map: one value (CustomDither) that the command line reads from JSON
// (`--matrix FILE.json`, `--threshold-map FILE.json`), a preset keeps, the
// studio designs, and applyCustomDither runs. Free of Qt.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/colour_spaces.h"
#include "engine/image.h"

namespace halvex {

// A custom error-diffusion matrix.
//
// JSON: an object
//   {"matrix": [[0, 0, 7], [3, 5, 1]], "originX": 1, "originY": 0, "divisor": 16}
//   matrix   one or more non-empty rows of numbers; rows may differ in length.
//   originX, originY  whole numbers >= 0 naming a cell of the matrix (the
//            current pixel).
//   divisor  a number; optional: when absent it is the sum of all cells
//            except the origin (what the studio passes).
// Other members are ignored. When any cell after the origin in scan order
// carries weight, the divisor must be greater than 0.
struct CustomMatrixRecord {
    std::vector<std::vector<double>> matrix;
    int originX = 0;
    int originY = 0;
    double divisor = 0;
    bool operator==(const CustomMatrixRecord&) const = default;
};

// A custom threshold map: n rows of n ranks (n >= 1).
//
// JSON: either the bare rows, [[0, 2], [3, 1]], or an object with the rows in
// its "map" member, {"map": [[0, 2], [3, 1]]} (other members ignored). Every
// row must hold as many numbers as there are rows.
using ThresholdMapRecord = std::vector<std::vector<double>>;

// Parse JSON text. Throw std::invalid_argument with a one-line message
// beginning "Custom matrix:" or "Threshold map:" for text that is not JSON or
// a record that breaks the rules above.
CustomMatrixRecord parseCustomMatrix(std::string_view json);
ThresholdMapRecord parseThresholdMap(std::string_view json);

// Read and parse a file; an unreadable file throws std::invalid_argument too.
CustomMatrixRecord loadCustomMatrixFile(const std::string& path);
ThresholdMapRecord loadThresholdMapFile(const std::string& path);

// A user-made dither: the matrix record or the threshold map.
using CustomDither = std::variant<CustomMatrixRecord, ThresholdMapRecord>;

// Compact JSON, whole numbers without a fraction:
//   matrix  {"matrix":[[0,0,7],[3,5,1],[0,0,0]],"originX":1,"originY":0,"divisor":16}
//   map     [[0,2],[3,1]]  (as a preset's member: {"map":[[0,2],[3,1]]}, see `asMember`)
std::string customDitherToJson(const CustomDither& custom, bool asMember = false);

// The inverse: an object with "matrix" is a matrix record; rows, or an object
// with "map", a threshold map. Throws std::invalid_argument with the record
// parser's message ("Custom matrix: …" / "Threshold map: …").
CustomDither customDitherFromJson(std::string_view json);

// Dithers `source` with the custom dither and `palette`, on the picture as it
// is (no tone steps): the matrix through DitherEngine::processCustomMatrix
// (serpentine scanning), the map through processCustomThreshold (spread 1).
// `match` chooses how colours are compared; with match.linear the picture is
// decoded to linear light first, matched and diffused in linear values and
// written with the palette's sRGB colours, as process() does for the panel's
// algorithms. The one way a custom dither is run: the studio's previews,
// "Apply to Main", presets, the library and the command line. Never writes
// into `source`; throws std::invalid_argument as those do.
Image applyCustomDither(const Image& source, const Palette& palette, const CustomDither& custom,
                        MatchOptions match = {});

}  // namespace halvex
