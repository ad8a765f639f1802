// PNG decoding and encoding of a 3840 x 2160 photo and its dithered results:
// the fast reader against libspng alone, and the writer's sizes (counter MB).
#include <benchmark/benchmark.h>

#include "bench_images.h"
#include "engine/engine.h"
#include "io/codec_formats.h"
#include "io/image_codec.h"

namespace halvex::bench {
namespace {

const std::vector<uint8_t>& photoPng() {
    static const std::vector<uint8_t> png = encodeImage(photo4k(), ImageFormat::Png);
    return png;
}

void BM_PngDecode4k_Libspng(benchmark::State& state) {
    const std::vector<uint8_t>& png = photoPng();
    for (auto _ : state) benchmark::DoNotOptimize(codec::decodePngWithSpng({png.data(), png.size()}, "bench").image.data.data());
}

void BM_PngDecode4k_Fast(benchmark::State& state) {
    const std::vector<uint8_t>& png = photoPng();
    for (auto _ : state) benchmark::DoNotOptimize(codec::decodePng({png.data(), png.size()}, "bench").image.data.data());
}

Image dithered(const char* category, const char* algorithm, const Palette& palette) {
    DitherEngine engine;
    ProcessingParams p;
    p.category = category;
    p.algorithm = algorithm;
    p.palette = palette;
    return engine.process(photo4k(), p);
}

void runEncode(benchmark::State& state, const Image& image) {
    size_t bytes = 0;
    for (auto _ : state) {
        const std::vector<uint8_t> png = encodeImage(image, ImageFormat::Png);
        bytes = png.size();
        benchmark::DoNotOptimize(png.data());
    }
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

void BM_PngEncode4k_FsBlackWhite(benchmark::State& state) {
    static const Image image = dithered("error-diffusion", "floyd-steinberg", paletteBlackWhite());
    runEncode(state, image);
}
void BM_PngEncode4k_FsEga(benchmark::State& state) {
    static const Image image = dithered("error-diffusion", "floyd-steinberg", paletteEga());
    runEncode(state, image);
}
void BM_PngEncode4k_BayerEga(benchmark::State& state) {
    static const Image image = dithered("ordered", "bayer-8x8", paletteEga());
    runEncode(state, image);
}
void BM_PngEncode4k_Photo(benchmark::State& state) { runEncode(state, photo4k()); }

BENCHMARK(BM_PngDecode4k_Libspng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngDecode4k_Fast)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngEncode4k_FsBlackWhite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngEncode4k_FsEga)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngEncode4k_BayerEga)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngEncode4k_Photo)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace halvex::bench
