// A user-made dither kept with a preset: the studio's error-diffusion matrix
// record or its threshold map, and the JSON text both are written as (the
// same text `--matrix` and `--threshold-map` read).
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "engine/custom_records.h"
#include "engine/engine.h"
#include "engine/image.h"

namespace halvex {

// The matrix record, or the threshold map (whichever the studio would use).
using CustomDither = std::variant<CustomMatrixRecord, ThresholdMapRecord>;

// Compact JSON, whole numbers without a fraction:
//   matrix  {"matrix":[[0,0,7],[3,5,1],[0,0,0]],"originX":1,"originY":0,"divisor":16}
//   map     [[0,2],[3,1]]  (as a preset's member: {"map":[[0,2],[3,1]]}, see `asMember`)
std::string customDitherToJson(const CustomDither& custom, bool asMember = false);

// The inverse: an object with "matrix" is a matrix record; rows, or an object
// with "map", a threshold map. Throws std::invalid_argument with the record
// parser's message ("Custom matrix: …" / "Threshold map: …").
CustomDither customDitherFromJson(std::string_view json);

// Dithers `source` with the custom dither and `palette` (the matrix with
// serpentine scanning, the map with spread 1), on the picture as it is (no
// tone steps). `match` chooses how colours are compared; with match.linear
// the picture is decoded to linear light first, matched and diffused in
// linear values and written with the palette's sRGB colours, as process()
// does for the panel's algorithms. The one way a custom dither is run: the
// studio's previews, "Apply to Main", presets and the command line. Throws as
// the engine does.
Image applyCustomDither(DitherEngine& engine, const Image& source, const Palette& palette, const CustomDither& custom,
                        MatchOptions match = {});

}  // namespace halvex
