// Tone adjustments, the three-pass box blur and the point-sampled resizes.
#include "engine/tone.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "common/parallel.h"
#include "engine/numeric.h"

namespace halvex {
namespace {

constexpr int kMinRowsPerTask = 64;

// Integer round(S / n) for odd n: a half never occurs, so this is exact.
inline uint8_t roundedMean(int sum, int n) { return static_cast<uint8_t>((2 * sum + n) / (2 * n)); }

// Sample position within [0, n) for a window position j: mirrored at the first
// sample (which is not repeated), extended by the last one.
inline int edgeIndex(int j, int n) {
    if (j < 0) return std::min(-j, n - 1);
    if (j > n - 1) return n - 1;
    return j;
}

void boxBlurRows(const Image& src, Image& dst, int R) {
    const int w = src.width;
    const int n = 2 * R + 1;
    parallelRows(src.height, kMinRowsPerTask, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const uint8_t* in = src.pixel(0, y);
            uint8_t* out = dst.pixel(0, y);
            int s[3] = {0, 0, 0};
            for (int j = -R; j <= R; ++j) {
                const uint8_t* p = in + edgeIndex(j, w) * 4;
                s[0] += p[0], s[1] += p[1], s[2] += p[2];
            }
            for (int x = 0; x < w; ++x) {
                uint8_t* o = out + x * 4;
                o[0] = roundedMean(s[0], n);
                o[1] = roundedMean(s[1], n);
                o[2] = roundedMean(s[2], n);
                o[3] = in[x * 4 + 3];
                const uint8_t* rem = in + edgeIndex(x - R, w) * 4;
                const uint8_t* add = in + edgeIndex(x + R + 1, w) * 4;
                s[0] += add[0] - rem[0];
                s[1] += add[1] - rem[1];
                s[2] += add[2] - rem[2];
            }
        }
    });
}

// Vertical pass with one running sum per column, walking down the rows so
// that memory is read in order. Bands of columns run in parallel.
void boxBlurColumns(const Image& src, Image& dst, int R) {
    const int w = src.width, h = src.height;
    const int n = 2 * R + 1;
    parallelRows(w, 64, [&](int x0, int x1) {
        const int cols = x1 - x0;
        std::vector<int> sum(static_cast<size_t>(cols) * 3, 0);
        for (int j = -R; j <= R; ++j) {
            const uint8_t* row = src.pixel(x0, edgeIndex(j, h));
            for (int c = 0; c < cols; ++c) {
                sum[c * 3 + 0] += row[c * 4 + 0];
                sum[c * 3 + 1] += row[c * 4 + 1];
                sum[c * 3 + 2] += row[c * 4 + 2];
            }
        }
        for (int y = 0; y < h; ++y) {
            const uint8_t* in = src.pixel(x0, y);
            uint8_t* out = dst.pixel(x0, y);
            const uint8_t* rem = src.pixel(x0, edgeIndex(y - R, h));
            const uint8_t* add = src.pixel(x0, edgeIndex(y + R + 1, h));
            for (int c = 0; c < cols; ++c) {
                int* s = &sum[c * 3];
                uint8_t* o = out + c * 4;
                o[0] = roundedMean(s[0], n);
                o[1] = roundedMean(s[1], n);
                o[2] = roundedMean(s[2], n);
                o[3] = in[c * 4 + 3];
                s[0] += add[c * 4 + 0] - rem[c * 4 + 0];
                s[1] += add[c * 4 + 1] - rem[c * 4 + 1];
                s[2] += add[c * 4 + 2] - rem[c * 4 + 2];
            }
        }
    });
}

}  // namespace

AdjustmentLUT buildAdjustmentLUT(const AdjustmentSettings& s) {
    const double c = s.contrast, m = s.midtones;
    const bool useContrast = c != 50;
    const bool useMidtones = m != 50;
    const double f = std::tan(((c / 100) * 0.98 + 0.01) * std::numbers::pi / 2);
    double g = 1;
    if (m < 50)
        g = 1 + (50 - m) / 50 * 2;
    else if (m > 50)
        g = 1 / (1 + (m - 50) / 50 * 2);
    AdjustmentLUT lut{};
    for (int v = 0; v < 256; ++v) {
        double val = v / 255.0;
        if (useContrast) val = (val - 0.5) * f + 0.5;
        if (useMidtones) val = std::pow(clampValue(val, 0, 1), g);
        lut[v] = static_cast<uint8_t>(clampValue(roundHalfUp(val * 255), 0, 255));
    }
    return lut;
}

Image applyAdjustments(const Image& src, const AdjustmentSettings& s) {
    Image out = src;
    const bool useTable = s.contrast != 50 || s.midtones != 50;
    const bool useHighlights = s.highlights != 50;
    if (!s.invert && !useTable && !useHighlights) return out;

    // Invert and the table fold into one lookup per channel.
    AdjustmentLUT lut;
    const AdjustmentLUT table = buildAdjustmentLUT(s);
    for (int v = 0; v < 256; ++v) {
        const int inverted = s.invert ? 255 - v : v;
        lut[v] = useTable ? table[inverted] : static_cast<uint8_t>(inverted);
    }
    const double shift = (s.highlights - 50) / 50;
    // The highlight shift depends only on (r, g, b) through lum; precomputing
    // per-pixel is cheaper than a table of 2^24 entries, so it stays inline.
    parallelRows(out.height, kMinRowsPerTask, [&](int y0, int y1) {
        uint8_t* p = out.pixel(0, y0);
        uint8_t* end = out.pixel(0, y1);
        for (; p != end; p += 4) {
            const uint8_t r = lut[p[0]], g = lut[p[1]], b = lut[p[2]];
            p[0] = r, p[1] = g, p[2] = b;
            if (useHighlights) {
                const double lum = (0.299 * r + 0.587 * g + 0.114 * b) / 255;
                if (lum > 0.5) {
                    const double amount = (lum - 0.5) * 2 * shift * 60;
                    for (int c = 0; c < 3; ++c)
                        p[c] = static_cast<uint8_t>(clampValue(roundHalfUp(p[c] + amount), 0, 255));
                }
            }
        }
    });
    return out;
}

Image applyBlur(const Image& src, double radius) {
    if (!(radius > 0)) return src;
    const int r = static_cast<int>(std::max(1.0, roundHalfUp(radius)));
    Image a = src;
    Image b(src.width, src.height);
    for (int pass = 0; pass < 3; ++pass) {
        const int R = static_cast<int>(std::max(1.0, roundHalfUp(pass == 0 ? r / 3.0 + 1 : r / 3.0)));
        boxBlurRows(a, b, R);
        boxBlurColumns(b, a, R);
    }
    return a;
}

Image applyScale(const Image& src, double s) {
    if (!(s > 1)) return src;
    const int w = static_cast<int>(std::max(1.0, std::floor(src.width / s)));
    const int h = static_cast<int>(std::max(1.0, std::floor(src.height / s)));
    Image out(w, h);
    std::vector<int> sx(w);
    for (int x = 0; x < w; ++x) sx[x] = static_cast<int>(std::floor(x * s));
    parallelRows(h, kMinRowsPerTask, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const uint8_t* in = src.pixel(0, static_cast<int>(std::floor(y * s)));
            uint32_t* o = reinterpret_cast<uint32_t*>(out.pixel(0, y));
            for (int x = 0; x < w; ++x) std::memcpy(o + x, in + sx[x] * 4, 4);
        }
    });
    return out;
}

Image upscaleNearest(const Image& src, int W, int H) {
    if (src.width == W && src.height == H) return src;
    const double xRatio = static_cast<double>(src.width) / W;
    const double yRatio = static_cast<double>(src.height) / H;
    Image out(W, H);
    std::vector<int> sx(W);
    for (int x = 0; x < W; ++x) sx[x] = static_cast<int>(std::floor(x * xRatio));
    parallelRows(H, kMinRowsPerTask, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const int syy = static_cast<int>(std::floor(y * yRatio));
            uint8_t* o = out.pixel(0, y);
            if (y > y0 && syy == static_cast<int>(std::floor((y - 1) * yRatio))) {
                std::memcpy(o, out.pixel(0, y - 1), static_cast<size_t>(W) * 4);
                continue;
            }
            const uint8_t* in = src.pixel(0, syy);
            for (int x = 0; x < W; ++x) std::memcpy(o + x * 4, in + sx[x] * 4, 4);
        }
    });
    return out;
}

}  // namespace halvex
