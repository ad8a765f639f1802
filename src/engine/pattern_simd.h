// The pattern family's vector row kernels, built for several SIMD levels and
// dispatched at run time; every level writes the same doubles as the scalar
// formulas of pattern.cpp.
#pragma once

namespace halvex::kernels {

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

// The spiral pattern's row after its angles: on entry a[x] = (atan2(dy, dx[x]) + π) / 2π,
// on return tri(fmod(r + a S, S) / S) with r = sqrt(dx[x]² + dy²) and
// tri(q) = abs(q × 2 − 1). S is a whole number from 1 to 2^24.
void spiralRow(double* a, const double* dx, double dy, double period, int width);

// t[x] = (t[x] − 0.5) × spread × 255 for x in [0, width), multiplied left to right.
void centredOffsetsRow(double* t, int width, double spread);

}  // namespace halvex::kernels
