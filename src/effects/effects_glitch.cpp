// The glitches: RGB split, scanline shift, block shift and interlace in one
// row pass, and data corruption.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <tuple>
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

// RGB split of picture row y (row `at` of the images): red from
// (x + dx, y + dy), blue from (x − dx, y − dy); the rest (green, alpha and
// samples outside the picture) stays the pixel's own. One pass over 32-bit
// pixels (R in the low byte) that the compiler vectorises.
void splitRow(const Image& src, Image& dst, int64_t height, int64_t y, int at, int64_t dx, int64_t dy) {
    const int64_t width = src.width;
    const uint8_t* const own = src.pixel(0, at);
    const uint8_t* const red = (y + dy >= 0 && y + dy < height) ? src.pixel(0, static_cast<int>(at + dy)) : nullptr;
    const uint8_t* const blue = (y - dy >= 0 && y - dy < height) ? src.pixel(0, static_cast<int>(at - dy)) : nullptr;
    uint8_t* const out = dst.pixel(0, at);
    const auto load = [](const uint8_t* p) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    };
    const auto one = [&](int64_t x) {
        uint32_t v = load(own + x * 4);
        if (red && x + dx >= 0 && x + dx < width) v = (v & ~0xFFu) | (load(red + (x + dx) * 4) & 0xFFu);
        if (blue && x - dx >= 0 && x - dx < width) v = (v & ~0xFF0000u) | (load(blue + (x - dx) * 4) & 0xFF0000u);
        std::memcpy(out + x * 4, &v, 4);
    };
    // Columns where both samples lie inside the row: no tests.
    const int64_t reach = dx < 0 ? -dx : dx;
    const int64_t lo = std::min(reach, width), hi = std::max(lo, width - reach);
    for (int64_t x = 0; x < lo; ++x) one(x);
    // A missing row reads the pixel's own row with an empty mask.
    const uint8_t* const r = red ? red : own;
    const uint8_t* const b = blue ? blue : own;
    const int64_t rdx = red ? dx : 0, bdx = blue ? dx : 0;
    const uint32_t redMask = red ? 0xFFu : 0u, blueMask = blue ? 0xFF0000u : 0u;
    for (int64_t x = lo; x < hi; ++x) {
        const uint32_t v = (load(own + x * 4) & ~(redMask | blueMask)) | (load(r + (x + rdx) * 4) & redMask) |
                           (load(b + (x - bdx) * 4) & blueMask);
        std::memcpy(out + x * 4, &v, 4);
    }
    for (int64_t x = hi; x < width; ++x) one(x);
}

}  // namespace

void glitchRows(const Image& src, Image& dst, const EffectParams& p, GlitchRowSwitches on, RowBand band) {
    const int h = band.pictureHeight, first = band.firstRow;
    int64_t splitX = 0, splitY = 0;
    if (on.rgbSplit) std::tie(splitX, splitY) = rgbSplitOffset(p);
    const double density = p.scanlineShiftDensity / 100;
    // Bands start at rows 0, band, 2 × band, ...; each is keyed by its first row.
    const int64_t blockRows = wholeRows(p.blockShiftHeight, h);
    const auto lut = darkenTable(1 - p.interlaceOpacity / 100);
    const double gap = atLeastOne(p.interlaceGap);
    const double period = gap * 2;
    parallelRows(dst.height, kMinRowsPerTask, [&](int a0, int a1) {
        for (int at = a0; at < a1; ++at) {
            const int y = first + at;  // the picture's row
            if (on.rgbSplit) splitRow(src, dst, h, y, at, splitX, splitY);
            if (on.scanlineShift && !(hashSeed(0, y, kRowShiftedSeed) > density))
                shiftRow(dst, at, roundTrunc((hashSeed(1, y, kRowShiftSeed) - 0.5) * 2 * p.scanlineShiftAmount));
            if (on.blockShift) {
                const int64_t blockFirst = y / blockRows * blockRows;
                if (!(hashSeed(2, blockFirst, kBandShiftedSeed) > kBandShiftChance))
                    shiftRow(dst, at,
                             roundTrunc((hashSeed(3, blockFirst, kBandShiftSeed) - 0.5) * 2 * p.blockShiftAmount));
            }
            if (on.interlace && std::fmod(static_cast<double>(y), period) < gap) darkenRow(dst, at, lut);
        }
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
    // Selection as a step of the hash word: selected from word `from` up
    // (never when `from` is past the last word).
    StepTable select;
    buildStepTable([&](uint32_t u) { return hashOfWord(u) < threshold ? 0 : 1; }, select);
    const uint32_t from = select.count ? static_cast<uint32_t>(select.at[0]) : (select.base ? 0u : 0x80000000u);
    // The offsets trunc((hash − 0.5) × 8 + 0.5) take the eight values −3 .. 4.
    StepTable offset;
    buildStepTable([](uint32_t u) { return roundTrunc((hashOfWord(u) - 0.5) * kCorruptReach); }, offset);
    parallelRows(bandCount, 1, [&](int b0, int b1) {
        std::vector<int32_t> selected(static_cast<size_t>(w) + 16);
        const uint32_t first = from;  // locals: pushing moves may otherwise force reloads
        const int64_t width = w, height = h;
        for (int b = b0; b < b1; ++b) {
            std::vector<Move>& moves = bands[b];
            const int yBegin = std::min(h, b * bandRows), yEnd = std::min(h, (b + 1) * bandRows);
            moves.reserve(static_cast<size_t>(share * 1.05 * (yEnd - yBegin) * w) + 64);
            for (int y = yBegin; y < yEnd; ++y) {
                const size_t found = selectWords(columnKeys.data(), hashRowKey(y, kCorruptKey), static_cast<size_t>(w),
                                                 first, selected.data());
                for (size_t i = 0; i < found; ++i) {
                    const int64_t x = selected[i];
                    const int64_t sx = clampIndex(x + stepValue(offset, hashWordK(x, y, kCorruptXKey)), width - 1);
                    const int64_t sy = clampIndex(y + stepValue(offset, hashWordK(x, y, kCorruptYKey)), height - 1);
                    moves.push_back({static_cast<size_t>(y * width + x), static_cast<size_t>(sy * width + sx)});
                }
            }
        }
    });
    uint8_t* data = img.data.data();
    for (const auto& moves : bands)
        for (const Move& m : moves) {
            uint8_t* const to = data + m.pixel * 4;
            const uint8_t* const source = data + m.source * 4;
            to[0] = source[0], to[1] = source[1], to[2] = source[2];  // whole pixels: never a partial overlap
        }
}

}  // namespace halvex::fx
