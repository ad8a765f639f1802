// Exact pipeline outputs for the blend, smoothing and depth steps: each one
// changes the picture by a fixed rule, and a wrong factor or a wrong rounding
// changes bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/engine.h"
#include "test_util.h"

namespace halvex {
namespace {

// A 6 × 4 colour picture with mixed alpha, for the blur-based steps.
Image colourPicture() {
    return Image(std::vector<uint8_t>{
                     112, 140, 90,  255, 150, 130, 140, 128, 100, 101, 99,  0,   97,  180, 63,  77,
                     130, 131, 55,  255, 64,  90,  205, 200, 83,  77,  121, 255, 155, 165, 100, 128,
                     98,  160, 160, 0,   140, 120, 150, 77,  85,  95,  200, 255, 120, 100, 90,  200,
                     90,  91,  92,  255, 110, 130, 170, 128, 150, 100, 75,  0,   250, 101, 128, 77,
                     60,  130, 80,  255, 120, 121, 122, 200, 70,  128, 155, 255, 122, 84,  88,  128,
                     71,  72,  73,  0,   130, 140, 115, 77,  149, 96,  140, 255, 110, 60,  5,   200,
                 },
                 6, 4);
}

// Depth 2.5: blurred = applyBlur(picture, 2 + 2.5 × 0.5 = 3.25), so r = 3 and
// box passes of half-width 2, 1, 1; amount = 2.5 / 5 = 0.5; every R, G, B
// becomes clamp(round(v + (v − blurred) × 0.5), 0, 255) with halves up, alpha
// untouched. Worked out by a separate implementation of the blur and the mask.
// Examples: the first pixel's R is 112 against a blurred 120: 112 − 4 = 108;
// (1, 0) R is 150 against 121: 164.5, a half, up to 165; (0, 1) R is 83
// against 119: 83 − 18 = 65; the bottom-right B is 5 against 94: −39.5,
// clamped to 0.
Image depth25Expected() {
    return Image(std::vector<uint8_t>{
                     108, 150, 76,  255, 165, 135, 151, 128, 90,  92,  90,  0,   86,  212, 36,  77,
                     136, 141, 25,  255, 38,  81,  251, 200, 65,  56,  123, 255, 173, 188, 92,  128,
                     88,  182, 182, 0,   151, 123, 168, 77,  69,  88,  244, 255, 122, 97,  80,  200,
                     77,  79,  81,  255, 107, 138, 198, 128, 166, 94,  56,  0,   255, 97,  138, 77,
                     31,  142, 68,  255, 121, 130, 133, 200, 49,  136, 176, 255, 126, 70,  76,  128,
                     49,  53,  55,  0,   136, 157, 120, 77,  165, 93,  161, 255, 106, 41,  0,   200,
                 },
                 6, 4);
}

ProcessingParams request(const char* category, const char* algorithm) {
    ProcessingParams p;
    p.category = category;
    p.algorithm = algorithm;
    p.palette = {{0, 0, 0}, {255, 255, 255}};
    return p;
}

struct PipelineCase {
    std::string what;
    Image source;
    ProcessingParams params;
    Image expected;
};

std::vector<PipelineCase> pipelineCases() {
    std::vector<PipelineCase> cases;
    {
        // 100 -> black, 200 -> white; then round(working × 0.75 + result × 0.25):
        // 100 × 0.75 + 0 = 75 and 200 × 0.75 + 255 × 0.25 = 213.75 -> 214.
        ProcessingParams p = request("threshold", "simple");
        p.blend = 25;
        cases.push_back({"blend 25", test::grey(2, 1, {100, 200}), p, test::grey(2, 1, {75, 214})});
    }
    {
        // Smoothing s = 50 / 100 blurs with radius s × 8 = 4.
        ProcessingParams p = request("none", "passthrough");
        p.smoothing = 50;
        const Image src = colourPicture();
        cases.push_back({"smoothing 50", src, p, applyBlur(src, 4)});
        const Image wide = test::noise(23, 17, 4);
        cases.push_back({"smoothing 50 on noise", wide, p, applyBlur(wide, 4)});
    }
    {
        ProcessingParams p = request("none", "passthrough");
        p.depth = 2.5;
        cases.push_back({"depth 2.5", colourPicture(), p, depth25Expected()});
    }
    return cases;
}

TEST(PipelineExact, BlendSmoothingAndDepth) {
    for (const PipelineCase& c : pipelineCases()) {
        SCOPED_TRACE(c.what);
        DitherEngine engine;
        const Image out = engine.process(c.source, c.params);
        ASSERT_EQ(out.width, c.expected.width);
        ASSERT_EQ(out.height, c.expected.height);
        for (size_t i = 0; i < out.data.size(); ++i)
            EXPECT_EQ(int(out.data[i]), int(c.expected.data[i]))
                << "pixel " << i / 4 << " channel " << i % 4;
    }
}

}  // namespace
}  // namespace halvex
