// Error diffusion: the generic row-scanning core with its kernels, the
// Hilbert-curve walk of riemersma, and the kernel built from a user matrix.
#pragma once

#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "engine/image.h"
#include "engine/palette_lookup.h"
#include "engine/row_stream.h"

namespace halvex {

// One kernel tap: `dx` columns ahead in the row's scan direction, `dy` rows
// down (>= 0), weight `weight`. A tap with dy = 0 has dx > 0, so every tap
// points at a pixel the scan has not reached yet.
struct DiffusionTap {
    int dx;
    int dy;
    double weight;
};

// Diffuses the quantisation error of every pixel onto the taps' pixels.
//   image      input, never written; alpha is copied to the output.
//   palette    one or more colours.
//   kernel     taps with |dx| <= 64 and 0 <= dy <= 64; may be empty (plain
//              nearest-colour quantisation).
//   divisor    each tap passes weight / divisor of the error on (need not be
//              the sum of the weights; the rest is dropped).
//   serpentine odd rows run right to left with mirrored taps.
//   lookup     the request's matcher; nullptr builds one for `palette`.
// The accumulated colours live in a 32-bit float buffer: every addition is
// done in 64-bit and rounded to single precision on the store. Taps that fall
// outside the image lose their share. With a perceptual or linear-light
// lookup (PaletteLookup::matcher()), the pixels are loaded into and the error
// is kept in the space ColourMatcher::diffusesInMatchSpace names: OkLab or
// CIELAB for perceptual matching of sRGB values, otherwise the algorithm's
// values. Throws std::invalid_argument for an empty palette or a tap outside
// the limits above.
Image errorDiffuse(const Image& image, const Palette& palette, std::span<const DiffusionTap> kernel, double divisor,
                   bool serpentine, const PaletteLookup* lookup = nullptr);

// The same diffusion as a row stream over pictures `width` pixels wide: the
// result rows, bit for bit errorDiffuse's, come `max dy` rows after their
// input rows (and the rest at finish). Serpentine direction follows the
// absolute row index. The palette and the lookup must outlive it. Throws as
// errorDiffuse does.
std::unique_ptr<RowProcessor> errorDiffusionRows(int width, const Palette& palette,
                                                 std::span<const DiffusionTap> kernel, double divisor,
                                                 bool serpentine, const PaletteLookup* lookup = nullptr);

// Point (x, y) of index d on the Hilbert curve over an n × n grid (n a power of two).
std::pair<int, int> hilbertPoint(long long d, int n);

// The pixels of a width × height image in Hilbert-curve order (the curve over
// the smallest enclosing power-of-two square, cut to the image), as indices
// y × width + x.
std::vector<int> riemersmaPath(int width, int height);

// Error diffusion along riemersmaPath: each pixel's error goes to the next 16
// pixels of the path with exponentially falling shares e^(-i/4). The error
// stays in the algorithm's values (sRGB or linear light) whatever the lookup
// compares colours by.
Image riemersmaDither(const Image& image, const Palette& palette, const PaletteLookup* lookup = nullptr);

// The kernel of a user matrix: every non-zero cell (mx, my) becomes the tap
// (mx - originX, my - originY, weight) when that offset lies after the origin
// in scan order (a later row, or the same row to the right); all other cells
// are dropped, weight or not. Rows may differ in length.
std::vector<DiffusionTap> kernelFromMatrix(const std::vector<std::vector<double>>& matrix, int originX, int originY);

}  // namespace halvex
