// Vector kernels of the effects chain, built with Highway once per SIMD level
// and chosen at run time. Each gives exactly the bytes of the scalar formulas
// of its effect (the same double operations in the same order, no fused
// multiply-add); the effect files call them one row at a time.
#pragma once

#include <cstddef>
#include <bit>
#include <climits>
#include <cstdint>
#include <vector>

namespace halvex::fx {

// Pixels are handled as 32-bit words with R in the low byte.
static_assert(std::endian::native == std::endian::little, "pixel words assume little-endian order");

// The kernels address pixels by 32-bit index; larger pictures take the
// scalar loops.
constexpr size_t kVectorPixelLimit = 2147483647;

// The position hash of (x, y) under constant k depends only on the low 32 bits
// of x × 374761393 + y × 668265263 + k, that is on columnKey(x) + rowKey(y, k)
// modulo 2^32.
inline uint32_t hashColumnKey(int64_t x) { return static_cast<uint32_t>(static_cast<uint64_t>(x) * 374761393u); }
inline uint32_t hashRowKey(int64_t y, int64_t k) {
    return static_cast<uint32_t>(static_cast<uint64_t>(y) * 668265263u + static_cast<uint64_t>(k));
}
// hashColumnKey(cell(x)) for x = 0 .. width − 1, padded with zeros so that
// the kernels may read whole vectors past the end.
template <class Cell>
std::vector<uint32_t> hashColumnKeys(int64_t width, Cell cell) {
    std::vector<uint32_t> keys(static_cast<size_t>(width) + 16, 0);
    for (int64_t x = 0; x < width; ++x) keys[static_cast<size_t>(x)] = hashColumnKey(cell(x));
    return keys;
}

// The hash's 31-bit word u (the hash is u / 2147483647) for x = 0 .. count − 1
// of one row: out[x] from columnKeys[x] + rowKey. The vector hash every kernel
// shares, on its own so that tests can hold it to the scalar hash.
void hashWords(const uint32_t* columnKeys, uint32_t rowKey, size_t count, uint32_t* out);

// The columns x < count (below 2^31) of one row whose hash word is at least
// `first` (at most 2^31), in increasing order; returns how many. `out` needs
// room for count + 16 entries (whole vectors are stored).
size_t selectWords(const uint32_t* columnKeys, uint32_t rowKey, size_t count, uint32_t first, int32_t* out);

// The hash word u of the scalar hash, for the tables below.
inline double hashOfWord(uint32_t u) { return u / 2147483647.0; }

// A non-decreasing whole-number function of the hash word, as steps: the
// value at u is base + the number of entries of `at` that are ≤ u. Every
// formula the effects apply to a hash is non-decreasing in u (division by a
// positive constant, adding, multiplying by a positive amount, rounding and
// clamping all keep the order), so a function with few distinct values is
// found exactly by a binary search per step, and the kernels then compare
// integers instead of dividing.
struct StepTable {
    static constexpr size_t kMaxSteps = 16;  // beyond this the compares cost more than a division
    int32_t base = 0;
    size_t count = 0;
    int32_t at[kMaxSteps] = {};
};

// The value of a step table at word u.
inline int64_t stepValue(const StepTable& table, uint32_t u) {
    int64_t v = table.base;
    for (size_t k = 0; k < table.count; ++k) v += u >= static_cast<uint32_t>(table.at[k]) ? 1 : 0;
    return v;
}

// The step table of fn (non-decreasing over u = 0 .. 2^31 − 1), or false when
// it takes more than kMaxSteps + 1 values.
template <class Fn>
bool buildStepTable(Fn fn, StepTable& table) {
    constexpr uint32_t kLast = 0x7FFFFFFFu;
    const int64_t lo = fn(0u), hi = fn(kLast);
    if (hi - lo > static_cast<int64_t>(StepTable::kMaxSteps) || lo < INT32_MIN / 2 || hi > INT32_MAX / 2) return false;
    table.base = static_cast<int32_t>(lo);
    table.count = 0;
    for (int64_t v = lo + 1; v <= hi; ++v) {
        // The first u whose value reaches v.
        uint32_t a = 0, b = kLast;
        while (a < b) {
            const uint32_t mid = a + (b - a) / 2;
            if (fn(mid) >= v) b = mid;
            else a = mid + 1;
        }
        table.at[table.count++] = static_cast<int32_t>(a);
    }
    return true;
}

// Colour grading's HSL path over `count` pixels (in and out may be the same):
// rn, gn, bn are the graded, clamped and normalised channel per input level.
struct HslGrade {
    const double* rn;
    const double* gn;
    const double* bn;
    double hueShift;    // hueRotate / 360
    double saturation;  // saturation / 100
};
// Answers remembered per colour (R, G, B in the low 24 bits of a key),
// direct-mapped; a key of 0xFFFFFFFF marks an empty slot. Dithered pictures
// hold few colours, so most vectors find all their answers here; the kernel
// stops looking when most vectors miss.
struct HslCache {
    static constexpr int kBits = 12;
    HslCache() {
        for (uint32_t& k : keys) k = 0xFFFFFFFFu;
    }
    uint32_t keys[1u << kBits];
    uint32_t values[1u << kBits] = {};
};
// `cache` may be null; with one the bytes are the same.
void gradeHslPixels(const uint8_t* in, uint8_t* out, size_t count, const HslGrade& grade, HslCache* cache);

// Film grain over `count` pixels of one row in place: noise from the hash of
// columnKeys[x] + rowKey, scaled by `amplitude`.
void grainPixels(uint8_t* px, size_t count, const uint32_t* columnKeys, uint32_t rowKey, double amplitude);

// The frame of a picture for the displacement kernels: size and centre.
struct Frame {
    int64_t width, height;
    double cx, cy;  // width × 0.5, height × 0.5
};

// Pixel scatter of row y: dst row y from src, offsets from the hashes of
// columnKeys[x] + rowKeyX and columnKeys[x] + rowKeyY.
// With `steps` (the offset trunc((hash − 0.5) × 2 × radius + 0.5) as a step
// table) the offsets come from integer compares; without, from the formula.
void scatterRow(const uint8_t* src, uint8_t* dst, const Frame& f, int64_t y, const uint32_t* columnKeys,
                uint32_t rowKeyX, uint32_t rowKeyY, double radius, const StepTable* steps);

// Scratch of the radial kernels (chromatic, barrel, vignette): three column tables for columns
// 0 .. width / 2, each with kMirrorTablePad entries either side. The caller
// zero-fills it once and may reuse it for every row pair of one picture.
constexpr size_t kMirrorTablePad = 16;
inline size_t radialScratchSize(int64_t width) {
    return 3 * (static_cast<size_t>(width / 2) + 1 + 2 * kMirrorTablePad);
}

// Chromatic aberration of row y and of its mirror row (h − y, or −1 for
// none), which shares the row's arithmetic with the vertical offset negated;
// mirrored columns share it likewise. amount[c] = chromaticMaxDisplace ×
// share of channel c; inv = 1 / maxR.
void chromaticRows(const uint8_t* src, uint8_t* dst, const Frame& f, int64_t y, int64_t mirror, double inv,
                   const double amount[3], double* scratch);

// Barrel distortion of row y and its mirror row; k = barrelAmount / 100.
void barrelRows(const uint8_t* src, uint8_t* dst, const Frame& f, int64_t y, int64_t mirror, double inv,
                double maxR, double k, double* scratch);

// Wave of row y: the whole pixel from (x + rowOffset, y + columnOffsets[x])
// when inside, else the pixel itself. Offsets are integer-valued; the column
// offsets are padded so that whole vectors may be read past the row's end.
void waveRow(const uint8_t* src, uint8_t* dst, const Frame& f, int64_t y, double rowOffset,
             const double* columnOffsets);

// Vignette of picture row y (its pixels at `row`) and of its mirror row h − y
// (at `mirrorRow`, null for none), which sees the same distances; in place.
// Only the frame's width and centre are read.
struct VignetteShape {
    double icx, icy;  // reciprocal half-sizes
    double size;      // vignetteSize / 100
    double iEdge;     // 1 / (1.414 − size)
    double amount;    // vignetteAmount / 100
};
void vignetteRows(uint8_t* row, uint8_t* mirrorRow, const Frame& f, int64_t y, const VignetteShape& v,
                  double* scratch);  // radialScratchSize(width)

}  // namespace halvex::fx
