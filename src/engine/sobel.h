// The 3 × 3 Sobel responses on a row-major map, shared by the families that
// follow or stop at edges.
#pragma once

#include <cstddef>

namespace halvex {

struct Gradient {
    double gx = 0;
    double gy = 0;
};

// Sobel responses at column x of three consecutive rows (above, the row, below);
// x must not be the first or last column. Summed left to right in double
// precision from the stored values.
template <class T>
inline Gradient sobelRows(const T* up, const T* mid, const T* down, int x) {
    const double tl = up[x - 1], tc = up[x], tr = up[x + 1];
    const double ml = mid[x - 1], mr = mid[x + 1];
    const double bl = down[x - 1], bc = down[x], br = down[x + 1];
    Gradient g;
    g.gx = -tl - 2 * ml - bl + tr + 2 * mr + br;
    g.gy = -tl - 2 * tc - tr + bl + 2 * bc + br;
    return g;
}

// Sobel responses at (x, y) of a row-major map; (x, y) must not lie on its border.
template <class T>
inline Gradient sobelAt(const T* m, int width, int x, int y) {
    const size_t w = static_cast<size_t>(width);
    const T* mid = m + static_cast<size_t>(y) * w;
    return sobelRows(mid - w, mid, mid + w, x);
}

}  // namespace halvex
