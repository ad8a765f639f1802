// Row kernels of the tone adjustments and the box blur, built with Highway for
// every x86 level and chosen at run time (common/simd.h). Each one gives the
// same bytes as the plain integer and double arithmetic it stands for: no
// fused multiply-add, doubles where the rule uses doubles, and the division of
// window sums done by a multiplier proved exact for every possible sum.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace halvex::toneKernels {

// The highlights step of the adjustments: shift = (highlights − 50) / 50;
// lum = (0.299 r + 0.587 g + 0.114 b) / 255 and, where lum > 0.5, each
// channel v becomes clamp(round(v + amount), 0, 255) with
// amount = (lum − 0.5) × 2 × shift × kHighlightsReach (a value that is not a
// number stores 0).
constexpr double kHighlightsReach = 60;
struct HighlightsRule {
    bool on = false;
    double shift = 0;
    // Optional, from highlightSteps(shift): the rounded step for every
    // luminance key; without it every pixel takes the rule as written.
    const uint8_t* steps = nullptr;
};

// The integer luminance key 299 r + 587 g + 114 b of the step table.
constexpr int kLumR = 299, kLumG = 587, kLumB = 114;
// A table entry meaning "too close to a rounding edge: take the rule as written".
constexpr uint8_t kStepAsWritten = 255;

// The number of levels (0..254) the highlights rule moves every channel of a
// pixel, for each luminance key, or kStepAsWritten where the key alone does
// not decide it. Empty for a shift of 0, not a number or above 1024 in size.
// Worth building for pictures of more than about 10^5 pixels.
std::vector<uint8_t> highlightSteps(double shift);

// Maps R, G and B of `count` RGBA pixels through `table` (256 entries, the
// folded invert and contrast/midtones table) from src into dst, copying
// alpha, then applies the highlights rule when it is on. src and dst must not
// overlap.
void adjustPixels(const uint8_t* src, uint8_t* dst, size_t count, const int32_t* table, const HighlightsRule& rule);

// round(S / n) for a window of n samples, n odd, as
// ((2S + n) × multiplier) >> (16 + shift) in 16-bit lanes.
struct WindowMean {
    uint16_t n = 1;
    uint16_t multiplier = 0;
    int shift = 0;
    uint8_t operator()(unsigned sum) const {
        return static_cast<uint8_t>((((2 * sum + n) * uint32_t{multiplier}) >> 16) >> shift);
    }
};

// The largest window the 16-bit kernels take: 2S + n must fit 16 bits.
constexpr int kMaxShortWindow = 91;

// The multiplier for a window of n samples, checked against (2S + n) / (2n)
// for every sum S from 0 to 255 n; nothing when n is even, above
// kMaxShortWindow or no multiplier is exact.
std::optional<WindowMean> windowMean(int n);

// The largest half-width the horizontal kernel sums directly (2R + 1 loads a
// sample); wider windows slide.
constexpr int kMaxDirectHalfWidth = 8;

// One row of a horizontal box step with half-width R <= kMaxDirectHalfWidth
// and mean.n = 2R + 1: padded holds the row's `bytes / 4` pixels with R edge
// pixels before and after them (padded pixel k is window position k − R).
// R, G, B of output pixel x are the rounded means of padded pixels x .. x + 2R;
// alpha comes from `in`.
void boxRow(const uint8_t* padded, const uint8_t* in, uint8_t* out, size_t bytes, int R, const WindowMean& mean);

// sum[i] += row[i] for n values.
void addToSums(uint16_t* sum, const uint8_t* row, size_t n);

// One output row of a vertical box step: out[i] = mean(sum[i]) for R, G, B,
// alpha from in; then the window slides, sum[i] += add[i] − rem[i].
void boxColumnStep(uint16_t* sum, const uint8_t* in, uint8_t* out, const uint8_t* add, const uint8_t* rem, size_t n,
                   const WindowMean& mean);

// dst[i] = table[(first[i] << 8) | second[i]] for the R, G and B bytes of
// `bytes / 4` pixels (bytes a multiple of 4), alpha from first; table holds
// 65536 entries and three bytes of padding. dst may be first or second.
void lookupPairs(const uint8_t* first, const uint8_t* second, uint8_t* dst, size_t bytes, const uint8_t* table);

}  // namespace halvex::toneKernels
