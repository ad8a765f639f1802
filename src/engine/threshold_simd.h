// The threshold family's vector row kernels (Otsu's levels and its choice),
// built for several SIMD levels and dispatched at run time; every level
// writes the same bytes as the scalar formulas.
#pragma once

#include <cstdint>

namespace halvex::kernels {

// levels[x] = round(luminance(r, g, b)) (halves up) of pixel x, a whole
// number 0..255.
void lumaLevelsRow(const uint8_t* px, uint8_t* levels, int width);

// px[x] gets `light` when levels[x] > threshold, else `dark` (pixel words with
// alpha 0; the pixel's alpha is kept).
void levelSelectRow(const uint8_t* levels, uint8_t* px, int width, int threshold, uint32_t dark, uint32_t light);

}  // namespace halvex::kernels
