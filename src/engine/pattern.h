// Pattern dithering: a deterministic geometric field gives every pixel a
// pattern value b in [0, 1], turned into the threshold offset
// (b − 0.5) × spread × 255 that is added to the pixel's colour before it is
// matched to the palette. Registered under the category `pattern`.
#pragma once

#include "engine/image.h"
#include "engine/options.h"

namespace halvex {

class AlgorithmRegistry;

// The fields, in registry order.
//   Checkerboard     0.25 / 0.75 on even / odd x + y.
//   HorizontalLines  triangle wave over y, period `lineSpacing`.
//   VerticalLines    triangle wave over x, period `lineSpacing`.
//   Crosshatch       smallest of the horizontal, vertical, 45° and −45° waves.
//   DiagonalLines    triangle wave over x + y, period `lineSpacing`.
//   Spiral           one continuous spiral around (width / 2, height / 2),
//                    period `spacing`, tightness 1.
//   Hexagonal        distance to the nearest centre of a hexagonal lattice of
//                    cell size `cellSize`, over `cellSize`, at most 1.
//   Brick            normalised distance from the centre of bricks 2 × `cellSize`
//                    wide and `cellSize` high, odd rows shifted by half a brick.
//   WaveSine         sin(y × 0.3 × lineScale + x × 0.1) × 0.5 + 0.5.
enum class PatternKind {
    Checkerboard,
    HorizontalLines,
    VerticalLines,
    Crosshatch,
    DiagonalLines,
    Spiral,
    Hexagonal,
    Brick,
    WaveSine,
};

// Dithers with one field. Each pixel's R, G, B become clamp(round(c + t), 0,
// 255) and then the nearest palette colour (ties as the palette lookup breaks
// them); alpha is copied; the input is untouched.
//   image:   any size, byte count width × height × 4.
//   palette: one colour or more.
//   options: reads `spread` (any finite value; 1 at line scale 1) and the
//            field's size key (`lineSpacing`, `spacing` or `cellSize`, at
//            least 1) or `lineScale` (finite); uses options.paletteLookup
//            when given (it must belong to `palette`), else builds one.
// Throws std::invalid_argument for an empty palette, a mismatched buffer or
// an out-of-range option.
Image patternDither(const Image& image, const Palette& palette, PatternKind kind, const AlgorithmOptions& options);

}  // namespace halvex
