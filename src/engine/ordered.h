// Ordered dithering: one core that adds a tiled threshold offset to every
// pixel before matching it, the Bayer and clustered-dot matrices, and the
// blue-noise threshold map built by void-and-cluster.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/image.h"
#include "engine/palette_lookup.h"

namespace halvex {

// Ordered dithering with a square threshold matrix tiled over the image from
// the top-left pixel.
//   image    input, never written; alpha is copied to the output.
//   palette  one or more colours.
//   matrix   n × n values, row-major (matrix[row × n + column]); normally the
//            ranks 0 .. maxVal - 1.
//   n        side of the matrix, >= 1.
//   maxVal   > 0; n² for the built-in matrices.
//   spread   finite scale of the offsets; 1 spans about ±127.5 levels.
//   lookup   the request's matcher; nullptr builds one for `palette`.
// Cell offset = ((value + 0.5) / maxVal - 0.5) × spread × 255, stored as a
// 32-bit float; each channel's query is clamp(round(channel + offset), 0, 255)
// with the same offset on R, G and B. Rows run in parallel; the result does
// not depend on the number of cores. Throws std::invalid_argument for a
// matrix of the wrong size, maxVal <= 0, a non-finite value or an empty palette.
Image orderedDither(const Image& image, const Palette& palette, std::span<const double> matrix, int n, double maxVal,
                    double spread, const PaletteLookup* lookup = nullptr);

// The Bayer matrix of side 2^order (order 0..8), row-major. Order 1 is
// (0 2 / 3 1); each order doubles the last with 4v, 4v + 2, 4v + 3, 4v + 1 in
// its four quadrants.
std::vector<int> generateBayerMatrix(int order);

// The fixed 4 × 4 clustered-dot matrix, row-major.
inline constexpr int kClusteredDot4x4[16] = {12, 5, 6, 13, 4, 0, 1, 7, 11, 3, 2, 8, 15, 10, 9, 14};

// The 8 × 8 clustered-dot matrix: cells ranked by distance from the centre
// (3.5, 3.5), equal distances in row-major order. Row-major.
std::vector<int> clusteredDot8x8Matrix();

// Side of the void-and-cluster threshold maps.
inline constexpr int kVoidClusterSize = 64;

// Builds a 64 × 64 void-and-cluster rank map from scratch (row-major, every
// rank 0..4095 once): 409 random initial cells from mulberry32(seed), ranked
// downwards by removing the tightest cluster, then the remaining cells ranked
// upwards by filling the largest void, with a Gaussian energy (sigma 1.5,
// radius 5) on the torus. Deterministic for a seed.
std::vector<int> buildVoidClusterMap(uint32_t seed);

// The blue-noise map of `void-and-cluster` (seed 7919), built on the first
// call (thread-safe) and kept for the process's life.
const std::vector<int>& getVoidClusterMap();

}  // namespace halvex
