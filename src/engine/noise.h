// Noise dithering: a per-pixel threshold offset from a noise source is added
// to the pixel's colour before it is matched to the palette. Registered under
// the category `noise`. Also the gradient-noise function perlin2d, which other
// families reuse.
#pragma once

#include <array>
#include <cstdint>

namespace halvex {

class AlgorithmRegistry;

// The permutation table of perlin2d: p[0..255] shuffled by a mulberry32
// generator (i = 255 down to 1 swaps p[i] with p[floor(draw × (i + 1))]),
// doubled so that perm[i] = p[i mod 256] for i in 0..511.
using PerlinPermutation = std::array<uint8_t, 512>;

// The shuffled, doubled permutation for a seed (any 32-bit value; the
// noise members use 314159).
PerlinPermutation perlinPermutation(uint32_t seed);

// Classic 2D gradient noise at (px, py), any finite coordinates: 0 at every
// integer lattice point, smooth between, within about ±1. The lattice cell
// wraps every 256 units (the low 8 bits of floor(px) and floor(py)).
double perlin2d(const PerlinPermutation& perm, double px, double py);

}  // namespace halvex
