// Throughput of the halftone, noise, pattern and threshold members on a
// 3840 × 2160 photo with the 16-colour retro/ega palette, on one core and on
// all cores, against a plain copy of the same buffer.
//
//   build/halvex_bench --benchmark_filter='Families' --benchmark_min_time=1x
//
// Counters: MPix/s, and x_copy = time per picture / time of one plain copy.
// The photo is the shipped tests/data/samples/astronaut.png.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_images.h"
#include "common/parallel.h"
#include "engine/engine.h"
#include "engine/tone.h"
#include "io/image_codec.h"

namespace halvex {
namespace {

constexpr int kWidth = 3840, kHeight = 2160;
const char* const kCategories[] = {"halftone", "noise", "pattern", "threshold"};

// The photo, upscaled to 4K; empty when it cannot be read.
const Image& photo() {
    static const Image image = [] {
        try {
            return bench::plainPhoto4k();
        } catch (const std::exception&) {
            return Image();
        }
    }();
    return image;
}

const Palette& ega() { return bench::paletteEga(); }

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Seconds for one plain copy of the photo: the fastest of several.
double copySeconds() {
    static const double best = [] {
        double fastest = 1e9;
        for (int i = 0; i < 9; ++i) {
            const auto t0 = Clock::now();
            Image copy = photo();
            benchmark::DoNotOptimize(copy.data.data());
            fastest = std::min(fastest, seconds(Clock::now() - t0));
        }
        return fastest;
    }();
    return best;
}

void reportCounters(benchmark::State& state, double totalSeconds) {
    const double pixels = static_cast<double>(photo().pixelCount()) * static_cast<double>(state.iterations());
    state.counters["MPix/s"] = benchmark::Counter(pixels / 1e6 / totalSeconds);
    state.counters["x_copy"] = benchmark::Counter(totalSeconds / static_cast<double>(state.iterations()) / copySeconds());
}

void copyYardstick(benchmark::State& state) {
    if (photo().data.empty()) return state.SkipWithError("cannot read astronaut.png");
    double total = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        Image copy = photo();
        benchmark::DoNotOptimize(copy.data.data());
        total += seconds(Clock::now() - t0);
    }
    reportCounters(state, total);
}

void member(benchmark::State& state, const AlgorithmRecord* record, int threads) {
    if (photo().data.empty()) return state.SkipWithError("cannot read astronaut.png");
    setParallelThreadLimit(threads);
    DitherEngine engine;
    const PaletteLookup lookup(ega());
    AlgorithmOptions options = makeAlgorithmOptions(50, 1);
    options.paletteLookup = &lookup;
    double total = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        Image out = record->fn(engine, photo(), ega(), options);
        benchmark::DoNotOptimize(out.data.data());
        total += seconds(Clock::now() - t0);
    }
    setParallelThreadLimit(0);
    reportCounters(state, total);
}

const bool registered = [] {
    benchmark::RegisterBenchmark("Families/copy", copyYardstick)->Unit(benchmark::kMillisecond);
    for (const char* category : kCategories) {
        const CategoryRecord* c = algorithmRegistry().findCategory(category);
        if (!c) continue;
        for (const AlgorithmRecord& a : c->algorithms) {
            const std::string name = std::string("Families/") + category + "/" + a.id;
            benchmark::RegisterBenchmark((name + "/one-core").c_str(), member, &a, 1)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark((name + "/all-cores").c_str(), member, &a, 0)
                ->Unit(benchmark::kMillisecond);
        }
    }
    return true;
}();

}  // namespace
}  // namespace halvex
