// GPU dither and reaction-diffusion pipelines of the processing worker.
#include "worker/gpu_pipeline.h"

#include <string>

#include "common/log.h"
#include "engine/engine.h"
#include "engine/registry.h"

namespace halvex {
namespace {

// Steps before and after the GPU pass are the pipeline's own, so the blend
// is against the same adjusted full-size image as on the processor.
template <class Pass>
std::optional<Image> runGpuPipeline(const Image& source, const ProcessingParams& params, Pass pass) {
    const PreparedImage prepared = prepareForDither(source, params);
    const Image& input = prepared.input();
    std::optional<Image> result = pass(input);
    if (!result) return std::nullopt;
    if (result->width != input.width || result->height != input.height ||
        result->data.size() != input.data.size()) {
        // Upscaling and blending would read past a wrongly sized buffer; the
        // processor does the request instead.
        logLine("GPU result is " + std::to_string(result->width) + "x" + std::to_string(result->height) +
                " instead of " + std::to_string(input.width) + "x" + std::to_string(input.height) +
                "; processing on the processor");
        return std::nullopt;
    }
    return finishDither(std::move(*result), prepared, params);
}

}  // namespace

GpuDitherOptions makeGpuDitherOptions(const ProcessingParams& params) {
    const AlgorithmOptions o = makeAlgorithmOptions(params.threshold, params.lineScale);
    GpuDitherOptions g;
    g.threshold = o.threshold;
    g.lineScale = o.lineScale;
    g.spread = o.spread;
    g.cellSize = o.cellSize;
    g.lineSpacing = o.lineSpacing;
    g.dotSize = o.dotSize;
    g.spacing = o.spacing;
    return g;
}

std::optional<Image> processWithGPU(GpuDither& gpu, const Image& source, const ProcessingParams& params) {
    const GpuDitherOptions options = makeGpuDitherOptions(params);
    return runGpuPipeline(source, params, [&](const Image& input) {
        return gpu.processDither(input, params.palette, params.category, params.algorithm, options);
    });
}

std::optional<Image> processReactionDiffusionGPU(GpuDither& gpu, const Image& source, const ProcessingParams& params) {
    return runGpuPipeline(source, params, [&](const Image& input) {
        return gpu.processReactionDiffusion(input, params.palette, GpuDitherOptions{});
    });
}

std::optional<Image> processOnGpu(GpuDither& gpu, const Image& source, const ProcessingParams& params) {
    // The shaders match in plain sRGB; other matching runs on the processor.
    if (!MatchOptions{params.match, params.linear}.isDefault()) return std::nullopt;
    const AlgorithmRecord* record = algorithmRegistry().find(params.category, params.algorithm);
    if (record && record->gpu.kind == GpuKind::ReactionDiffusion)
        return processReactionDiffusionGPU(gpu, source, params);
    return processWithGPU(gpu, source, params);
}

}  // namespace halvex
