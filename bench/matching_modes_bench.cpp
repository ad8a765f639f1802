// Colour matching modes and linear light through the whole pipeline on a
// 3840 × 2160 photo with the EGA palette, one core: error diffusion (fractional
// queries, no memo) and Bayer 8x8 (whole-number queries through the memo),
// each in sRGB (the yardstick), OkLab, CIEDE2000 and linear light.
#include <benchmark/benchmark.h>

#include "bench_images.h"
#include "common/parallel.h"
#include "engine/engine.h"

namespace halvex::bench {
namespace {

void run(benchmark::State& state, const char* category, const char* algorithm) {
    SingleThreadScope serial;
    const Image& src = photo4k();
    DitherEngine engine;
    ProcessingParams p;
    p.category = category;
    p.algorithm = algorithm;
    p.palette = paletteEga();
    p.match = static_cast<ColourMatch>(state.range(0));
    p.linear = state.range(1) != 0;
    for (auto _ : state) benchmark::DoNotOptimize(engine.process(src, p));
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(src.pixelCount()));
    state.SetLabel(std::string(colourMatchName(p.match)) + (p.linear ? " linear" : ""));
}

void BM_FloydSteinbergMatching(benchmark::State& state) { run(state, "error-diffusion", "floyd-steinberg"); }
void BM_Bayer8Matching(benchmark::State& state) { run(state, "ordered", "bayer-8x8"); }

// (match, linear): sRGB, OkLab, CIEDE2000, sRGB in linear light.
void modes(benchmark::internal::Benchmark* b) {
    b->Args({0, 0})->Args({1, 0})->Args({2, 0})->Args({0, 1})->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_FloydSteinbergMatching)->Apply(modes);
BENCHMARK(BM_Bayer8Matching)->Apply(modes);

}  // namespace
}  // namespace halvex::bench
