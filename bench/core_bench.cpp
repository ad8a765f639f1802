// The pipeline's pre- and post-steps on a 3840 × 2160 photo, one core. Each
// reports its time as a multiple of a plain copy of the same buffer measured
// in the same run ("x_copy"), both in the calling thread's CPU time so that
// other work on a shared machine skews the ratio less.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "bench_images.h"
#include "common/parallel.h"
#include "engine/engine.h"

namespace halvex::bench {
namespace {

// Median CPU time of several plain copies of the photo, measured once per run.
double copySeconds() {
    static const double seconds = medianCopySeconds(photo4k());
    return seconds;
}

template <class F>
void run(benchmark::State& state, F&& f) {
    SingleThreadScope serial;
    const Image& src = photo4k();
    double cpu = 0;
    for (auto _ : state) {
        const double a = threadSeconds();
        benchmark::DoNotOptimize(f(src));
        cpu += threadSeconds() - a;
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(src.pixelCount()));
    state.counters["x_copy"] = cpu / static_cast<double>(state.iterations()) / copySeconds();
}

void BM_Adjustments(benchmark::State& state) {
    run(state, [](const Image& s) { return applyAdjustments(s, {75, 25, 70, true}); });
}
void BM_Blur3(benchmark::State& state) {
    run(state, [](const Image& s) { return applyBlur(s, 3); });
}
void BM_Scale4(benchmark::State& state) {
    run(state, [](const Image& s) { return applyScale(s, 4); });
}
void BM_UpscaleNearest(benchmark::State& state) {
    static const Image small = applyScale(photo4k(), 4);
    run(state, [](const Image&) { return upscaleNearest(small, 3840, 2160); });
}
void BM_ProcessPassthroughAllSteps(benchmark::State& state) {
    DitherEngine engine;
    ProcessingParams p;
    p.category = "none";
    p.algorithm = "passthrough";
    p.palette = paletteBlackWhite();
    p.contrast = 75, p.midtones = 25, p.highlights = 70, p.invert = true;
    p.blur = 3, p.smoothing = 50, p.depth = 5, p.scale = 4, p.blend = 50;
    run(state, [&](const Image& s) { return engine.process(s, p); });
}

BENCHMARK(BM_Adjustments)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Blur3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scale4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpscaleNearest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProcessPassthroughAllSteps)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace halvex::bench
