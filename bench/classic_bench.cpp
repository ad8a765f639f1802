// Error diffusion and ordered dithering on a 3840 × 2160 photo, with a plain
// buffer copy of the same picture as the yardstick. Each algorithm reports
// its time as a multiple of the copy ("x_copy"). Both are measured in the
// calling thread's CPU time, so that other work on a shared machine does not
// skew the ratio; the all-cores run reports wall time over the copy's CPU time
// ("x_copy_wall").
//
// The photo is astronaut.png from the shared samples, tiled to 3840 × 2160
// ("tiled"), and the same photo enlarged smoothly by bilinear interpolation
// ("smooth", the look of a real 4K photo: neighbouring pixels close in
// colour). HALVEX_BENCH_IMAGE names another picture; without a readable one a
// synthetic smooth-plus-noise picture is used.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_images.h"
#include "common/parallel.h"
#include "engine/engine.h"
#include "engine/numeric.h"
#include "engine/ordered.h"
#include "io/image_codec.h"

namespace halvex {
namespace {

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;

Palette egaPalette() {
    Palette p;
    for (unsigned v : {0x000000u, 0x0000AAu, 0x00AA00u, 0x00AAAAu, 0xAA0000u, 0xAA00AAu, 0xAA5500u, 0xAAAAAAu,
                       0x555555u, 0x5555FFu, 0x55FF55u, 0x55FFFFu, 0xFF5555u, 0xFF55FFu, 0xFFFF55u, 0xFFFFFFu})
        p.push_back({uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
    return p;
}

const Palette kBlackWhite = {{0, 0, 0}, {255, 255, 255}};

Image syntheticPhoto() {
    Image img(512, 512);
    Mulberry32 rng(1);
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 512; ++x) {
            uint8_t* p = img.pixel(x, y);
            const double n = rng.next() * 24 - 12;
            p[0] = store8(128 + 100 * std::sin(x * 0.013) + n);
            p[1] = store8(128 + 100 * std::cos(y * 0.011 + x * 0.004) + n);
            p[2] = store8(x * 0.25 + y * 0.25 + n);
            p[3] = 255;
        }
    return img;
}

Image samplePhoto() {
    try {
        if (const char* env = std::getenv("HALVEX_BENCH_IMAGE")) return decodeImageFile(env);
        return bench::loadSample("astronaut.png");
    } catch (const std::exception&) {
        return syntheticPhoto();
    }
}

Image tiled(const Image& src) {
    Image out(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) std::copy_n(src.pixel(x % src.width, y % src.height), 4, out.pixel(x, y));
    return out;
}

Image bilinear(const Image& src) {
    Image out(kWidth, kHeight);
    const double sx = double(src.width - 1) / (kWidth - 1), sy = double(src.height - 1) / (kHeight - 1);
    for (int y = 0; y < kHeight; ++y) {
        const double fy = y * sy;
        const int y0 = int(fy), y1 = std::min(y0 + 1, src.height - 1);
        const double ty = fy - y0;
        for (int x = 0; x < kWidth; ++x) {
            const double fx = x * sx;
            const int x0 = int(fx), x1 = std::min(x0 + 1, src.width - 1);
            const double tx = fx - x0;
            for (int c = 0; c < 4; ++c) {
                const double top = src.pixel(x0, y0)[c] * (1 - tx) + src.pixel(x1, y0)[c] * tx;
                const double bottom = src.pixel(x0, y1)[c] * (1 - tx) + src.pixel(x1, y1)[c] * tx;
                out.pixel(x, y)[c] = store8(top * (1 - ty) + bottom * ty);
            }
        }
    }
    return out;
}

const Image& photo(int variant) {
    static const Image source = samplePhoto();
    static const Image tiledPhoto = tiled(source);
    static const Image smoothPhoto = bilinear(source);
    return variant == 0 ? tiledPhoto : smoothPhoto;
}

const char* variantName(int variant) { return variant == 0 ? "tiled" : "smooth"; }

// Median CPU time of several copies of the picture, measured once per run.
double copySeconds() {
    static const double seconds = bench::medianCopySeconds(photo(0));
    return seconds;
}

// Runs `body` in the benchmark loop and reports its time over the copy's.
template <class Body>
void timed(benchmark::State& state, Body&& body) {
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        const double a = bench::threadSeconds();
        const auto w = std::chrono::steady_clock::now();
        body();
        cpu += bench::threadSeconds() - a;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - w).count();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["x_copy"] = cpu / n / copySeconds();
    state.counters["x_copy_wall"] = wall / n / copySeconds();
    state.counters["cpu_ms"] = cpu / n * 1e3;
}

void BM_CopyBuffer(benchmark::State& state) {
    const Image& img = photo(0);
    timed(state, [&] {
        Image copy = copyImageData(img);
        benchmark::DoNotOptimize(copy.data.data());
        benchmark::ClobberMemory();
    });
}

// Runs a registered algorithm as the pipeline does: a lookup built for the
// request and handed down.
void runAlgorithm(benchmark::State& state, const char* category, const char* id, const Palette& palette) {
    const Image& img = photo(static_cast<int>(state.range(0)));
    state.SetLabel(variantName(static_cast<int>(state.range(0))));
    DitherEngine engine;
    const AlgorithmRecord* rec = engine.getAlgorithm(category, id);
    timed(state, [&] {
        const PaletteLookup lookup(palette);
        AlgorithmOptions options;
        options.paletteLookup = &lookup;
        Image out = rec->fn(img, palette, options);
        benchmark::DoNotOptimize(out.data.data());
    });
}

void BM_FloydSteinberg_BW(benchmark::State& state) {
    SingleThreadScope one;
    runAlgorithm(state, "error-diffusion", "floyd-steinberg", kBlackWhite);
}

void BM_FloydSteinberg_EGA(benchmark::State& state) {
    SingleThreadScope one;
    runAlgorithm(state, "error-diffusion", "floyd-steinberg", egaPalette());
}

void BM_Bayer8x8_EGA_OneCore(benchmark::State& state) {
    SingleThreadScope one;
    runAlgorithm(state, "ordered", "bayer-8x8", egaPalette());
}

void BM_Bayer8x8_EGA_AllCores(benchmark::State& state) {
    runAlgorithm(state, "ordered", "bayer-8x8", egaPalette());
}

void BM_VoidAndCluster_EGA_OneCore(benchmark::State& state) {
    SingleThreadScope one;
    runAlgorithm(state, "ordered", "void-and-cluster", egaPalette());
}

void BM_VoidClusterMapFromScratch(benchmark::State& state) {
    constexpr uint32_t kVoidClusterSeed = 7919;
    for (auto _ : state) benchmark::DoNotOptimize(buildVoidClusterMap(kVoidClusterSeed).data());
}

BENCHMARK(BM_CopyBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FloydSteinberg_BW)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FloydSteinberg_EGA)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Bayer8x8_EGA_OneCore)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Bayer8x8_EGA_AllCores)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VoidAndCluster_EGA_OneCore)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VoidClusterMapFromScratch)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace halvex
