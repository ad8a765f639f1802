// Creative family (category `creative`): experimental renderings that sort,
// grow, simulate, relax or draw instead of applying a threshold field.
//
// Shared by every member:
// - An empty palette returns an unchanged copy of the input.
// - Nearest colours come from options.paletteLookup, or a lookup built from
//   the palette when none is given (same answers either way).
// - Output has the input's size; the input is never written.
// - The luminance order is the palette stably sorted by luminance (darkest
//   first, see palette_order.h).
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/image.h"
#include "engine/options.h"

namespace halvex {

// 31-bit linear congruential generator of the creative family, created afresh
// on every call from a fixed seed. Each draw: s = (s × 1664525 + 1013904223)
// mod 2^31, exact in 64-bit integers; the value is s / 2147483647 in [0, 1].
class Lcg31 {
public:
    static constexpr uint64_t kMultiplier = 1664525;
    static constexpr uint64_t kIncrement = 1013904223;
    static constexpr uint64_t kModulusMask = (uint64_t{1} << 31) - 1;
    static constexpr double kDivisor = 2147483647.0;

    // seed: a non-negative integer.
    explicit Lcg31(uint64_t seed) : state_(seed) {}

    double next() { return static_cast<double>(nextState()) / kDivisor; }
    // Advances one draw and returns the new state instead of its value.
    uint64_t nextState() {
        state_ = (state_ * kMultiplier + kIncrement) & kModulusMask;
        return state_;
    }
    uint64_t state() const { return state_; }

private:
    uint64_t state_;
};

// floor(value × n) limited to n − 1 (a draw of exactly 1 would land on n).
inline int drawIndex(double value, int n) {
    const double i = std::floor(value * n);
    return i < n - 1 ? static_cast<int>(i) : n - 1;
}

// floor(draw × 4) limited to 3, from the draw's state s alone. The value s / M
// (M = 2^31 − 1) never lies within rounding distance of a quarter: 4s = kM has
// no solution for odd M and k = 1..3, so |s/M − k/4| >= 1/(4M), far above half
// an ulp. Hence the integer quotient 4s / M equals the floating-point floor.
inline int drawQuarter(uint64_t state) {
    const uint64_t q = (state * 4) / static_cast<uint64_t>(Lcg31::kDivisor);
    return q < 3 ? static_cast<int>(q) : 3;
}

// Seeds of the members that draw from Lcg31.
constexpr uint64_t kDiffusionLimitedSeed = 42;
constexpr uint64_t kReactionDiffusionSeed = 123;
constexpr uint64_t kVoronoiStippleSeed = 77;

// --- Gray-Scott reaction-diffusion: pieces shared with the GPU simulation ---

// Gray-Scott constants: diffusion rates, feed, kill, time step, step count.
constexpr double kRdDiffusionU = 0.16;
constexpr double kRdDiffusionV = 0.08;
constexpr double kRdFeed = 0.035;
constexpr double kRdKill = 0.065;
constexpr double kRdTimeStep = 1;
constexpr int kRdIterations = 150;
constexpr int kRdMaxCells = 256;  // longest side of the simulation grid
// Share of the image darkened where V = 1.
constexpr double kRdDarkening = 0.7;

// Simulation grid for a W × H picture: factor f = max(1, ceil(max(W, H) / 256)),
// width ceil(W / f), height ceil(H / f); neither side exceeds 256 cells.
struct ReactionDiffusionGrid {
    int factor = 1;
    int width = 1;
    int height = 1;
};
ReactionDiffusionGrid reactionDiffusionGrid(int imageWidth, int imageHeight);

// Seed patches: count max(5, floor(sqrt(cells) / 10)), radius
// max(2, floor(min(width, height) / 40)).
int reactionDiffusionPatchCount(const ReactionDiffusionGrid& grid);
int reactionDiffusionPatchRadius(const ReactionDiffusionGrid& grid);

// U and V grids, row-major with row 0 at the picture's top.
struct ReactionDiffusionState {
    int width = 0;
    int height = 0;
    std::vector<float> u;
    std::vector<float> v;
};

// The seeded start state: U = 1, V = 0 everywhere, then the patches drawn from
// Lcg31(123) (centre x then y per patch) set V = 1 and U = 0.5 within the radius.
ReactionDiffusionState reactionDiffusionStart(const ReactionDiffusionGrid& grid);

// One simulation step on the processor (32-bit float grids, double arithmetic,
// edges replaced by the cell itself). `next` is resized as needed.
void reactionDiffusionStep(const ReactionDiffusionState& current, ReactionDiffusionState& next);

// --- Members, in registry order ---

// `pixel-sort`: within each row, runs of pixels with luminance >= threshold × 255
// are stably sorted by luminance; every pixel is matched to the palette and
// carries its own alpha. Reads options.threshold (0..1, default 0.5).
Image pixelSort(const Image& image, const Palette& palette, const AlgorithmOptions& options);

// `diffusion-limited`: 50 seeds and up to 15000 random-walking particles
// (Lcg31(42)) build clusters whose normalised density darkens the image.
// Reads no option.
Image diffusionLimited(const Image& image, const Palette& palette, const AlgorithmOptions& options);

// `reaction-diffusion`: 150 Gray-Scott steps on the reduced grid, V bilinearly
// interpolated to full size darkens each channel by up to 70% before matching.
// Reads no option.
Image reactionDiffusion(const Image& image, const Palette& palette, const AlgorithmOptions& options);

// `stipple` (creative): up to 1200 points placed by rejection on darkness
// (Lcg31(77)), 3 bucketed Lloyd iterations on sampled pixels, then dots of
// radius 1..4 in the nearest colour on the lightest colour. Reads no option.
Image voronoiStipple(const Image& image, const Palette& palette, const AlgorithmOptions& options);

// `flow-field`: streamlines from a grid of seeds every options.spacing pixels
// (2..64, default 8), 18 steps of 1.5 pixels along the luminance gradient,
// drawn 1 to 3 pixels thick on the lightest colour.
Image flowField(const Image& image, const Palette& palette, const AlgorithmOptions& options);

// `ascii`: cells of options.cellSize pixels (2..64, default 8) painted with one
// of ten density patterns in the nearest colour of the cell average, on the
// lightest colour.
Image asciiArt(const Image& image, const Palette& palette, const AlgorithmOptions& options);

// `edge-dither`: Floyd–Steinberg with the error stored in the 8-bit output;
// pixels whose normalised Sobel magnitude exceeds options.threshold (0..1,
// default 0.5) pass on no error.
Image edgeDither(const Image& image, const Palette& palette, const AlgorithmOptions& options);

// `posterize-dither`: Bayer 4 × 4 choice between the two neighbouring
// luminance bands, blended 70% over the source and matched. Reads no option.
Image posterizeDither(const Image& image, const Palette& palette, const AlgorithmOptions& options);

}  // namespace halvex
