// Effects chain on a 3840 × 2160 buffer: a plain copy as the yardstick, the
// whole chain (every effect on, colour grading off neutral) and each effect
// alone (which includes the chain's initial copy).
//
//   build/halvex_bench --benchmark_filter='BM_PlainCopy|BM_WholeChain|BM_SingleEffect'
//
// Counter x_copy: wall time per chain over the wall time of one plain copy of
// the same buffer, the fastest of several copies made in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "effects/effects.h"
#include "engine/image.h"

namespace halvex {
namespace {

constexpr int kWidth = 3840, kHeight = 2160;

// Every byte random: the worst case for the colour grading's per-colour cache.
const Image& noiseImage() {
    static const Image img = [] {
        Image i(kWidth, kHeight);
        uint32_t s = 12345;
        for (auto& b : i.data) {
            s = s * 1664525u + 1013904223u;
            b = static_cast<uint8_t>(s >> 24);
        }
        return i;
    }();
    return img;
}

// What the chain usually sees: a dithered picture of 16 palette colours.
const Image& ditheredImage() {
    static const Image img = [] {
        Image i(kWidth, kHeight);
        uint32_t s = 777;
        for (size_t p = 0; p < i.pixelCount(); ++p) {
            s = s * 1664525u + 1013904223u;
            const int k = static_cast<int>(s >> 28);  // one of 16 colours
            i.data[p * 4] = static_cast<uint8_t>(k * 17), i.data[p * 4 + 1] = static_cast<uint8_t>(255 - k * 17);
            i.data[p * 4 + 2] = static_cast<uint8_t>(k * 53), i.data[p * 4 + 3] = 255;
        }
        return i;
    }();
    return img;
}

EffectParams enabled() {
    EffectParams p = HalvexEffects::getDefaults();
    p.enabled = true;
    return p;
}

EffectParams everything() {
    EffectParams p = enabled();
    for (const EffectParamField& f : effectParamFields())
        if (f.flag) p.*f.flag = true;
    p.hueRotate = 30, p.saturation = 140, p.temperature = 20, p.channelR = 110, p.channelG = 90, p.channelB = 105;
    p.barrelAmount = 25;
    return p;
}

void BM_PlainCopy(benchmark::State& state) {
    const Image& src = noiseImage();
    for (auto _ : state) {
        Image copy = src;
        benchmark::DoNotOptimize(copy.data.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(src.data.size()));
}
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

using Clock = std::chrono::steady_clock;

// Seconds for one plain copy of the buffer: the fastest of several, measured
// once per run.
double copySeconds() {
    static const double fastest = [] {
        double best = 1e9;
        for (int i = 0; i < 15; ++i) {
            const auto t0 = Clock::now();
            Image copy = noiseImage();
            benchmark::DoNotOptimize(copy.data.data());
            benchmark::ClobberMemory();
            best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
        }
        return best;
    }();
    return fastest;
}

void runChain(benchmark::State& state, const Image& src, const EffectParams& p) {
    copySeconds();  // measured before the first chain, not between its runs
    double wall = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        Image out = HalvexEffects::applyChain(src, p);
        benchmark::DoNotOptimize(out.data.data());
        wall += std::chrono::duration<double>(Clock::now() - t0).count();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(src.data.size()));
    state.counters["x_copy"] = wall / static_cast<double>(state.iterations()) / copySeconds();
}

void BM_WholeChain(benchmark::State& state) { runChain(state, noiseImage(), everything()); }
BENCHMARK(BM_WholeChain)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WholeChainDithered(benchmark::State& state) { runChain(state, ditheredImage(), everything()); }
BENCHMARK(BM_WholeChainDithered)->Unit(benchmark::kMillisecond)->UseRealTime();

struct Single {
    const char* name;
    std::function<void(EffectParams&)> set;
};

const std::vector<Single>& singles() {
    static const std::vector<Single> list = {
        {"colorGains", [](EffectParams& p) { p.temperature = 20, p.channelR = 110; }},
        {"colorHsl", [](EffectParams& p) { p.hueRotate = 30, p.saturation = 140; }},
        {"chromatic", [](EffectParams& p) { p.chromaticEnabled = true; }},
        {"wave", [](EffectParams& p) { p.waveEnabled = true; }},
        {"scatter", [](EffectParams& p) { p.scatterEnabled = true; }},
        {"barrel", [](EffectParams& p) { p.barrelEnabled = true, p.barrelAmount = 25; }},
        {"rgbSplit", [](EffectParams& p) { p.rgbSplitEnabled = true; }},
        {"scanlineShift", [](EffectParams& p) { p.scanlineShiftEnabled = true; }},
        {"blockShift", [](EffectParams& p) { p.blockShiftEnabled = true; }},
        {"interlace", [](EffectParams& p) { p.interlaceEnabled = true; }},
        {"corruption", [](EffectParams& p) { p.corruptionEnabled = true, p.corruptionAmount = 100; }},
        {"grain", [](EffectParams& p) { p.grainEnabled = true; }},
        {"scanlines", [](EffectParams& p) { p.scanlinesEnabled = true; }},
        {"vignette", [](EffectParams& p) { p.vignetteEnabled = true; }},
    };
    return list;
}

void BM_SingleEffect(benchmark::State& state) {
    const Single& s = singles()[static_cast<size_t>(state.range(0))];
    state.SetLabel(s.name);
    EffectParams p = enabled();
    s.set(p);
    runChain(state, noiseImage(), p);
}
BENCHMARK(BM_SingleEffect)->DenseRange(0, 13)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace halvex
