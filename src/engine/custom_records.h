// The JSON records of a user-made dither, as the command line reads them
// (`--matrix FILE.json`, `--threshold-map FILE.json`): parsed, validated and
// ready for DitherEngine::processCustomMatrix / processCustomThreshold.
#pragma once

#include <string>
#include <string_view>
#include <vector>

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

}  // namespace halvex
