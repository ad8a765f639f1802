// GpuDither on an EGL / OpenGL ES 3.0 context: one draw of the full-screen
// quad per pass into an RGBA8 texture, read back without flipping (texture
// row 0 is the picture's top row, drawn into framebuffer row 0 and read back
// first). Reaction-diffusion ping-pongs between two half-float textures.
#include <GLES3/gl3.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <set>
#include <stdexcept>

#include "common/log.h"
#include "engine/creative.h"
#include "engine/registry.h"
#include "gpu/egl_context.h"
#include "gpu/gpu_egl.h"
#include "gpu/gpu_shaders.h"

namespace halvex {
namespace {

// Texture units the shaders sample: source picture, palette and reaction-diffusion state;
// setCommonUniforms points the samplers at them.
constexpr GLuint kSourceUnit = 0;
constexpr GLuint kPaletteUnit = 1;
constexpr GLuint kStateUnit = 2;
// The unit square as a triangle strip; each corner is also its texture coordinate.
constexpr GLfloat kQuad[] = {0, 0, 1, 0, 0, 1, 1, 1};

// Reaction-diffusion step count: min(150, max(80, floor(40000 / √cells))).
constexpr int kRdMinIterations = 80;
// Example: a 200 × 200 grid has √40000 = 200, so floor(40000 / 200) = 200 steps before the upper
// cap; a 1000 × 1000 grid gives 40, raised to the minimum 80.
constexpr double kRdIterationBudget = 40000;

// Set once auto mode found no hardware GPU, so that later workers skip the probe.
std::atomic<bool> g_autoFoundNoGpu{false};

// Logs each distinct line once per process: the GPU choice is reported once
// at start even though every worker probes.
void logOnce(const std::string& line) {
    // Function-local statics shared by all workers; the mutex guards only the set, and the log
    // call runs outside the lock.
    static std::mutex mutex;
    static std::set<std::string> seen;
    {
        std::lock_guard lock(mutex);
        // insert reports false for a line already seen, which is then dropped.
        if (!seen.insert(line).second) return;
    }
    logLine(line);
}

// Needs a current context. Each indexed extension name is compared in full, so a name that is only
// a prefix of another does not match.
bool hasGlExtension(std::string_view name) {
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i) {
        const auto* ext = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
        if (ext && name == ext) return true;
    }
    return false;
}

// Driver logs on one line.
std::string oneLine(std::string text) {
    // Info logs end with a terminating NUL and often a newline; these are stripped before inner
    // newlines turn into spaces.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '\0'))
        text.pop_back();
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

std::string shaderLog(GLuint shader) {
    GLint length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    // At least one byte, so data() points at a buffer even when the driver reports no log.
    std::string text(static_cast<size_t>(std::max(length, 1)), '\0');
    glGetShaderInfoLog(shader, length, nullptr, text.data());
    return oneLine(text);
}

std::string programLog(GLuint program) {
    GLint length = 0;
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    std::string text(static_cast<size_t>(std::max(length, 1)), '\0');
    glGetProgramInfoLog(program, length, nullptr, text.data());
    return oneLine(text);
}

// A compiled shader, or 0 with the driver's log in `log`.
GLuint compileShader(GLenum kind, std::string_view source, std::string& log) {
    GLuint shader = glCreateShader(kind);
    if (!shader) {
        log = "glCreateShader failed";
        return 0;
    }
    const GLchar* text = source.data();
    const GLint length = static_cast<GLint>(source.size());
    // The explicit length lets a string_view be passed without a terminating NUL.
    glShaderSource(shader, 1, &text, &length);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok) return shader;
    log = shaderLog(shader);
    // The failed shader is deleted here, so the caller only ever owns a compiled one.
    glDeleteShader(shader);
    return 0;
}

// Leaves the texture bound to the active unit, which callers select beforehand.
void setTextureSampling(GLuint texture, GLint filter) {
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

// Nearest filtering, since the integer RGBA8UI textures would be incomplete with linear filtering;
// the float state texture switches to linear only around compositing.
GLuint newTexture() {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    setTextureSampling(texture, GL_NEAREST);
    return texture;
}

// A location of -1 means the program has no such active uniform; it is skipped, so every pass can
// be given the full uniform set whatever it declares.
void setUniform1f(GLuint program, const char* name, float value) {
    const GLint location = glGetUniformLocation(program, name);
    if (location >= 0) glUniform1f(location, value);
}

void setUniform1i(GLuint program, const char* name, int value) {
    const GLint location = glGetUniformLocation(program, name);
    if (location >= 0) glUniform1i(location, value);
}

// The inputs every program shares: textures, palette size and resolution.
void setCommonUniforms(GLuint program, int width, int height, int paletteSize) {
    // Sampler uniforms take texture unit numbers, not texture names.
    setUniform1i(program, "u_source", kSourceUnit);
    setUniform1i(program, "u_palette", kPaletteUnit);
    setUniform1i(program, "u_state", kStateUnit);
    setUniform1i(program, "u_paletteSize", paletteSize);
    const GLint resolution = glGetUniformLocation(program, "u_resolution");
    if (resolution >= 0) glUniform2f(resolution, static_cast<float>(width), static_cast<float>(height));
}

// Uploading reads width × height × 4 bytes; a shorter buffer would be read past.
void checkImage(const Image& image, std::string_view operation) {
    // Example: a 3 × 2 image must hold exactly 24 bytes; 23 or 25 throws, as do negative sizes.
    if (image.width < 0 || image.height < 0 || image.data.size() != image.pixelCount() * 4)
        throw std::invalid_argument(std::string(operation) + ": image data holds " +
                                    std::to_string(image.data.size()) + " bytes for " +
                                    std::to_string(image.width) + " x " + std::to_string(image.height) + " pixels");
}

int reactionIterations(const ReactionDiffusionGrid& grid) {
    const double cells = static_cast<double>(grid.width) * grid.height;
    const int byBudget = static_cast<int>(std::floor(kRdIterationBudget / std::sqrt(cells)));
    // kRdIterations is the upper bound and kRdMinIterations the lower; between them the step count
    // falls with the square root of the cell count.
    return std::min(kRdIterations, std::max(kRdMinIterations, byBudget));
}

}  // namespace

// GL object names owned by one EglGpuDither, all living in context_. The size fields record what
// each texture holds, so uploads reuse storage when the size is unchanged.
struct EglGpuDither::Resources {
    GLuint vertexArray = 0;
    GLuint quadBuffer = 0;
    GLuint source = 0;
    GLuint palette = 0;
    GLuint output = 0;
    GLuint framebuffer = 0;
    GLuint vertexShader = 0;
    // Read once in init; prepareOutput refuses larger outputs.
    GLint maxTextureSize = 0;
    int sourceWidth = 0, sourceHeight = 0;
    int outputWidth = 0, outputHeight = 0;
    // Texels in the palette texture, at least 1.
    int paletteWidth = 0;
    // Reaction-diffusion state textures and their framebuffers.
    GLuint state[2] = {0, 0};
    GLuint stateFramebuffer[2] = {0, 0};
    // Size of the allocated state textures; 0 forces reallocation on the next reaction-diffusion
    // call.
    int simWidth = 0, simHeight = 0;
    // Index of the state texture holding the last finished simulation, -1 until one finishes.
    int finalState = -1;
};

EglGpuDither::EglGpuDither(GpuMode mode) : mode_(mode) {}

EglGpuDither::~EglGpuDither() {
    // GL objects go with the context; delete them first when the context can
    // still be made current here (it cannot on another thread while current there).
    if (context_ && res_ && context_->makeCurrent()) {
        // GL names can be deleted only with the context current on this thread; otherwise they go
        // when the context is destroyed below.
        for (const auto& [id, program] : programs_) glDeleteProgram(program);
        if (res_->vertexShader) glDeleteShader(res_->vertexShader);
        const GLuint textures[] = {res_->source, res_->palette, res_->output, res_->state[0], res_->state[1]};
        // glDeleteTextures ignores zero names, so textures never made, such as unused state
        // textures, need no check.
        glDeleteTextures(5, textures);
        glDeleteFramebuffers(1, &res_->framebuffer);
        glDeleteFramebuffers(2, res_->stateFramebuffer);
        glDeleteBuffers(1, &res_->quadBuffer);
        glDeleteVertexArrays(1, &res_->vertexArray);
    }
    // Programs, resources and context are dropped in this order whether or not the GL deletes ran;
    // the context goes last because its destructor releases the display.
    programs_.clear();
    res_.reset();
    context_.reset();
}

bool EglGpuDither::init() {
    // A further call on a working instance changes nothing.
    if (available_) return true;
    const std::string modeName(gpuModeName(mode_));
    // Once one worker's auto probe failed, later workers fail at once instead of probing EGL
    // again.
    if (mode_ == GpuMode::Auto && g_autoFoundNoGpu.load()) {
        initError_ = "GPU mode auto: no hardware GPU was found earlier in this run";
        return false;
    }
    std::string error;
    context_ = EglContext::create(mode_, error);
    if (!context_) {
        // Only auto mode records the failure; on mode probes anew in every worker.
        if (mode_ == GpuMode::Auto) g_autoFoundNoGpu.store(true);
        initError_ = "GPU mode " + modeName + ": " + error;
        return false;
    }
    renderer_ = context_->renderer();

    res_ = std::make_unique<Resources>();
    // create returns the context already current on this thread, so GL calls can follow directly.
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &res_->maxTextureSize);
    glGenVertexArrays(1, &res_->vertexArray);
    // The vertex array keeps the attribute 0 setup below, so each pass only binds it before
    // drawing.
    glBindVertexArray(res_->vertexArray);
    glGenBuffers(1, &res_->quadBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, res_->quadBuffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof kQuad, kQuad, GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    // Attribute 0 takes two floats per corner from the quad buffer.
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    res_->source = newTexture();
    res_->palette = newTexture();
    res_->output = newTexture();
    glGenFramebuffers(1, &res_->framebuffer);
    glDisable(GL_BLEND);
    glDisable(GL_DITHER);  // RGBA8 stores must be exact
    glDisable(GL_DEPTH_TEST);
    // Rows are uploaded and read back tightly packed, matching the byte layout of Image and the
    // float state arrays.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // One check covers all the calls above; on failure the resource record is dropped without
    // deleting its names, and destroying the context right after takes them with it.
    if (!checkGl("setting up the GPU resources")) {
        res_.reset();
        context_.reset();
        initError_ = "GPU mode " + modeName + ": the GPU resources could not be created";
        return false;
    }
    // Reaction-diffusion renders into half-float textures, which needs one of these extensions;
    // floatTargetsBlocked_ forces false.
    floatTargets_ = !floatTargetsBlocked_ && (hasGlExtension("GL_EXT_color_buffer_float") ||
                                              hasGlExtension("GL_EXT_color_buffer_half_float"));
    // Set last, so any failure above leaves the instance unavailable and a later init call tries
    // again.
    available_ = true;
    // Every worker reaches this line, but logOnce prints each distinct text once.
    logOnce("GPU mode " + modeName + ": dithering on the GPU with " + renderer_ +
            (floatTargets_ ? "" : " (no float render targets: reaction-diffusion on the processor)"));
    return true;
}

bool EglGpuDither::canAccelerate(std::string_view category, std::string_view algorithm) const {
    if (!available_) return false;
    const AlgorithmRecord* record = algorithmRegistry().find(category, algorithm);
    // Answers from the registry alone: no program is compiled, so a pass can still fail later in
    // processDither.
    return record && record->gpu.kind != GpuKind::None;
}

bool EglGpuDither::hasProgram(std::string_view shaderId) const { return programs_.find(shaderId) != programs_.end(); }

// Replacing or clearing an override drops the cached program, so the next programFor builds from
// the new source. An empty source removes the override and returns to the built-in one.
void EglGpuDither::setFragmentSourceOverride(std::string_view shaderId, std::string source) {
    if (auto it = programs_.find(shaderId); it != programs_.end()) {
        // The GL program is deleted only when the context can be made current here; the map entry
        // goes either way.
        if (context_ && context_->makeCurrent()) glDeleteProgram(it->second);
        programs_.erase(it);
    }
    if (source.empty())
        sourceOverrides_.erase(std::string(shaderId));
    else
        sourceOverrides_[std::string(shaderId)] = std::move(source);
}

// glGetError yields one queued error per call; the loop empties the queue so that the next check
// reports only new errors. Only the first code is logged.
bool EglGpuDither::checkGl(std::string_view what) {
    const GLenum error = glGetError();
    if (error == GL_NO_ERROR) return true;
    while (glGetError() != GL_NO_ERROR) {
    }
    char code[16];
    std::snprintf(code, sizeof code, "0x%04x", static_cast<unsigned>(error));
    logLine("GPU error " + std::string(code) + " while " + std::string(what));
    return false;
}

// Returns the cached program for shaderId or builds it: the vertex shader is compiled once and
// shared by every program, and the fragment source is the override if set, else the built-in one.
// Failures are not cached, so each later call tries again; 0 means failure.
unsigned EglGpuDither::programFor(std::string_view shaderId) {
    if (auto it = programs_.find(shaderId); it != programs_.end()) return it->second;
    std::string log;
    if (!res_->vertexShader) {
        res_->vertexShader = compileShader(GL_VERTEX_SHADER, gpuVertexShaderSource(), log);
        if (!res_->vertexShader) {
            logLine("Vertex shader error: " + log);
            return 0;
        }
    }
    const auto over = sourceOverrides_.find(shaderId);
    const std::string source = over != sourceOverrides_.end() ? over->second : gpuFragmentShaderSource(shaderId);
    // An id with no source gives 0 without a log line.
    if (source.empty()) return 0;
    const GLuint fragment = compileShader(GL_FRAGMENT_SHADER, source, log);
    if (!fragment) {
        logLine("Fragment shader error (" + std::string(shaderId) + "): " + log);
        return 0;
    }
    const GLuint program = glCreateProgram();
    glAttachShader(program, res_->vertexShader);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    // The linked program keeps its code, so the fragment shader is detached and deleted; the
    // shared vertex shader is only detached.
    glDetachShader(program, res_->vertexShader);
    glDetachShader(program, fragment);
    glDeleteShader(fragment);
    GLint ok = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        logLine("Program link error: " + programLog(program));
        glDeleteProgram(program);
        return 0;
    }
    programs_.emplace(std::string(shaderId), program);
    return program;
}

// False, with a log line, when the size exceeds the GPU limit or the framebuffer is incomplete;
// callers then return nothing.
bool EglGpuDither::prepareOutput(int width, int height) {
    if (width > res_->maxTextureSize || height > res_->maxTextureSize) {
        logLine("GPU pass skipped: " + std::to_string(width) + "x" + std::to_string(height) +
                " exceeds the largest GPU texture (" + std::to_string(res_->maxTextureSize) + ")");
        return false;
    }
    // Storage is reallocated only on a size change; same-size passes reuse the texture.
    if (width != res_->outputWidth || height != res_->outputHeight) {
        glBindTexture(GL_TEXTURE_2D, res_->output);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindFramebuffer(GL_FRAMEBUFFER, res_->framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, res_->output, 0);
        res_->outputWidth = width;
        res_->outputHeight = height;
    }
    // Bound on every call because the reaction-diffusion steps leave a state framebuffer bound.
    glBindFramebuffer(GL_FRAMEBUFFER, res_->framebuffer);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        logLine("GPU pass skipped: the output framebuffer is incomplete");
        // Zeroing the remembered size makes the next call reallocate and reattach.
        res_->outputWidth = res_->outputHeight = 0;
        return false;
    }
    // The viewport follows the target; the reaction-diffusion steps set it to the grid size.
    glViewport(0, 0, width, height);
    return true;
}

void EglGpuDither::uploadSourceAndPalette(const Image& image, const Palette& palette) {
    glActiveTexture(GL_TEXTURE0 + kSourceUnit);
    glBindTexture(GL_TEXTURE_2D, res_->source);
    // New size: allocate and fill in one call; same size: overwrite the existing storage.
    if (image.width != res_->sourceWidth || image.height != res_->sourceHeight) {
        // Integer format, so shaders read the exact byte values 0..255 rather than normalised
        // floats.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8UI, image.width, image.height, 0, GL_RGBA_INTEGER, GL_UNSIGNED_BYTE,
                     image.data.data());
        res_->sourceWidth = image.width;
        res_->sourceHeight = image.height;
    } else {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, image.width, image.height, GL_RGBA_INTEGER, GL_UNSIGNED_BYTE,
                        image.data.data());
    }
    // Only the first 256 colours take part; an empty palette still gets one
    // texel so that the texture is complete.
    const int count = static_cast<int>(std::min<size_t>(palette.size(), kGpuMaxPaletteColors));
    // Example: an empty palette gives count 0 and one zeroed texel; three colours give three
    // texels.
    const int texels = std::max(count, 1);
    std::vector<uint8_t> bytes(static_cast<size_t>(texels) * 4, 0);
    for (int i = 0; i < count; ++i) {
        bytes[size_t(i) * 4] = palette[size_t(i)].r;
        bytes[size_t(i) * 4 + 1] = palette[size_t(i)].g;
        bytes[size_t(i) * 4 + 2] = palette[size_t(i)].b;
        // Alpha is always opaque; no palette alpha is passed.
        bytes[size_t(i) * 4 + 3] = 255;
    }
    // The palette texture is reallocated on every call, since the palette size can change between
    // calls.
    glActiveTexture(GL_TEXTURE0 + kPaletteUnit);
    glBindTexture(GL_TEXTURE_2D, res_->palette);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8UI, texels, 1, 0, GL_RGBA_INTEGER, GL_UNSIGNED_BYTE, bytes.data());
    res_->paletteWidth = texels;
}

// Reads from the framebuffer holding the output texture, rows in the order the pass wrote them.
Image EglGpuDither::readOutput(int width, int height) {
    Image out(width, height);
    glBindFramebuffer(GL_FRAMEBUFFER, res_->framebuffer);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, out.data.data());
    return out;
}

std::optional<Image> EglGpuDither::processDither(const Image& image, const Palette& palette, std::string_view category,
                                                 std::string_view algorithm, const GpuDitherOptions& options) {
    if (!available_) return std::nullopt;
    // A pair with no shader gives nothing, and the caller dithers on the processor.
    const std::string_view shaderId = gpuShaderId(category, algorithm);
    if (shaderId.empty()) return std::nullopt;
    // A malformed buffer throws instead of returning nothing, because the upload would read past
    // it.
    checkImage(image, "GPU dither");
    // A zero-sized picture gets an empty result without touching the GPU.
    if (image.width <= 0 || image.height <= 0) return Image(std::max(image.width, 0), std::max(image.height, 0));
    // makeCurrent returns at once when the context is already current on this thread.
    if (!context_->makeCurrent()) {
        logLine("GPU pass skipped: the GPU context cannot be made current");
        return std::nullopt;
    }
    // The program is built before output and upload, so a build failure costs no texture work.
    const GLuint program = programFor(shaderId);
    if (!program) return std::nullopt;
    if (!prepareOutput(image.width, image.height)) return std::nullopt;
    uploadSourceAndPalette(image, palette);

    glUseProgram(program);
    setCommonUniforms(program, image.width, image.height, static_cast<int>(palette.size()));
    // gpuPassParams turns the options into this pass's values, with its defaults for missing ones;
    // uniforms the shader lacks are skipped.
    const GpuPassParams p = gpuPassParams(shaderId, options);
    setUniform1f(program, "u_spread", p.spread);
    setUniform1f(program, "u_lineScale", p.lineScale);
    setUniform1f(program, "u_threshold", p.threshold);
    setUniform1f(program, "u_cellSize", p.cellSize);
    setUniform1f(program, "u_angle", p.angle);
    setUniform1f(program, "u_seed", p.seed);
    setUniform1f(program, "u_spacing", p.spacing);
    setUniform1f(program, "u_tightness", p.tightness);
    setUniform1f(program, "u_levels", p.levels);

    glBindVertexArray(res_->vertexArray);
    // The four-vertex strip covers the whole viewport: one fragment per output pixel.
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    Image out = readOutput(image.width, image.height);
    // An error anywhere in the pass, readback included, discards the result.
    if (!checkGl("running the GPU pass " + std::string(shaderId))) return std::nullopt;
    return out;
}

std::optional<Image> EglGpuDither::processReactionDiffusion(const Image& image, const Palette& palette,
                                                            const GpuDitherOptions&) {
    // Without float render targets the simulation runs on the processor; the options are never
    // read.
    if (!available_ || !floatTargets_) return std::nullopt;
    checkImage(image, "GPU reaction-diffusion");
    if (image.width <= 0 || image.height <= 0) return Image(std::max(image.width, 0), std::max(image.height, 0));
    if (!context_->makeCurrent()) {
        logLine("GPU reaction-diffusion skipped: the GPU context cannot be made current");
        return std::nullopt;
    }
    // The simulation grid comes from reactionDiffusionGrid and can differ in size from the
    // picture; the compose pass maps it onto the full output.
    const ReactionDiffusionGrid grid = reactionDiffusionGrid(image.width, image.height);
    Resources& r = *res_;
    if (grid.width != r.simWidth || grid.height != r.simHeight) {
        // State textures and their framebuffers are made on first use only.
        if (!r.state[0]) {
            r.state[0] = newTexture();
            r.state[1] = newTexture();
            glGenFramebuffers(2, r.stateFramebuffer);
        }
        for (int i = 0; i < 2; ++i) {
            glBindTexture(GL_TEXTURE_2D, r.state[i]);
            // Half-float storage; the steps keep U and V in R and G.
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, grid.width, grid.height, 0, GL_RGBA, GL_HALF_FLOAT, nullptr);
            glBindFramebuffer(GL_FRAMEBUFFER, r.stateFramebuffer[i]);
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, r.state[i], 0);
            // An incomplete target turns float targets off for this instance for good, so later
            // calls stop at the first check.
            if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
                logLine("GPU reaction-diffusion: half-float render targets are incomplete; using the processor");
                floatTargets_ = false;
                r.simWidth = r.simHeight = 0;
                // Clears the queued GL errors so that the next pass does not report them.
                checkGl("making the reaction-diffusion state");
                return std::nullopt;
            }
        }
        r.simWidth = grid.width;
        r.simHeight = grid.height;
    }
    // Both programs are built before any state is uploaded.
    const GLuint step = programFor(kRdStepShader);
    if (!step) return std::nullopt;
    const GLuint compose = programFor(kRdComposeShader);
    if (!compose) return std::nullopt;

    // The seeded start state, built on the processor: R = U, G = V, B = 0, A = 1.
    const ReactionDiffusionState start = reactionDiffusionStart(grid);
    // Four floats per cell, in the cell order of start.u and start.v.
    std::vector<float> texels(start.u.size() * 4);
    for (size_t i = 0; i < start.u.size(); ++i) {
        texels[i * 4] = start.u[i];
        texels[i * 4 + 1] = start.v[i];
        texels[i * 4 + 2] = 0;
        texels[i * 4 + 3] = 1;
    }
    glActiveTexture(GL_TEXTURE0 + kStateUnit);
    glBindTexture(GL_TEXTURE_2D, r.state[0]);
    // Float data go into half-float storage; the start state always goes into state[0], whichever
    // texture the previous run ended in.
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, grid.width, grid.height, GL_RGBA, GL_FLOAT, texels.data());

    glUseProgram(step);
    // The sampler is set once, since the step program stays bound through the loop.
    setUniform1i(step, "u_state", kStateUnit);
    glViewport(0, 0, grid.width, grid.height);
    glBindVertexArray(r.vertexArray);
    int current = 0;
    const int iterations = reactionIterations(grid);
    // Ping-pong: each step reads state[current] and renders into the other texture, then the roles
    // swap. With 100 steps the result ends in state[0], with 81 in state[1].
    for (int i = 0; i < iterations; ++i) {
        // The state unit is still active from the upload, so this binds the step's input there.
        glBindTexture(GL_TEXTURE_2D, r.state[current]);
        glBindFramebuffer(GL_FRAMEBUFFER, r.stateFramebuffer[1 - current]);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        current = 1 - current;
    }
    // Kept for lastReactionState.
    r.finalState = current;
    if (!checkGl("running the reaction-diffusion steps")) return std::nullopt;

    // prepareOutput rebinds the output framebuffer and sets the viewport back to the picture size.
    if (!prepareOutput(image.width, image.height)) return std::nullopt;
    // The upload leaves the palette unit active, so the state unit is selected again before its
    // sampling changes.
    uploadSourceAndPalette(image, palette);
    glActiveTexture(GL_TEXTURE0 + kStateUnit);
    // Linear sampling lets the compose pass interpolate the grid up to the picture size; it
    // returns to nearest after the draw so the steps keep reading exact texels.
    setTextureSampling(r.state[current], GL_LINEAR);
    glUseProgram(compose);
    setCommonUniforms(compose, image.width, image.height, static_cast<int>(palette.size()));
    glBindFramebuffer(GL_FRAMEBUFFER, r.framebuffer);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    setTextureSampling(r.state[current], GL_NEAREST);
    Image out = readOutput(image.width, image.height);
    if (!checkGl("compositing reaction-diffusion")) return std::nullopt;
    return out;
}

// The V values (green channel) of the last finished simulation, one float per grid cell in row
// order; empty when none finished or the context cannot be made current.
std::vector<float> EglGpuDither::lastReactionState() const {
    if (!res_ || res_->finalState < 0 || !context_->makeCurrent()) return {};
    const int w = res_->simWidth, h = res_->simHeight;
    std::vector<float> rgba(size_t(w) * h * 4);
    glBindFramebuffer(GL_FRAMEBUFFER, res_->stateFramebuffer[res_->finalState]);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_FLOAT, rgba.data());
    std::vector<float> v(size_t(w) * h);
    for (size_t i = 0; i < v.size(); ++i) v[i] = rgba[i * 4 + 1];
    return v;
}

}  // namespace halvex
