// GpuSession: the GPU path of one processing thread. The GPU module is made
// and set up on first need, so a run whose algorithms have no GPU version
// never probes for one; a request then goes through tryProcess, which runs
// the pipeline's steps before and after the algorithm on the processor and
// the dithering step (or the reaction-diffusion simulation) on the GPU.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "engine/image.h"
#include "engine/options.h"
#include "gpu/gpu_dither.h"

namespace halvex {

// The options record handed to a GPU pass: threshold, lineScale, spread,
// cellSize, lineSpacing, dotSize and spacing as the pipeline derives them
// (no pixel size, no palette lookup).
GpuDitherOptions makeGpuDitherOptions(const ProcessingParams& params);

class GpuSession {
public:
    using Factory = std::function<std::unique_ptr<GpuDither>()>;

    // `factory` makes the module on first need; empty: createGpuDither, and
    // nothing at all in GPU mode off.
    explicit GpuSession(Factory factory = {});
    ~GpuSession();
    GpuSession(const GpuSession&) = delete;
    GpuSession& operator=(const GpuSession&) = delete;

    // Makes and sets up the module unless that was tried already; true when
    // the GPU is usable. A module that cannot be set up is logged ("GPU
    // dithering disabled: ...") and never tried again: every request then
    // runs on the processor. An exception from the factory propagates (the
    // session stays without a GPU).
    bool setUp();

    // The whole request with its dithering step on the GPU, when colours are
    // matched in plain sRGB and the GPU is usable and accelerates the
    // algorithm (canAccelerate). The GPU is set up here on first need: for an
    // algorithm the registry gives a GPU version. The steps before and
    // after the algorithm are the processor pipeline's own, so the blend is
    // against the same adjusted full-size picture. Nothing when the request
    // is not for the GPU or the GPU gives nothing back: the caller then runs
    // DitherEngine::process on the same source. Never writes into `source`;
    // a failure inside a GPU pass propagates.
    std::optional<Image> tryProcess(const Image& source, const ProcessingParams& params);

private:
    Factory factory_;
    bool tried_ = false;
    std::unique_ptr<GpuDither> gpu_;  // set up and usable, or null
};

}  // namespace halvex
