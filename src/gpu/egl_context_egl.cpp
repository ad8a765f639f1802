// Headless EGL contexts: display discovery, context creation and teardown.
#include "gpu/egl_context.h"

#include <EGL/eglext.h>
#include <GLES3/gl3.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

#include "gpu/gpu_egl.h"

namespace halvex {
namespace {

// At most this many EGL devices are enumerated; the query fills a fixed array of this size, so any
// further device is never offered.
constexpr int kMaxDevices = 16;

// EGL displays are shared by the whole process (the preview worker and a
// render worker get the same handle), and eglTerminate is not counted, so
// the display is terminated only when its last user lets go.
std::mutex g_displayMutex;
// Use count per display handle; an entry exists only while at least one EglContext holds that
// display.
std::map<EGLDisplay, int> g_displayUsers;

// Initialises the display for its first user only and counts every successful acquire. On failure
// the zero entry that operator[] just inserted is erased, so the next caller tries eglInitialize
// afresh and releaseDisplay never finds the failed display.
bool acquireDisplay(EGLDisplay display) {
    std::lock_guard lock(g_displayMutex);
    int& users = g_displayUsers[display];
    if (users == 0) {
        EGLint major = 0, minor = 0;
        if (!eglInitialize(display, &major, &minor)) {
            g_displayUsers.erase(display);
            return false;
        }
    }
    ++users;
    return true;
}

// A display never acquired is ignored. eglTerminate runs only when the count drops from 1 to 0, so
// two contexts on one display keep it alive until both are gone.
void releaseDisplay(EGLDisplay display) {
    std::lock_guard lock(g_displayMutex);
    auto it = g_displayUsers.find(display);
    if (it == g_displayUsers.end()) return;
    if (--it->second == 0) {
        eglTerminate(display);
        g_displayUsers.erase(it);
    }
}

// Matches whole space-separated tokens, not substrings. Searching "EGL_KHR" in "EGL_KHR_a EGL_KHR"
// first hits position 0, where the next character is '_', so the search moves past it and succeeds
// at the last token. A null list counts as having no extensions.
bool hasExtension(const char* list, std::string_view name) {
    if (!list) return false;
    std::string_view all(list);
    size_t pos = 0;
    while ((pos = all.find(name, pos)) != std::string_view::npos) {
        const size_t end = pos + name.size();
        if ((pos == 0 || all[pos - 1] == ' ') && (end == all.size() || all[end] == ' ')) return true;
        pos = end;
    }
    return false;
}

std::string eglErrorText() {
    char buf[32];
    // eglGetError returns and clears the thread's last error, so this must be called right after
    // the failing EGL call.
    std::snprintf(buf, sizeof buf, "EGL error 0x%04x", static_cast<unsigned>(eglGetError()));
    return buf;
}

// One display to try, in the order create walks them.
struct Candidate {
    EGLDisplay display;
    bool softwareDevice;  // known to be a software device before any context exists
};

// Devices first (a hardware device before the software one), then the
// surfaceless platform, which picks a render node itself.
std::vector<Candidate> candidateDisplays() {
    std::vector<Candidate> out;
    const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    // Without eglGetPlatformDisplayEXT neither platform below can be opened, so the list stays
    // empty.
    if (!getPlatformDisplay) return out;
    if (hasExtension(client, "EGL_EXT_platform_device") && hasExtension(client, "EGL_EXT_device_enumeration")) {
        auto queryDevices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
        auto queryDeviceString =
            reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(eglGetProcAddress("eglQueryDeviceStringEXT"));
        EGLDeviceEXT devices[kMaxDevices];
        EGLint count = 0;
        // Software devices are gathered apart and appended after all hardware ones, so hardware is
        // tried first whatever order EGL lists the devices in.
        if (queryDevices && queryDevices(kMaxDevices, devices, &count)) {
            std::vector<Candidate> software;
            for (EGLint i = 0; i < count; ++i) {
                const char* ext = queryDeviceString ? queryDeviceString(devices[i], EGL_EXTENSIONS) : nullptr;
                // A device whose strings cannot be queried counts as hardware here; create checks
                // the renderer name once a context exists.
                const bool isSoftware = hasExtension(ext, "EGL_MESA_device_software");
                EGLDisplay d = getPlatformDisplay(EGL_PLATFORM_DEVICE_EXT, devices[i], nullptr);
                if (d == EGL_NO_DISPLAY) continue;
                (isSoftware ? software : out).push_back({d, isSoftware});
            }
            out.insert(out.end(), software.begin(), software.end());
        }
    }
    // The surfaceless display is never marked software: what it renders with is known only from
    // the renderer string of a context.
    if (hasExtension(client, "EGL_MESA_platform_surfaceless")) {
        EGLDisplay d = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (d != EGL_NO_DISPLAY) out.push_back({d, false});
    }
    return out;
}

}  // namespace

// Case-insensitive substring test on the GL_RENDERER text: "LLVMpipe ..." lowercases to contain
// "llvmpipe" and counts as software.
bool isSoftwareRenderer(const std::string& renderer) {
    std::string lower(renderer);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    for (std::string_view name : {"llvmpipe", "softpipe", "swrast", "software rasterizer", "swiftshader", "lavapipe"})
        if (lower.find(name) != std::string::npos) return true;
    return false;
}

std::unique_ptr<EglContext> EglContext::create(GpuMode mode, std::string& error) {
    if (mode == GpuMode::Off) {
        error = "GPU mode is off";
        return nullptr;
    }
    const std::vector<Candidate> candidates = candidateDisplays();
    if (candidates.empty()) {
        error = "EGL offers no device or surfaceless display";
        return nullptr;
    }
    std::unique_ptr<EglContext> fallback;
    std::string softwareSeen;
    // Each failing candidate overwrites error, so after the loop it holds the reason of the last
    // failure met.
    for (const Candidate& cand : candidates) {
        // Flagged software devices are skipped in auto mode, and in on mode once a software
        // fallback is held, since a second one would never be used.
        if (cand.softwareDevice && mode == GpuMode::Auto) continue;
        if (fallback && cand.softwareDevice) continue;
        if (!acquireDisplay(cand.display)) {
            error = "eglInitialize failed: " + eglErrorText();
            continue;
        }
        // Each continue below destroys ctx, which frees what was made so far and releases the
        // display.
        std::unique_ptr<EglContext> ctx(new EglContext);
        ctx->display_ = cand.display;  // released by the destructor from here on
        // The API binding is per thread, so it is set on the calling thread before the config and
        // context are made.
        if (!eglBindAPI(EGL_OPENGL_ES_API)) {
            error = "eglBindAPI failed: " + eglErrorText();
            continue;
        }
        const char* ext = eglQueryString(cand.display, EGL_EXTENSIONS);
        const bool surfaceless = hasExtension(ext, "EGL_KHR_surfaceless_context");
        // Offscreen RGBA8 pbuffer configs without multisampling; a context
        // without a config where the display allows it.
        const EGLint configAttribs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT, EGL_SURFACE_TYPE, EGL_PBUFFER_BIT,
                                        EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
                                        EGL_SAMPLES, 0, EGL_NONE};
        EGLConfig config = nullptr;
        EGLint configCount = 0;
        // One config is asked for; a zero count is treated like an error return.
        if (!eglChooseConfig(cand.display, configAttribs, &config, 1, &configCount) || configCount < 1) {
            config = nullptr;
            // A config-less context needs both no-config and surfaceless support, because without
            // surfaceless a pbuffer must be made and that needs a config.
            if (!surfaceless || !hasExtension(ext, "EGL_KHR_no_config_context")) {
                error = "no OpenGL ES 3.0 configuration";
                continue;
            }
        }
        const EGLint contextAttribs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 0, EGL_NONE};
        ctx->context_ = eglCreateContext(cand.display, config ? config : EGLConfig(nullptr), EGL_NO_CONTEXT,
                                         contextAttribs);
        if (ctx->context_ == EGL_NO_CONTEXT) {
            error = "eglCreateContext failed: " + eglErrorText();
            continue;
        }
        // Without surfaceless contexts eglMakeCurrent needs a surface, so a 1 × 1 pbuffer is made
        // that is never drawn into.
        if (!surfaceless) {
            const EGLint pbufferAttribs[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
            ctx->surface_ = eglCreatePbufferSurface(cand.display, config, pbufferAttribs);
            if (ctx->surface_ == EGL_NO_SURFACE) {
                error = "eglCreatePbufferSurface failed: " + eglErrorText();
                continue;
            }
        }
        // GL_RENDERER can be read only while the context is current.
        if (!ctx->makeCurrent()) {
            error = "eglMakeCurrent failed: " + eglErrorText();
            continue;
        }
        const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
        ctx->renderer_ = renderer ? renderer : "unknown renderer";
        ctx->software_ = cand.softwareDevice || isSoftwareRenderer(ctx->renderer_);
        // The first hardware context is returned at once.
        if (!ctx->software_) return ctx;
        // In on mode the first software context is kept as fallback and the search goes on for
        // hardware; in auto mode, or for a further software context, only its renderer name is
        // noted and ctx is destroyed at the end of the iteration.
        if (mode == GpuMode::On && !fallback) {
            fallback = std::move(ctx);
        } else {
            softwareSeen = ctx->renderer_;
        }
    }
    if (fallback) {
        // Contexts tried after the fallback were made current on this thread and unbound when
        // destroyed, so the fallback is made current again before it is returned.
        if (!fallback->makeCurrent()) {
            error = "eglMakeCurrent failed: " + eglErrorText();
            return nullptr;
        }
        return fallback;
    }
    // A software renderer met and refused explains the failure best; otherwise the last
    // candidate's error is kept, and only when there was none is the generic text used.
    if (!softwareSeen.empty()) error = "only the software renderer " + softwareSeen + " is available";
    else if (error.empty()) error = "no hardware GPU device";
    return nullptr;
}

// Unbinds the context if it is current on this thread, destroys surface and context, and releases
// the display last because releasing may terminate it.
EglContext::~EglContext() {
    if (display_ == EGL_NO_DISPLAY) return;
    if (context_ != EGL_NO_CONTEXT && eglGetCurrentContext() == context_)
        eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (surface_ != EGL_NO_SURFACE) eglDestroySurface(display_, surface_);
    if (context_ != EGL_NO_CONTEXT) eglDestroyContext(display_, context_);
    releaseDisplay(display_);
}

bool EglContext::makeCurrent() {
    // Already current on this thread for this display: nothing to do.
    if (eglGetCurrentContext() == context_ && eglGetCurrentDisplay() == display_) return true;
    return eglBindAPI(EGL_OPENGL_ES_API) && eglMakeCurrent(display_, surface_, surface_, context_);
}

// Builds a full context only to read its renderer name and destroys it on return; nothing when
// create refuses the mode or finds no fitting context.
std::optional<std::string> probeEglRenderer(GpuMode mode) {
    std::string error;
    const std::unique_ptr<EglContext> ctx = EglContext::create(mode, error);
    if (!ctx) return std::nullopt;
    return ctx->renderer();
}

}  // namespace halvex
