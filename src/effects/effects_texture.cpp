// Film grain and vignette (in place).
#include <cstdint>
#include <vector>

#include "common/parallel.h"
#include "effects/effects_kernels.h"
#include "effects/effects_simd.h"

namespace halvex::fx {
namespace {

constexpr int kMinRowsPerTask = 32;
constexpr int64_t kGrainKey = 41942946741;
constexpr double kGrainMaxLevels = 80;    // amount 100 gives noise of ±80 levels
constexpr double kVignetteReach = 1.414;  // distance of the corners, deliberately not √2

}  // namespace

void filmGrain(Image& img, const EffectParams& p) {
    const int w = img.width;
    const double intensity = p.grainAmount / 100 * kGrainMaxLevels;
    const double size = p.grainSize;  // sizes up to 1 (and NaN) mean one cell per pixel
    const bool cells = size > 1;
    const std::vector<uint32_t> columnKeys =
        hashColumnKeys(w, [&](int64_t x) { return cells ? truncToInt(x / size) : x; });
    parallelRows(img.height, kMinRowsPerTask, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const int64_t gy = cells ? truncToInt(y / size) : y;
            grainPixels(img.pixel(0, y), static_cast<size_t>(w), columnKeys.data(), hashRowKey(gy, kGrainKey),
                        intensity);
        }
    });
}

void vignette(Image& img, const EffectParams& p) {
    const int w = img.width, h = img.height;
    const double a = p.vignetteAmount / 100, s = p.vignetteSize / 100;
    const double cx = w * 0.5, cy = h * 0.5;
    const double icx = cx == 0 ? 1 : 1 / cx, icy = cy == 0 ? 1 : 1 / cy;
    const double edge = kVignetteReach - s;
    const double iEdge = edge == 0 ? 1 : 1 / edge;
    // Rows y and h − y see the same distances: one factor row serves both.
    const Frame f{w, h, cx, cy};
    const VignetteShape shape{icx, icy, s, iEdge, a};
    parallelRows(rowPairCount(h), kMinRowsPerTask, [&](int p0, int p1) {
        forRowPairs(p0, p1, h, [&](int y, int mirror) { vignetteRows(img.data.data(), f, y, mirror, shape); });
    });
}

}  // namespace halvex::fx
