// Halftone screens: every pixel takes the palette's darkest or lightest
// colour, depending on its own luminance and its place in a regular screen of
// printed shapes. Registered under the category `halftone`.
#pragma once

#include "engine/image.h"

namespace halvex {

class AlgorithmRegistry;

// The printed shape of a screen. Dot, Diamond, Ellipse and Star screens are
// turned by 45°; Line, Cross and Square screens are upright.
enum class HalftoneShape { Dot, Line, Diamond, Cross, Ellipse, Square, Star };

// Renders the screen. A pixel with coverage k = 1 − luminance / 255 takes the
// palette's darkest colour D when its shape distance from the centre of its
// cell is at most k (equality included), otherwise the lightest colour L (D and
// L by a stable sort on luminance). Alpha is copied; the input is untouched.
//   image:   any size, byte count width × height × 4.
//   palette: one colour or more (D = L for one colour).
//   period:  screen period S in pixels, at least 1 (the options' `cellSize`,
//            or `lineSpacing` for Line; 8 and 4 at line scale 1).
//   firstRow: the row of the whole picture the image's first row is (a band
//            of a larger picture); the screen is placed by absolute rows.
// Throws std::invalid_argument for an empty palette, a mismatched buffer or a
// period below 1.
Image halftoneScreen(const Image& image, const Palette& palette, HalftoneShape shape, double period,
                     int firstRow = 0);

}  // namespace halvex
