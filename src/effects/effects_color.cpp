// Colour grading and chromatic aberration.
#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "common/parallel.h"
#include "effects/effects_kernels.h"
#include "effects/effects_simd.h"
#include "engine/numeric.h"

namespace halvex::fx {
namespace {

// Passed as the per-task minimum to parallelRows in both kernels; for chromatic aberration the
// unit is row pairs, not rows.
constexpr int kMinRowsPerTask = 32;
// Per-level tables, so the per-pixel work becomes lookups instead of arithmetic.
struct GradeTables {
    // r = R × Rg + Ra etc., folded per input level (the same doubles the
    // per-pixel multiply-add gives).
    std::array<double, 256> r, g, b;
    // The HSL path's clamp(r, 0, 255) / 255 per input level.
    std::array<double, 256> rn, gn, bn;
    double hueShift;    // hueRotate / 360
    double saturation;  // saturation / 100
};

// Temperature folds into the gains and offsets. For example, temperature 50 gives f 0.15, a red
// offset of 38.25, and red and blue gains times 0.85. At gain 100, r[200] is then 208.25 and
// b[200] is 170. Green is never touched by temperature.
GradeTables buildGradeTables(const EffectParams& p) {
    double rg = p.channelR / 100, gg = p.channelG / 100, bg = p.channelB / 100;
    double ra = 0, ba = 0;
    const double t = p.temperature / 100;
    if (t > 0) {
        const double f = t * 0.3;
        ra = 255 * f;
        rg = rg * (1 - f);
        bg = bg * (1 - f);
    } else if (t < 0) {
        const double f = (-t) * 0.3;
        ba = 255 * f;
        bg = bg * (1 - f);
        rg = rg * (1 - f);
    }
    GradeTables tables;
    for (int v = 0; v < 256; ++v) {
        // r, g and b stay unclamped here (channelR 200 gives r[200] = 400); only rn, gn and bn
        // clamp, and only for the HSL path.
        tables.r[v] = v * rg + ra;
        tables.g[v] = v * gg;
        tables.b[v] = v * bg + ba;
        tables.rn[v] = clampValue(tables.r[v], 0, 255) / 255;
        tables.gn[v] = clampValue(tables.g[v], 0, 255) / 255;
        tables.bn[v] = clampValue(tables.b[v], 0, 255) / 255;
    }
    tables.hueShift = p.hueRotate / 360;
    tables.saturation = p.saturation / 100;
    return tables;
}

}  // namespace

void colorGrade(Image& img, const EffectParams& p) {
    const GradeTables t = buildGradeTables(p);
    // The HSL path is taken only when hue or saturation is exactly off neutral; otherwise three
    // byte lookups per pixel suffice.
    const bool hsl = !(p.hueRotate == 0 && p.saturation == 100);
    if (!hsl) {
        std::array<uint8_t, 256> lr, lg, lb;
        for (int v = 0; v < 256; ++v) lr[v] = storeTrunc(t.r[v]), lg[v] = storeTrunc(t.g[v]), lb[v] = storeTrunc(t.b[v]);
        parallelRows(img.height, kMinRowsPerTask, [&](int y0, int y1) {
            uint8_t* px = img.pixel(0, y0);
            // Treats rows y0..y1 as one contiguous run of width × 4 bytes per row starting at
            // pixel(0, y0); the alpha byte at i + 3 is left as it is.
            const size_t n = static_cast<size_t>(y1 - y0) * img.width * 4;
            for (size_t i = 0; i < n; i += 4) px[i] = lr[px[i]], px[i + 1] = lg[px[i + 1]], px[i + 2] = lb[px[i + 2]];
        });
        return;
    }
    const HslGrade grade{t.rn.data(), t.gn.data(), t.bn.data(), t.hueShift, t.saturation};
    parallelRows(img.height, kMinRowsPerTask, [&](int y0, int y1) {
        // Each task gets its own HslCache, so parallel tasks share no mutable cache.
        auto cache = std::make_unique<HslCache>();
        uint8_t* px = img.pixel(0, y0);
        // Input and output are the same pointer: the grading is done in place.
        gradeHslPixels(px, px, static_cast<size_t>(y1 - y0) * img.width, grade, cache.get());
    });
}

// Shifts each colour channel along the line from the picture's centre, in proportion to distance.
// The full amount[c] is reached at distance maxR, the corners. With 100 × 100 and the default
// shares, corner (0, 0) has nd 1, and red is offset by 2 × (−0.707, −0.707).
void chromaticAberration(const Image& src, Image& dst, const EffectParams& p) {
    const int w = src.width, h = src.height;
    const double cx = w * 0.5, cy = h * 0.5;
    const double maxR = std::sqrt(cx * cx + cy * cy);
    // maxR is 0 only for a 0 × 0 picture; inv 1 avoids dividing by zero there.
    const double inv = maxR == 0 ? 1 : 1 / maxR;
    // (chromaticMaxDisplace × share) per channel, folded before the loop.
    const double amount[3] = {p.chromaticMaxDisplace * (p.chromaticRed / 100),
                              p.chromaticMaxDisplace * (p.chromaticGreen / 100),
                              p.chromaticMaxDisplace * (p.chromaticBlue / 100)};
    // Pictures up to kVectorPixelLimit take the vector kernel; larger ones take the scalar path
    // below.
    if (src.pixelCount() <= kVectorPixelLimit) {
        const Frame f{w, h, cx, cy};
        parallelRows(rowPairCount(h), kMinRowsPerTask, [&](int p0, int p1) {
            // Scratch space per task, so tasks share no buffers.
            std::vector<double> scratch(radialScratchSize(w), 0.0);
            // mirror is the partner row, or negative when there is none, as the check further down
            // reads it.
            forRowPairs(p0, p1, h, [&](int y, int mirror) {
                chromaticRows(src.data.data(), dst.data.data(), f, y, mirror, inv, amount, scratch.data());
            });
        });
        return;
    }
    const int half = w / 2;
    // Offsets are kept for columns 0..half per channel only; the columns right of half reuse them
    // by symmetry.
    const size_t stride = static_cast<size_t>(half) + 1;
    parallelRows(rowPairCount(h), kMinRowsPerTask, [&](int p0, int p1) {
        // Per channel and column 0..half: the offset (dirX × disp, dirY × disp)
        // of the row; mirrored columns and rows use it negated.
        std::vector<double> qx(3 * stride), qy(3 * stride);
        auto writeRow = [&](int y, double ySign) {
            // Plain locals: byte stores would otherwise force reloads.
            const uint8_t* const all = src.data.data();
            const uint8_t* const in = src.pixel(0, y);
            uint8_t* const out = dst.pixel(0, y);
            const double* const offX = qx.data();
            const double* const offY = qy.data();
            const int64_t width = w, height = h, mid = half;
            const size_t step = stride;
            for (int64_t x = 0; x < width; ++x) {
                const bool mirrored = x > mid;
                // Column x mirrors to width − x. With width 100, x = 70 reads column 30, where dx
                // is −20 against +20, so the horizontal offset is negated.
                const size_t col = static_cast<size_t>(mirrored ? width - x : x);
                for (int c = 0; c < 3; ++c) {
                    const double ox = mirrored ? -offX[c * step + col] : offX[c * step + col];
                    const double oy = ySign * offY[c * step + col];
                    const int64_t sx = roundTrunc(x - ox);
                    const int64_t sy = roundTrunc(y - oy);
                    // When the source lands outside the picture, the pixel keeps its own value for
                    // that channel.
                    const bool inside = sx >= 0 && sx < width && sy >= 0 && sy < height;
                    out[x * 4 + c] = inside ? all[(static_cast<size_t>(sy) * width + sx) * 4 + c] : in[x * 4 + c];
                }
                // Alpha is copied unchanged.
                out[x * 4 + 3] = in[x * 4 + 3];
            }
        };
        forRowPairs(p0, p1, h, [&](int y, int mirror) {
            const double dy = y - cy;
            // The x < w test stops the loop on a zero-width picture, where half is 0.
            for (int x = 0; x <= half && x < w; ++x) {
                const double dx = x - cx;
                const double dist = std::sqrt(dx * dx + dy * dy);
                const double nd = dist * inv;
                // The distance is 0 only at the exact centre, which exists when both sides are
                // even; that pixel gets no offset.
                const double dirX = dist == 0 ? 0 : dx / dist;
                const double dirY = dist == 0 ? 0 : dy / dist;
                for (int c = 0; c < 3; ++c) {
                    const double disp = amount[c] * nd;
                    qx[c * stride + x] = dirX * disp;
                    qy[c * stride + x] = dirY * disp;
                }
            }
            writeRow(y, 1);
            // The mirror row takes row y's horizontal offsets as they are and its vertical offsets
            // negated.
            if (mirror >= 0) writeRow(mirror, -1);
        });
    });
}

}  // namespace halvex::fx
