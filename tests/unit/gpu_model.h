// A processor model of the GPU shaders, in IEEE single precision and in
// the shaders' order of operations, for the GPU tests. Each decision also
// says whether it lies within float rounding of a tie (see gpu_test.cpp).
#pragma once

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "engine/creative.h"
#include "engine/image.h"
#include "engine/ordered.h"

namespace halvex::gpumodel {

// Floored modulo: the result takes the sign of `b`, so hmod(-1, 4) = -1 - 4·floor(-0.25) = 3,
// where std::fmod would give -1.
inline float hmod(float a, float b) { return a - b * std::floor(a / b); }
// Fractional part in [0, 1), also for negatives: hfract(-0.25) = -0.25 - (-1) = 0.75.
inline float hfract(float a) { return a - std::floor(a); }
inline float clamp01(float v) { return std::min(std::max(v, 0.0f), 1.0f); }

struct Rgb {
    float r, g, b;
};

struct Decision {
    Color color;
    bool uncertain = false;  // within float rounding of a tie
};

// The relative tie band for squared distances in nearestModel, the absolute band around |d − r|
// for two-tone halftones, and the offset nudge passed as `wobble` for passes built on sin or atan.
constexpr float kDistanceTieRelative = 1e-5f;
constexpr float kShapeTie = 1e-4f;
constexpr float kTranscendentalOffset = 1e-5f;

// Bytes map to 0..1 by a float division, so 0 and 255 give exactly 0 and 1.
inline float channel(uint8_t v) { return static_cast<float>(v) / 255.0f; }

inline Decision nearestModel(const Palette& palette, Rgb v) {
    // Only the first 256 colours are candidates; later entries are never chosen, even on an exact
    // match.
    const size_t n = std::min<size_t>(palette.size(), 256);
    Decision d;
    float best = 0;
    size_t bestIndex = 0;
    std::vector<float> dist(n);
    for (size_t i = 0; i < n; ++i) {
        const float dr = v.r - channel(palette[i].r);
        const float dg = v.g - channel(palette[i].g);
        const float db = v.b - channel(palette[i].b);
        dist[i] = dr * dr + dg * dg + db * db;
        // Strict `<` keeps the earliest index among equal distances, so duplicates resolve to the
        // first copy.
        if (i == 0 || dist[i] < best) best = dist[i], bestIndex = i;
    }
    // With no candidates the loop ran zero times, so the check can come after it.
    if (n == 0) return d;  // black
    d.color = palette[bestIndex];
    // Flags a near tie with any other colour of different RGB; an identical copy is skipped
    // because either winner gives the same output. Example: best 0.1 and another at 0.100001
    // differ by 1e-6, within 1e-5 × 0.100001, so the pixel is uncertain.
    for (size_t i = 0; i < n; ++i)
        if (i != bestIndex && !(palette[i] == palette[bestIndex]) &&
            std::fabs(dist[i] - best) <= kDistanceTieRelative * std::max(dist[i], best))
            d.uncertain = true;
    return d;
}

// Adds the same offset `t` to all three channels, clamps, then takes the nearest colour. With a
// wobble it also tries t ± wobble and marks the pixel uncertain if either side picks another
// colour or is itself a near tie.
inline Decision offsetModel(const Palette& palette, Rgb c, float t, float wobble = 0) {
    auto at = [&](float tt) {
        return nearestModel(palette, {clamp01(c.r + tt), clamp01(c.g + tt), clamp01(c.b + tt)});
    };
    Decision d = at(t);
    if (wobble > 0) {
        const Decision lo = at(t - wobble), hi = at(t + wobble);
        if (!(lo.color == d.color) || !(hi.color == d.color) || lo.uncertain || hi.uncertain) d.uncertain = true;
    }
    return d;
}

// Triangle wave in [0, 1]: 1 at multiples of `s`, 0 halfway between. With s = 4 and coordinate
// 2.5: 2.5 / 4 · 2 - 1 = 0.25.
inline float lineBias(float coordinate, float s) { return std::fabs(hmod(coordinate, s) / s * 2.0f - 1.0f); }

inline float cornerHash(float kx, float ky) {
    float a = hfract(kx * 443.897f);
    float b = hfract(ky * 441.423f);
    float e = hfract(kx * 437.195f);
    const float q = a * (b + 19.19f) + b * (e + 19.19f) + e * (a + 19.19f);
    a = a + q, b = b + q, e = e + q;
    // The final `· 2 - 1` maps hfract's [0, 1) onto [-1, 1).
    return hfract((a + b) * e) * 2.0f - 1.0f;
}
inline float corner(float kx, float ky, float fx, float fy) {
    // The second hash is taken at the lattice point shifted by 0.5 on both axes; the two hashes
    // weight the offsets fx and fy.
    return fx * cornerHash(kx, ky) + fy * cornerHash(kx + 0.5f, ky + 0.5f);
}
// Quintic curve 6f⁵ − 15f⁴ + 10f³: 0 at 0, 1 at 1, flat at both ends, and fade(0.5) = 0.5.
inline float fade(float f) { return f * f * f * (f * (6.0f * f - 15.0f) + 10.0f); }
// Written as p·(1−w) + q·w; the algebraically equal p + (q−p)·w can round differently in float, so
// the form matters for exact matches.
inline float hmix(float p, float q, float w) { return p * (1.0f - w) + q * w; }

// The defaults are those of line scale 1. `spread` scales every offset, `cellSize` sizes halftone
// cells, `lineSpacing` sets the period of the line patterns, and `spacing` is used by spiral, hex,
// brick and wave.
struct PassSetup {
    float spread = 1;
    float lineScale = 1;
    float cellSize = 8;
    float lineSpacing = 4;
    float spacing = 8;
};

// The model of one output pixel of pass `id`.
inline Decision modelPixel(std::string_view id, const Image& img, const Palette& palette, const PassSetup& setup,
                           int x, int y) {
    // Only RGB is read. Alpha plays no part in any decision.
    const uint8_t* p = img.pixel(x, y);
    const Rgb c{channel(p[0]), channel(p[1]), channel(p[2])};
    // Coordinates are taken at pixel centres (x + 0.5), the convention of fragment coordinates.
    const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
    const float s = setup.spread;

    if (id.starts_with("ordered-bayer")) {
        // bayer2 gives order 1 and bayer4 gives order 2. Any other id, such as bayer8, gives 3, so
        // n is 2, 4 or 8.
        const int order = id == "ordered-bayer2" ? 1 : id == "ordered-bayer4" ? 2 : 3;
        const int n = 1 << order;
        const int m = generateBayerMatrix(order)[size_t((y % n) * n + x % n)];
        // (m + 0.5)/n² − 0.5 is symmetric around 0. For n = 4, m = 0 gives −0.46875 and m = 15
        // gives +0.46875, each then scaled by the spread.
        return offsetModel(palette, c, ((static_cast<float>(m) + 0.5f) / static_cast<float>(n * n) - 0.5f) * s);
    }
    if (id.starts_with("halftone-")) {
        const float C = setup.cellSize;
        // The angle is computed in double and then cast to float, giving the same float as the
        // default halftone angle.
        const float angle = static_cast<float>(45 * std::numbers::pi / 180);
        const float ca = std::cos(angle), sa = std::sin(angle);
        const float rx = px * ca - py * sa, ry = px * sa + py * ca;
        // qx and qy are offsets from the centre of the rotated cell, each in [−C/2, C/2). Dividing
        // by C/2 below makes d = 1 at a cell's edge midpoint.
        const float qx = hmod(rx, C) - C / 2.0f, qy = hmod(ry, C) - C / 2.0f;
        float d = 0;
        if (id == "halftone-dot") d = std::sqrt(qx * qx + qy * qy) / (C / 2.0f);
        if (id == "halftone-diamond") d = (std::fabs(qx) + std::fabs(qy)) / (C / 2.0f);
        if (id == "halftone-square") d = std::max(std::fabs(qx), std::fabs(qy)) / (C / 2.0f);
        if (id == "halftone-star")
            d = std::sqrt(qx * qx + qy * qy) / (C / 2.0f) * (1.0f + 0.3f * std::cos(6.0f * std::atan2(qy, qx)));
        // The cross shape is the only halftone that uses unrotated coordinates.
        if (id == "halftone-cross")
            d = std::min(std::fabs(hmod(px, C) - C / 2.0f), std::fabs(hmod(py, C) - C / 2.0f)) / (C / 2.0f);
        if (id == "halftone-line") d = std::fabs(hmod(ry, C) - C / 2.0f) / (C / 2.0f);
        // r is darkness from luma weights: white gives 0 and black gives 1. A pixel takes the dark
        // colour where d ≤ r, so mid grey (r = 0.5) fills d up to 0.5.
        const float r = 1.0f - (0.299f * c.r + 0.587f * c.g + 0.114f * c.b);
        // These are the palette colours nearest pure black and pure white, which need not be the
        // darkest and lightest entries.
        const Decision dark = nearestModel(palette, {0, 0, 0}), light = nearestModel(palette, {1, 1, 1});
        Decision out = d <= r ? dark : light;
        out.uncertain = std::fabs(d - r) < kShapeTie || dark.uncertain || light.uncertain;
        return out;
    }
    if (id == "noise-random") {
        float a = hfract(px * 443.8975f), b = hfract(py * 397.2973f);
        const float k = a * (b + 19.19f) + b * (a + 19.19f);
        a = a + k, b = b + k;
        const float h = hfract(a * b);
        // h in [0, 1) gives an offset in [−s/2, s/2).
        return offsetModel(palette, c, (h - 0.5f) * 2.0f * s * 0.5f);
    }
    if (id == "noise-white") {
        // The seed is added to both coordinates before hashing.
        const float S = 12345.0f;
        float a = hfract((px + S) * 443.897f), b = hfract((py + S) * 441.423f), e = hfract((px + S) * 437.195f);
        const float k = a * (b + 19.19f) + b * (e + 19.19f) + e * (a + 19.19f);
        a = a + k, b = b + k, e = e + k;
        return offsetModel(palette, c, (hfract((a + b) * e) - 0.5f) * s);
    }
    if (id == "noise-ign") {
        const float n = hfract(52.9829189f * hfract(0.06711056f * px + 0.00583715f * py));
        return offsetModel(palette, c, (n - 0.5f) * s);
    }
    if (id == "noise-perlin") {
        // At line scale 1 the frequency is 0.05, so one lattice cell spans 20 pixels.
        const float freq = setup.lineScale * 0.05f;
        const float qx = px * freq, qy = py * freq;
        const float ix = std::floor(qx), iy = std::floor(qy);
        const float fx = qx - ix, fy = qy - iy;
        const float ux = fade(fx), uy = fade(fy);
        const float A = corner(ix, iy, fx, fy);
        const float B = corner(ix + 1.0f, iy + 0.0f, fx - 1.0f, fy - 0.0f);
        const float Cc = corner(ix + 0.0f, iy + 1.0f, fx - 0.0f, fy - 1.0f);
        const float D = corner(ix + 1.0f, iy + 1.0f, fx - 1.0f, fy - 1.0f);
        // Bilinear blend of the four corners weighted by the faded fractions, then halved and
        // centred on 0.5.
        const float n = hmix(hmix(A, B, ux), hmix(Cc, D, ux), uy) * 0.5f + 0.5f;
        return offsetModel(palette, c, (n - 0.5f) * s);
    }
    // S4 drives the line patterns and S8 the spiral, hex, brick and wave patterns.
    const float S4 = setup.lineSpacing, S8 = setup.spacing;
    // The checkerboard uses integer x + y, so its offset is exactly ±0.25·s.
    if (id == "pattern-checkerboard") return offsetModel(palette, c, (((x + y) % 2 == 0 ? 0.25f : 0.75f) - 0.5f) * s);
    if (id == "pattern-hlines") return offsetModel(palette, c, (lineBias(py, S4) - 0.5f) * s);
    if (id == "pattern-vlines") return offsetModel(palette, c, (lineBias(px, S4) - 0.5f) * s);
    if (id == "pattern-diagonal") return offsetModel(palette, c, (lineBias(px + py, S4) - 0.5f) * s);
    if (id == "pattern-crosshatch") {
        // Adding 100·S4, a whole number of periods, leaves the anti-diagonal bias unchanged in
        // exact arithmetic while keeping the argument positive for the picture sizes tested.
        const float bias = std::min(std::min(std::min(lineBias(py, S4), lineBias(px, S4)), lineBias(px + py, S4)),
                                    lineBias(px - py + 100.0f * S4, S4));
        return offsetModel(palette, c, (bias - 0.5f) * s);
    }
    if (id == "pattern-spiral") {
        const float dx = px - static_cast<float>(img.width) / 2.0f, dy = py - static_cast<float>(img.height) / 2.0f;
        const float r = std::sqrt(dx * dx + dy * dy);
        // atan2's range of −π..π becomes a turn fraction in [0, 1], which shifts the ring phase by
        // up to one spacing.
        const float a = (std::atan2(dy, dx) + 3.14159265f) / (2.0f * 3.14159265f);
        const float v = hmod(r + a * S8 * 1.0f, S8);
        return offsetModel(palette, c, (std::fabs(v / S8 * 2.0f - 1.0f) - 0.5f) * s, kTranscendentalOffset);
    }
    if (id == "pattern-hex") {
        const float h = 0.866f * S8;
        const float perX = 1.5f * S8, perY = 2.0f * h, mx = 0.75f * S8, my = h;
        // The distance is taken to the nearer of two centre lattices offset from each other,
        // normalised by half the spacing and clamped to 1.
        const float ax = hmod(px, perX) - mx, ay = hmod(py, perY) - my;
        const float bx = hmod(px - 0.75f * S8, perX) - mx, by = hmod(py - h, perY) - my;
        const float dist =
            std::min(std::sqrt(ax * ax + ay * ay), std::sqrt(bx * bx + by * by)) / (0.5f * S8);
        return offsetModel(palette, c, (clamp01(dist) - 0.5f) * s);
    }
    if (id == "pattern-brick") {
        // Bricks are 2·S8 wide and S8 tall, and odd rows shift by half a brick. With S8 = 8, py =
        // 12.5 lies in row 1, shifted by 8.
        const float w = 2.0f * S8;
        const float row = std::floor(py / S8);
        const float shift = hmod(row, 2.0f) * w * 0.5f;
        const float cx = hmod(px + shift, w), cy = hmod(py, S8);
        const float bias =
            clamp01(std::max(std::fabs(cx - w / 2.0f) / (w / 2.0f), std::fabs(cy - S8 / 2.0f) / (S8 / 2.0f)));
        return offsetModel(palette, c, (bias - 0.5f) * s);
    }
    if (id == "pattern-wave")
        return offsetModel(palette, c, (std::sin(py * 6.28318f / S8 + px * 0.1f) * 0.5f + 0.5f - 0.5f) * s,
                           kTranscendentalOffset);
    if (id == "threshold-simple") return nearestModel(palette, c);
    if (id == "threshold-multi") {
        // With 4 levels the step is 1/3. For v = 0.4: floor(1.2 + 0.5) = 1, which gives 1/3.
        const float step = 1.0f / (4.0f - 1.0f);
        auto q = [&](float v) { return clamp01(std::floor(v / step + 0.5f) * step); };
        return nearestModel(palette, {q(c.r), q(c.g), q(c.b)});
    }
    // An unknown id fails the current test and returns a default, certain Decision.
    ADD_FAILURE() << "no model for " << id;
    return {};
}

// Float to half precision (values in 0..1): to nearest even, or toward zero
// as some drivers store render targets (llvmpipe does).
enum class HalfRounding { NearestEven, TowardZero };
inline float toHalf(float v, HalfRounding mode) {
    if (v == 0) return 0;
    int e = 0;
    // Example: v = 0.3 = 0.6·2⁻¹ gives e = −1, a unit of 2⁻¹², and units = 1228.8, which becomes
    // 1229 to nearest and 1228 toward zero.
    std::frexp(v, &e);  // v = m × 2^e, 0.5 <= m < 1; 11 significant bits, subnormals below 2^-14
    // The floor at 2⁻²⁴ keeps a fixed spacing for values in the subnormal range.
    const float unit = std::ldexp(1.0f, std::max(e - 11, -24));
    const float units = v / unit;  // exact: a power-of-two scale
    return (mode == HalfRounding::NearestEven ? std::nearbyint(units) : std::trunc(units)) * unit;
}

// The GPU simulation on the processor: float arithmetic in the shader's
// order, state rounded to half precision after every step.
inline ReactionDiffusionState simulateModel(const ReactionDiffusionGrid& grid, HalfRounding rounding) {
    // `next` starts as a copy so that its vectors have the right size; every step overwrites all
    // of its cells.
    ReactionDiffusionState cur = reactionDiffusionStart(grid), next = cur;
    const int w = grid.width, h = grid.height;
    for (int it = 0; it < 150; ++it) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                auto at = [&](const std::vector<float>& f, int xx, int yy) {
                    // Out-of-range neighbours clamp to the edge cell, so border cells repeat
                    // themselves.
                    return f[size_t(std::clamp(yy, 0, h - 1)) * w + std::clamp(xx, 0, w - 1)];
                };
                const float u = at(cur.u, x, y), v = at(cur.v, x, y);
                const float lapU = at(cur.u, x - 1, y) + at(cur.u, x + 1, y) + at(cur.u, x, y - 1) +
                                   at(cur.u, x, y + 1) - 4.0f * u;
                const float lapV = at(cur.v, x - 1, y) + at(cur.v, x + 1, y) + at(cur.v, x, y - 1) +
                                   at(cur.v, x, y + 1) - 4.0f * v;
                // Each cell reads only `cur` and writes only `next`, so the order of visits cannot
                // change the result.
                const float uvv = u * v * v;
                const float nu = clamp01(u + 0.16f * lapU - uvv + 0.035f * (1.0f - u));
                const float nv = clamp01(v + 0.08f * lapV + uvv - (0.035f + 0.065f) * v);
                // The clamped values are stored at half precision, so the next step reads the
                // rounded state.
                next.u[size_t(y) * w + x] = toHalf(nu, rounding);
                next.v[size_t(y) * w + x] = toHalf(nv, rounding);
            }
        // Swapping after the full sweep makes this step's output the next step's input.
        std::swap(cur, next);
    }
    return cur;
}

// V at output pixel (x, y): bilinear on texel centres, edges clamped.
inline float sampleV(const std::vector<float>& v, int simW, int simH, int W, int H, int x, int y) {
    // tx and ty are the normalised position of the output pixel's centre. gx and gy place texel
    // centres on integers.
    const float tx = (static_cast<float>(x) + 0.5f) / static_cast<float>(W);
    const float ty = (static_cast<float>(y) + 0.5f) / static_cast<float>(H);
    // For the same output and grid size, gx = x exactly and the weight is 0. At a factor of 4, x =
    // 0 gives gx = −0.375, whose two clamped taps are both texel 0.
    const float gx = tx * static_cast<float>(simW) - 0.5f, gy = ty * static_cast<float>(simH) - 0.5f;
    const float fx0 = std::floor(gx), fy0 = std::floor(gy);
    const float ax = gx - fx0, ay = gy - fy0;
    auto at = [&](int xx, int yy) {
        return v[size_t(std::clamp(yy, 0, simH - 1)) * simW + std::clamp(xx, 0, simW - 1)];
    };
    // x0 or y0 can be −1 at the left or top edge, and the clamp in `at` absorbs that.
    const int x0 = static_cast<int>(fx0), y0 = static_cast<int>(fy0);
    const float top = at(x0, y0) * (1 - ax) + at(x0 + 1, y0) * ax;
    const float bottom = at(x0, y0 + 1) * (1 - ax) + at(x0 + 1, y0 + 1) * ax;
    // The two rows are blended by the vertical weight, completing the bilinear sample.
    return top * (1 - ay) + bottom * ay;
}

}  // namespace halvex::gpumodel
