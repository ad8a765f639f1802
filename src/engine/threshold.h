// Threshold quantisation without a dither pattern: plain nearest colour, a
// local-mean two-colour threshold, a four-level posterisation before matching
// and Otsu's automatic two-colour threshold. Registered under the category
// `threshold`. No member reads the options' `threshold`.
#pragma once

#include "engine/image.h"
#include "engine/palette_lookup.h"

namespace halvex {

class AlgorithmRegistry;

//   Simple      every pixel gets the nearest palette colour to its R, G, B.
//   Adaptive    luminance m (a 32-bit float) against the mean over the 15 × 15
//               window clipped to the image (a summed-area table of doubles):
//               the lightest colour L when m > mean − 5, else the darkest D.
//   MultiLevel  each channel snaps to 0, 85, 170 or 255
//               (round(round(c / 85) × 85)), then the nearest palette colour.
//   Otsu        q = round(luminance); the level `best` that maximises the
//               between-class variance of q's histogram (lowest level among
//               equal maxima, 128 when no variance is positive): L when
//               q > best, else D.
// D and L are the first and last entries of the palette sorted by luminance
// with a stable sort.
enum class ThresholdMethod { Simple, Adaptive, MultiLevel, Otsu };

// Quantises by one method; alpha is copied; the input is untouched.
//   image:   any size, byte count width × height × 4.
//   palette: one colour or more.
//   lookup:  the palette's lookup when the caller has one (it must belong to
//            `palette`); nullptr builds one.
// Throws std::invalid_argument for an empty palette or a mismatched buffer.
Image thresholdQuantise(const Image& image, const Palette& palette, ThresholdMethod method,
                        const PaletteLookup* lookup = nullptr);

// Otsu's level (0..255, 128 when no split has positive variance) of the
// pixels' rounded luminance. Throws std::invalid_argument for a mismatched buffer.
int otsuLevel(const Image& image);

}  // namespace halvex
