// GpuDither: the GPU path of a processing worker. Runs one dithering step (or
// the reaction-diffusion simulation) on an already adjusted and downscaled
// buffer. Each worker owns one instance and uses it on its own thread only.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "engine/image.h"

namespace halvex {

// The options a GPU pass reads. A missing value (or 0) takes the pass's own
// default; the reaction-diffusion pass reads none.
struct GpuDitherOptions {
    std::optional<double> threshold;    // 0..1
    std::optional<double> lineScale;
    std::optional<double> spread;       // max(0.2, lineScale)
    std::optional<double> cellSize;     // max(2, round(8 × lineScale))
    std::optional<double> lineSpacing;  // max(2, round(4 × lineScale))
    std::optional<double> dotSize;      // max(2, round(6 × lineScale))
    std::optional<double> spacing;      // max(2, round(8 × lineScale))
};

class GpuDither {
public:
    virtual ~GpuDither() = default;

    // Sets up the context and shared resources; true when the GPU is usable.
    // Called once, on the thread that will use the instance. No shader is
    // compiled here.
    virtual bool init() = 0;
    // The result of init (false before it).
    virtual bool available() const = 0;
    // True when the pair has a GPU version and the GPU is available.
    virtual bool canAccelerate(std::string_view category, std::string_view algorithm) const = 0;
    // The dithered buffer, of the size of `image`; nothing when the GPU cannot
    // do the work (not available, no pass for the pair, program build failed).
    virtual std::optional<Image> processDither(const Image& image, const Palette& palette, std::string_view category,
                                               std::string_view algorithm, const GpuDitherOptions& options) = 0;
    // The reaction-diffusion result, of the size of `image`; nothing when the
    // GPU cannot do the work.
    virtual std::optional<Image> processReactionDiffusion(const Image& image, const Palette& palette,
                                                          const GpuDitherOptions& options) = 0;
};

// The stand-in where no GPU is present: init reports no GPU, nothing is
// accelerated, every request runs on the processor.
class NullGpu final : public GpuDither {
public:
    bool init() override { return false; }
    bool available() const override { return false; }
    bool canAccelerate(std::string_view, std::string_view) const override { return false; }
    std::optional<Image> processDither(const Image&, const Palette&, std::string_view, std::string_view,
                                       const GpuDitherOptions&) override {
        return std::nullopt;
    }
    std::optional<Image> processReactionDiffusion(const Image&, const Palette&, const GpuDitherOptions&) override {
        return std::nullopt;
    }
};

// The GPU module for a new worker: the best implementation this build offers.
std::unique_ptr<GpuDither> createGpuDither();

}  // namespace halvex
