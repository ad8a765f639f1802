// Export on 1920 x 1080 results: the SVG document at cell size 1 (every pixel
// a cell) and at pixel scale 4, the SVG of a busy 3840 x 2160 result (the
// worst case), and the 4x PNG (nearest-neighbour enlargement and encoding).
#include <benchmark/benchmark.h>

#include "bench_images.h"
#include "engine/engine.h"
#include "engine/numeric.h"
#include "engine/tone.h"
#include "export/raster.h"
#include "export/svg.h"
#include "io/image_codec.h"

namespace halvex::bench {
namespace {

const Image& photo1080() {
    static const Image image = [] {
        Image src = decodeImageFile(HALVEX_SAMPLES_DIR "/astronaut.png");
        return upscaleNearest(src, 1920, 1080);
    }();
    return image;
}

// Floyd-Steinberg at the given pixel scale; a plain luminance threshold to
// black and white when the family is not built in.
Image dither(const Image& src, const Palette& palette, double scale) {
    DitherEngine engine;
    ProcessingParams p;
    p.category = "error-diffusion";
    p.algorithm = "floyd-steinberg";
    p.palette = palette;
    p.scale = scale;
    try {
        return engine.process(src, p);
    } catch (const std::exception&) {
        Image out = applyScale(src, scale);
        for (size_t i = 0; i < out.data.size(); i += 4) {
            const double l = luminance(out.data[i], out.data[i + 1], out.data[i + 2]);
            out.data[i] = out.data[i + 1] = out.data[i + 2] = l < 128 ? 0 : 255;
        }
        return upscaleNearest(out, src.width, src.height);
    }
}

void runSvg(benchmark::State& state, const Image& image) {
    const SvgInfo info = getSVGInfo(image);
    size_t bytes = 0;
    for (auto _ : state) {
        std::string doc = buildSvgDocument(image);
        bytes = doc.size();
        benchmark::DoNotOptimize(doc.data());
    }
    state.counters["cellSize"] = info.cellSize;
    state.counters["cells"] = static_cast<double>(info.cellCount);
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

void BM_SvgCell1_1080p(benchmark::State& state) {
    static const Image result = dither(photo1080(), paletteEga(), 1);
    runSvg(state, result);
}

void BM_SvgScale4_1080p(benchmark::State& state) {
    static const Image result = dither(photo1080(), paletteEga(), 4);
    runSvg(state, result);
}

void BM_SvgCell1_4kBlackWhite(benchmark::State& state) {
    static const Image result = dither(photo4k(), paletteBlackWhite(), 1);
    runSvg(state, result);
}

void BM_Png4x_1080p(benchmark::State& state) {
    static const Image result = dither(photo1080(), paletteEga(), 1);
    size_t bytes = 0;
    for (auto _ : state) {
        const std::vector<uint8_t> png = encodeImage(scaleNearest(result, 4), ImageFormat::Png);
        bytes = png.size();
        benchmark::DoNotOptimize(png.data());
    }
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

void BM_ScaleNearest4x_1080p(benchmark::State& state) {
    static const Image result = dither(photo1080(), paletteEga(), 1);
    for (auto _ : state) benchmark::DoNotOptimize(scaleNearest(result, 4));
}

BENCHMARK(BM_SvgCell1_1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SvgScale4_1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SvgCell1_4kBlackWhite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Png4x_1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScaleNearest4x_1080p)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace halvex::bench
