// Building blocks shared by the per-pixel families (halftone, noise, pattern,
// threshold): input checks, the dark/light pair of a palette, the positive
// remainder, memoised matching of whole-number queries and the
// bias-and-quantise kernel.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/parallel.h"
#include "engine/image.h"
#include "engine/numeric.h"
#include "engine/palette_lookup.h"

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

// Nearest-colour answers for whole-number queries (each channel 0..255).
// Up to four colours the linear scan is cheaper than any table; above that the
// answers are memoised per request in a lazily filled 2^24-entry table (the
// zero pages cost nothing until touched). Threads may fill the table
// concurrently: they all write the same answer for a key.
class WholeQueryMatcher {
public:
    explicit WholeQueryMatcher(const PaletteLookup& lookup)
        : lookup_(lookup), palette_(lookup.palette().data()) {
        if (lookup.size() > 4 && lookup.size() <= kMaxMemoColours) {
            memo_.reset(static_cast<uint8_t*>(std::calloc(kEntries, 1)));
            if (!memo_) throw std::bad_alloc();
        }
    }

    Color operator()(int r, int g, int b) const {
        if (!memo_) return palette_[lookup_.nearestIndex(r, g, b)];
        std::atomic_ref<uint8_t> slot(memo_[(static_cast<uint32_t>(r) << 16) | (static_cast<uint32_t>(g) << 8) |
                                            static_cast<uint32_t>(b)]);
        uint8_t v = slot.load(std::memory_order_relaxed);
        if (v == 0) {
            v = static_cast<uint8_t>(lookup_.nearestIndex(r, g, b) + 1);
            slot.store(v, std::memory_order_relaxed);
        }
        return palette_[v - 1];
    }

private:
    static constexpr size_t kEntries = size_t{1} << 24;
    static constexpr size_t kMaxMemoColours = 255;  // index + 1 fits a byte, 0 means unknown
    struct Free {
        void operator()(uint8_t* p) const { std::free(p); }
    };

    const PaletteLookup& lookup_;
    const Color* palette_;
    std::unique_ptr<uint8_t[], Free> memo_;
};

// Writes the colour's R, G, B at `px`; alpha stays.
inline void writeRgb(uint8_t* px, const Color& c) { px[0] = c.r, px[1] = c.g, px[2] = c.b; }

// Bias-and-quantise: each row's threshold offsets t come from
// fillRow(y, width, t); every pixel's R, G, B become
// clamp(round(c + t), 0, 255) and the nearest palette colour to that query is
// written; alpha is kept. Rows run in parallel; fillRow must depend only on
// its row, so one core and many give the same picture.
template <class FillRow>
Image biasAndQuantise(const Image& image, const PaletteLookup& lookup, const FillRow& fillRow) {
    Image out = image;
    const WholeQueryMatcher match(lookup);
    const int width = image.width;
    parallelRows(image.height, kMinRowsPerTask, [&](int y0, int y1) {
        std::vector<double> offsets(static_cast<size_t>(width));
        for (int y = y0; y < y1; ++y) {
            fillRow(y, width, offsets.data());
            uint8_t* px = out.pixel(0, y);
            for (int x = 0; x < width; ++x, px += 4) {
                const double t = offsets[x];
                const int r = static_cast<int>(clampValue(roundHalfUp(px[0] + t), 0, 255));
                const int g = static_cast<int>(clampValue(roundHalfUp(px[1] + t), 0, 255));
                const int b = static_cast<int>(clampValue(roundHalfUp(px[2] + t), 0, 255));
                writeRgb(px, match(r, g, b));
            }
        }
    });
    return out;
}

}  // namespace halvex::kernels
