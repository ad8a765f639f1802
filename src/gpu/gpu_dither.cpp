// The GPU mode and the GPU module factory. The EGL implementation lives in
// the *_egl.cpp files, built into this library only when EGL and OpenGL ES
// are present (HALVEX_HAVE_EGL).
#include "gpu/gpu_dither.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "common/log.h"

#if HALVEX_HAVE_EGL
#include "gpu/gpu_egl.h"
#endif

namespace halvex {
namespace {

// Read by gpuMode whenever no override is set.
constexpr const char* kGpuModeVariable = "HALVEX_GPU";

// -1 while unset; otherwise the GpuMode given to setGpuMode.
std::atomic<int> g_modeOverride{-1};

}  // namespace

// Exact, case-sensitive comparison: "Auto" or " on" give nothing.
std::optional<GpuMode> parseGpuMode(std::string_view text) {
    if (text == "auto") return GpuMode::Auto;
    if (text == "on") return GpuMode::On;
    if (text == "off") return GpuMode::Off;
    return std::nullopt;
}

// Auto breaks to the shared return, which also answers for any value outside the three.
std::string_view gpuModeName(GpuMode mode) {
    switch (mode) {
        case GpuMode::On: return "on";
        case GpuMode::Off: return "off";
        case GpuMode::Auto: break;
    }
    return "auto";
}

// The override wins; otherwise the variable is read on every call, so a change to it reaches
// modules created later. Unset and empty both mean auto.
GpuMode gpuMode() {
    const int forced = g_modeOverride.load();
    if (forced >= 0) return static_cast<GpuMode>(forced);
    const char* value = std::getenv(kGpuModeVariable);
    if (!value || !*value) return GpuMode::Auto;
    if (const auto mode = parseGpuMode(value)) return *mode;
    // Only the first bad value in the process is logged, even if later calls see a different one.
    static std::once_flag warned;
    std::call_once(warned, [&] {
        logLine(std::string(kGpuModeVariable) + "=" + value + " is not auto, on or off; using auto");
    });
    return GpuMode::Auto;
}

// Nothing stores -1, so gpuMode reads the environment again.
void setGpuMode(std::optional<GpuMode> mode) { g_modeOverride.store(mode ? static_cast<int>(*mode) : -1); }

std::optional<std::string> gpuRenderer() {
#if HALVEX_HAVE_EGL
    return probeEglRenderer(gpuMode());
#else
    return std::nullopt;
#endif
}

std::unique_ptr<GpuDither> createGpuDither() {
    const GpuMode mode = gpuMode();
#if HALVEX_HAVE_EGL
    // The EGL module is only constructed here; whether a context exists is found in its init.
    if (mode != GpuMode::Off) return std::make_unique<EglGpuDither>(mode);
#else
    if (mode != GpuMode::Off) {
        static std::once_flag noted;
        std::call_once(noted, [] { logLine("GPU mode: this build has no EGL; dithering on the processor"); });
        return std::make_unique<NullGpu>();
    }
#endif
    // Each once_flag is its own static, so each message is logged at most once per process.
    static std::once_flag noted;
    std::call_once(noted, [] { logLine("GPU mode off: dithering on the processor"); });
    return std::make_unique<NullGpu>();
}

}  // namespace halvex
