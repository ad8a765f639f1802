// The GPU session: lazy set-up, and the request with its dithering step on
// the GPU.
#include "gpu/gpu_session.h"

#include <string>

#include "common/log.h"
#include "engine/engine.h"
#include "engine/registry.h"

namespace halvex {
namespace {

// Runs `pass` between the pipeline's own steps: adjustments, blur, smoothing,
// depth and downscale before, upscale and blend after.
template <class Pass>
std::optional<Image> runBetweenPipelineSteps(const Image& source, const ProcessingParams& params, Pass pass) {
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
    return {.threshold = o.threshold,
            .lineScale = o.lineScale,
            .spread = o.spread,
            .cellSize = o.cellSize,
            .lineSpacing = o.lineSpacing,
            .dotSize = o.dotSize,
            .spacing = o.spacing};
}

GpuSession::GpuSession(Factory factory) : factory_(std::move(factory)) {}
GpuSession::~GpuSession() = default;

bool GpuSession::setUp() {
    if (tried_) return gpu_ != nullptr;
    tried_ = true;
    std::unique_ptr<GpuDither> gpu;
    if (factory_) gpu = factory_();
    else if (gpuMode() != GpuMode::Off) gpu = createGpuDither();
    // The stand-in of a build without a GPU has nothing to fall back from.
    if (!gpu || dynamic_cast<NullGpu*>(gpu.get())) return false;
    std::string reason;
    try {
        if (gpu->init()) {
            gpu_ = std::move(gpu);
            return true;
        }
        reason = gpu->initError();
        if (reason.empty()) reason = "the GPU could not be set up";
    } catch (const std::exception& e) {
        reason = e.what();
    }
    logLine("GPU dithering disabled: " + reason + "; dithering on the processor");
    return false;
}

std::optional<Image> GpuSession::tryProcess(const Image& source, const ProcessingParams& params) {
    // The shaders match in plain sRGB; other matching runs on the processor.
    if (!MatchOptions{params.match, params.linear}.isDefault()) return std::nullopt;
    const AlgorithmRecord* record = algorithmRegistry().find(params.category, params.algorithm);
    // Only an algorithm the registry gives a GPU version is worth setting the
    // GPU up for; once it is up, the module decides what it accelerates.
    if (!tried_ && !(record && record->hasGpuVersion())) return std::nullopt;
    if (!setUp() || !gpu_->canAccelerate(params.category, params.algorithm)) return std::nullopt;
    if (record && record->gpu.kind == GpuKind::ReactionDiffusion)
        return runBetweenPipelineSteps(source, params, [&](const Image& input) {
            return gpu_->processReactionDiffusion(input, params.palette, GpuDitherOptions{});
        });
    const GpuDitherOptions options = makeGpuDitherOptions(params);
    return runBetweenPipelineSteps(source, params, [&](const Image& input) {
        return gpu_->processDither(input, params.palette, params.category, params.algorithm, options);
    });
}

}  // namespace halvex
