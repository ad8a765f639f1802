// The 3 × 3 Sobel responses on a row-major map, shared by the families that
// follow or stop at edges.
#pragma once

#include <cstddef>

namespace halvex {

struct Gradient {
    double gx = 0;
    double gy = 0;
};

// Sobel responses at (x, y), which must not lie on the map's border. Summed
// left to right in double precision from the map's stored values.
template <class T>
inline Gradient sobelAt(const T* m, int width, int x, int y) {
    const size_t w = static_cast<size_t>(width);
    const T* up = m + (static_cast<size_t>(y) - 1) * w + x;
    const T* mid = up + w;
    const T* down = mid + w;
    const double tl = up[-1], tc = up[0], tr = up[1];
    const double ml = mid[-1], mr = mid[1];
    const double bl = down[-1], bc = down[0], br = down[1];
    Gradient g;
    g.gx = -tl - 2 * ml - bl + tr + 2 * mr + br;
    g.gy = -tl - 2 * tc - tr + bl + 2 * bc + br;
    return g;
}

}  // namespace halvex
