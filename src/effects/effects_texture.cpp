// Film grain and vignette (in place).
#include <cmath>

#include "common/parallel.h"
#include "effects/effects_kernels.h"
#include "engine/numeric.h"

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
        for (int y = y0; y < y1; ++y) {
            const int64_t gy = cells ? truncToInt(y / size) : y;
            uint8_t* px = img.pixel(0, y);
            for (int x = 0; x < w; ++x, px += 4) {
                const int64_t gx = cells ? truncToInt(x / size) : x;
                const double noise = (hashK(gx, gy, kGrainKey) - 0.5) * 2 * intensity;
                px[0] = store8(px[0] + noise);
                px[1] = store8(px[1] + noise);
                px[2] = store8(px[2] + noise);
            }
        }
    });
}

void vignette(Image& img, const EffectParams& p) {
    const int w = img.width;
    const double a = p.vignetteAmount / 100, s = p.vignetteSize / 100;
    const double cx = w * 0.5, cy = img.height * 0.5;
    const double icx = cx == 0 ? 1 : 1 / cx, icy = cy == 0 ? 1 : 1 / cy;
    const double edge = kVignetteReach - s;
    const double iEdge = edge == 0 ? 1 : 1 / edge;
    parallelRows(img.height, kMinRowsPerTask, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const double dyn = (y - cy) * icy;
            uint8_t* px = img.pixel(0, y);
            for (int x = 0; x < w; ++x, px += 4) {
                const double dxn = (x - cx) * icx;
                const double e = std::sqrt(dxn * dxn + dyn * dyn) - s;
                if (e <= 0) continue;  // factor 1: untouched centre
                const double t = e * iEdge;
                double v = 1 - t * t * a;
                if (v < 0) v = 0;
                px[0] = storeTrunc(px[0] * v);
                px[1] = storeTrunc(px[1] * v);
                px[2] = storeTrunc(px[2] * v);
            }
        }
    });
}

}  // namespace halvex::fx
