// Vector kernels of the per-pixel families: the bias-and-quantise step of one
// row with a brute-force nearest-colour search over a small palette. Built
// for several SIMD levels and dispatched at run time; every level writes the
// same bytes as the scalar path of pixel_kernels.h.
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
// on 32 times that plus the colour's index, a whole number below 2^24 in
// magnitude as every step towards it is, so 32-bit floats hold each one
// exactly and no step rounds. Ties: a linear-scan palette (up to four
// colours) keeps the lowest index, as the scan does; a tree palette hands a
// tied query to the lookup, whose tree alone knows which tied colour it
// visits first.
class VectorPalette {
public:
    static constexpr int kMaxColours = 16;

    // Unusable (usable() false) for perceptual or linear-light matching and
    // for more than kMaxColours colours; the caller then keeps the scalar path.
    explicit VectorPalette(const PaletteLookup& lookup);

    bool usable() const { return usable_; }

    const PaletteLookup& lookup() const { return lookup_; }
    int count() const { return count_; }
    bool tiesToLookup() const { return tiesToLookup_; }
    // Per colour i: 32 (r² + g² + b²) + i, and the colour as a pixel word
    // with alpha 0.
    const float* keyBase() const { return keyBase_; }
    const uint32_t* packed() const { return packed_; }
    // Per channel c (0 R, 1 G, 2 B): the distinct values of 64 × channel in
    // the palette, and for each colour the position of its own among them.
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

// The hexagonal pattern's row: b[x] = min(1, sqrt(d) / c) where d is the
// smallest of dx2[x] + dySame2, dxRight2[x] + dyBelow2, dxLeft2[x] + dyBelow2,
// dxRight2[x] + dyAbove2 and dxLeft2[x] + dyAbove2.
struct HexRowPart {
    const double* dx2;
    const double* dxRight2;
    const double* dxLeft2;
    double dySame2, dyBelow2, dyAbove2, cell;
};
void hexRow(double* b, int width, const HexRowPart& part);

// A halftone screen turned by 45°, as halftone.cpp defines it: for pixel x of
// row y, u = pmod(colA[x] − ys, S) − S/2 and v = pmod(colB[x] + yc, S) − S/2,
// k = 1 − luminance / 255, and the pixel takes `dark` when the shape's test
// of (u, v, k) holds, else `light` (both pixel words with alpha 0; the
// input's alpha is kept).
struct TurnedScreen {
    // Line, Cross and Square are upright screens: u = colA[x] (pmod(x, S) − S/2
    // per column) and v is the row's pmod(y, S) − S/2, handed in as ys.
    enum class Shape { Dot, Diamond, Ellipse, Star, Line, Cross, Square };
    Shape shape;
    const double* colA;  // x c per column
    const double* colB;  // x s per column
    double period;       // S
    uint32_t dark, light;
    // The shape's test in scalar code: the star's lobes (atan2 and cos) for
    // pixels whose lobe factor decides, and every pixel of a period that is
    // not a whole number from 1 to 2^31, or whose remainder the division
    // cannot give exactly.
    bool (*exactDark)(double u, double v, double k, double half);
};

// One row of a turned screen (ys = y s, yc = y c). `in` may equal `out`.
void turnedScreenRow(const uint8_t* in, uint8_t* out, int width, double ys, double yc, const TurnedScreen& screen);

// The spiral pattern's row after its angles: on entry a[x] = (atan2(dy, dx[x]) + π) / 2π,
// on return tri(fmod(r + a S, S) / S) with r = sqrt(dx[x]² + dy²) and
// tri(q) = abs(q × 2 − 1). S is a whole number from 1 to 2^24.
void spiralRow(double* a, const double* dx, double dy, double period, int width);

// One row of perlin offsets, t[x] = perlin2d(x f, y f) × spread × amplitude,
// from the parts of the lattice that depend on the column alone (perm[X] and
// perm[X + 1] of its cell X, its fraction, fraction − 1 and fade) and on the
// row alone. `perm` is the doubled 512-entry permutation widened to int32.
// The column arrays hold kMaxVectorDoubles entries past the row's end (any
// values that index `perm` safely).
// Doubles in the widest vector of any level: the padding perlinRow reads past a row.
constexpr int kMaxVectorDoubles = 8;

struct PerlinColumns {
    const int32_t* hashLeft;   // perm[X]
    const int32_t* hashRight;  // perm[X + 1]
    const double* frac;
    const double* fracLess1;
    const double* fade;
    const int32_t* perm;
};
struct PerlinRowPart {
    int cell;
    double frac, fracLess1, fade;
};
void perlinRow(double* t, int width, const PerlinColumns& columns, const PerlinRowPart& row, double spread,
               double amplitude);

// Interleaved gradient noise offsets of one row: t[x] = (fract(magic ×
// fract(column[x] + rowTerm)) − 0.5) × spread × 255, fract(a) = a − floor(a).
void ignRow(double* t, const double* column, double rowTerm, double magic, double spread, int width);

// Mulberry32 offsets of one row: draw x is the generator's output for the
// state start + (x + 1) × 0x6D2B79F5, and t[x] = (draw − 0.5) × factors[0] ×
// factors[1] × ..., multiplied left to right.
void mulberryRow(double* t, uint32_t start, int width, const double* factors, int factorCount);

// levels[x] = round(0.299 r + 0.587 g + 0.114 b) (halves up) of pixel x, a
// whole number 0..255.
void lumaLevelsRow(const uint8_t* px, uint8_t* levels, int width);

// px[x] gets `light` when levels[x] > threshold, else `dark` (pixel words with
// alpha 0; the pixel's alpha is kept).
void levelSelectRow(const uint8_t* levels, uint8_t* px, int width, int threshold, uint32_t dark, uint32_t light);

// t[x] = (t[x] − 0.5) × spread × 255 for x in [0, width), multiplied left to right.
void centredOffsetsRow(double* t, int width, double spread);

// The SIMD level biasMatchRow runs at now (for tests that pin each level).
std::string biasMatchLevel();

}  // namespace halvex::kernels
