// Building blocks shared by the per-pixel families (halftone, noise, pattern,
// threshold): input checks, the dark/light pair of a palette, the positive
// remainder and the bias-and-quantise kernel.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/parallel.h"
#include "engine/image.h"
#include "engine/numeric.h"
#include "engine/palette_lookup.h"
#include "engine/pixel_simd.h"

namespace halvex::kernels {

// Bands of at least this many rows per task: enough work to pay for a thread.
constexpr int kMinRowsPerTask = 16;

// Throws std::invalid_argument naming `operation` for an empty palette or a
// buffer whose byte count does not match its size.
inline void requireInput(const char* operation, const Image& image, const Palette& palette) {
    if (palette.empty()) throw std::invalid_argument(std::string(operation) + ": palette is empty");
    if (image.width < 0 || image.height < 0 || image.data.size() != image.pixelCount() * 4)
        throw std::invalid_argument(std::string(operation) + ": image buffer does not match its size");
}

// Largest period or cell size accepted (far beyond any picture side); keeps
// whole-number sums such as x + 2 × size inside int.
constexpr double kMaxPeriod = 1 << 24;

// Throws std::invalid_argument naming `operation` and `key` unless 1 <= size <= kMaxPeriod.
inline void requirePeriod(const char* operation, const char* key, double size) {
    if (!(size >= 1 && size <= kMaxPeriod))
        throw std::invalid_argument(std::string(operation) + ": " + key + " must be between 1 and 16777216");
}

// Throws std::invalid_argument naming `operation` and `key` for NaN or infinity.
inline void requireFinite(const char* operation, const char* key, double value) {
    if (!std::isfinite(value)) throw std::invalid_argument(std::string(operation) + ": " + key + " must be finite");
}

// The palette sorted ascending by luminance with a stable sort: its first
// entry (dark, the earliest of equal luminance) and its last (light, the
// latest of equal luminance). A one-colour palette gives the same colour twice.
struct DarkLight {
    Color dark;
    Color light;
};

inline DarkLight darkLightPair(const Palette& palette) {
    size_t dark = 0, light = 0;
    double darkLum = luminance(palette[0].r, palette[0].g, palette[0].b), lightLum = darkLum;
    for (size_t i = 1; i < palette.size(); ++i) {
        const double l = luminance(palette[i].r, palette[i].g, palette[i].b);
        if (l < darkLum) darkLum = l, dark = i;
        if (l >= lightLum) lightLum = l, light = i;
    }
    return {palette[dark], palette[light]};
}

// Remainder of t by s taken into [0, s): fmod(fmod(t, s) + s, s), with fmod
// truncating and the inner sum rounded as written.
inline double pmod(double t, double s) { return std::fmod(std::fmod(t, s) + s, s); }

// clamp(roundHalfUp(v), 0, 255) without a library call or a branch (offsets
// are noise, so branches would mispredict); NaN gives 0. Clamping v first
// gives the same answer, and within 0..255 truncation is floor.
[[gnu::always_inline]] inline int roundClampChannel(double v) {
    double c = v > 0.0 ? v : 0.0;
    c = c < 255.0 ? c : 255.0;
    const int i = static_cast<int>(c);
    return i + static_cast<int>(c - i >= 0.5);
}

// The largest whole-number divisor WholeModulus computes without the library.
constexpr double kMaxWholeModulus = 2147483648.0;  // 2^31
// Dividends from this magnitude on keep the library's fmod.
constexpr double kExactRemainderLimit = 4503599627370496.0;  // 2^52

// Whether s is a divisor WholeModulus takes: a whole number from 1 to 2^31.
inline bool isWholeModulus(double s) { return s == std::floor(s) && s >= 1 && s <= kMaxWholeModulus; }

// fmod(t, s) for a whole-number s from 1 to 2^31, computed exactly without the
// library's bitwise loop: with q = trunc(t / s), t − q × s is exact (q × s is a
// whole number below 2^53 and the difference needs no more bits than t); when
// the quotient rounded across a whole number the remainder falls outside the
// range fmod allows and the library's fmod answers instead.
class WholeModulus {
public:
    explicit WholeModulus(double s) : s_(s), fast_(isWholeModulus(s)) {}

    double fmod(double t) const {
        if (fast_ && std::abs(t) < kExactRemainderLimit) {
            const double r = t - std::trunc(t / s_) * s_;
            if (t >= 0 ? (r >= 0 && r < s_) : (r <= 0 && r > -s_)) return r == 0 ? std::copysign(0.0, t) : r;
        }
        return std::fmod(t, s_);
    }

    // fmod(fmod(t, s) + s, s): the remainder into [0, s).
    double pmod(double t) const {
        double a = fmod(t) + s_;  // in [0, 2s] after rounding
        if (a >= s_) a -= s_;     // exact (Sterbenz); fmod(2s, s) = 0 takes a second step
        if (a >= s_) a -= s_;
        return a;
    }

private:
    double s_;
    bool fast_;
};

// Writes the colour's R, G, B at `px`; alpha stays.
inline void writeRgb(uint8_t* px, const Color& c) { px[0] = c.r, px[1] = c.g, px[2] = c.b; }

// The three biased channels of one pixel, clamp(round(c + t), 0, 255) for
// each whole-number channel c. round(c + t) is c + round(t) unless the
// fractional part of t lies so close to one half that the rounding of the sum
// c + t decides it (within 2^-40 for |t| < 1024); such offsets take the exact
// per-channel path, all others one rounding per pixel instead of three.
struct BiasedRgb {
    int r, g, b;
};

[[gnu::always_inline]] inline int clampChannel(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// Offsets below this magnitude may take the one rounding per pixel...
constexpr double kBiasFastRange = 1024;
// ...unless their fractional part lies this close to one half; far above the
// 2^-42 rounding error of c + t.
constexpr double kBiasHalfMargin = 1e-9;

[[gnu::always_inline]] inline BiasedRgb biasChannels(int r, int g, int b, double t) {
    if (t > -kBiasFastRange && t < kBiasFastRange) {
        double whole = static_cast<double>(static_cast<int>(t));
        whole -= whole > t ? 1 : 0;  // floor
        const double frac = t - whole;
        if (std::abs(frac - 0.5) > kBiasHalfMargin) {
            const int base = static_cast<int>(whole) + static_cast<int>(frac >= 0.5);
            return {clampChannel(r + base), clampChannel(g + base), clampChannel(b + base)};
        }
    }
    return {roundClampChannel(r + t), roundClampChannel(g + t), roundClampChannel(b + t)};
}

// Bias-and-quantise: each row's threshold offsets t come from
// fillRow(y, width, t); every pixel's R, G, B become
// clamp(round(c + t), 0, 255) and the nearest palette colour to that query is
// written; alpha is kept. Rows run in parallel; fillRow must depend only on
// its row, so one core and many give the same picture.
// Small palettes take the vector kernel (pixel_simd.h), which writes the same bytes.
template <class FillRow>
Image biasAndQuantise(const Image& image, const PaletteLookup& lookup, const FillRow& fillRow) {
    const VectorPalette vectorPalette(lookup);
    if (vectorPalette.usable()) {
        Image out(image.width, image.height);  // every byte is written, alpha included
        const int width = image.width;
        parallelRows(image.height, kMinRowsPerTask, [&](int y0, int y1) {
            std::vector<double> offsets(static_cast<size_t>(width));
            for (int y = y0; y < y1; ++y) {
                fillRow(y, width, offsets.data());
                biasMatchRow(image.pixel(0, y), out.pixel(0, y), offsets.data(), width, vectorPalette);
            }
        });
        return out;
    }
    Image out = image;
    const Color* colours = lookup.palette().data();
    const int width = image.width;
    parallelRows(image.height, kMinRowsPerTask, [&](int y0, int y1) {
        std::vector<double> offsets(static_cast<size_t>(width));
        withWholeMatcher(lookup, [&](auto& match) {
            for (int y = y0; y < y1; ++y) {
                fillRow(y, width, offsets.data());
                uint8_t* px = out.pixel(0, y);
                for (int x = 0; x < width; ++x, px += 4) {
                    const BiasedRgb q = biasChannels(px[0], px[1], px[2], offsets[x]);
                    writeRgb(px, colours[match(q.r, q.g, q.b)]);
                }
            }
        });
    });
    return out;
}

}  // namespace halvex::kernels
