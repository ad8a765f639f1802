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
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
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
#include "worker/gpu_pipeline.h"
#include "worker/processing_worker.h"

#if HALVEX_HAVE_EGL
#include "gpu/gpu_egl.h"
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

// ---------------------------------------------------------------------------
// The processor model of the shaders

float hmod(float a, float b) { return a - b * std::floor(a / b); }
float hfract(float a) { return a - std::floor(a); }
float clamp01(float v) { return std::min(std::max(v, 0.0f), 1.0f); }

struct Rgb {
    float r, g, b;
};

struct Decision {
    Color color;
    bool uncertain = false;  // within float rounding of a tie
};

constexpr float kDistanceTieRelative = 1e-5f;
constexpr float kShapeTie = 1e-4f;
constexpr float kTranscendentalOffset = 1e-5f;

float channel(uint8_t v) { return static_cast<float>(v) / 255.0f; }

Decision nearestModel(const Palette& palette, Rgb v) {
    const size_t n = std::min<size_t>(palette.size(), 256);
    Decision d;
    float best = 0;
    size_t bestIndex = 0;
    std::vector<float> dist(n);
    for (size_t i = 0; i < n; ++i) {
        const float dr = v.r - channel(palette[i].r);
        const float dg = v.g - channel(palette[i].g);
        const float db = v.b - channel(palette[i].b);
        dist[i] = dr * dr + dg * dg + db * db;
        if (i == 0 || dist[i] < best) best = dist[i], bestIndex = i;
    }
    if (n == 0) return d;  // black
    d.color = palette[bestIndex];
    for (size_t i = 0; i < n; ++i)
        if (i != bestIndex && !(palette[i] == palette[bestIndex]) &&
            std::fabs(dist[i] - best) <= kDistanceTieRelative * std::max(dist[i], best))
            d.uncertain = true;
    return d;
}

Decision offsetModel(const Palette& palette, Rgb c, float t, float wobble = 0) {
    auto at = [&](float tt) {
        return nearestModel(palette, {clamp01(c.r + tt), clamp01(c.g + tt), clamp01(c.b + tt)});
    };
    Decision d = at(t);
    if (wobble > 0) {
        const Decision lo = at(t - wobble), hi = at(t + wobble);
        if (!(lo.color == d.color) || !(hi.color == d.color) || lo.uncertain || hi.uncertain) d.uncertain = true;
    }
    return d;
}

float lineBias(float coordinate, float s) { return std::fabs(hmod(coordinate, s) / s * 2.0f - 1.0f); }

float cornerHash(float kx, float ky) {
    float a = hfract(kx * 443.897f);
    float b = hfract(ky * 441.423f);
    float e = hfract(kx * 437.195f);
    const float q = a * (b + 19.19f) + b * (e + 19.19f) + e * (a + 19.19f);
    a = a + q, b = b + q, e = e + q;
    return hfract((a + b) * e) * 2.0f - 1.0f;
}
float corner(float kx, float ky, float fx, float fy) {
    return fx * cornerHash(kx, ky) + fy * cornerHash(kx + 0.5f, ky + 0.5f);
}
float fade(float f) { return f * f * f * (f * (6.0f * f - 15.0f) + 10.0f); }
float hmix(float p, float q, float w) { return p * (1.0f - w) + q * w; }

struct PassSetup {
    float spread = 1;
    float lineScale = 1;
    float cellSize = 8;
    float lineSpacing = 4;
    float spacing = 8;
};

// The model of one output pixel of pass `id`.
Decision modelPixel(std::string_view id, const Image& img, const Palette& palette, const PassSetup& setup, int x,
                    int y) {
    const uint8_t* p = img.pixel(x, y);
    const Rgb c{channel(p[0]), channel(p[1]), channel(p[2])};
    const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
    const float s = setup.spread;

    if (id.starts_with("ordered-bayer")) {
        const int order = id == "ordered-bayer2" ? 1 : id == "ordered-bayer4" ? 2 : 3;
        const int n = 1 << order;
        const int m = generateBayerMatrix(order)[size_t((y % n) * n + x % n)];
        return offsetModel(palette, c, ((static_cast<float>(m) + 0.5f) / static_cast<float>(n * n) - 0.5f) * s);
    }
    if (id.starts_with("halftone-")) {
        const float C = setup.cellSize;
        const float angle = static_cast<float>(45 * std::numbers::pi / 180);
        const float ca = std::cos(angle), sa = std::sin(angle);
        const float rx = px * ca - py * sa, ry = px * sa + py * ca;
        const float qx = hmod(rx, C) - C / 2.0f, qy = hmod(ry, C) - C / 2.0f;
        float d = 0;
        if (id == "halftone-dot") d = std::sqrt(qx * qx + qy * qy) / (C / 2.0f);
        if (id == "halftone-diamond") d = (std::fabs(qx) + std::fabs(qy)) / (C / 2.0f);
        if (id == "halftone-square") d = std::max(std::fabs(qx), std::fabs(qy)) / (C / 2.0f);
        if (id == "halftone-star")
            d = std::sqrt(qx * qx + qy * qy) / (C / 2.0f) * (1.0f + 0.3f * std::cos(6.0f * std::atan2(qy, qx)));
        if (id == "halftone-cross")
            d = std::min(std::fabs(hmod(px, C) - C / 2.0f), std::fabs(hmod(py, C) - C / 2.0f)) / (C / 2.0f);
        if (id == "halftone-line") d = std::fabs(hmod(ry, C) - C / 2.0f) / (C / 2.0f);
        const float r = 1.0f - (0.299f * c.r + 0.587f * c.g + 0.114f * c.b);
        const Decision dark = nearestModel(palette, {0, 0, 0}), light = nearestModel(palette, {1, 1, 1});
        Decision out = d <= r ? dark : light;
        out.uncertain = std::fabs(d - r) < kShapeTie || dark.uncertain || light.uncertain;
        return out;
    }
    if (id == "noise-random") {
        float a = hfract(px * 443.8975f), b = hfract(py * 397.2973f);
        const float k = a * (b + 19.19f) + b * (a + 19.19f);
        a = a + k, b = b + k;
        const float h = hfract(a * b);
        return offsetModel(palette, c, (h - 0.5f) * 2.0f * s * 0.5f);
    }
    if (id == "noise-white") {
        const float S = 12345.0f;
        float a = hfract((px + S) * 443.897f), b = hfract((py + S) * 441.423f), e = hfract((px + S) * 437.195f);
        const float k = a * (b + 19.19f) + b * (e + 19.19f) + e * (a + 19.19f);
        a = a + k, b = b + k, e = e + k;
        return offsetModel(palette, c, (hfract((a + b) * e) - 0.5f) * s);
    }
    if (id == "noise-ign") {
        const float n = hfract(52.9829189f * hfract(0.06711056f * px + 0.00583715f * py));
        return offsetModel(palette, c, (n - 0.5f) * s);
    }
    if (id == "noise-perlin") {
        const float freq = setup.lineScale * 0.05f;
        const float qx = px * freq, qy = py * freq;
        const float ix = std::floor(qx), iy = std::floor(qy);
        const float fx = qx - ix, fy = qy - iy;
        const float ux = fade(fx), uy = fade(fy);
        const float A = corner(ix, iy, fx, fy);
        const float B = corner(ix + 1.0f, iy + 0.0f, fx - 1.0f, fy - 0.0f);
        const float Cc = corner(ix + 0.0f, iy + 1.0f, fx - 0.0f, fy - 1.0f);
        const float D = corner(ix + 1.0f, iy + 1.0f, fx - 1.0f, fy - 1.0f);
        const float n = hmix(hmix(A, B, ux), hmix(Cc, D, ux), uy) * 0.5f + 0.5f;
        return offsetModel(palette, c, (n - 0.5f) * s);
    }
    const float S4 = setup.lineSpacing, S8 = setup.spacing;
    if (id == "pattern-checkerboard") return offsetModel(palette, c, (((x + y) % 2 == 0 ? 0.25f : 0.75f) - 0.5f) * s);
    if (id == "pattern-hlines") return offsetModel(palette, c, (lineBias(py, S4) - 0.5f) * s);
    if (id == "pattern-vlines") return offsetModel(palette, c, (lineBias(px, S4) - 0.5f) * s);
    if (id == "pattern-diagonal") return offsetModel(palette, c, (lineBias(px + py, S4) - 0.5f) * s);
    if (id == "pattern-crosshatch") {
        const float bias = std::min(std::min(std::min(lineBias(py, S4), lineBias(px, S4)), lineBias(px + py, S4)),
                                    lineBias(px - py + 100.0f * S4, S4));
        return offsetModel(palette, c, (bias - 0.5f) * s);
    }
    if (id == "pattern-spiral") {
        const float dx = px - static_cast<float>(img.width) / 2.0f, dy = py - static_cast<float>(img.height) / 2.0f;
        const float r = std::sqrt(dx * dx + dy * dy);
        const float a = (std::atan2(dy, dx) + 3.14159265f) / (2.0f * 3.14159265f);
        const float v = hmod(r + a * S8 * 1.0f, S8);
        return offsetModel(palette, c, (std::fabs(v / S8 * 2.0f - 1.0f) - 0.5f) * s, kTranscendentalOffset);
    }
    if (id == "pattern-hex") {
        const float h = 0.866f * S8;
        const float perX = 1.5f * S8, perY = 2.0f * h, mx = 0.75f * S8, my = h;
        const float ax = hmod(px, perX) - mx, ay = hmod(py, perY) - my;
        const float bx = hmod(px - 0.75f * S8, perX) - mx, by = hmod(py - h, perY) - my;
        const float dist =
            std::min(std::sqrt(ax * ax + ay * ay), std::sqrt(bx * bx + by * by)) / (0.5f * S8);
        return offsetModel(palette, c, (clamp01(dist) - 0.5f) * s);
    }
    if (id == "pattern-brick") {
        const float w = 2.0f * S8;
        const float row = std::floor(py / S8);
        const float shift = hmod(row, 2.0f) * w * 0.5f;
        const float cx = hmod(px + shift, w), cy = hmod(py, S8);
        const float bias =
            clamp01(std::max(std::fabs(cx - w / 2.0f) / (w / 2.0f), std::fabs(cy - S8 / 2.0f) / (S8 / 2.0f)));
        return offsetModel(palette, c, (bias - 0.5f) * s);
    }
    if (id == "pattern-wave")
        return offsetModel(palette, c, (std::sin(py * 6.28318f / S8 + px * 0.1f) * 0.5f + 0.5f - 0.5f) * s,
                           kTranscendentalOffset);
    if (id == "threshold-simple") return nearestModel(palette, c);
    if (id == "threshold-multi") {
        const float step = 1.0f / (4.0f - 1.0f);
        auto q = [&](float v) { return clamp01(std::floor(v / step + 0.5f) * step); };
        return nearestModel(palette, {q(c.r), q(c.g), q(c.b)});
    }
    ADD_FAILURE() << "no model for " << id;
    return {};
}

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
        palette.push_back(i < 256 ? Color{static_cast<uint8_t>(i), 0, 0} : Color{0, 200, static_cast<uint8_t>(i - 256)});
    // Colour 256 is an exact match, but only colours 0..255 are candidates.
    const Image out = run(solid(3, 2, 0, 200, 0), palette, "threshold", "simple");
    for (size_t i = 0; i < out.data.size(); i += 4) {
        EXPECT_EQ(out.data[i], 0);
        EXPECT_EQ(out.data[i + 1], 0);
        EXPECT_EQ(out.data[i + 2], 0);
    }
    // An empty palette has no candidate: black.
    const Image none = run(solid(2, 2, 200, 200, 200), Palette{}, "threshold", "simple");
    for (size_t i = 0; i < none.data.size(); i += 4) EXPECT_EQ(Rgba(none.data[i], none.data[i + 1], none.data[i + 2], none.data[i + 3]), Rgba(0, 0, 0, 255));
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

// ---------------------------------------------------------------------------
// Reaction-diffusion

// Float to half precision (values in 0..1): to nearest even, or toward zero
// as some drivers store render targets (llvmpipe does).
enum class HalfRounding { NearestEven, TowardZero };
float toHalf(float v, HalfRounding mode) {
    if (v == 0) return 0;
    int e = 0;
    std::frexp(v, &e);  // v = m × 2^e, 0.5 <= m < 1; 11 significant bits, subnormals below 2^-14
    const float unit = std::ldexp(1.0f, std::max(e - 11, -24));
    const float units = v / unit;  // exact: a power-of-two scale
    return (mode == HalfRounding::NearestEven ? std::nearbyint(units) : std::trunc(units)) * unit;
}

// The GPU simulation on the processor: float arithmetic in the shader's
// order, state rounded to half precision after every step.
ReactionDiffusionState simulateModel(const ReactionDiffusionGrid& grid, HalfRounding rounding) {
    ReactionDiffusionState cur = reactionDiffusionStart(grid), next = cur;
    const int w = grid.width, h = grid.height;
    for (int it = 0; it < 150; ++it) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                auto at = [&](const std::vector<float>& f, int xx, int yy) {
                    return f[size_t(std::clamp(yy, 0, h - 1)) * w + std::clamp(xx, 0, w - 1)];
                };
                const float u = at(cur.u, x, y), v = at(cur.v, x, y);
                const float lapU = at(cur.u, x - 1, y) + at(cur.u, x + 1, y) + at(cur.u, x, y - 1) +
                                   at(cur.u, x, y + 1) - 4.0f * u;
                const float lapV = at(cur.v, x - 1, y) + at(cur.v, x + 1, y) + at(cur.v, x, y - 1) +
                                   at(cur.v, x, y + 1) - 4.0f * v;
                const float uvv = u * v * v;
                const float nu = clamp01(u + 0.16f * lapU - uvv + 0.035f * (1.0f - u));
                const float nv = clamp01(v + 0.08f * lapV + uvv - (0.035f + 0.065f) * v);
                next.u[size_t(y) * w + x] = toHalf(nu, rounding);
                next.v[size_t(y) * w + x] = toHalf(nv, rounding);
            }
        std::swap(cur, next);
    }
    return cur;
}

// V at output pixel (x, y): bilinear on texel centres, edges clamped.
float sampleV(const std::vector<float>& v, int simW, int simH, int W, int H, int x, int y) {
    const float tx = (static_cast<float>(x) + 0.5f) / static_cast<float>(W);
    const float ty = (static_cast<float>(y) + 0.5f) / static_cast<float>(H);
    const float gx = tx * static_cast<float>(simW) - 0.5f, gy = ty * static_cast<float>(simH) - 0.5f;
    const float fx0 = std::floor(gx), fy0 = std::floor(gy);
    const float ax = gx - fx0, ay = gy - fy0;
    auto at = [&](int xx, int yy) {
        return v[size_t(std::clamp(yy, 0, simH - 1)) * simW + std::clamp(xx, 0, simW - 1)];
    };
    const int x0 = static_cast<int>(fx0), y0 = static_cast<int>(fy0);
    const float top = at(x0, y0) * (1 - ax) + at(x0 + 1, y0) * ax;
    const float bottom = at(x0, y0 + 1) * (1 - ax) + at(x0 + 1, y0 + 1) * ax;
    return top * (1 - ay) + bottom * ay;
}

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

// Through the worker with the GPU: the pass runs on the small buffer, and
// upscale and blend follow on the processor, giving the source's size.
TEST_F(GpuTest, WorkerUsesTheGpuPipeline) {
    const Image source = rampPicture(31, 17);
    ProcessingParams params = request("ordered", "bayer-4x4", kBw);
    params.scale = 4;
    params.blend = 50;
    const WorkerReply reply =
        serveOnce([] { return std::make_unique<EglGpuDither>(GpuMode::On); }, source, params);
    ASSERT_EQ(reply.type, kResultReply) << reply.error;
    EXPECT_EQ(reply.data.width, 31);
    EXPECT_EQ(reply.data.height, 17);
    const std::optional<Image> direct = processWithGPU(*gpu_, source, params);
    ASSERT_TRUE(direct);
    EXPECT_EQ(reply.data, *direct);

    params = request("pattern", "hexagonal", kFour);
    const WorkerReply hex = serveOnce([] { return std::make_unique<EglGpuDither>(GpuMode::On); }, source, params);
    ASSERT_EQ(hex.type, kResultReply);
    EXPECT_EQ(hex.data, *processWithGPU(*gpu_, source, params));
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
