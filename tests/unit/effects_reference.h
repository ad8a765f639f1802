// Per-pixel references of the effects that run as vector kernels, written
// straight from the effect formulas, one pixel at a time, with no sharing
// between pixels and no tables beyond the effects' own hash.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "effects/effects.h"
#include "engine/image.h"
#include "engine/numeric.h"

namespace halvex::test {

// The chain's defaults with the chain switched on and every effect off.
inline EffectParams enabledOnly() {
    // Starts from the defaults, where every effect switch is off, and turns on only the master
    // switch, so setting one effect's switch afterwards runs that effect alone.
    EffectParams p = HalvexEffects::getDefaults();
    p.enabled = true;
    return p;
}

// 255 above 255, 0 below 0 (and NaN), else trunc(v + 0.5).
inline uint8_t truncStore(double v) {
    // NaN fails both comparisons and gives 0. Examples: 300 gives 255, 254.5 gives trunc(255.0) =
    // 255, 151.5 gives 152, -0.2 gives 0.
    if (v > 255) return 255;
    if (v >= 0) return static_cast<uint8_t>(std::trunc(v + 0.5));
    return 0;
}

// Colour grading: gains and temperature, then (off neutral) hue rotation and
// saturation through HSL.
inline Image gradeReference(const Image& src, const EffectParams& p) {
    // Gains are percentages, so channelR 150 gives rg = 1.5; ra and ba are additive red and blue
    // offsets, and green never gets one.
    double rg = p.channelR / 100, gg = p.channelG / 100, bg = p.channelB / 100, ra = 0, ba = 0;
    const double t = p.temperature / 100;
    // Warm temperatures add red, cool ones blue, and both shrink the red and blue gains by 1 - f.
    // At 100, f = 0.3: black gets R = 76.5, stored 77, and white gets B = 255 × 0.7 = 178.5,
    // stored 179.
    if (t > 0) {
        const double f = t * 0.3;
        ra = 255 * f, rg = rg * (1 - f), bg = bg * (1 - f);
    } else if (t < 0) {
        const double f = (-t) * 0.3;
        ba = 255 * f, bg = bg * (1 - f), rg = rg * (1 - f);
    }
    // The HSL hue-to-channel step, scaled to 0..255 and not rounded; it expects tt already wrapped
    // into range, as tr and tb are below.
    const auto channel = [](double pp, double q, double tt) {
        double v;
        if (tt < 1.0 / 6.0) v = pp + (q - pp) * 6 * tt;
        else if (tt < 0.5) v = q;
        else if (tt < 2.0 / 3.0) v = pp + (q - pp) * (2.0 / 3.0 - tt) * 6;
        else v = pp;
        return v * 255;
    };
    Image out = src;
    for (size_t i = 0; i < src.pixelCount(); ++i) {
        uint8_t* px = out.data.data() + i * 4;
        const double r = px[0] * rg + ra, g = px[1] * gg, b = px[2] * bg + ba;
        if (p.hueRotate == 0 && p.saturation == 100) {
            px[0] = truncStore(r), px[1] = truncStore(g), px[2] = truncStore(b);
            continue;
        }
        const double rn = clampValue(r, 0, 255) / 255, gn = clampValue(g, 0, 255) / 255,
                     bn = clampValue(b, 0, 255) / 255;
        const double mx = std::max(rn, std::max(gn, bn)), mn = std::min(rn, std::min(gn, bn));
        const double l = (mx + mn) * 0.5;
        // Equal channels have no hue: all three become the lightness through store8, whatever hue
        // rotation and saturation ask for.
        if (mx == mn) {
            px[0] = px[1] = px[2] = store8(l * 255);
            continue;
        }
        const double d = mx - mn;
        const double s = l > 0.5 ? d / (2 - mx - mn) : d / (mx + mn);
        double h;
        // Hue as a fraction of a turn; when red is largest and green is below blue, adding 6 keeps
        // it positive: (1, 0, 0.5) gives d = 1 and h = (-0.5 + 6) / 6 ≈ 0.917.
        if (mx == rn) h = ((gn - bn) / d + (gn < bn ? 6 : 0)) / 6;
        else if (mx == gn) h = ((bn - rn) / d + 2) / 6;
        else h = ((rn - gn) / d + 4) / 6;
        // hueRotate is in degrees; one wrap suffices from -360 to 360, and 360 gives h + 1, which
        // wraps back to h.
        double hr = h + p.hueRotate / 360;
        if (hr < 0) hr += 1;
        else if (hr >= 1) hr -= 1;
        const double sr = std::min(s * (p.saturation / 100), 1.0);
        // At saturation 0, sr = 0 so q = pp = l and every channel is l × 255: (200, 100, 50) has l
        // = 125 / 255 and becomes (125, 125, 125).
        const double q = l < 0.5 ? l * (1 + sr) : l + sr - l * sr;
        const double pp = 2 * l - q;
        double tr = hr + 1.0 / 3.0;
        if (tr > 1) tr -= 1;
        double tb = hr - 1.0 / 3.0;
        if (tb < 0) tb += 1;
        px[0] = truncStore(channel(pp, q, tr)), px[1] = truncStore(channel(pp, q, hr)),
        px[2] = truncStore(channel(pp, q, tb));
    }
    return out;
}

// Film grain: one noise value per grain cell, added to R, G and B.
inline Image grainReference(const Image& src, const EffectParams& p) {
    Image out = src;
    const double intensity = p.grainAmount / 100 * 80;
    for (int y = 0; y < src.height; ++y)
        for (int x = 0; x < src.width; ++x) {
            // At grainSize 1 or below every pixel is its own cell; otherwise cells are trunc(x /
            // grainSize), so at 2.5 columns 0 to 2 form cell 0 and columns 3 and 4 cell 1.
            const bool cells = p.grainSize > 1;
            const double gx = cells ? std::trunc(x / p.grainSize) : x, gy = cells ? std::trunc(y / p.grainSize) : y;
            // All pixels of a cell hash the same coordinates, so they share one noise value, added
            // alike to R, G and B while alpha stays as copied.
            const double noise = (HalvexEffects::seedHashK(static_cast<int64_t>(gx), static_cast<int64_t>(gy),
                                                           41942946741) - 0.5) * 2 * intensity;
            for (int c = 0; c < 3; ++c) out.pixel(x, y)[c] = store8(clampValue(src.pixel(x, y)[c] + noise, 0, 255));
        }
    return out;
}

// Pixel scatter: the whole pixel from a hashed offset, clamped to the picture.
inline Image scatterReference(const Image& src, const EffectParams& p) {
    Image out = src;
    const int w = src.width, h = src.height;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double ox = (HalvexEffects::seedHashK(x, y, 13986263397) - 0.5) * 2 * p.scatterRadius;
            const double oy = (HalvexEffects::seedHashK(x, y, 27972526794) - 0.5) * 2 * p.scatterRadius;
            // trunc(v + 0.5) moves negatives toward zero (-2.7 gives -2); samples past the picture
            // clamp to the edge, and the whole pixel, alpha included, comes from src so moves
            // never chain.
            const double sx = std::clamp(x + std::trunc(ox + 0.5), 0.0, w - 1.0);
            const double sy = std::clamp(y + std::trunc(oy + 0.5), 0.0, h - 1.0);
            setPixel(out.data, w, x, y, getPixel(src.data, w, static_cast<int>(sx), static_cast<int>(sy)));
        }
    return out;
}

// Wave: row offsets from the sine table over the height, column offsets over
// the width; samples outside keep the pixel itself.
inline Image waveReference(const Image& src, const EffectParams& p) {
    Image out = src;
    const int w = src.width, h = src.height;
    const double pi = 3.141592653589793;
    const double fx = (p.waveFreqX * pi) * 2, fy = (p.waveFreqY * pi) * 2;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // dx depends only on the row, dy only on the column. Height 64 and waveFreqX 8: row 2
            // has angle 2/64 × 16π = π/2, sine 1, so amplitude 5 gives trunc(5.5) = 5.
            const double dx = std::trunc(HalvexEffects::tableSin(y * (1.0 / h) * fx) * p.waveAmpX + 0.5);
            const double dy = std::trunc(HalvexEffects::tableSin(x * (1.0 / w) * fy) * p.waveAmpY + 0.5);
            const double sx = x + dx, sy = y + dy;
            if (sx >= 0 && sx < w && sy >= 0 && sy < h)
                setPixel(out.data, w, x, y, getPixel(src.data, w, static_cast<int>(sx), static_cast<int>(sy)));
        }
    return out;
}

// RGB split: red from (x + dx, y + dy), blue from (x − dx, y − dy), each the
// pixel's own when outside.
inline Image rgbSplitReference(const Image& src, const EffectParams& p) {
    Image out = src;
    const int w = src.width, h = src.height;
    const double a = p.rgbSplitAngle * 3.141592653589793 / 180;
    // Offsets are fixed for the whole picture: angle 90 and amount 4 give dx = 0, since cos is a
    // tiny positive value, and dy = trunc(4.5) = 4.
    const int dx = static_cast<int>(std::trunc(std::cos(a) * p.rgbSplitAmount + 0.5));
    const int dy = static_cast<int>(std::trunc(std::sin(a) * p.rgbSplitAmount + 0.5));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (x + dx >= 0 && x + dx < w && y + dy >= 0 && y + dy < h) out.pixel(x, y)[0] = src.pixel(x + dx, y + dy)[0];
            if (x - dx >= 0 && x - dx < w && y - dy >= 0 && y - dy < h) out.pixel(x, y)[2] = src.pixel(x - dx, y - dy)[2];
        }
    return out;
}

// Data corruption in raster order: each selected pixel takes R, G and B of a
// hashed neighbour as the buffer holds them at that moment.
inline Image corruptionReference(const Image& src, const EffectParams& p) {
    Image out = src;
    const int w = src.width, h = src.height;
    // Amount 100 gives 0.85, so pixels hashing 0.85 or more are corrupted; amount 1000 gives -0.5.
    const double threshold = 1 - (p.corruptionAmount / 100) * 0.15;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (HalvexEffects::seedHashK(x, y, 72009741885) < threshold) continue;
            const double ox = (HalvexEffects::seedHashK(x, y, 83935306382) - 0.5) * 8;
            const double oy = (HalvexEffects::seedHashK(x, y, 97921447939) - 0.5) * 8;
            const int sx = std::clamp(x + static_cast<int>(std::trunc(ox + 0.5)), 0, w - 1);
            const int sy = std::clamp(y + static_cast<int>(std::trunc(oy + 0.5)), 0, h - 1);
            // Reads out, not src, so a pixel can copy one already corrupted earlier in raster
            // order; the result depends on that order.
            for (int c = 0; c < 3; ++c) out.pixel(x, y)[c] = out.pixel(sx, sy)[c];
        }
    return out;
}

// Chromatic aberration: each channel samples toward the centre, displaced by chromaticMaxDisplace
// times its share times the distance over the half diagonal; samples outside keep the pixel's own
// value.
inline Image chromaticReference(const Image& src, const EffectParams& p) {
    Image out = src;
    const int w = src.width, h = src.height;
    const double cx = w * 0.5, cy = h * 0.5, maxR = std::sqrt(cx * cx + cy * cy), inv = 1 / maxR;
    const double share[3] = {p.chromaticRed / 100, p.chromaticGreen / 100, p.chromaticBlue / 100};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double dx = x - cx, dy = y - cy, dist = std::sqrt(dx * dx + dy * dy), nd = dist * inv;
            const double dirX = dist == 0 ? 0 : dx / dist, dirY = dist == 0 ? 0 : dy / dist;
            for (int c = 0; c < 3; ++c) {
                const double disp = (p.chromaticMaxDisplace * share[c]) * nd;
                // At 41 × 41 and displacement 20, corner (0, 0) has nd = 1 and direction ≈
                // (-0.707, -0.707), so it samples trunc(14.14 + 0.5) = 14 on both axes.
                const double sx = std::trunc(x - dirX * disp + 0.5), sy = std::trunc(y - dirY * disp + 0.5);
                if (sx >= 0 && sx < w && sy >= 0 && sy < h)
                    out.pixel(x, y)[c] = src.pixel(static_cast<int>(sx), static_cast<int>(sy))[c];
            }
        }
    return out;
}

// Barrel: each pixel reads along its own direction at a radius scaled by 1 + k r², with r
// normalised to the half diagonal; reads outside give opaque black whatever the source alpha.
inline Image barrelReference(const Image& src, const EffectParams& p) {
    Image out = src;
    const int w = src.width, h = src.height;
    const double k = p.barrelAmount / 100;
    const double cx = w * 0.5, cy = h * 0.5, maxR = std::sqrt(cx * cx + cy * cy), inv = 1 / maxR;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double nx = (x - cx) * inv, ny = (y - cy) * inv, r = std::sqrt(nx * nx + ny * ny);
            if (r == 0) continue;
            // ratio is 1 + k r². At k = 0.5 a corner (r = 1) gets 1.5, reads outside and turns
            // black; at k = -1 it is 1 - r², never above 1, so reads stay between the centre and
            // the pixel.
            const double ratio = r * (1 + k * r * r) / r;
            const double sx = std::trunc(cx + nx * ratio * maxR + 0.5), sy = std::trunc(cy + ny * ratio * maxR + 0.5);
            const bool inside = sx >= 0 && sx < w && sy >= 0 && sy < h;
            const Rgba s = inside ? getPixel(src.data, w, static_cast<int>(sx), static_cast<int>(sy)) : Rgba{0, 0, 0, 255};
            setPixel(out.data, w, x, y, s);
        }
    return out;
}

// Vignette: outside an ellipse of normalised radius s, R, G and B scale by max(0, 1 - t² × a),
// with t running from 0 at the ellipse to 1 at distance 1.414.
inline Image vignetteReference(const Image& src, const EffectParams& p) {
    Image out = src;
    const int w = src.width, h = src.height;
    const double a = p.vignetteAmount / 100, s = p.vignetteSize / 100, cx = w * 0.5, cy = h * 0.5;
    const double e0 = 1.414 - s;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double dxn = (x - cx) * (1 / cx), dyn = (y - cy) * (1 / cy);
            const double e = std::sqrt(dxn * dxn + dyn * dyn) - s;
            if (e <= 0) continue;
            // At 40 × 20, size 50, amount 100: pixel (0, 10) has e = 0.5, t ≈ 0.547 and v ≈ 0.70,
            // so 200 becomes 140; corner (0, 0) has t just over 1, so v = 0.
            const double t = e * (1 / e0);
            const double v = std::max(0.0, 1 - t * t * a);
            for (int c = 0; c < 3; ++c) out.pixel(x, y)[c] = static_cast<uint8_t>(std::trunc(out.pixel(x, y)[c] * v + 0.5));
        }
    return out;
}

}  // namespace halvex::test
