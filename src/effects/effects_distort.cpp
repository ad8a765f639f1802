// The displacement steps: wave, pixel scatter, barrel distortion and RGB split.
// Each reads the working buffer and writes every pixel of a new one; the
// displacements copy whole 32-bit pixels.
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "common/parallel.h"
#include "effects/effects_kernels.h"

namespace halvex::fx {
namespace {

constexpr int kMinRowsPerTask = 32;
constexpr double kPi = std::numbers::pi;

// Hash constants of the scatter offsets.
constexpr int64_t kScatterXKey = 13986263397;
constexpr int64_t kScatterYKey = 27972526794;

inline void copyPixel(const Image& src, int64_t sx, int64_t sy, uint8_t* out) {
    std::memcpy(out, src.data.data() + (static_cast<size_t>(sy) * src.width + static_cast<size_t>(sx)) * 4, 4);
}

}  // namespace

void wave(const Image& src, Image& dst, const EffectParams& p) {
    const int w = src.width, h = src.height;
    const double fx = (p.waveFreqX * kPi) * 2;
    const double fy = (p.waveFreqY * kPi) * 2;
    const double invH = 1.0 / h, invW = 1.0 / w;
    // Row offsets (horizontal) and column offsets (vertical), once each.
    std::vector<int64_t> xOff(h), yOff(w);
    for (int y = 0; y < h; ++y) xOff[y] = roundTrunc(HalvexEffects::tableSin(y * invH * fx) * p.waveAmpX);
    for (int x = 0; x < w; ++x) yOff[x] = roundTrunc(HalvexEffects::tableSin(x * invW * fy) * p.waveAmpY);
    parallelRows(h, kMinRowsPerTask, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            uint8_t* out = dst.pixel(0, y);
            for (int x = 0; x < w; ++x) {
                const int64_t sx = x + xOff[y], sy = y + yOff[x];
                const bool inside = sx >= 0 && sx < w && sy >= 0 && sy < h;
                copyPixel(src, inside ? sx : x, inside ? sy : y, out + x * 4);
            }
        }
    });
}

void pixelScatter(const Image& src, Image& dst, const EffectParams& p) {
    const int w = src.width, h = src.height;
    const double radius = p.scatterRadius;
    parallelRows(h, kMinRowsPerTask, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            uint8_t* out = dst.pixel(0, y);
            for (int x = 0; x < w; ++x) {
                const double ox = (hashK(x, y, kScatterXKey) - 0.5) * 2 * radius;
                const double oy = (hashK(x, y, kScatterYKey) - 0.5) * 2 * radius;
                const int64_t sx = clampIndex(x + roundTrunc(ox), w - 1);
                const int64_t sy = clampIndex(y + roundTrunc(oy), h - 1);
                copyPixel(src, sx, sy, out + x * 4);
            }
        }
    });
}

void barrelDistort(const Image& src, Image& dst, const EffectParams& p) {
    const int w = src.width, h = src.height;
    const double k = p.barrelAmount / 100;
    const double cx = w * 0.5, cy = h * 0.5;
    const double maxR = std::sqrt(cx * cx + cy * cy);
    const double inv = maxR == 0 ? 1 : 1 / maxR;
    static constexpr uint8_t kBlack[4] = {0, 0, 0, 255};  // the only effect that fills
    parallelRows(h, kMinRowsPerTask, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const double ny = (y - cy) * inv;
            uint8_t* out = dst.pixel(0, y);
            for (int x = 0; x < w; ++x) {
                const double nx = (x - cx) * inv;
                const double r = std::sqrt(nx * nx + ny * ny);
                if (r == 0) {
                    copyPixel(src, x, y, out + x * 4);
                    continue;
                }
                const double rn = r * (1 + k * r * r);
                const double ratio = rn / r;
                const int64_t sx = roundTrunc(cx + nx * ratio * maxR);
                const int64_t sy = roundTrunc(cy + ny * ratio * maxR);
                if (sx >= 0 && sx < w && sy >= 0 && sy < h) copyPixel(src, sx, sy, out + x * 4);
                else std::memcpy(out + x * 4, kBlack, 4);
            }
        }
    });
}

void rgbSplit(const Image& src, Image& dst, const EffectParams& p) {
    const int w = src.width, h = src.height;
    const double a = p.rgbSplitAngle * kPi / 180;
    const int64_t dx = roundTrunc(std::cos(a) * p.rgbSplitAmount);
    const int64_t dy = roundTrunc(std::sin(a) * p.rgbSplitAmount);
    parallelRows(h, kMinRowsPerTask, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const uint8_t* in = src.pixel(0, y);
            uint8_t* out = dst.pixel(0, y);
            std::memcpy(out, in, static_cast<size_t>(w) * 4);  // green and alpha, and the fall-backs
            const int64_t ry = y + dy, by = y - dy;
            const bool redRow = ry >= 0 && ry < h, blueRow = by >= 0 && by < h;
            for (int x = 0; x < w; ++x) {
                const int64_t rx = x + dx, bx = x - dx;
                if (redRow && rx >= 0 && rx < w) out[x * 4] = src.data[(static_cast<size_t>(ry) * w + rx) * 4];
                if (blueRow && bx >= 0 && bx < w) out[x * 4 + 2] = src.data[(static_cast<size_t>(by) * w + bx) * 4 + 2];
            }
        }
    });
}

}  // namespace halvex::fx
