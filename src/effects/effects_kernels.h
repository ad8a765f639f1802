// Internal to the effects chain: the per-step kernels and the numeric helpers
// they share. Each kernel is one pass over the pixels.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <utility>
#include <vector>

#include "effects/effects.h"
#include "engine/image.h"

namespace halvex::fx {

// Coordinates and offsets far outside any image: large enough that a clamped
// offset still lands outside, small enough that x + offset cannot overflow.
constexpr double kOffsetLimit = 1099511627776.0;  // 2^40

// trunc(v) as an integer, for coordinates and offsets. Out-of-range records
// can produce huge or non-finite values: those are clamped to ±2^40 (NaN to
// +2^40) so that a conversion never overflows and a sample simply lands
// outside. Branch-free: two min/max and one truncating conversion.
inline int64_t truncToInt(double v) {
    v = v < kOffsetLimit ? v : kOffsetLimit;  // NaN fails the test: +limit
    v = v > -kOffsetLimit ? v : -kOffsetLimit;
    return static_cast<int64_t>(v);  // truncates toward zero
}

// The effects' rounding: trunc(v + 0.5), so 2.5 -> 3, -0.7 -> 0, -3.7 -> -3.
inline int64_t roundTrunc(double v) { return truncToInt(v + 0.5); }

// 255 above 255, 0 below 0 (and for NaN), else trunc(v + 0.5).
inline uint8_t storeTrunc(double v) {
    if (v > 255) return 255;
    if (v >= 0) return static_cast<uint8_t>(v + 0.5);
    return 0;
}

// The clamped store (clamp to 0..255, round half to even, NaN -> 0), inlined
// for the per-pixel loops: adding and removing 1.5 × 2^52 rounds to an
// integer in the current (nearest-even) mode, as nearbyint does.
inline uint8_t storeEven(double v) {
    constexpr double kRoundingShift = 6755399441055744.0;  // 1.5 × 2^52
    if (!(v > 0)) return 0;
    if (v >= 255) return 255;
    return static_cast<uint8_t>((v + kRoundingShift) - kRoundingShift);
}

// Mirror pairs. The chain's geometric effects centre on (w × 0.5, h × 0.5),
// so column w − x lies exactly opposite column x (x − cx and (w − x) − cx are
// exact negatives of each other) and sees the same distances; likewise row
// h − y. Kernels do the costly arithmetic once per mirror group and negate.
// Calls fn(y, mirror) for y = 0 .. h / 2 over [y0, y1) of that range, with
// mirror = h − y, or −1 when it is outside or y itself.
template <class Fn>
void forRowPairs(int y0, int y1, int h, Fn&& fn) {
    for (int y = y0; y < y1; ++y) {
        const int m = h - y;
        fn(y, (m < h && m != y) ? m : -1);
    }
}
inline int rowPairCount(int h) { return h / 2 + 1 > h ? h : h / 2 + 1; }

// The rows a step works on: its image holds rows firstRow .. firstRow + the
// image's height − 1 of a picture pictureHeight rows high (the whole picture:
// first row 0, its own height). Rules take the picture's height and the
// absolute row; pixels are addressed within the image.
struct RowBand {
    int pictureHeight;
    int firstRow;
};

// The mirror pairs of the rows of `band` held by an image `rows` high, as
// (absolute row, its mirror or −1): a row is paired with h − y when both are
// held, else it stands alone. For the whole picture these are exactly the
// pairs forRowPairs gives, in the same order.
inline std::vector<std::pair<int, int>> bandRowPairs(RowBand band, int rows) {
    std::vector<std::pair<int, int>> pairs;
    const int64_t first = band.firstRow, end = first + rows, h = band.pictureHeight;
    pairs.reserve(static_cast<size_t>(rows / 2 + 1));
    for (int64_t y = first; y < end; ++y) {
        const int64_t m = h - y;
        const bool held = m >= first && m < end && m < h && m != y;
        if (held && m < y) continue;  // the pair was taken at its upper row
        pairs.emplace_back(static_cast<int>(y), held ? static_cast<int>(m) : -1);
    }
    return pairs;
}

inline int64_t clampIndex(int64_t v, int64_t hi) { return v < 0 ? 0 : (v > hi ? hi : v); }

// The position hash, inline for the per-pixel loops. The multiply by
// 1103515245 is a double multiply on purpose: the rounded product changes the
// low 32 bits, and those bits are the output.
// The hash's 31-bit word u; the hash is u / 2147483647.
inline uint32_t hashWordK(int64_t x, int64_t y, int64_t k) {
    // Exact in 64 bits for image coordinates; unsigned so that wild inputs wrap
    // instead of overflowing (only the low 32 bits are kept anyway).
    const uint64_t s = static_cast<uint64_t>(x) * 374761393u + static_cast<uint64_t>(y) * 668265263u +
                       static_cast<uint64_t>(k);
    const int32_t h = static_cast<int32_t>(static_cast<uint32_t>(s));
    const int32_t m = h ^ (h >> 13);
    const double product = static_cast<double>(m) * 1103515245.0;  // |product| < 2^62: fits int64
    const int32_t h2 = static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(product)));
    return static_cast<uint32_t>(h2 ^ (h2 >> 16)) & 0x7FFFFFFFu;
}

inline double hashK(int64_t x, int64_t y, int64_t k) { return hashWordK(x, y, k) / 2147483647.0; }

inline double hashSeed(int64_t x, int64_t y, int64_t seed) {
    return hashK(x, y, seed * HalvexEffects::kSeedMultiplier);
}

// Values below 1 (and NaN) raised to 1: band heights, gaps, spacings, grain sizes.
inline double atLeastOne(double v) { return v >= 1 ? v : 1; }

// The period-like parameters as a whole number of rows, 1..limit.
inline int64_t wholeRows(double v, int64_t limit) {
    const double r = atLeastOne(v);
    return r >= static_cast<double>(limit) ? limit : static_cast<int64_t>(r);
}

// trunc(v × factor + 0.5) for every level, clamped into 0..255: the row
// darkening of interlace and scanlines.
inline std::array<uint8_t, 256> darkenTable(double factor) {
    std::array<uint8_t, 256> lut;
    for (int v = 0; v < 256; ++v) {
        const int64_t d = roundTrunc(v * factor);
        lut[v] = static_cast<uint8_t>(d < 0 ? 0 : (d > 255 ? 255 : d));
    }
    return lut;
}

inline void darkenRow(Image& img, int y, const std::array<uint8_t, 256>& lut) {
    uint8_t* px = img.pixel(0, y);
    const std::array<uint8_t, 256> table = lut;  // a local copy: byte stores cannot alias it
    for (int64_t x = 0, w = img.width; x < w; ++x, px += 4)
        px[0] = table[px[0]], px[1] = table[px[1]], px[2] = table[px[2]];
}

// The RGB split's offset (dx, dy): red comes from (x + dx, y + dy), blue
// from (x − dx, y − dy).
inline std::pair<int64_t, int64_t> rgbSplitOffset(const EffectParams& p) {
    const double a = p.rgbSplitAngle * std::numbers::pi / 180;
    return {roundTrunc(std::cos(a) * p.rgbSplitAmount), roundTrunc(std::sin(a) * p.rgbSplitAmount)};
}

// In place: colour grading (gains, temperature, hue rotation, saturation).
void colorGrade(Image& img, const EffectParams& p);

// New-buffer steps 2 to 5: read `src`, write every pixel of `dst` (same size).
void chromaticAberration(const Image& src, Image& dst, const EffectParams& p);
// Wave on `band`: with a vertical amplitude of 0 every row reads only itself,
// and the band may be any rows; otherwise it must be the whole picture.
void wave(const Image& src, Image& dst, const EffectParams& p, RowBand band);
void pixelScatter(const Image& src, Image& dst, const EffectParams& p);
void barrelDistort(const Image& src, Image& dst, const EffectParams& p);

// Steps 6 to 9 in one pass, row by row, each under its switch: RGB split of
// `src` into `dst` (new buffer), then scanline shift, block shift and
// interlace on `dst` in place. Without the split `src` is not read and `dst`
// is the working buffer. Each step reads and changes only its own row (the
// split reads rows of `src`), so the steps can follow one another per row.
struct GlitchRowSwitches {
    bool rgbSplit, scanlineShift, blockShift, interlace;
};
// On `band`, the split reads rows of `src` up to |dy| away: the image must
// hold them (any band when dy is 0).
void glitchRows(const Image& src, Image& dst, const EffectParams& p, GlitchRowSwitches on, RowBand band);

// Step 10, in place, in raster order.
void dataCorruption(Image& img, const EffectParams& p);

// Steps 11 to 13 in one pass, in place, row by row, each under its switch:
// film grain, scanlines, vignette.
struct TextureRowSwitches {
    bool grain, scanlines, vignette;
};
void textureRows(Image& img, const EffectParams& p, TextureRowSwitches on, RowBand band);

}  // namespace halvex::fx
