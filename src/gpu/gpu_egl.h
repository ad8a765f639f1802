// The EGL / OpenGL ES 3.0 implementation of GpuDither: a context of the
// worker's own without any window (EGL device or surfaceless platform), the
// full-screen quad, the source, palette and output textures, one framebuffer,
// and programs compiled on first use and cached. Only in builds with EGL
// (HALVEX_HAVE_EGL); the sources are the *_egl.cpp files of this folder.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gpu/gpu_dither.h"

namespace halvex {

class EglContext;

// True for renderer strings of software rasterisers (llvmpipe, softpipe,
// swrast and the like).
bool isSoftwareRenderer(const std::string& renderer);

// The renderer string of the context that `mode` would pick, or nothing.
std::optional<std::string> probeEglRenderer(GpuMode mode);

class EglGpuDither final : public GpuDither {
public:
    explicit EglGpuDither(GpuMode mode);
    ~EglGpuDither() override;
    EglGpuDither(const EglGpuDither&) = delete;
    EglGpuDither& operator=(const EglGpuDither&) = delete;

    bool init() override;
    std::string initError() const override { return initError_; }
    bool available() const override { return available_; }
    bool canAccelerate(std::string_view category, std::string_view algorithm) const override;
    std::optional<Image> processDither(const Image& image, const Palette& palette, std::string_view category,
                                       std::string_view algorithm, const GpuDitherOptions& options) override;
    std::optional<Image> processReactionDiffusion(const Image& image, const Palette& palette,
                                                  const GpuDitherOptions& options) override;

    // The renderer string of the context (empty before a successful init).
    const std::string& renderer() const { return renderer_; }
    // True when the context can render into half-float textures.
    bool hasFloatRenderTargets() const { return floatTargets_; }
    // Whether the program of `shaderId` is compiled and cached.
    bool hasProgram(std::string_view shaderId) const;

    // Test hooks. Replaces the fragment shader text of `shaderId` (an empty
    // text restores the built-in one); the cached program is dropped.
    void setFragmentSourceOverride(std::string_view shaderId, std::string source);
    // Acts as if the context had no float colour render targets (also when
    // called before init).
    void disableFloatRenderTargets() { floatTargetsBlocked_ = true, floatTargets_ = false; }
    // The V channel of the last reaction-diffusion state, simW × simH floats,
    // row 0 at the top; empty before the first run.
    std::vector<float> lastReactionState() const;

private:
    struct Resources;

    unsigned programFor(std::string_view shaderId);
    bool prepareOutput(int width, int height);
    void uploadSourceAndPalette(const Image& image, const Palette& palette);
    Image readOutput(int width, int height);
    bool checkGl(std::string_view what);

    GpuMode mode_;
    bool available_ = false;
    bool floatTargets_ = false;
    bool floatTargetsBlocked_ = false;
    std::string renderer_;
    std::string initError_;
    std::unique_ptr<EglContext> context_;
    std::unique_ptr<Resources> res_;
    std::map<std::string, unsigned, std::less<>> programs_;
    std::map<std::string, std::string, std::less<>> sourceOverrides_;
};

}  // namespace halvex
