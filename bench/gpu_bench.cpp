// The GPU passes on a 3840 × 2160 photo (16-colour palette) beside the
// processor version of the same algorithm, plus the fixed cost of one pass:
// upload, draw and read-back of a pass that does almost no work. The GPU is
// whatever EGL offers in mode `on` (llvmpipe on the build machines); without
// a context the GPU figures are skipped.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench_images.h"
#include "engine/engine.h"
#include "engine/registry.h"
#include "gpu/gpu_dither.h"
#include "gpu/gpu_session.h"

#if HALVEX_HAVE_EGL
#include "gpu/gpu_egl.h"
#endif

namespace halvex {
namespace {

struct Pair {
    const char* category;
    const char* algorithm;
};

constexpr Pair kPairs[] = {
    {"ordered", "bayer-2x2"},         {"ordered", "bayer-4x4"},        {"ordered", "bayer-8x8"},
    {"ordered", "bayer-16x16"},       {"halftone", "dot-halftone"},    {"halftone", "line-halftone"},
    {"halftone", "diamond-halftone"}, {"halftone", "cross-halftone"},  {"halftone", "square-halftone"},
    {"halftone", "star-halftone"},    {"noise", "random"},             {"noise", "white-noise"},
    {"noise", "interleaved-gradient"}, {"noise", "perlin"},            {"pattern", "checkerboard"},
    {"pattern", "horizontal-lines"},  {"pattern", "vertical-lines"},   {"pattern", "crosshatch"},
    {"pattern", "diagonal-lines"},    {"pattern", "spiral"},           {"pattern", "hexagonal"},
    {"pattern", "brick"},             {"pattern", "wave-sine"},        {"threshold", "simple"},
    {"threshold", "multi-level"},     {"creative", "reaction-diffusion"},
};

// One GPU module for the whole run, used on the benchmark thread only.
GpuDither* gpu() {
#if HALVEX_HAVE_EGL
    static const std::unique_ptr<GpuDither> instance = [] {
        auto g = std::make_unique<EglGpuDither>(GpuMode::On);
        if (!g->init()) return std::unique_ptr<GpuDither>();
        return std::unique_ptr<GpuDither>(std::move(g));
    }();
    return instance.get();
#else
    return nullptr;
#endif
}

GpuDitherOptions benchOptions() {
    ProcessingParams params;
    return makeGpuDitherOptions(params);
}

void runGpu(benchmark::State& state, Pair pair) {
    GpuDither* g = gpu();
    if (!g) {
        state.SkipWithError("no GPU context");
        return;
    }
    const Image& src = bench::photo4k();
    const Palette& palette = bench::paletteEga();
    const GpuDitherOptions options = benchOptions();
    const bool reaction = std::string_view(pair.category) == "creative";
    auto pass = [&] {
        return reaction ? g->processReactionDiffusion(src, palette, options)
                        : g->processDither(src, palette, pair.category, pair.algorithm, options);
    };
    // Untimed first pass: compiles the program and sizes the textures.
    if (!pass()) {
        state.SkipWithError("the GPU pass returned nothing");
        return;
    }
    for (auto _ : state) {
        std::optional<Image> out = pass();
        benchmark::DoNotOptimize(out->data.data());
    }
}

void runProcessor(benchmark::State& state, Pair pair) {
    const AlgorithmRecord* record = algorithmRegistry().find(pair.category, pair.algorithm);
    if (!record) {
        state.SkipWithError("no processor version on this build");
        return;
    }
    const Image& src = bench::photo4k();
    const Palette& palette = bench::paletteEga();
    const PaletteLookup lookup(palette);
    AlgorithmOptions options = makeAlgorithmOptions(50, 1);
    options.paletteLookup = &lookup;
    for (auto _ : state) {
        Image out = record->fn(src, palette, options);
        benchmark::DoNotOptimize(out.data.data());
    }
}

// The fixed cost: a one-colour palette makes the shader's work trivial, so
// what remains is the upload of the 4K source, one draw and the read-back.
void BM_GpuFixedCost4k(benchmark::State& state) {
    GpuDither* g = gpu();
    if (!g) {
        state.SkipWithError("no GPU context");
        return;
    }
    const Palette one = {{0, 0, 0}};
    const Image& src = bench::photo4k();
    g->processDither(src, one, "threshold", "simple", {});  // untimed: program and texture sizes
    for (auto _ : state) {
        std::optional<Image> out = g->processDither(src, one, "threshold", "simple", {});
        benchmark::DoNotOptimize(out->data.data());
    }
}
BENCHMARK(BM_GpuFixedCost4k)->Unit(benchmark::kMillisecond)->UseRealTime();

// Per-call overhead without pixels worth mentioning (state changes, uniforms,
// draw submission, synchronising read-back).
void BM_GpuFixedCostTiny(benchmark::State& state) {
    GpuDither* g = gpu();
    if (!g) {
        state.SkipWithError("no GPU context");
        return;
    }
    const Palette one = {{0, 0, 0}};
    const Image src(4, 4);
    g->processDither(src, one, "threshold", "simple", {});  // untimed: program and texture sizes
    for (auto _ : state) {
        std::optional<Image> out = g->processDither(src, one, "threshold", "simple", {});
        benchmark::DoNotOptimize(out->data.data());
    }
}
BENCHMARK(BM_GpuFixedCostTiny)->Unit(benchmark::kMicrosecond)->UseRealTime();

const bool registered = [] {
    for (const Pair& p : kPairs) {
        const std::string name = std::string(p.category) + "/" + p.algorithm;
        // Wall time: llvmpipe draws on threads of its own.
        benchmark::RegisterBenchmark(("gpu/" + name).c_str(), runGpu, p)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("cpu/" + name).c_str(), runProcessor, p)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    return true;
}();

}  // namespace
}  // namespace halvex
