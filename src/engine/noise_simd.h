// The noise family's vector row kernels: one row of threshold offsets each,
// built for several SIMD levels and dispatched at run time; every level
// writes the same doubles as the scalar formulas of noise.cpp.
#pragma once

#include <cstdint>

namespace halvex::kernels {

// One row of perlin offsets, t[x] = perlin2d(x f, y f) × spread × amplitude,
// from the parts of the lattice that depend on the column alone (perm[X] and
// perm[X + 1] of its cell X, its fraction, fraction − 1 and fade) and on the
// row alone. `perm` is the doubled 512-entry permutation widened to int32.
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
// state start + (x + 1) × Mulberry32::kIncrement, and t[x] = (draw − 0.5) ×
// factors[0] × factors[1] × ..., multiplied left to right.
void mulberryRow(double* t, uint32_t start, int width, const double* factors, int factorCount);

}  // namespace halvex::kernels
