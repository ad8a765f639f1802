// Artistic family (category `artistic`): drawing and print techniques rather
// than classic dithering. Four members draw with the palette's darkest and
// lightest colours only (D and L: the first and last entries of the palette
// stably sorted by luminance), four with the nearest colour of sampled or
// averaged colours. Seeded members create their generator afresh per call.
//
// Every member returns a new image of the input's size, writes every pixel's
// R, G, B and copies its alpha; the input is never written. Each throws
// std::invalid_argument naming itself for an empty palette, a buffer whose
// byte count does not match its size, or a size option outside 1..2^24.
#pragma once

#include "engine/image.h"
#include "engine/options.h"

namespace halvex {

// `stipple` (grid stippling): cells of 2 × options.dotSize (default 6); one
// mulberry32(42) draw per cell, a dot of D when the draw is below the cell's
// darkness, radius dotSize × (0.5 + darkness × 0.5), on L.
Image gridStipple(const Image& image, const Palette& palette, const AlgorithmOptions& options);

// `pixel-art`: blocks of options.pixelSize (default 8), clipped at the right
// and bottom, filled with the nearest colour of the block's rounded average.
Image pixelArt(const Image& image, const Palette& palette, const AlgorithmOptions& options);

// `lichtenstein`: an unrotated dot screen of period options.dotSize (default 6)
// over the contrast-boosted luminance, D dots on L, plus D outlines where the
// Sobel magnitude of the boosted luminance exceeds 0.3 (inner pixels only).
Image lichtenstein(const Image& image, const Palette& palette, const AlgorithmOptions& options);

// `engraving`: horizontal lines of period options.lineSpacing (default 4)
// whose weight follows the darkness; D lines on L.
Image engraving(const Image& image, const Palette& palette, const AlgorithmOptions& options);

// `pointillism`: a dot per grid point every options.dotSize pixels (default 6),
// jittered by mulberry32(99) (two draws per point), in the nearest colour of
// the sampled pixel, radius 0.15 to 0.5 × dotSize (larger for darker
// samples), later dots over earlier ones, on L.
Image pointillism(const Image& image, const Palette& palette, const AlgorithmOptions& options);

// `sketch`: luminance plus 0.4 × gradient noise (perlin2d, permutation seed
// 271828, frequency 0.08) sampled in coordinates rotated by the local Sobel
// direction: L above 0.5, else D. Reads no option.
Image sketch(const Image& image, const Palette& palette, const AlgorithmOptions& options);

// `mosaic`: jittered seed grid of options.cellSize (default 8), jitter 0.8,
// mulberry32(54321); each pixel joins the nearest seed among the 5 × 5 grid
// seeds around it and gets the nearest colour of its cell's rounded average.
Image mosaic(const Image& image, const Palette& palette, const AlgorithmOptions& options);

// `voronoi`: as `mosaic` with jitter 0.9 and mulberry32(13579).
Image voronoiCells(const Image& image, const Palette& palette, const AlgorithmOptions& options);

}  // namespace halvex
