// The displacement steps: wave, pixel scatter and barrel distortion.
// Each reads the working buffer and writes every pixel of a new one; the
// displacements copy whole 32-bit pixels.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "common/parallel.h"
#include "effects/effects_kernels.h"
#include "effects/effects_simd.h"

namespace halvex::fx {
namespace {

constexpr int kMinRowsPerTask = 32;
constexpr double kPi = std::numbers::pi;

// Hash constants of the scatter offsets.
constexpr int64_t kScatterXKey = 13986263397;
constexpr int64_t kScatterYKey = 27972526794;

// Inner loops read through plain local pointers and sizes: stores of bytes
// may alias anything, so values reached through the Image would be reloaded
// after every store.
inline void copyPixel(const uint8_t* src, int64_t w, int64_t sx, int64_t sy, uint8_t* out) {
    std::memcpy(out, src + (static_cast<size_t>(sy) * static_cast<size_t>(w) + static_cast<size_t>(sx)) * 4, 4);
}

}  // namespace

void wave(const Image& src, Image& dst, const EffectParams& p, RowBand band) {
    // The image's own rows: a row reads only its own band rows (the whole
    // picture, or any band when the vertical offsets are all 0).
    const int w = src.width, h = src.height;
    const double fx = (p.waveFreqX * kPi) * 2;
    const double fy = (p.waveFreqY * kPi) * 2;
    const double invH = 1.0 / band.pictureHeight, invW = 1.0 / w;
    // Row offsets (horizontal, from the picture's row) and column offsets
    // (vertical), once each.
    std::vector<int64_t> xOff(h), yOff(w);
    for (int y = 0; y < h; ++y)
        xOff[y] = roundTrunc(HalvexEffects::tableSin((band.firstRow + y) * invH * fx) * p.waveAmpX);
    for (int x = 0; x < w; ++x) yOff[x] = roundTrunc(HalvexEffects::tableSin(x * invW * fy) * p.waveAmpY);
    if (src.pixelCount() <= kVectorPixelLimit) {
        // Offsets as doubles (exact: at most 2^40), padded for whole vectors.
        const Frame f{w, h, w * 0.5, h * 0.5};
        std::vector<double> columns(static_cast<size_t>(w) + 16, 0.0);
        for (int x = 0; x < w; ++x) columns[x] = static_cast<double>(yOff[x]);
        parallelRows(h, kMinRowsPerTask, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y)
                waveRow(src.data.data(), dst.data.data(), f, y, static_cast<double>(xOff[y]), columns.data());
        });
        return;
    }
    parallelRows(h, kMinRowsPerTask, [&](int y0, int y1) {
        const uint8_t* const in = src.data.data();
        const int64_t* const rowOff = xOff.data();
        const int64_t* const colOff = yOff.data();
        const int64_t width = w, height = h;
        for (int y = y0; y < y1; ++y) {
            uint8_t* const out = dst.pixel(0, y);
            const int64_t dx = rowOff[y];
            for (int64_t x = 0; x < width; ++x) {
                const int64_t sx = x + dx, sy = y + colOff[x];
                const bool inside = sx >= 0 && sx < width && sy >= 0 && sy < height;
                copyPixel(in, width, inside ? sx : x, inside ? sy : y, out + x * 4);
            }
        }
    });
}

void pixelScatter(const Image& src, Image& dst, const EffectParams& p) {
    const int w = src.width, h = src.height;
    const double radius = p.scatterRadius;
    if (src.pixelCount() <= kVectorPixelLimit) {
        const Frame f{w, h, w * 0.5, h * 0.5};
        const std::vector<uint32_t> columnKeys = hashColumnKeys(w, [](int64_t x) { return x; });
        // Small radii take few offsets: found from the hash word by compares.
        StepTable steps;
        const bool stepped =
            buildStepTable([&](uint32_t u) { return roundTrunc((hashOfWord(u) - 0.5) * 2 * radius); }, steps);
        parallelRows(h, kMinRowsPerTask, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y)
                scatterRow(src.data.data(), dst.data.data(), f, y, columnKeys.data(), hashRowKey(y, kScatterXKey),
                           hashRowKey(y, kScatterYKey), radius, stepped ? &steps : nullptr);
        });
        return;
    }
    parallelRows(h, kMinRowsPerTask, [&](int y0, int y1) {
        const uint8_t* const in = src.data.data();
        const int64_t width = w, height = h;
        const double r = radius;
        for (int y = y0; y < y1; ++y) {
            uint8_t* const out = dst.pixel(0, y);
            for (int64_t x = 0; x < width; ++x) {
                const double ox = (hashK(x, y, kScatterXKey) - 0.5) * 2 * r;
                const double oy = (hashK(x, y, kScatterYKey) - 0.5) * 2 * r;
                const int64_t sx = clampIndex(x + roundTrunc(ox), width - 1);
                const int64_t sy = clampIndex(y + roundTrunc(oy), height - 1);
                copyPixel(in, width, sx, sy, out + x * 4);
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
    if (src.pixelCount() <= kVectorPixelLimit) {
        const Frame f{w, h, cx, cy};
        parallelRows(rowPairCount(h), kMinRowsPerTask, [&](int p0, int p1) {
            std::vector<double> scratch(radialScratchSize(w), 0.0);
            forRowPairs(p0, p1, h, [&](int y, int mirror) {
                barrelRows(src.data.data(), dst.data.data(), f, y, mirror, inv, maxR, k, scratch.data());
            });
        });
        return;
    }
    const int half = w / 2;
    parallelRows(rowPairCount(h), kMinRowsPerTask, [&](int p0, int p1) {
        // Per column 0..half: the sample's offset from the centre
        // (nx × ratio × maxR, ny × ratio × maxR), or none at the centre itself.
        std::vector<double> offX(static_cast<size_t>(half) + 1), offY(offX.size());
        std::vector<uint8_t> atCentre(offX.size());
        auto writeRow = [&](int y, double ySign) {
            const uint8_t* const in = src.data.data();
            uint8_t* const out = dst.pixel(0, y);
            const double* const ox = offX.data();
            const double* const oy = offY.data();
            const uint8_t* const centre = atCentre.data();
            const int64_t width = w, height = h, mid = half;
            const double ccx = cx, ccy = cy;
            for (int64_t x = 0; x < width; ++x) {
                const bool mirrored = x > mid;
                const size_t col = static_cast<size_t>(mirrored ? width - x : x);
                if (centre[col]) {
                    copyPixel(in, width, x, y, out + x * 4);
                    continue;
                }
                const int64_t sx = roundTrunc(ccx + (mirrored ? -ox[col] : ox[col]));
                const int64_t sy = roundTrunc(ccy + ySign * oy[col]);
                if (sx >= 0 && sx < width && sy >= 0 && sy < height) copyPixel(in, width, sx, sy, out + x * 4);
                else std::memcpy(out + x * 4, kBlack, 4);
            }
        };
        forRowPairs(p0, p1, h, [&](int y, int mirror) {
            const double ny = (y - cy) * inv;
            for (int x = 0; x <= half && x < w; ++x) {
                const double nx = (x - cx) * inv;
                const double r = std::sqrt(nx * nx + ny * ny);
                atCentre[x] = r == 0;
                const double rn = r * (1 + k * r * r);
                const double ratio = rn / r;
                offX[x] = nx * ratio * maxR;
                offY[x] = ny * ratio * maxR;
            }
            writeRow(y, 1);
            if (mirror >= 0) writeRow(mirror, -1);
        });
    });
}

}  // namespace halvex::fx
