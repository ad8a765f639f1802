// The GPU path run for real on whatever OpenGL ES 3.0 context EGL offers
// (Mesa's llvmpipe on the build machines), in mode `on`. Each pass is
// compared pixel by pixel with a small processor model of its shader: the
// same formula in IEEE single precision, in the same order of operations.
//
// Where the model cannot predict the GPU's bits, the pixel is excluded, and
// each comparison also checks that only few pixels are:
// - nearest-colour decisions whose best and runner-up squared distances lie
//   within a relative 1e-5 of each other (a float-rounding tie);
// - two-tone halftone decisions with |d − r| below 1e-4 (the shapes go through
//   the driver's cos, sin and atan, which are accurate to a few ulp only);
// - offset passes built on sin or atan (wave, spiral), where the choice
//   changes when the offset moves by ±1e-5.
// Everything else (+, −, ×, /, floor, sqrt) is exact in IEEE single precision
// on the GPU, so all other pixels must match exactly.
// Reaction-diffusion: the state after the 150 steps must equal the model's
// exactly, with the state rounded to half precision either to nearest even
// or toward zero (the driver's choice; llvmpipe truncates); the compositing
// excludes pixels whose colour changes when V moves by ±1e-3, the rounding
// margin of the GPU's bilinear filter.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <numbers>
#include <string>
#include <vector>

#include "common/log.h"
#include "engine/creative.h"
#include "engine/engine.h"
#include "engine/ordered.h"
#include "gpu/gpu_dither.h"
#include "gpu/gpu_shaders.h"
#include "test_util.h"
#include "gpu/gpu_session.h"
#include "worker/processing_worker.h"

#if HALVEX_HAVE_EGL
#include "gpu/gpu_egl.h"
#include "gpu_model.h"
#endif

namespace halvex {
namespace {

using test::noise;
using test::solid;

// ---------------------------------------------------------------------------
// Mode and factory (no GPU needed)

TEST(GpuMode, ParsesTheThreeModesAndTheSetModeWinsOverTheEnvironment) {
    EXPECT_EQ(parseGpuMode("auto"), GpuMode::Auto);
    EXPECT_EQ(parseGpuMode("on"), GpuMode::On);
    EXPECT_EQ(parseGpuMode("off"), GpuMode::Off);
    EXPECT_EQ(parseGpuMode("ON"), std::nullopt);
    EXPECT_EQ(parseGpuMode(""), std::nullopt);
    EXPECT_EQ(gpuModeName(GpuMode::On), "on");

    // HALVEX_GPU is read when no mode was set; unreadable text means auto.
    const char* saved = std::getenv("HALVEX_GPU");
    const std::string savedValue = saved ? saved : "";
    setGpuMode(std::nullopt);
    ::setenv("HALVEX_GPU", "on", 1);
    EXPECT_EQ(gpuMode(), GpuMode::On);
    ::setenv("HALVEX_GPU", "sometimes", 1);
    EXPECT_EQ(gpuMode(), GpuMode::Auto);
    ::setenv("HALVEX_GPU", "off", 1);
    EXPECT_EQ(gpuMode(), GpuMode::Off);
    setGpuMode(GpuMode::On);
    EXPECT_EQ(gpuMode(), GpuMode::On);
    if (saved) ::setenv("HALVEX_GPU", savedValue.c_str(), 1);
    else ::unsetenv("HALVEX_GPU");

    setGpuMode(GpuMode::Off);
    EXPECT_EQ(gpuMode(), GpuMode::Off);
    EXPECT_EQ(gpuRenderer(), std::nullopt);
    // Off gives the processor-only module whatever the build offers.
    const std::unique_ptr<GpuDither> gpu = createGpuDither();
    EXPECT_FALSE(gpu->init());
    EXPECT_FALSE(gpu->canAccelerate("ordered", "bayer-4x4"));
    setGpuMode(std::nullopt);
}

TEST(GpuMode, ShaderTableCoversTheTwentyFivePasses) {
    const char* pairs[][3] = {
        {"ordered", "bayer-16x16", "ordered-bayer8"}, {"halftone", "line-halftone", "halftone-line"},
        {"noise", "interleaved-gradient", "noise-ign"}, {"pattern", "wave-sine", "pattern-wave"},
        {"threshold", "multi-level", "threshold-multi"}};
    for (const auto& p : pairs) EXPECT_EQ(gpuShaderId(p[0], p[1]), p[2]) << p[1];
    for (const char* algorithm : {"ellipse-halftone", "blue-noise", "void-and-cluster", "adaptive", "otsu",
                                  "clustered-dot-4x4", "floyd-steinberg", "reaction-diffusion"})
        for (const char* category : {"ordered", "halftone", "noise", "threshold", "error-diffusion", "creative"})
            EXPECT_TRUE(gpuShaderId(category, algorithm).empty()) << category << "/" << algorithm;

    // Defaults when options are missing or 0, and the fixed parameters.
    const GpuPassParams halftone = gpuPassParams("halftone-dot", GpuDitherOptions{});
    EXPECT_EQ(halftone.cellSize, 8.0f);
    EXPECT_EQ(halftone.spread, 1.0f);
    EXPECT_EQ(halftone.angle, static_cast<float>(45 * std::numbers::pi / 180));
    GpuDitherOptions zero;
    zero.lineSpacing = 0;
    zero.spacing = 0;
    EXPECT_EQ(gpuPassParams("pattern-hlines", zero).spacing, 4.0f);
    EXPECT_EQ(gpuPassParams("pattern-brick", zero).spacing, 8.0f);
    EXPECT_EQ(gpuPassParams("noise-white", zero).seed, 12345.0f);
    EXPECT_EQ(gpuPassParams("pattern-spiral", zero).tightness, 1.0f);
    EXPECT_EQ(gpuPassParams("threshold-multi", zero).levels, 4.0f);
}

TEST(GpuMode, NullGpuAcceleratesNothing) {
    NullGpu gpu;
    EXPECT_FALSE(gpu.init());
    EXPECT_FALSE(gpu.canAccelerate("creative", "reaction-diffusion"));
    EXPECT_FALSE(gpu.processDither(solid(2, 2, 0, 0, 0), {{0, 0, 0}}, "ordered", "bayer-2x2", {}));
}

#if HALVEX_HAVE_EGL

using namespace gpumodel;

// The options the worker derives for lineScale ℓ, and the model's view of them.
GpuDitherOptions workerOptions(double lineScale) {
    ProcessingParams params;
    params.lineScale = lineScale;
    return makeGpuDitherOptions(params);
}

PassSetup setupFor(double lineScale) {
    PassSetup s;
    s.spread = static_cast<float>(std::max(0.2, lineScale));
    s.lineScale = static_cast<float>(lineScale);
    s.cellSize = static_cast<float>(std::max(2.0, std::floor(8 * lineScale + 0.5)));
    s.lineSpacing = static_cast<float>(std::max(2.0, std::floor(4 * lineScale + 0.5)));
    s.spacing = s.cellSize;
    return s;
}

struct Comparison {
    int compared = 0;
    int excluded = 0;
    int mismatched = 0;
    std::string firstMismatch;
};

// ---------------------------------------------------------------------------
// Fixture: one GPU module in mode `on` for the whole suite, on this thread.

class GpuTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        gpu_ = std::make_unique<EglGpuDither>(GpuMode::On);
        if (!gpu_->init()) gpu_.reset();
    }
    static void TearDownTestSuite() { gpu_.reset(); }
    void SetUp() override {
        if (!gpu_) GTEST_SKIP() << "No OpenGL ES 3.0 context could be made through EGL; GPU tests skipped";
    }

    static Image run(const Image& img, const Palette& palette, const char* category, const char* algorithm,
                     const GpuDitherOptions& options = GpuDitherOptions{}) {
        std::optional<Image> out = gpu_->processDither(img, palette, category, algorithm, options);
        EXPECT_TRUE(out.has_value()) << algorithm;
        return out ? std::move(*out) : Image();
    }

    static std::unique_ptr<EglGpuDither> gpu_;
};
std::unique_ptr<EglGpuDither> GpuTest::gpu_;

const Palette kFour{{0, 0, 0}, {255, 255, 255}, {200, 40, 40}, {40, 90, 200}};
const Palette kBw{{0, 0, 0}, {255, 255, 255}};

// Sixteen scattered colours, with the darkest and lightest not pure black
// and white, so that "nearest to black / white" differs from "darkest".
Palette scatteredPalette() {
    Palette p;
    uint32_t s = 7;
    for (int i = 0; i < 16; ++i) {
        s = s * 1103515245u + 12345u;
        p.push_back({static_cast<uint8_t>(s >> 24), static_cast<uint8_t>(s >> 16), static_cast<uint8_t>(s >> 8)});
    }
    return p;
}

// A smooth picture plus noise: ramps put many pixels near every decision.
Image rampPicture(int w, int h) {
    Image img = noise(w, h, 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = img.pixel(x, y);
            if ((x + y) % 3 == 0) continue;  // keep some noise pixels, alpha random
            p[0] = static_cast<uint8_t>(x * 255 / std::max(1, w - 1));
            p[1] = static_cast<uint8_t>(y * 255 / std::max(1, h - 1));
            p[2] = static_cast<uint8_t>((x + y) * 127 / std::max(1, w + h - 2));
        }
    return img;
}

struct PassCase {
    const char* category;
    const char* algorithm;
};

constexpr PassCase kAllPasses[] = {
    {"ordered", "bayer-2x2"},       {"ordered", "bayer-4x4"},          {"ordered", "bayer-8x8"},
    {"ordered", "bayer-16x16"},     {"halftone", "dot-halftone"},      {"halftone", "line-halftone"},
    {"halftone", "diamond-halftone"}, {"halftone", "cross-halftone"},  {"halftone", "square-halftone"},
    {"halftone", "star-halftone"},  {"noise", "random"},               {"noise", "white-noise"},
    {"noise", "interleaved-gradient"}, {"noise", "perlin"},            {"pattern", "checkerboard"},
    {"pattern", "horizontal-lines"}, {"pattern", "vertical-lines"},    {"pattern", "crosshatch"},
    {"pattern", "diagonal-lines"},  {"pattern", "spiral"},             {"pattern", "hexagonal"},
    {"pattern", "brick"},           {"pattern", "wave-sine"},          {"threshold", "simple"},
    {"threshold", "multi-level"},
};

TEST_F(GpuTest, EveryPassMatchesItsModel) {
    const Image picture = rampPicture(53, 41);
    const Palette scattered = scatteredPalette();
    for (const PassCase& pass : kAllPasses) {
        const std::string_view id = gpuShaderId(pass.category, pass.algorithm);
        for (const double lineScale : {1.0, 1.7}) {
            for (const Palette* palette : {&kFour, &scattered}) {
                const Image out = run(picture, *palette, pass.category, pass.algorithm, workerOptions(lineScale));
                ASSERT_EQ(out.width, picture.width);
                ASSERT_EQ(out.height, picture.height);
                const PassSetup setup = setupFor(lineScale);
                Comparison cmp;
                for (int y = 0; y < picture.height; ++y)
                    for (int x = 0; x < picture.width; ++x) {
                        const uint8_t* g = out.pixel(x, y);
                        ASSERT_EQ(g[3], 255) << id << " alpha at " << x << "," << y;
                        const Decision d = modelPixel(id, picture, *palette, setup, x, y);
                        if (d.uncertain) {
                            ++cmp.excluded;
                            continue;
                        }
                        ++cmp.compared;
                        if (g[0] != d.color.r || g[1] != d.color.g || g[2] != d.color.b) {
                            if (cmp.mismatched++ == 0)
                                cmp.firstMismatch = "(" + std::to_string(x) + "," + std::to_string(y) + ") gpu " +
                                                    std::to_string(g[0]) + "," + std::to_string(g[1]) + "," +
                                                    std::to_string(g[2]) + " model " + std::to_string(d.color.r) +
                                                    "," + std::to_string(d.color.g) + "," +
                                                    std::to_string(d.color.b);
                        }
                    }
                SCOPED_TRACE(std::string(id) + " lineScale " + std::to_string(lineScale) + " palette of " +
                             std::to_string(palette->size()));
                EXPECT_EQ(cmp.mismatched, 0) << "first: " << cmp.firstMismatch;
                EXPECT_LT(cmp.excluded, (cmp.compared + cmp.excluded) / 20) << "too many near-tie pixels";
            }
        }
    }
}

TEST_F(GpuTest, CanAccelerateAnswersTheTable) {
    for (const PassCase& pass : kAllPasses) EXPECT_TRUE(gpu_->canAccelerate(pass.category, pass.algorithm));
    EXPECT_TRUE(gpu_->canAccelerate("creative", "reaction-diffusion"));
    const PassCase notAccelerated[] = {
        {"halftone", "ellipse-halftone"}, {"noise", "blue-noise"},         {"ordered", "void-and-cluster"},
        {"threshold", "adaptive"},        {"threshold", "otsu"},           {"error-diffusion", "floyd-steinberg"},
        {"error-diffusion", "atkinson"},  {"ordered", "clustered-dot-8x8"}, {"creative", "pixel-sort"},
        {"artistic", "stipple"},          {"none", "none"},                {"pattern", "bayer-4x4"}};
    for (const PassCase& pass : notAccelerated)
        EXPECT_FALSE(gpu_->canAccelerate(pass.category, pass.algorithm)) << pass.algorithm;

    // Before init (or after a failed one) nothing is accelerated.
    EglGpuDither fresh(GpuMode::On);
    EXPECT_FALSE(fresh.available());
    EXPECT_FALSE(fresh.canAccelerate("ordered", "bayer-4x4"));
    EXPECT_FALSE(fresh.canAccelerate("creative", "reaction-diffusion"));
    EXPECT_FALSE(fresh.processDither(solid(2, 2, 9, 9, 9), kBw, "ordered", "bayer-4x4", {}));
    EglGpuDither off(GpuMode::Off);
    EXPECT_FALSE(off.init());
    EXPECT_FALSE(off.canAccelerate("ordered", "bayer-4x4"));
}

TEST_F(GpuTest, GreyBayer4IsWhiteWhereTheMatrixReachesEight) {
    const Image out = run(solid(8, 8, 128, 128, 128), kBw, "ordered", "bayer-4x4", workerOptions(1));
    const std::vector<int> m = generateBayerMatrix(2);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(out.pixel(x, y)[0], m[size_t((y % 4) * 4 + x % 4)] >= 8 ? 255 : 0) << x << "," << y;
}

TEST_F(GpuTest, Bayer16UsesTheEightByEightPass) {
    const Image picture = rampPicture(40, 24);
    const Palette scattered = scatteredPalette();
    EXPECT_EQ(run(picture, scattered, "ordered", "bayer-16x16", workerOptions(1.3)),
              run(picture, scattered, "ordered", "bayer-8x8", workerOptions(1.3)));
}

TEST_F(GpuTest, HashNoisesRepeatFromRunToRun) {
    const Image picture = rampPicture(30, 20);
    for (const char* algorithm : {"random", "white-noise"})
        EXPECT_EQ(run(picture, kFour, "noise", algorithm), run(picture, kFour, "noise", algorithm)) << algorithm;
}

TEST_F(GpuTest, TransparentPixelsComeOutOpaque) {
    const Image clear = solid(5, 3, 90, 160, 30, 0);
    for (const PassCase& pass : {PassCase{"threshold", "simple"}, PassCase{"halftone", "dot-halftone"},
                                 PassCase{"pattern", "brick"}}) {
        const Image out = run(clear, kFour, pass.category, pass.algorithm);
        for (size_t i = 3; i < out.data.size(); i += 4) ASSERT_EQ(out.data[i], 255) << pass.algorithm;
    }
}

TEST_F(GpuTest, OnlyTheFirst256PaletteColoursTakePart) {
    Palette palette;
    for (int i = 0; i < 300; ++i)
        palette.push_back(i < 256 ? Color{static_cast<uint8_t>(i), 0, 0}
                                  : Color{0, 200, static_cast<uint8_t>(i - 256)});
    // Colour 256 is an exact match, but only colours 0..255 are candidates.
    const Image out = run(solid(3, 2, 0, 200, 0), palette, "threshold", "simple");
    for (size_t i = 0; i < out.data.size(); i += 4) {
        EXPECT_EQ(out.data[i], 0);
        EXPECT_EQ(out.data[i + 1], 0);
        EXPECT_EQ(out.data[i + 2], 0);
    }
    // An empty palette has no candidate: black.
    const Image none = run(solid(2, 2, 200, 200, 200), Palette{}, "threshold", "simple");
    for (int i = 0; i < 4; ++i) EXPECT_EQ(getPixel(none.data, 2, i % 2, i / 2), Rgba(0, 0, 0, 255));
}

// Top half black, bottom half white, on pictures of several sizes (the output
// texture is re-allocated between them).
TEST_F(GpuTest, PictureIsNotFlipped) {
    for (const auto& [w, h] : {std::pair{6, 4}, std::pair{17, 9}, std::pair{6, 4}, std::pair{1, 2}}) {
        Image img = solid(w, h, 0, 0, 0);
        for (int y = h / 2; y < h; ++y)
            for (int x = 0; x < w; ++x) img.pixel(x, y)[0] = img.pixel(x, y)[1] = img.pixel(x, y)[2] = 255;
        const Image out = run(img, kBw, "threshold", "simple");
        EXPECT_EQ(out.pixel(0, 0)[0], 0) << w << "x" << h;
        EXPECT_EQ(out.pixel(w - 1, h - 1)[0], 255) << w << "x" << h;
        EXPECT_EQ(out, [&] {
            Image expected = img;
            for (size_t i = 3; i < expected.data.size(); i += 4) expected.data[i] = 255;
            return expected;
        }());
    }
    EXPECT_EQ(run(Image(0, 0), kBw, "threshold", "simple").width, 0);
}

TEST_F(GpuTest, ShortBufferIsAnErrorNotARead) {
    Image shortImage(4, 4);
    shortImage.data.resize(20);
    EXPECT_THROW(gpu_->processDither(shortImage, kBw, "threshold", "simple", {}), std::invalid_argument);
    EXPECT_THROW(gpu_->processReactionDiffusion(shortImage, kBw, {}), std::invalid_argument);
}

// ---------------------------------------------------------------------------
// Reaction-diffusion

TEST_F(GpuTest, ReactionDiffusionMatchesItsModel) {
    ASSERT_TRUE(gpu_->hasFloatRenderTargets());
    const Image picture = rampPicture(100, 100);
    const Palette scattered = scatteredPalette();
    const std::optional<Image> out = gpu_->processReactionDiffusion(picture, scattered, {});
    ASSERT_TRUE(out);
    ASSERT_EQ(out->width, 100);
    ASSERT_EQ(out->height, 100);

    // The state after 150 steps, cell by cell.
    const ReactionDiffusionGrid grid = reactionDiffusionGrid(100, 100);
    ASSERT_EQ(grid.width, 100);
    EXPECT_EQ(reactionDiffusionPatchCount(grid), 10);
    EXPECT_EQ(reactionDiffusionPatchRadius(grid), 2);
    // How the driver rounds into half precision is its own choice; the state
    // must match the model exactly under one of the two usual roundings.
    const std::vector<float> state = gpu_->lastReactionState();
    ReactionDiffusionState model = simulateModel(grid, HalfRounding::NearestEven);
    ASSERT_EQ(state.size(), model.v.size());
    if (state != model.v) model = simulateModel(grid, HalfRounding::TowardZero);
    int differing = 0;
    for (size_t i = 0; i < state.size(); ++i) differing += state[i] != model.v[i];
    EXPECT_EQ(differing, 0);
    int active = 0;
    for (float v : state) active += v > 0.1f;
    EXPECT_GT(active, 100) << "the patches grew";

    // The compositing, with V perturbed by the filter's rounding margin.
    constexpr float kFilterMargin = 1e-3f;
    int compared = 0, excluded = 0, mismatched = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) {
            const float V = sampleV(model.v, grid.width, grid.height, 100, 100, x, y);
            const uint8_t* p = picture.pixel(x, y);
            auto decide = [&](float vv) {
                const float k = 1.0f - vv * 0.7f;
                return nearestModel(scattered, {clamp01(channel(p[0]) * k), clamp01(channel(p[1]) * k),
                                                clamp01(channel(p[2]) * k)});
            };
            const Decision d = decide(V), lo = decide(V - kFilterMargin), hi = decide(V + kFilterMargin);
            if (d.uncertain || !(lo.color == d.color) || !(hi.color == d.color)) {
                ++excluded;
                continue;
            }
            ++compared;
            const uint8_t* g = out->pixel(x, y);
            mismatched += g[0] != d.color.r || g[1] != d.color.g || g[2] != d.color.b || g[3] != 255;
        }
    EXPECT_EQ(mismatched, 0);
    EXPECT_LT(excluded, compared / 10);
}

TEST_F(GpuTest, ReactionDiffusionGridAndRepeatability) {
    const Palette scattered = scatteredPalette();
    // 1000 × 500 simulates 250 × 125 cells (f = 4) with 17 patches of radius 3.
    const ReactionDiffusionGrid grid = reactionDiffusionGrid(1000, 500);
    EXPECT_EQ(grid.factor, 4);
    EXPECT_EQ(reactionDiffusionPatchCount(grid), 17);
    EXPECT_EQ(reactionDiffusionPatchRadius(grid), 3);
    const Image big = rampPicture(1000, 500);
    ASSERT_TRUE(gpu_->processReactionDiffusion(big, scattered, {}));
    EXPECT_EQ(gpu_->lastReactionState().size(), size_t(250) * 125);

    // The pattern does not depend on the content; identical requests repeat.
    const Image a = rampPicture(64, 48), b = noise(64, 48, 99);
    const std::optional<Image> first = gpu_->processReactionDiffusion(a, scattered, {});
    const std::vector<float> stateA = gpu_->lastReactionState();
    const std::optional<Image> other = gpu_->processReactionDiffusion(b, scattered, {});
    EXPECT_EQ(gpu_->lastReactionState(), stateA);
    const std::optional<Image> again = gpu_->processReactionDiffusion(a, scattered, {});
    ASSERT_TRUE(first && other && again);
    EXPECT_EQ(*first, *again);
    // Row 0 stays on top: a black top half stays black (V only darkens).
    Image half = solid(20, 10, 255, 255, 255);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 20; ++x) half.pixel(x, y)[0] = half.pixel(x, y)[1] = half.pixel(x, y)[2] = 0;
    const std::optional<Image> halfOut = gpu_->processReactionDiffusion(half, kBw, {});
    ASSERT_TRUE(halfOut);
    for (int x = 0; x < 20; ++x) EXPECT_EQ(halfOut->pixel(x, 0)[0], 0);
}

// ---------------------------------------------------------------------------
// Failures fall back to the processor

ProcessingParams request(const char* category, const char* algorithm, Palette palette) {
    ProcessingParams p;
    p.category = category;
    p.algorithm = algorithm;
    p.palette = std::move(palette);
    return p;
}

// Sends one request to a worker with the given GPU module and waits for the reply.
WorkerReply serveOnce(std::function<std::unique_ptr<GpuDither>()> factory, const Image& source,
                      const ProcessingParams& params, bool* gpuUp = nullptr) {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<WorkerReply> reply;
    bool status = false;
    {
        ProcessingWorker worker(
            [&](WorkerReply r) {
                std::lock_guard lock(mutex);
                if (r.type == kGpuStatusReply) {
                    status = r.available;
                    return;
                }
                reply = std::move(r);
                done.notify_all();
            },
            ProcessingWorker::Backends{std::move(factory), {}});
        worker.post({std::string(kProcessRequest), source, params});
        std::unique_lock lock(mutex);
        done.wait(lock, [&] { return reply.has_value(); });
    }
    if (gpuUp) *gpuUp = status;
    return std::move(*reply);
}

TEST_F(GpuTest, ShaderThatFailsToCompileIsLoggedAndNotCached) {
    EglGpuDither gpu(GpuMode::On);
    ASSERT_TRUE(gpu.init());
    const Image picture = rampPicture(9, 7);
    gpu.setFragmentSourceOverride("ordered-bayer4", "#version 300 es\nvoid main( {");
    LogCapture log;
    EXPECT_FALSE(gpu.processDither(picture, kFour, "ordered", "bayer-4x4", {}));
    EXPECT_FALSE(gpu.hasProgram("ordered-bayer4"));
    EXPECT_FALSE(gpu.processDither(picture, kFour, "ordered", "bayer-4x4", {}));
    int errors = 0;
    for (const std::string& line : log.lines()) errors += line.starts_with("Fragment shader error (ordered-bayer4): ");
    EXPECT_EQ(errors, 2) << "tried again, not cached";

    // A varying of the wrong type compiles but does not link.
    gpu.setFragmentSourceOverride("threshold-simple",
                                  "#version 300 es\nprecision highp float;\nin vec3 v_texCoord;\nout vec4 o;\n"
                                  "void main() { o = vec4(v_texCoord, 1.0); }\n");
    EXPECT_FALSE(gpu.processDither(picture, kFour, "threshold", "simple", {}));
    EXPECT_TRUE(log.contains("Program link error: "));
    EXPECT_FALSE(gpu.hasProgram("threshold-simple"));

    // The built-in text compiles on the next pass and is then kept.
    gpu.setFragmentSourceOverride("ordered-bayer4", "");
    EXPECT_TRUE(gpu.processDither(picture, kFour, "ordered", "bayer-4x4", {}));
    EXPECT_TRUE(gpu.hasProgram("ordered-bayer4"));
}

TEST_F(GpuTest, WorkerFallsBackToTheProcessorWhenTheShaderFails) {
    const Image source = rampPicture(24, 16);
    ProcessingParams params = request("ordered", "bayer-4x4", kFour);
    params.scale = 2;
    LogCapture log;
    bool gpuUp = false;
    const WorkerReply reply = serveOnce(
        [] {
            auto gpu = std::make_unique<EglGpuDither>(GpuMode::On);
            gpu->setFragmentSourceOverride("ordered-bayer4", "#version 300 es\nnot glsl");
            return gpu;
        },
        source, params, &gpuUp);
    EXPECT_TRUE(gpuUp);
    ASSERT_EQ(reply.type, kResultReply) << reply.error;
    EXPECT_TRUE(log.contains("Fragment shader error (ordered-bayer4): "));
    DitherEngine engine;
    EXPECT_EQ(reply.data, engine.process(source, params));
}

TEST_F(GpuTest, WorkerRunsReactionDiffusionOnTheProcessorWithoutFloatTargets) {
    const Image source = rampPicture(30, 20);
    const ProcessingParams params = request("creative", "reaction-diffusion", kFour);
    const WorkerReply reply = serveOnce(
        [] {
            auto gpu = std::make_unique<EglGpuDither>(GpuMode::On);
            gpu->disableFloatRenderTargets();
            return gpu;
        },
        source, params);
    ASSERT_EQ(reply.type, kResultReply) << reply.error;
    DitherEngine engine;
    EXPECT_EQ(reply.data, engine.process(source, params));

    EglGpuDither direct(GpuMode::On);
    direct.disableFloatRenderTargets();
    ASSERT_TRUE(direct.init());
    EXPECT_TRUE(direct.canAccelerate("creative", "reaction-diffusion"));
    EXPECT_FALSE(direct.processReactionDiffusion(source, kFour, {}));
}

// Through a worker in mode `on` (the default factory): every accelerated
// algorithm takes the GPU pipeline, the pass on the small buffer and upscale
// and blend on the processor, giving the source's size.
TEST_F(GpuTest, WorkerInModeOnRunsEveryAcceleratedAlgorithmOnTheGpu) {
    const Image source = rampPicture(31, 17);
    std::vector<ProcessingParams> requests;
    for (const PassCase& pass : kAllPasses) requests.push_back(request(pass.category, pass.algorithm, kFour));
    requests.push_back(request("creative", "reaction-diffusion", kFour));
    requests[1].scale = 4;  // bayer-4x4: downscaled pass, blended against the adjusted picture
    requests[1].blend = 50;
    requests.back().scale = 2;

    std::mutex mutex;
    std::condition_variable done;
    std::vector<WorkerReply> replies;
    bool gpuUp = false;
    setGpuMode(GpuMode::On);
    {
        ProcessingWorker worker([&](WorkerReply r) {
            std::lock_guard lock(mutex);
            if (r.type == kGpuStatusReply) gpuUp = r.available;
            else replies.push_back(std::move(r));
            done.notify_all();
        });
        for (const ProcessingParams& params : requests) worker.post({std::string(kProcessRequest), source, params});
        std::unique_lock lock(mutex);
        done.wait(lock, [&] { return replies.size() == requests.size(); });
    }
    setGpuMode(std::nullopt);
    EXPECT_TRUE(gpuUp);
    GpuSession session([] { return std::make_unique<EglGpuDither>(GpuMode::On); });
    for (size_t i = 0; i < requests.size(); ++i) {
        const ProcessingParams& params = requests[i];
        SCOPED_TRACE(params.algorithm);
        ASSERT_EQ(replies[i].type, kResultReply) << replies[i].error;
        EXPECT_EQ(replies[i].data.width, 31);
        EXPECT_EQ(replies[i].data.height, 17);
        const std::optional<Image> direct = session.tryProcess(source, params);
        ASSERT_TRUE(direct);
        EXPECT_EQ(replies[i].data, *direct);
    }
}

TEST_F(GpuTest, AutoModeTakesOnlyHardwareRenderers) {
    EXPECT_TRUE(isSoftwareRenderer("llvmpipe (LLVM 15.0.6, 256 bits)"));
    EXPECT_TRUE(isSoftwareRenderer("softpipe"));
    EXPECT_TRUE(isSoftwareRenderer("Software Rasterizer"));
    EXPECT_FALSE(isSoftwareRenderer("AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0)"));
    EXPECT_FALSE(isSoftwareRenderer("Mesa Intel(R) UHD Graphics 620 (KBL GT2)"));

    EXPECT_FALSE(gpu_->renderer().empty());
    setGpuMode(GpuMode::On);
    EXPECT_EQ(gpuRenderer(), gpu_->renderer());
    setGpuMode(GpuMode::Auto);
    const std::optional<std::string> autoRenderer = gpuRenderer();
    EglGpuDither autoGpu(GpuMode::Auto);
    const bool up = autoGpu.init();
    EXPECT_EQ(up, autoRenderer.has_value());
    if (up) {
        EXPECT_FALSE(isSoftwareRenderer(autoGpu.renderer()));
    }
    setGpuMode(std::nullopt);
}

#endif  // HALVEX_HAVE_EGL

}  // namespace
}  // namespace halvex
