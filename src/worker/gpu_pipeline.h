// The worker's GPU pipelines: tone, blur, depth and downscale on the
// processor, the dithering step on the GPU, then upscale and blend on the
// processor again.
#pragma once

#include <optional>

#include "engine/image.h"
#include "engine/options.h"
#include "gpu/gpu_dither.h"

namespace halvex {

// The options record handed to a GPU pass: threshold, lineScale, spread,
// cellSize, lineSpacing, dotSize and spacing as the pipeline derives them
// (no pixel size, no palette lookup).
GpuDitherOptions makeGpuDitherOptions(const ProcessingParams& params);

// The whole request through gpu.processDither. Nothing when the GPU returns
// nothing (the caller then runs the processor pipeline from the same source).
// Never writes into `source`; failures propagate as exceptions.
std::optional<Image> processWithGPU(GpuDither& gpu, const Image& source, const ProcessingParams& params);

// The same with gpu.processReactionDiffusion and an empty options record.
std::optional<Image> processReactionDiffusionGPU(GpuDither& gpu, const Image& source, const ProcessingParams& params);

// The GPU pipeline the request's registry entry asks for: the simulation
// pipeline for a GPU reaction-diffusion, the dither pipeline otherwise (also
// for an algorithm the registry gives no GPU version: the caller asks
// canAccelerate first). Nothing when the GPU returns nothing.
std::optional<Image> processOnGpu(GpuDither& gpu, const Image& source, const ProcessingParams& params);

}  // namespace halvex
