// Colour grading and chromatic aberration.
#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "common/parallel.h"
#include "effects/effects_kernels.h"
#include "engine/numeric.h"

namespace halvex::fx {
namespace {

constexpr int kMinRowsPerTask = 32;
constexpr double kOneThird = 1.0 / 3.0;
constexpr double kOneSixth = 1.0 / 6.0;
constexpr double kTwoThirds = 2.0 / 3.0;

// Channel value for hue position t, scaled to 0..255.
inline double hueChannel(double p, double q, double t) {
    double v;
    if (t < kOneSixth) v = p + (q - p) * 6 * t;
    else if (t < 0.5) v = q;
    else if (t < kTwoThirds) v = p + (q - p) * (kTwoThirds - t) * 6;
    else v = p;
    return v * 255;
}

struct GradeTables {
    // r = R × Rg + Ra etc., folded per input level (the same doubles the
    // per-pixel multiply-add gives).
    std::array<double, 256> r, g, b;
    // The HSL path's clamp(r, 0, 255) / 255 per input level.
    std::array<double, 256> rn, gn, bn;
    double hueShift;    // hueRotate / 360
    double saturation;  // saturation / 100
};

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

// One pixel through HSL: hue rotation and saturation of the graded, clamped
// and normalised channels rn, gn, bn; writes R, G, B to out.
inline void gradeHsl(double rn, double gn, double bn, const GradeTables& t, uint8_t* out) {
    const double mx = std::max(rn, std::max(gn, bn));
    const double mn = std::min(rn, std::min(gn, bn));
    const double l = (mx + mn) * 0.5;
    if (mx == mn) {
        // Greys: neither hue nor saturation acts.
        out[0] = out[1] = out[2] = store8(l * 255);
        return;
    }
    const double d = mx - mn;
    const double s = l > 0.5 ? d / (2 - mx - mn) : d / (mx + mn);
    double h;
    if (mx == rn) h = ((gn - bn) / d + (gn < bn ? 6 : 0)) / 6;
    else if (mx == gn) h = ((bn - rn) / d + 2) / 6;
    else h = ((rn - gn) / d + 4) / 6;

    double hr = h + t.hueShift;
    if (hr < 0) hr += 1;
    else if (hr >= 1) hr -= 1;
    const double sr = std::min(s * t.saturation, 1.0);

    const double q = l < 0.5 ? l * (1 + sr) : l + sr - l * sr;
    const double p = 2 * l - q;
    double tr = hr + kOneThird;
    if (tr > 1) tr -= 1;
    double tb = hr - kOneThird;
    if (tb < 0) tb += 1;
    out[0] = storeTrunc(hueChannel(p, q, tr));
    out[1] = storeTrunc(hueChannel(p, q, hr));
    out[2] = storeTrunc(hueChannel(p, q, tb));
}

// Dithered pictures hold few distinct colours, so the HSL path remembers the
// last answer per colour in a small direct-mapped cache (the output depends on
// the input colour alone, so a hit gives the same bytes as a recomputation).
class HslCache {
public:
    static constexpr int kBits = 12;
    static constexpr uint32_t kEmpty = 0xFFFFFFFFu;

    HslCache() { keys_.fill(kEmpty); }

    const uint8_t* find(uint32_t rgb) const {
        const uint32_t slot = index(rgb);
        return keys_[slot] == rgb ? values_[slot].data() : nullptr;
    }
    uint8_t* insert(uint32_t rgb) {
        const uint32_t slot = index(rgb);
        keys_[slot] = rgb;
        return values_[slot].data();
    }

private:
    static uint32_t index(uint32_t rgb) { return (rgb * 2654435761u) >> (32 - kBits); }
    std::array<uint32_t, 1u << kBits> keys_;
    std::array<std::array<uint8_t, 3>, 1u << kBits> values_;
};

}  // namespace

void colorGrade(Image& img, const EffectParams& p) {
    const GradeTables t = buildGradeTables(p);
    const bool hsl = !(p.hueRotate == 0 && p.saturation == 100);
    if (!hsl) {
        std::array<uint8_t, 256> lr, lg, lb;
        for (int v = 0; v < 256; ++v) lr[v] = storeTrunc(t.r[v]), lg[v] = storeTrunc(t.g[v]), lb[v] = storeTrunc(t.b[v]);
        parallelRows(img.height, kMinRowsPerTask, [&](int y0, int y1) {
            uint8_t* px = img.pixel(0, y0);
            const size_t n = static_cast<size_t>(y1 - y0) * img.width * 4;
            for (size_t i = 0; i < n; i += 4) px[i] = lr[px[i]], px[i + 1] = lg[px[i + 1]], px[i + 2] = lb[px[i + 2]];
        });
        return;
    }
    parallelRows(img.height, kMinRowsPerTask, [&](int y0, int y1) {
        auto cache = std::make_unique<HslCache>();
        uint8_t* px = img.pixel(0, y0);
        const size_t n = static_cast<size_t>(y1 - y0) * img.width * 4;
        for (size_t i = 0; i < n; i += 4) {
            const uint32_t key = px[i] | (px[i + 1] << 8) | (px[i + 2] << 16);
            if (const uint8_t* hit = cache->find(key)) {
                px[i] = hit[0], px[i + 1] = hit[1], px[i + 2] = hit[2];
                continue;
            }
            uint8_t* slot = cache->insert(key);
            gradeHsl(t.rn[px[i]], t.gn[px[i + 1]], t.bn[px[i + 2]], t, slot);
            px[i] = slot[0], px[i + 1] = slot[1], px[i + 2] = slot[2];
        }
    });
}

void chromaticAberration(const Image& src, Image& dst, const EffectParams& p) {
    const int w = src.width, h = src.height;
    const double cx = w * 0.5, cy = h * 0.5;
    const double maxR = std::sqrt(cx * cx + cy * cy);
    const double inv = maxR == 0 ? 1 : 1 / maxR;
    // (chromaticMaxDisplace × share) per channel, folded before the loop.
    const double amount[3] = {p.chromaticMaxDisplace * (p.chromaticRed / 100),
                              p.chromaticMaxDisplace * (p.chromaticGreen / 100),
                              p.chromaticMaxDisplace * (p.chromaticBlue / 100)};
    const int half = w / 2;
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
                const size_t col = static_cast<size_t>(mirrored ? width - x : x);
                for (int c = 0; c < 3; ++c) {
                    const double ox = mirrored ? -offX[c * step + col] : offX[c * step + col];
                    const double oy = ySign * offY[c * step + col];
                    const int64_t sx = roundTrunc(x - ox);
                    const int64_t sy = roundTrunc(y - oy);
                    const bool inside = sx >= 0 && sx < width && sy >= 0 && sy < height;
                    out[x * 4 + c] = inside ? all[(static_cast<size_t>(sy) * width + sx) * 4 + c] : in[x * 4 + c];
                }
                out[x * 4 + 3] = in[x * 4 + 3];
            }
        };
        forRowPairs(p0, p1, h, [&](int y, int mirror) {
            const double dy = y - cy;
            for (int x = 0; x <= half && x < w; ++x) {
                const double dx = x - cx;
                const double dist = std::sqrt(dx * dx + dy * dy);
                const double nd = dist * inv;
                const double dirX = dist == 0 ? 0 : dx / dist;
                const double dirY = dist == 0 ? 0 : dy / dist;
                for (int c = 0; c < 3; ++c) {
                    const double disp = amount[c] * nd;
                    qx[c * stride + x] = dirX * disp;
                    qy[c * stride + x] = dirY * disp;
                }
            }
            writeRow(y, 1);
            if (mirror >= 0) writeRow(mirror, -1);
        });
    });
}

}  // namespace halvex::fx
