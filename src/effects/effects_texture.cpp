// Film grain and vignette (in place).
#include <cmath>
#include <vector>

#include "common/parallel.h"
#include "effects/effects_kernels.h"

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
    parallelRows(img.height, kMinRowsPerTask, [&](int y0, int y1) {
        const int64_t width = w;
        const double amplitude = intensity, edge = size;
        const bool grouped = cells;
        for (int y = y0; y < y1; ++y) {
            const int64_t gy = grouped ? truncToInt(y / edge) : y;
            uint8_t* px = img.pixel(0, y);
            for (int64_t x = 0; x < width; ++x, px += 4) {
                const int64_t gx = grouped ? truncToInt(x / edge) : x;
                const double noise = (hashK(gx, gy, kGrainKey) - 0.5) * 2 * amplitude;
                px[0] = storeEven(px[0] + noise);
                px[1] = storeEven(px[1] + noise);
                px[2] = storeEven(px[2] + noise);
            }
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
    const int half = w / 2;
    parallelRows(rowPairCount(h), kMinRowsPerTask, [&](int p0, int p1) {
        // Factor per column 0..half; mirrored columns and rows share it.
        std::vector<double> factor(static_cast<size_t>(half) + 1);
        auto writeRow = [&](int y) {
            uint8_t* px = img.pixel(0, y);
            const double* const f = factor.data();
            const int64_t width = w, mid = half;
            for (int64_t x = 0; x < width; ++x, px += 4) {
                const double v = f[x > mid ? width - x : x];
                if (v == 1) continue;  // the untouched centre: trunc(value + 0.5) = value
                px[0] = storeTrunc(px[0] * v);
                px[1] = storeTrunc(px[1] * v);
                px[2] = storeTrunc(px[2] * v);
            }
        };
        forRowPairs(p0, p1, h, [&](int y, int mirror) {
            const double dyn = (y - cy) * icy;
            for (int x = 0; x <= half && x < w; ++x) {
                const double dxn = (x - cx) * icx;
                const double e = std::sqrt(dxn * dxn + dyn * dyn) - s;
                double v = 1;
                if (!(e <= 0)) {
                    const double t = e * iEdge;
                    v = 1 - t * t * a;
                    if (v < 0) v = 0;
                }
                factor[x] = v;
            }
            writeRow(y);
            if (mirror >= 0) writeRow(mirror);
        });
    });
}

}  // namespace halvex::fx
