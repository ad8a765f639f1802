// The halftone screens' shape constants, read by the scalar shapes
// (halftone.cpp) and the vector row kernel alike, and that kernel: one row of
// a screen in vector lanes, built for several SIMD levels and dispatched at
// run time; every level writes the same bytes as the scalar shapes.
#pragma once

#include <cstdint>

namespace halvex::kernels {

// The ellipse is twice as long along the turned u axis as along v.
inline constexpr double kEllipseElongation = 2;
// Depth of the star's lobes: the distance swings by ±30 %.
inline constexpr double kStarLobeDepth = 0.3;
inline constexpr double kStarLobes = 6;
// The star's lobe factor 1 + depth × cos(lobes φ) lies between these two
// (rounding is monotonic), so most pixels are decided without atan2 and cos.
inline constexpr double kStarFactorLow = 1 + -kStarLobeDepth;
inline constexpr double kStarFactorHigh = 1 + kStarLobeDepth;

// A halftone screen, as halftone.cpp defines it: for pixel x of row y of a
// turned screen, u = pmod(colA[x] − ys, S) − S/2 and v = pmod(colB[x] + yc,
// S) − S/2, k = 1 − luminance / 255, and the pixel takes `dark` when the
// shape's test of (u, v, k) holds, else `light` (both pixel words with alpha
// 0; the input's alpha is kept).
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

// One row of a screen (ys = y s, yc = y c). `in` may equal `out`.
void turnedScreenRow(const uint8_t* in, uint8_t* out, int width, double ys, double yc, const TurnedScreen& screen);

}  // namespace halvex::kernels
