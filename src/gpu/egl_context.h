// A headless OpenGL ES 3.0 context made with EGL (only for the *_egl.cpp
// sources). No window and no drawing surface: passes render into
// framebuffer objects.
#pragma once

#include <memory>
#include <string>

#include <EGL/egl.h>

#include "gpu/gpu_dither.h"

namespace halvex {

class EglContext {
public:
    // The first usable context in the order: EGL devices (hardware first),
    // then the Mesa surfaceless platform. `Auto` accepts hardware renderers
    // only; `On` falls back to a software one. Nothing for `Off` or when no
    // context fits; `error` then says why.
    static std::unique_ptr<EglContext> create(GpuMode mode, std::string& error);
    ~EglContext();
    EglContext(const EglContext&) = delete;
    EglContext& operator=(const EglContext&) = delete;

    // Makes the context current on the calling thread.
    bool makeCurrent();
    const std::string& renderer() const { return renderer_; }
    bool software() const { return software_; }

private:
    EglContext() = default;

    EGLDisplay display_ = EGL_NO_DISPLAY;
    EGLContext context_ = EGL_NO_CONTEXT;
    EGLSurface surface_ = EGL_NO_SURFACE;  // 1 × 1 pbuffer, only without surfaceless support
    std::string renderer_;
    bool software_ = false;
};

}  // namespace halvex
