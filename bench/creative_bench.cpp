// Artistic and creative members on a 3840 × 2160 photo, on one core, beside a
// plain copy of the same buffer as the yardstick. Palettes: black and white
// (the panel's default) and 16 colours (k-d tree matching).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "bench_images.h"
#include "common/parallel.h"
#include "engine/engine.h"
#include "engine/tone.h"
#include "io/image_codec.h"

namespace halvex {
namespace {

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;

const Image& photo4k() { return bench::plainPhoto4k(); }

const Palette& benchPalette(int colours) {
    static const Palette bw = {{0, 0, 0}, {255, 255, 255}};
    static const Palette sixteen = {{0, 0, 0},       {29, 43, 83},    {126, 37, 83},  {0, 135, 81},
                                    {171, 82, 54},   {95, 87, 79},    {194, 195, 199}, {255, 241, 232},
                                    {255, 0, 77},    {255, 163, 0},   {255, 236, 39},  {0, 228, 54},
                                    {41, 173, 255},  {131, 118, 156}, {255, 119, 168}, {255, 204, 170}};
    return colours <= 2 ? bw : sixteen;
}

void BM_PlainCopy(benchmark::State& state) {
    const Image& src = photo4k();
    for (auto _ : state) {
        Image copy = src;
        benchmark::DoNotOptimize(copy.data.data());
    }
}
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond);

void runMember(benchmark::State& state, const AlgorithmRecord* record) {
    setParallelThreadLimit(1);
    const Image& src = photo4k();
    const Palette& palette = benchPalette(static_cast<int>(state.range(0)));
    const PaletteLookup lookup(palette);
    AlgorithmOptions options = makeAlgorithmOptions(50, 1);
    options.paletteLookup = &lookup;
    for (auto _ : state) {
        Image out = record->fn(src, palette, options);
        benchmark::DoNotOptimize(out.data.data());
    }
    setParallelThreadLimit(0);
}

// One benchmark per member of the two families, named category/id.
const bool registered = [] {
    for (const char* category : {"artistic", "creative"}) {
        const CategoryRecord* c = algorithmRegistry().findCategory(category);
        if (!c) continue;
        for (const AlgorithmRecord& a : c->algorithms)
            benchmark::RegisterBenchmark((std::string(category) + "/" + a.id).c_str(), runMember, &a)
                ->Arg(2)
                ->Arg(16)
                ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

}  // namespace
}  // namespace halvex
