// Noise dithering members and the gradient noise they share with other
// families. Every member but `random` is deterministic.
#include "engine/noise.h"

#include <cmath>
#include <random>
#include <vector>

#include "engine/engine.h"
#include "engine/families.h"
#include "engine/noise_simd.h"
#include "engine/numeric.h"
#include "engine/ordered.h"
#include "engine/pixel_kernels.h"
#include "engine/registry.h"

namespace halvex {
namespace {

// `random`: offsets span [−128, 128) times this fixed amplitude.
constexpr double kRandomAmplitude = 1;
constexpr double kRandomHalfRange = 128;
// `blue-noise`: its own void-and-cluster map, from this seed, over 4096 ranks.
constexpr uint32_t kBlueNoiseSeed = 42;
constexpr double kBlueNoiseRanks = kVoidClusterSize * kVoidClusterSize;
// `white-noise` draws from one generator with this seed, in raster order.
constexpr uint32_t kWhiteNoiseSeed = 12345;
// Interleaved gradient noise (Jimenez, "Next Generation Post Processing in Call of Duty").
constexpr double kIgnMagic = 52.9829189;
constexpr double kIgnX = 0.06711056;
constexpr double kIgnY = 0.00583715;
// `perlin`: permutation seed, frequency per unit of line scale, offset scale.
constexpr uint32_t kPerlinSeed = 314159;
constexpr double kPerlinFrequency = 0.05;
constexpr double kPerlinAmplitude = 128;

double fade(double t) { return t * t * t * (t * (t * 6 - 15) + 10); }
double lerp(double a, double b, double t) { return a + t * (b - a); }
// By h mod 4: a + b, −a + b, a − b, −a − b. Written with signs ±1 (exact
// products) so that it needs no branch: one rounding of the same sum.
double grad(int h, double a, double b) {
    const double signA = (h & 1) ? -1.0 : 1.0, signB = (h & 2) ? -1.0 : 1.0;
    return signA * a + signB * b;
}

void checkInput(const char* id, const Image& image, const Palette& palette, const AlgorithmOptions& options) {
    kernels::requireInput(id, image, palette);
    kernels::requireFinite(id, "spread", options.spread);
}

// Low 8 bits of a whole-number double, for any finite value (−1 gives 255).
int low8Bits(double whole) {
    constexpr double kExactIntegerLimit = 4611686018427387904.0;  // 2^62: the int64 cast is safe below
    if (std::abs(whole) < kExactIntegerLimit) return static_cast<int>(static_cast<int64_t>(whole) & 255);
    double m = std::fmod(whole, 256.0);  // exact; every double this large is even, but keep the rule general
    if (m < 0) m += 256;
    return static_cast<int>(m);
}

// The parts of perlin2d that depend on one coordinate p alone.
class LatticeAxis {
public:
    struct Entry {
        int cell;  // low 8 bits of floor(p)
        double frac, fracLess1, fade;
    };
    static Entry entry(double p) {
        const double fl = std::floor(p);
        const double frac = p - fl;
        return {low8Bits(fl), frac, frac - 1, fade(frac)};
    }
    // Entries of x × f for x in [0, count).
    LatticeAxis(int count, double f) : entries_(static_cast<size_t>(std::max(count, 0))) {
        for (int x = 0; x < count; ++x) entries_[x] = entry(x * f);
    }
    const Entry& at(int x) const { return entries_[x]; }

private:
    std::vector<Entry> entries_;
};

// One mulberry32 stream in raster order: row y starts after y × width draws
// (y counted in the whole picture, from the image's `firstRow`).
// Each draw is the generator's output once its state has advanced k + 1
// times, independent per pixel, so rows run in vector lanes; the offset is
// (draw − 0.5) times the factors, left to right.
Image rasterStream(const Image& image, const PaletteLookup& lookup, uint32_t seed, std::vector<double> factors,
                   int firstRow = 0) {
    return kernels::biasAndQuantise(image, lookup, [&](int y, int width, double* t) {
        Mulberry32 gen(seed);
        gen.skip(static_cast<uint64_t>(firstRow + y) * static_cast<uint64_t>(width));
        kernels::mulberryRow(t, gen.state(), width, factors.data(), static_cast<int>(factors.size()));
    });
}

Image randomNoise(const Image& image, const Palette& palette, const AlgorithmOptions& options) {
    checkInput("random", image, palette, options);
    LookupRef lookup(options.paletteLookup, palette);
    // The one unseeded member: a fresh seed from the system's entropy source.
    std::random_device entropy;
    // (u − 0.5) × 2 × amplitude × 128.
    return rasterStream(image, *lookup, entropy(), {2, kRandomAmplitude, kRandomHalfRange});
}

// The blue-noise rank map as ordered-dither thresholds. Its seed is fixed, so
// one immutable copy serves every call: built on first use (thread-safe)
// and kept for the process's life.
const std::vector<double>& blueNoiseMap() {
    static const std::vector<double> map = [] {
        const std::vector<int> ranks = buildVoidClusterMap(kBlueNoiseSeed);
        return std::vector<double>(ranks.begin(), ranks.end());
    }();
    return map;
}

Image blueNoise(const Image& image, const Palette& palette, const AlgorithmOptions& options) {
    checkInput("blue-noise", image, palette, options);
    return orderedDither(image, palette, blueNoiseMap(), kVoidClusterSize, kBlueNoiseRanks, options.spread,
                         options.paletteLookup);
}

Image whiteNoise(const Image& image, const Palette& palette, const AlgorithmOptions& options) {
    checkInput("white-noise", image, palette, options);
    LookupRef lookup(options.paletteLookup, palette);
    const double spread = options.spread;
    return rasterStream(image, *lookup, kWhiteNoiseSeed, {spread, 255}, options.firstRow);
}

Image interleavedGradient(const Image& image, const Palette& palette, const AlgorithmOptions& options) {
    checkInput("interleaved-gradient", image, palette, options);
    LookupRef lookup(options.paletteLookup, palette);
    const double spread = options.spread;
    std::vector<double> columnTerm(static_cast<size_t>(image.width));
    for (int x = 0; x < image.width; ++x) columnTerm[x] = kIgnX * x;
    return kernels::biasAndQuantise(image, *lookup, [&](int y, int width, double* t) {
        kernels::ignRow(t, columnTerm.data(), kIgnY * (options.firstRow + y), kIgnMagic, spread, width);
    });
}

Image perlinNoise(const Image& image, const Palette& palette, const AlgorithmOptions& options) {
    checkInput("perlin", image, palette, options);
    LookupRef lookup(options.paletteLookup, palette);
    kernels::requireFinite("perlin", "lineScale", options.lineScale);
    const PerlinPermutation perm = perlinPermutation(kPerlinSeed);
    const double f = options.lineScale * kPerlinFrequency;
    const double spread = options.spread;
    // perlin2d(x f, y f) with its per-coordinate parts made once: the lattice
    // cell's permutation entries, the fraction, the fraction minus 1 and its
    // fade per column; the rest per row, in vector lanes.
    const LatticeAxis axis(image.width, f);
    const size_t columns = static_cast<size_t>(std::max(image.width, 0));
    std::vector<int32_t> hashLeft(columns), hashRight(columns), perm32(perm.begin(), perm.end());
    std::vector<double> frac(columns), fracLess1(columns), fadeX(columns);
    for (int x = 0; x < image.width; ++x) {
        const LatticeAxis::Entry& c = axis.at(x);
        hashLeft[x] = perm[c.cell], hashRight[x] = perm[c.cell + 1];
        frac[x] = c.frac, fracLess1[x] = c.fracLess1, fadeX[x] = c.fade;
    }
    const kernels::PerlinColumns lattice{hashLeft.data(), hashRight.data(), frac.data(), fracLess1.data(),
                                         fadeX.data(), perm32.data()};
    return kernels::biasAndQuantise(image, *lookup, [&](int y, int width, double* t) {
        const LatticeAxis::Entry row = LatticeAxis::entry((options.firstRow + y) * f);
        kernels::perlinRow(t, width, lattice, {row.cell, row.frac, row.fracLess1, row.fade}, spread,
                           kPerlinAmplitude);
    });
}

}  // namespace

PerlinPermutation perlinPermutation(uint32_t seed) {
    std::array<uint8_t, 256> p;
    for (int i = 0; i < 256; ++i) p[i] = static_cast<uint8_t>(i);
    Mulberry32 gen(seed);
    for (int i = 255; i >= 1; --i) {
        const int j = static_cast<int>(std::floor(gen.next() * (i + 1)));
        std::swap(p[i], p[j]);
    }
    PerlinPermutation perm;
    for (int i = 0; i < 512; ++i) perm[i] = p[i & 255];
    return perm;
}

double perlin2d(const PerlinPermutation& perm, double px, double py) {
    const double fx = std::floor(px), fy = std::floor(py);
    // Low 8 bits of the lattice coordinates, so −1 maps to 255.
    const int X = low8Bits(fx), Y = low8Bits(fy);
    const double xf = px - fx, yf = py - fy;
    const double u = fade(xf), v = fade(yf);
    const int aa = perm[perm[X] + Y], ab = perm[perm[X] + Y + 1];
    const int ba = perm[perm[X + 1] + Y], bb = perm[perm[X + 1] + Y + 1];
    return lerp(lerp(grad(aa, xf, yf), grad(ba, xf - 1, yf), u),
                lerp(grad(ab, xf, yf - 1), grad(bb, xf - 1, yf - 1), u), v);
}

void registerNoise(AlgorithmRegistry& r) {
    // Random draws a fresh seed per call: the whole picture, or bands would
    // each draw their own. The others place their noise by the absolute row,
    // blue noise tiles its map from the top row.
    r.add("noise", {.id = "random",
                    .name = "Random Noise",
                    .description = "Simple random threshold dithering. Fast but noisy.",
                    .fn = randomNoise,
                    .gpu = gpuPass("noise-random")});
    r.add("noise", {.id = "blue-noise",
                    .name = "Blue Noise",
                    .description = "Void-and-cluster blue noise dithering. Visually pleasing, no obvious pattern.",
                    .fn = blueNoise,
                    .streaming = StreamKind::Bands,
                    .bandPeriod = kVoidClusterSize});
    r.add("noise", {.id = "white-noise",
                    .name = "White Noise",
                    .description = "White noise dithering with deterministic seed. Reproducible random pattern.",
                    .fn = whiteNoise,
                    .gpu = gpuPass("noise-white"),
                    .streaming = StreamKind::Bands});
    r.add("noise", {.id = "interleaved-gradient",
                    .name = "Interleaved Gradient Noise",
                    .description = "IGN. Low-discrepancy noise that looks great for dithering.",
                    .fn = interleavedGradient,
                    .gpu = gpuPass("noise-ign"),
                    .streaming = StreamKind::Bands});
    r.add("noise", {.id = "perlin",
                    .name = "Perlin Noise",
                    .description = "Classic 2D Perlin noise as dithering threshold. Organic, cloud-like patterns.",
                    .fn = perlinNoise,
                    .gpu = gpuPass("noise-perlin"),
                    .streaming = StreamKind::Bands});
}

}  // namespace halvex
