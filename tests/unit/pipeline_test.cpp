// The pipeline and the registry.
#include <gtest/gtest.h>

#include <cmath>

#include "common/log.h"
#include "common/parallel.h"
#include "engine/engine.h"
#include "test_util.h"

namespace halvex {
namespace {

// The other fields keep their defaults, which NeutralPassthroughIsIdentity shows leave the picture
// unchanged.
ProcessingParams passthroughParams() {
    ProcessingParams p;
    p.category = "none";
    p.algorithm = "passthrough";
    p.palette = {{0, 0, 0}, {255, 255, 255}};
    return p;
}

TEST(Registry, CategoriesInOrderWithNames) {
    DitherEngine engine;
    const std::vector<std::string> expected = {"none",    "error-diffusion", "ordered",   "halftone", "noise",
                                               "pattern", "artistic",        "threshold", "creative"};
    // Categories come back in this fixed order.
    EXPECT_EQ(engine.getCategories(), expected);
    EXPECT_EQ(engine.getCategoryName("noise"), "Noise / Stochastic");
    EXPECT_EQ(engine.getCategoryName("creative"), "Creative / Experimental");
    // An unknown category's display name falls back to the id itself.
    EXPECT_EQ(engine.getCategoryName("no-such"), "no-such");
    EXPECT_TRUE(engine.getAlgorithmsInCategory("no-such").empty());
    // An unknown algorithm id gives a null pointer instead of throwing.
    EXPECT_EQ(engine.getAlgorithm("none", "nope"), nullptr);
    const auto none = engine.getAlgorithmsInCategory("none");
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0].name, "No Dithering");
}

TEST(Options, DerivedFromLineScale) {
    struct Case {
        double lineScale;
        int cell, line, dot, pixel, spacing;
        double spread;
    };
    // Sizes are 8, 4, 6, 8 and 8 times lineScale, and spread equals lineScale. At 0.2, 4 × 0.2 =
    // 0.8 still gives 2, so small sizes are held at 2.
    for (const Case& c : {Case{1, 8, 4, 6, 8, 8, 1}, Case{0.2, 2, 2, 2, 2, 2, 0.2}, Case{8, 64, 32, 48, 64, 64, 8},
                          Case{1.5, 12, 6, 9, 12, 12, 1.5}}) {
        const AlgorithmOptions o = makeAlgorithmOptions(50, c.lineScale);
        // The first argument is a percentage: 50 becomes 0.5.
        EXPECT_EQ(o.threshold, 0.5);
        EXPECT_EQ(o.cellSize, c.cell);
        EXPECT_EQ(o.lineSpacing, c.line);
        EXPECT_EQ(o.dotSize, c.dot);
        EXPECT_EQ(o.pixelSize, c.pixel);
        EXPECT_EQ(o.spacing, c.spacing);
        EXPECT_EQ(o.spread, c.spread);
    }
}

TEST(Process, NeutralPassthroughIsIdentity) {
    DitherEngine engine;
    const Image src = test::noise(31, 17);
    EXPECT_EQ(engine.process(src, passthroughParams()), src);
}

TEST(Process, UnknownAlgorithmGivesUnadjustedCopyAndLogs) {
    DitherEngine engine;
    LogCapture log;
    ProcessingParams p = passthroughParams();
    p.category = "ordered";
    p.algorithm = "no-such";
    p.invert = true;
    const Image src = test::noise(4, 4);
    // invert is set, yet the copy is unadjusted: a missing algorithm skips the adjustments as
    // well.
    EXPECT_EQ(engine.process(src, p), src);
    EXPECT_TRUE(log.contains("Algorithm not found: ordered/no-such"));
}

TEST(Process, EmptyPaletteFails) {
    DitherEngine engine;
    ProcessingParams p = passthroughParams();
    p.palette.clear();
    EXPECT_THROW(engine.process(test::noise(3, 3), p), std::exception);
}

TEST(Process, BlendZeroGivesAdjustedImage) {
    DitherEngine engine;
    ProcessingParams p = passthroughParams();
    p.blend = 0;
    p.invert = true;
    const Image src = test::noise(5, 5);
    // With blend 0 none of the dithered result is mixed in, so only the adjustment step (neutral
    // 50s with invert on) shows.
    EXPECT_EQ(engine.process(src, p), applyAdjustments(src, {50, 50, 50, true}));
}

TEST(Process, ScaleLargerThanImageGivesOneColour) {
    DitherEngine engine;
    ProcessingParams p = passthroughParams();
    p.scale = 32;
    const Image src = test::noise(20, 9);
    const Image out = engine.process(src, p);
    ASSERT_EQ(out.width, 20);
    ASSERT_EQ(out.height, 9);
    // A block of 32 covers the whole 20 × 9 image, so every pixel takes the first pixel's RGBA and
    // the size is kept.
    for (size_t i = 0; i < out.data.size(); ++i) EXPECT_EQ(out.data[i], src.data[i % 4]);
}

TEST(Process, NeverWritesIntoSource) {
    DitherEngine engine;
    ProcessingParams p = passthroughParams();
    // Every optional step is turned on, so a step that writes in place would change src.
    p.contrast = 80, p.blur = 2, p.smoothing = 30, p.depth = 4, p.scale = 3, p.blend = 40;
    const Image src = test::noise(40, 30);
    const Image copy = src;
    const Image out = engine.process(src, p);
    EXPECT_EQ(src, copy);
    EXPECT_EQ(out.width, 40);
    EXPECT_EQ(out.height, 30);
}

TEST(Process, SameResultOnOneCoreAndMany) {
    DitherEngine engine;
    ProcessingParams p = passthroughParams();
    p.contrast = 70, p.midtones = 30, p.highlights = 80, p.blur = 3, p.smoothing = 20, p.depth = 5, p.scale = 2,
    p.blend = 60;
    const Image src = test::noise(300, 400);
    const Image parallel = engine.process(src, p);
    // Serial execution lasts until this scope ends. The results must match byte for byte, so
    // splitting into bands must not change any result.
    SingleThreadScope serial;
    EXPECT_EQ(engine.process(src, p), parallel);
}

TEST(Process, DepthSharpensAgainstBlurredCopy) {
    DitherEngine engine;
    ProcessingParams p = passthroughParams();
    p.depth = 5;
    const Image src = test::grey(5, 1, {100, 100, 200, 100, 100});
    // Depth 5 blurs with radius 2 + 5 × 0.5 = 4.5 and uses amount 5 / 5 = 1.
    const Image blurred = applyBlur(src, 2 + 5 * 0.5);
    const Image out = engine.process(src, p);
    for (int x = 0; x < 5; ++x) {
        const double v = src.data[x * 4];
        // floor(x + 0.5) rounds halves up and the clamp keeps 0 … 255. Only the red byte of each
        // pixel is checked.
        const double expected = std::clamp(std::floor(v + (v - blurred.data[x * 4]) * 1.0 + 0.5), 0.0, 255.0);
        EXPECT_EQ(out.data[x * 4], expected) << x;
    }
}

}  // namespace
}  // namespace halvex
