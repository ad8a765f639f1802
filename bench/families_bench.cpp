// Throughput of the halftone, noise, pattern and threshold members on a
// 3840 × 2160 photo with the 16-colour retro/ega palette, on one core and on
// all cores, against a plain copy of the same buffer.
//
//   build/halvex_bench --benchmark_filter='Families' --benchmark_min_time=1x
//
// Counters: MPix/s, and x_copy = time per picture / time of one plain copy.
// x_copy_cpu divides the calling thread's CPU time by the copy's (one-core
// runs only): steadier than wall time when other work shares the machine.
// The photo is the shipped tests/data/samples/astronaut.png.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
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

double threadSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Seconds for one plain copy of the photo: the fastest of several, in wall
// time and in the thread's CPU time.
struct CopyTimes {
    double wall = 1e9, cpu = 1e9;
};

const CopyTimes& copyTimes() {
    static const CopyTimes best = [] {
        CopyTimes t;
        for (int i = 0; i < 3; ++i) {  // warm-up: the first copies also pay for fresh address space
            Image copy = photo();
            benchmark::DoNotOptimize(copy.data.data());
        }
        for (int i = 0; i < 9; ++i) {
            const auto t0 = Clock::now();
            const double c0 = threadSeconds();
            Image copy = photo();
            benchmark::DoNotOptimize(copy.data.data());
            t.cpu = std::min(t.cpu, threadSeconds() - c0);
            t.wall = std::min(t.wall, seconds(Clock::now() - t0));
        }
        return t;
    }();
    return best;
}

double copySeconds() { return copyTimes().wall; }

void reportCounters(benchmark::State& state, double totalSeconds, double cpuSeconds = -1) {
    const double pixels = static_cast<double>(photo().pixelCount()) * static_cast<double>(state.iterations());
    state.counters["MPix/s"] = benchmark::Counter(pixels / 1e6 / totalSeconds);
    state.counters["x_copy"] = benchmark::Counter(totalSeconds / static_cast<double>(state.iterations()) / copySeconds());
    if (cpuSeconds >= 0)
        state.counters["x_copy_cpu"] =
            benchmark::Counter(cpuSeconds / static_cast<double>(state.iterations()) / copyTimes().cpu);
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
    const PaletteLookup lookup(ega());
    AlgorithmOptions options = makeAlgorithmOptions(50, 1);
    options.paletteLookup = &lookup;
    double total = 0, cpu = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const double c0 = threadSeconds();
        Image out = record->fn(photo(), ega(), options);
        benchmark::DoNotOptimize(out.data.data());
        cpu += threadSeconds() - c0;
        total += seconds(Clock::now() - t0);
    }
    setParallelThreadLimit(0);
    reportCounters(state, total, threads == 1 ? cpu : -1);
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
