/*
 * Builds the shared benchmark inputs and the copy timing that other figures are compared with.
 * Each input lives in a function-local static that is built on the first call and then reused, so
 * its build cost falls on whichever benchmark asks first. Later calls return the same const
 * reference. The copy helpers time whole-buffer copies in the calling thread's CPU time, and
 * BM_CopyBuffer reports that copy's throughput in pixels.
 */
#include "bench_images.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <vector>

#include "common/memory.h"
#include "common/simd.h"
#include "engine/tone.h"
#include "io/image_codec.h"

namespace halvex::bench {

// The program tunes its allocator at start; measure it the same way.
static const bool kAllocatorTuned = (tuneAllocatorForLargeBuffers(), true);
// The header names the SIMD level the kernels ran on.
static const bool kSimdNamed = (benchmark::AddCustomContext("simd", simdTargetName()), true);

const Image& photo4k() {
    static const Image image = [] {
        Image src;
        // Any exception from loading, including an unreadable sample, takes the synthetic path
        // instead of failing the run.
        try {
            src = loadSample("astronaut.png");
        } catch (...) {
            src = Image(512, 512);
            // In this gradient x/2 spans 0..255 across the 512 columns, and (x+y)/4 peaks at
            // (511+511)/4 = 255, so no channel wraps.
            for (int y = 0; y < 512; ++y)
                for (int x = 0; x < 512; ++x) {
                    uint8_t* p = src.pixel(x, y);
                    p[0] = static_cast<uint8_t>(x / 2), p[1] = static_cast<uint8_t>(y / 2);
                    p[2] = static_cast<uint8_t>((x + y) / 4), p[3] = 255;
                }
        }
        Image big = upscaleNearest(src, 3840, 2160);
        uint32_t s = 12345;
        for (size_t i = 0; i < big.data.size(); ++i) {
            // Every fourth byte is alpha, and skipping it keeps the picture fully opaque.
            if (i % 4 == 3) continue;
            // A linear congruential step with a fixed seed, so every run adds identical noise.
            s = s * 1664525u + 1013904223u;
            // s>>29 keeps the top three bits (0..7), and subtracting 3 gives an offset of -3..+4.
            // For example, 254+4 = 258 clamps to 255.
            const int v = big.data[i] + static_cast<int>((s >> 29)) - 3;
            big.data[i] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
        }
        return big;
    }();
    return image;
}

Image loadSample(const std::string& name) { return decodeImageFile(HALVEX_SAMPLES_DIR "/" + name); }

const Image& plainPhoto4k() {
    static const Image image = upscaleNearest(loadSample("astronaut.png"), 3840, 2160);
    return image;
}

Image copyOf(const Image& image) {
    Image out = image;  // one allocation and one memcpy: no zero fill first
    return out;
}

double threadSeconds() {
    timespec ts{};
    // This is thread CPU time, so time the thread spends descheduled is not counted.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

double medianCopySeconds(const Image& image) {
    // Warm-up copies first: a fresh process pays for first touches of its
    // memory, which the timed work after it does not.
    for (int i = 0; i < 3; ++i) benchmark::DoNotOptimize(copyOf(image).data.data());
    std::vector<double> t;
    for (int i = 0; i < 21; ++i) {
        const double a = threadSeconds();
        Image copy = copyOf(image);
        benchmark::DoNotOptimize(copy.data.data());
        benchmark::ClobberMemory();
        t.push_back(threadSeconds() - a);
    }
    // nth_element moves the 11th smallest of the 21 samples to index 10, giving the median without
    // a full sort.
    std::nth_element(t.begin(), t.begin() + t.size() / 2, t.end());
    return t[t.size() / 2];
}

const Palette& paletteBlackWhite() {
    static const Palette p = {{0, 0, 0}, {255, 255, 255}};
    return p;
}

const Palette& paletteEga() {
    static const Palette p = [] {
        Palette out;
        for (unsigned v : {0x000000u, 0x0000AAu, 0x00AA00u, 0x00AAAAu, 0xAA0000u, 0xAA00AAu, 0xAA5500u, 0xAAAAAAu,
                           0x555555u, 0x5555FFu, 0x55FF55u, 0x55FFFFu, 0xFF5555u, 0xFF55FFu, 0xFFFF55u, 0xFFFFFFu})
            out.push_back({uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
        return out;
    }();
    return p;
}

// The yardstick, registered once for every benchmark binary.
static void BM_CopyBuffer(benchmark::State& state) {
    const Image& src = photo4k();
    for (auto _ : state) benchmark::DoNotOptimize(copyOf(src));
    // Items are pixels, so the reported rate is pixels copied per second.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(src.pixelCount()));
}
BENCHMARK(BM_CopyBuffer)->Unit(benchmark::kMillisecond);

}  // namespace halvex::bench
