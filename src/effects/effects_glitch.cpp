// The row and pixel steps that work in place: scanline shift, block shift,
// interlace, data corruption, and the scanlines texture (which darkens rows
// as interlace does).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "common/parallel.h"
#include "effects/effects_kernels.h"
#include "effects/effects_simd.h"

namespace halvex::fx {
namespace {

constexpr int kMinRowsPerTask = 32;

// Seeds of the row hashes.
constexpr int64_t kRowShiftedSeed = 42;
constexpr int64_t kRowShiftSeed = 77;
constexpr int64_t kBandShiftedSeed = 99;
constexpr int64_t kBandShiftSeed = 123;
constexpr double kBandShiftChance = 0.6;

// Hash constants of the corruption: selection, horizontal and vertical offset.
constexpr int64_t kCorruptKey = 72009741885;
constexpr int64_t kCorruptXKey = 83935306382;
constexpr int64_t kCorruptYKey = 97921447939;
constexpr double kCorruptShare = 0.15;  // amount 100 corrupts about 15 % of pixels
constexpr double kCorruptReach = 8;     // offsets within about ±4 pixels

// Moves row y by `shift` pixels (positive = right). Pixels whose source lies
// outside the row keep their values.
void shiftRow(Image& img, int y, int64_t shift) {
    const int64_t w = img.width;
    if (shift == 0 || shift >= w || shift <= -w) return;
    uint8_t* row = img.pixel(0, y);
    if (shift > 0) std::memmove(row + shift * 4, row, static_cast<size_t>(w - shift) * 4);
    else std::memmove(row, row - shift * 4, static_cast<size_t>(w + shift) * 4);
}

// trunc(v × factor + 0.5) for every level, clamped into 0..255.
std::array<uint8_t, 256> darkenTable(double factor) {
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

}  // namespace

void scanlineShift(Image& img, const EffectParams& p) {
    const double density = p.scanlineShiftDensity / 100;
    parallelRows(img.height, kMinRowsPerTask, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            if (hashSeed(0, y, kRowShiftedSeed) > density) continue;
            shiftRow(img, y, roundTrunc((hashSeed(1, y, kRowShiftSeed) - 0.5) * 2 * p.scanlineShiftAmount));
        }
    });
}

void blockShift(Image& img, const EffectParams& p) {
    const int64_t h = img.height;
    const int64_t band = wholeRows(p.blockShiftHeight, h);
    for (int64_t y0 = 0; y0 < h; y0 += band) {
        if (hashSeed(2, y0, kBandShiftedSeed) > kBandShiftChance) continue;
        const int64_t shift = roundTrunc((hashSeed(3, y0, kBandShiftSeed) - 0.5) * 2 * p.blockShiftAmount);
        if (shift == 0) continue;
        const int64_t y1 = std::min(h, y0 + band);
        for (int64_t y = y0; y < y1; ++y) shiftRow(img, static_cast<int>(y), shift);
    }
}

void interlace(Image& img, const EffectParams& p) {
    const auto lut = darkenTable(1 - p.interlaceOpacity / 100);
    const double gap = atLeastOne(p.interlaceGap);
    const double period = gap * 2;
    parallelRows(img.height, kMinRowsPerTask, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y)
            if (std::fmod(static_cast<double>(y), period) < gap) darkenRow(img, y, lut);
    });
}

void scanlines(Image& img, const EffectParams& p) {
    const auto lut = darkenTable(1 - p.scanlinesOpacity / 100);
    const double spacing = atLeastOne(p.scanlinesSpacing);
    parallelRows(img.height, kMinRowsPerTask, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y)
            if (std::fmod(static_cast<double>(y), spacing) == 0) darkenRow(img, y, lut);
    });
}

// Raster order matters: a pixel may copy from one corrupted earlier. The
// hashes (the costly part) depend only on the position, so they are found in
// parallel bands; the copies then run serially in raster order.
void dataCorruption(Image& img, const EffectParams& p) {
    const int w = img.width, h = img.height;
    const double threshold = 1 - (p.corruptionAmount / 100) * kCorruptShare;
    // Pixel indices of the corrupted pixel and of its source.
    struct Move {
        size_t pixel, source;
    };
    const int bandCount = std::max(1, std::min(parallelThreadCount(), h));
    std::vector<std::vector<Move>> bands(static_cast<size_t>(bandCount));
    const int bandRows = (h + bandCount - 1) / bandCount;
    const double expected = 1 - threshold;  // share of pixels expected to be corrupted
    const double share = expected > 0 ? std::min(expected, 1.0) : 0.0;
    const std::vector<uint32_t> columnKeys = hashColumnKeys(w, [](int64_t x) { return x; });
    parallelRows(bandCount, 1, [&](int b0, int b1) {
        std::vector<double> selection(static_cast<size_t>(w));
        for (int b = b0; b < b1; ++b) {
            std::vector<Move>& moves = bands[b];
            const int yBegin = std::min(h, b * bandRows), yEnd = std::min(h, (b + 1) * bandRows);
            moves.reserve(static_cast<size_t>(share * 1.05 * (yEnd - yBegin) * w) + 64);
            for (int y = yBegin; y < yEnd; ++y) {
                hashRow(columnKeys.data(), hashRowKey(y, kCorruptKey), static_cast<size_t>(w), selection.data());
                for (int x = 0; x < w; ++x) {
                    if (selection[x] < threshold) continue;
                    const double ox = (hashK(x, y, kCorruptXKey) - 0.5) * kCorruptReach;
                    const double oy = (hashK(x, y, kCorruptYKey) - 0.5) * kCorruptReach;
                    const int64_t sx = clampIndex(x + roundTrunc(ox), w - 1);
                    const int64_t sy = clampIndex(y + roundTrunc(oy), h - 1);
                    moves.push_back({static_cast<size_t>(y) * w + x, static_cast<size_t>(sy) * w + sx});
                }
            }
        }
    });
    uint8_t* data = img.data.data();
    for (const auto& moves : bands)
        for (const Move& m : moves) {
            uint8_t* const to = data + m.pixel * 4;
            const uint8_t* const from = data + m.source * 4;
            to[0] = from[0], to[1] = from[1], to[2] = from[2];  // whole pixels: never a partial overlap
        }
}

}  // namespace halvex::fx
