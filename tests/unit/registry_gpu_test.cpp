// The GPU versions named in the registry: every pass an entry names exists in
// the GPU module's shader table, the yes/no flag follows the entry, and the
// registry refuses a pass without a shader id. No GPU is needed.
#include <gtest/gtest.h>

#include <numbers>
#include <set>
#include <string>

#include "engine/registry.h"
#include "gpu/gpu_shaders.h"

namespace halvex {
namespace {

TEST(RegistryGpu, EveryNamedPassHasItsShader) {
    int passes = 0, simulations = 0;
    std::set<std::string_view> shaderIds;
    for (const CategoryRecord& category : algorithmRegistry().categories())
        for (const AlgorithmRecord& a : category.algorithms) {
            SCOPED_TRACE(category.id + "/" + a.id);
            switch (a.gpu.kind) {
                case GpuKind::None: EXPECT_TRUE(a.gpu.shaderId.empty()); break;
                case GpuKind::Pass:
                    ++passes;
                    shaderIds.insert(a.gpu.shaderId);
                    EXPECT_FALSE(gpuFragmentShaderSource(a.gpu.shaderId).empty()) << a.gpu.shaderId;
                    EXPECT_EQ(gpuShaderId(category.id, a.id), a.gpu.shaderId);
                    break;
                case GpuKind::ReactionDiffusion:
                    ++simulations;
                    EXPECT_EQ(category.id, "creative");
                    EXPECT_EQ(a.id, "reaction-diffusion");
                    EXPECT_TRUE(gpuShaderId(category.id, a.id).empty());
                    break;
            }
        }
    EXPECT_EQ(passes, 25);
    EXPECT_EQ(shaderIds.size(), 24u);  // bayer-16x16 shares the 8 × 8 pass
    EXPECT_EQ(simulations, 1);
    // The simulation's own programs are in the same table.
    EXPECT_FALSE(gpuFragmentShaderSource(kRdStepShader).empty());
    EXPECT_FALSE(gpuFragmentShaderSource(kRdComposeShader).empty());
    EXPECT_TRUE(gpuFragmentShaderSource("ordered-bayer16").empty());
}

// Pass parameters come from the pass's row: each kind of row against a pass
// without extras, with options that differ from every default.
TEST(RegistryGpu, PassParametersFollowTheirRow) {
    GpuDitherOptions o;
    o.spread = 1.5, o.lineScale = 2, o.threshold = 0.25, o.cellSize = 12, o.lineSpacing = 6, o.spacing = 14;
    struct Case {
        const char* id;
        float cellSize, angle, seed, spacing, tightness, levels;
    };
    const float angle = static_cast<float>(45 * std::numbers::pi / 180);
    const Case cases[] = {
        {"ordered-bayer4", 8, 0, 0, 0, 0, 0},           {"halftone-cross", 12, angle, 0, 0, 0, 0},
        {"noise-white", 8, 0, 12345, 0, 0, 0},         {"pattern-diagonal", 8, 0, 0, 6, 0, 0},
        {"pattern-wave", 8, 0, 0, 14, 0, 0},           {"pattern-spiral", 8, 0, 0, 14, 1, 0},
        {"threshold-multi", 8, 0, 0, 0, 0, 4},         {"no-such-pass", 8, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const GpuPassParams p = gpuPassParams(c.id, o);
        EXPECT_EQ(p.spread, 1.5f);
        EXPECT_EQ(p.lineScale, 2.0f);
        EXPECT_EQ(p.threshold, 0.25f);
        EXPECT_EQ(p.cellSize, c.cellSize);
        EXPECT_EQ(p.angle, c.angle);
        EXPECT_EQ(p.seed, c.seed);
        EXPECT_EQ(p.spacing, c.spacing);
        EXPECT_EQ(p.tightness, c.tightness);
        EXPECT_EQ(p.levels, c.levels);
    }
}

Image copyOf(const Image& image, const Palette&, const AlgorithmOptions&) { return image; }

TEST(RegistryGpu, AddRefusesAPassWithoutShader) {
    AlgorithmRegistry r;
    r.addCategory("c", "C");
    r.add("c", {.id = "pass", .name = "Pass", .description = "p", .fn = copyOf, .gpu = gpuPass("some-pass")});
    r.add("c", {.id = "sim", .name = "Sim", .description = "s", .fn = copyOf, .gpu = kGpuReactionDiffusion});
    r.add("c", {.id = "cpu", .name = "Cpu", .description = "c", .fn = copyOf});
    EXPECT_TRUE(r.find("c", "pass")->hasGpuVersion());
    EXPECT_EQ(r.find("c", "pass")->gpu.shaderId, "some-pass");
    EXPECT_TRUE(r.find("c", "sim")->hasGpuVersion());
    EXPECT_FALSE(r.find("c", "cpu")->hasGpuVersion());
    EXPECT_FALSE(r.find("c", "cpu")->sequential);
    EXPECT_THROW(r.add("c", {.id = "bad", .name = "Bad", .description = "b", .fn = copyOf, .gpu = gpuPass("")}),
                 std::logic_error);
    EXPECT_EQ(r.find("c", "bad"), nullptr);
}

}  // namespace
}  // namespace halvex
