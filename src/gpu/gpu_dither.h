// GpuDither: the GPU path of a processing worker. Runs one dithering step (or
// the reaction-diffusion simulation) on an already adjusted and downscaled
// buffer. Each worker owns one instance and uses it on its own thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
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
    // Why init returned false (for the caller's log line); empty otherwise.
    virtual std::string initError() const { return {}; }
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

// When the GPU path is used. `Auto` takes a hardware GPU only (software
// rasterisers such as llvmpipe, softpipe and swrast count as no GPU), `On`
// takes any OpenGL ES 3.0 context, software ones included, `Off` never.
enum class GpuMode { Auto, On, Off };

// "auto", "on" or "off" (case as written); nothing for any other text.
std::optional<GpuMode> parseGpuMode(std::string_view text);
std::string_view gpuModeName(GpuMode mode);

// The mode for GPU modules created from now on: the one given to setGpuMode,
// else the environment variable HALVEX_GPU, else `Auto`. An unreadable
// HALVEX_GPU value counts as `Auto` (and is logged once).
GpuMode gpuMode();
// Overrides HALVEX_GPU for the rest of the process (the command line's
// --gpu); nothing returns to HALVEX_GPU.
void setGpuMode(std::optional<GpuMode> mode);

// The renderer string of the GPU context that a new GPU module would use in
// the current mode, or nothing when it would run on the processor (mode off,
// no EGL in this build, no usable context, or only a software renderer in
// auto mode). Makes and drops a context; callable from any thread that has
// no current GL context of its own.
std::optional<std::string> gpuRenderer();

// The GPU module for a new worker: the best implementation this build offers
// in the current mode (NullGpu when the mode is off or the build has no EGL).
std::unique_ptr<GpuDither> createGpuDither();

}  // namespace halvex
