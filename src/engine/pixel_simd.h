// The vector bias-and-quantise step of one row, with a brute-force
// nearest-colour search over a small palette, shared by the ordered, noise,
// pattern and threshold families. Built for several SIMD levels and
// dispatched at run time; every level writes the same bytes as the scalar
// path of pixel_kernels.h. (Each family's own row kernels are in its
// *_simd.h.)
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/palette_lookup.h"

namespace halvex::kernels {

// The kernels read a pixel as one 32-bit word: R in the low byte, A in the high one.
static_assert(std::endian::native == std::endian::little, "pixel words are little-endian");

// A colour as a pixel word with alpha 0.
inline uint32_t packedRgb(const Color& c) {
    const uint8_t bytes[4] = {c.r, c.g, c.b, 0};
    uint32_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// A palette of up to kMaxColours colours laid out for the vector search.
//
// The search compares |p|² − 2 q·p over the colours p for a whole-number
// query q (each channel 0..255): that is the squared distance minus |q|², so
// it orders the colours and finds ties exactly as the distance does. It runs
// on 2^kIndexBits times that plus the colour's index, a whole number below
// 2^24 in magnitude as every step towards it is, so 32-bit floats hold each
// one exactly and no step rounds. Ties: a linear-scan palette (up to four
// colours) keeps the lowest index, as the scan does; a tree palette hands a
// tied query to the lookup, whose tree alone knows which tied colour it
// visits first.
class VectorPalette {
public:
    static constexpr int kMaxColours = 16;
    // A key holds the colour's index in its low bits.
    static constexpr int kIndexBits = 5;
    static_assert(kMaxColours <= 1 << kIndexBits);
    // Keys stay below this, so 32-bit floats hold them exactly.
    static constexpr float kKeyLimit = 16777216.0f;  // 2^24

    // Unusable (usable() false) for perceptual or linear-light matching and
    // for more than kMaxColours colours; the caller then keeps the scalar path.
    explicit VectorPalette(const PaletteLookup& lookup);

    bool usable() const { return usable_; }

    const PaletteLookup& lookup() const { return lookup_; }
    int count() const { return count_; }
    bool tiesToLookup() const { return tiesToLookup_; }
    // Per colour i: 2^kIndexBits (r² + g² + b²) + i, and the colour as a
    // pixel word with alpha 0.
    const float* keyBase() const { return keyBase_; }
    const uint32_t* packed() const { return packed_; }
    // Per channel c (0 R, 1 G, 2 B): the distinct values of 2^(kIndexBits + 1)
    // × channel in the palette, and for each colour the position of its own
    // among them.
    int distinctCount(int c) const { return distinctCount_[c]; }
    const float* distinctScaled(int c) const { return distinctScaled_[c]; }
    const uint8_t* distinctIndex(int c) const { return distinctIndex_[c]; }

private:
    const PaletteLookup& lookup_;
    bool usable_ = false;
    bool tiesToLookup_ = false;
    int count_ = 0;
    alignas(64) float keyBase_[kMaxColours] = {};
    alignas(64) uint32_t packed_[kMaxColours] = {};
    int distinctCount_[3] = {};
    float distinctScaled_[3][kMaxColours] = {};
    uint8_t distinctIndex_[3][kMaxColours] = {};
};

// One row of bias-and-quantise: for x in [0, width), each of R, G, B of the
// input pixel becomes clamp(round(c + offsets[x]), 0, 255) (halves up, NaN
// gives 0), and the output pixel gets the nearest palette colour to that
// query with the input's alpha. `in` may equal `out`. `palette` must be usable.
void biasMatchRow(const uint8_t* in, uint8_t* out, const double* offsets, int width, const VectorPalette& palette);

// The SIMD level biasMatchRow runs at now (for tests that pin each level).
std::string biasMatchLevel();

}  // namespace halvex::kernels
