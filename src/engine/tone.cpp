// Tone adjustments, the three-pass box blur and the point-sampled resizes.
#include "engine/tone.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/parallel.h"
#include "engine/numeric.h"

namespace halvex {
namespace {

constexpr int kMinRowsPerTask = 64;

// round(S / n) for odd n as a table over every possible window sum: a half
// never occurs, so the integer form (2S + n) / (2n) is exact.
std::vector<uint8_t> meanTable(int n) {
    std::vector<uint8_t> t(static_cast<size_t>(255) * n + 1);
    for (int s = 0; s < static_cast<int>(t.size()); ++s) t[s] = static_cast<uint8_t>((2 * s + n) / (2 * n));
    return t;
}

// Sample position within [0, n) for a window position j: mirrored at the first
// sample (which is not repeated), extended by the last one.
inline int edgeIndex(int j, int n) {
    if (j < 0) return std::min(-j, n - 1);
    if (j > n - 1) return n - 1;
    return j;
}

// Horizontal pass. Each row is first laid out with its edge samples, so the
// sliding window runs without bounds checks.
void boxBlurRows(const Image& src, Image& dst, int R, const std::vector<uint8_t>& mean) {
    const int w = src.width;
    const uint8_t* div = mean.data();
    parallelRows(src.height, kMinRowsPerTask, [&](int y0, int y1) {
        // padded[k] holds the sample at window position k - R - 1.
        std::vector<uint8_t> padded(static_cast<size_t>(w + 2 * R + 2) * 3);
        for (int y = y0; y < y1; ++y) {
            const uint8_t* in = src.pixel(0, y);
            uint8_t* out = dst.pixel(0, y);
            for (int k = 0; k < w + 2 * R + 2; ++k) {
                const uint8_t* p = in + edgeIndex(k - R - 1, w) * 4;
                padded[k * 3] = p[0], padded[k * 3 + 1] = p[1], padded[k * 3 + 2] = p[2];
            }
            int s0 = 0, s1 = 0, s2 = 0;
            for (int k = 1; k <= 2 * R + 1; ++k) s0 += padded[k * 3], s1 += padded[k * 3 + 1], s2 += padded[k * 3 + 2];
            const uint8_t* rem = padded.data() + 3;                  // position x - R
            const uint8_t* add = padded.data() + (2 * R + 2) * 3;    // position x + R + 1
            for (int x = 0; x < w; ++x) {
                uint8_t* o = out + x * 4;
                o[0] = div[s0], o[1] = div[s1], o[2] = div[s2], o[3] = in[x * 4 + 3];
                s0 += add[0] - rem[0], s1 += add[1] - rem[1], s2 += add[2] - rem[2];
                add += 3, rem += 3;
            }
        }
    });
}

// An AVX2 clone chosen at load time by an ifunc resolver. ThreadSanitizer
// builds keep the one portable version: the resolver runs before the
// sanitizer's runtime is set up and crashes there.
#if defined(__SANITIZE_THREAD__)
#define HALVEX_AVX2_CLONES
#else
#define HALVEX_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#endif

// round(S / n) for a whole row of window sums, n odd: (2S + n) / (2n) as a
// multiply by the rounded-up reciprocal M = ceil(2^32 / 2n) and a shift.
// With N = 2S + n <= 511n and M * 2n - 2^32 < 2n, the error N * (M * 2n - 2^32)
// stays below 2^32 while n <= 2000, so the quotient is exact. The loop has no
// table lookups and vectorises.
HALVEX_AVX2_CLONES
void meanRow(const int32_t* sum, uint8_t* out, int count, int n, uint32_t reciprocal) {
    for (int i = 0; i < count; ++i)
        out[i] = static_cast<uint8_t>((static_cast<uint64_t>(static_cast<uint32_t>(2 * sum[i] + n)) * reciprocal) >> 32);
}

HALVEX_AVX2_CLONES
void slideSums(int32_t* sum, const uint8_t* add, const uint8_t* rem, int count) {
    for (int i = 0; i < count; ++i) sum[i] += add[i] - rem[i];
}

constexpr int kMaxReciprocalWindow = 2000;
constexpr int kMaxBlurRadius = 1000;

// Vertical pass with one running sum per column, walking down the rows so
// that memory is read in order. Bands of columns run in parallel.
void boxBlurColumns(const Image& src, Image& dst, int R, const std::vector<uint8_t>& mean) {
    const int w = src.width, h = src.height;
    const int windowSize = 2 * R + 1;
    const bool useReciprocal = windowSize <= kMaxReciprocalWindow;
    const uint32_t reciprocal =
        static_cast<uint32_t>(((uint64_t{1} << 32) + 2 * windowSize - 1) / (2 * windowSize));
    const uint8_t* div = mean.data();
    parallelRows(w, 64, [&](int x0, int x1) {
        const int n = (x1 - x0) * 4;  // channel values in this band, alpha included
        std::vector<int32_t> sum(n, 0);
        for (int j = -R; j <= R; ++j) {
            const uint8_t* row = src.pixel(x0, edgeIndex(j, h));
            for (int i = 0; i < n; ++i) sum[i] += row[i];
        }
        for (int y = 0; y < h; ++y) {
            const uint8_t* in = src.pixel(x0, y);
            uint8_t* out = dst.pixel(x0, y);
            if (useReciprocal) {
                meanRow(sum.data(), out, n, windowSize, reciprocal);
                for (int i = 3; i < n; i += 4) out[i] = in[i];  // alpha is carried, not blurred
            } else {
                for (int i = 0; i < n; i += 4) {
                    out[i] = div[sum[i]], out[i + 1] = div[sum[i + 1]], out[i + 2] = div[sum[i + 2]];
                    out[i + 3] = in[i + 3];
                }
            }
            slideSums(sum.data(), src.pixel(x0, edgeIndex(y + R + 1, h)), src.pixel(x0, edgeIndex(y - R, h)), n);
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
    // Each product of the luminance sum depends on one channel only, so the
    // three products come from tables; the sum keeps its order.
    std::array<double, 256> lumR, lumG, lumB;
    for (int v = 0; v < 256; ++v) lumR[v] = 0.299 * v, lumG[v] = 0.587 * v, lumB[v] = 0.114 * v;
    parallelRows(out.height, kMinRowsPerTask, [&](int y0, int y1) {
        uint8_t* p = out.pixel(0, y0);
        uint8_t* end = out.pixel(0, y1);
        if (!useHighlights) {
            for (; p != end; p += 4) p[0] = lut[p[0]], p[1] = lut[p[1]], p[2] = lut[p[2]];
            return;
        }
        for (; p != end; p += 4) {
            const uint8_t r = lut[p[0]], g = lut[p[1]], b = lut[p[2]];
            p[0] = r, p[1] = g, p[2] = b;
            const double lum = (lumR[r] + lumG[g] + lumB[b]) / 255;
            if (lum > 0.5) {
                const double amount = (lum - 0.5) * 2 * shift * 60;
                for (int c = 0; c < 3; ++c)
                    p[c] = static_cast<uint8_t>(clampValue(roundHalfUp(p[c] + amount), 0, 255));
            }
        }
    });
    return out;
}

Image applyBlur(const Image& src, double radius) {
    if (!(radius > 0)) return src;
    // Window sums must stay within int and the mean tables small; the
    // controls never ask for more than a radius of 10.
    if (!(radius <= kMaxBlurRadius))
        throw std::invalid_argument("applyBlur: radius must be at most " + std::to_string(kMaxBlurRadius));
    const int r = static_cast<int>(std::max(1.0, roundHalfUp(radius)));
    Image a = src;
    Image b(src.width, src.height);
    for (int pass = 0; pass < 3; ++pass) {
        const int R = static_cast<int>(std::max(1.0, roundHalfUp(pass == 0 ? r / 3.0 + 1 : r / 3.0)));
        const std::vector<uint8_t> mean = meanTable(2 * R + 1);
        boxBlurRows(a, b, R, mean);
        boxBlurColumns(b, a, R, mean);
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
