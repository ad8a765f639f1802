// The steps around the algorithm that read more than a pixel, as a row
// stream: the blurs (blur, smoothing, depth) read the rows around a row and
// pixel scale samples rows by their position. In bands of any height they
// give process()'s bytes, the picture's first and last rows included, and
// they hold only the rows they read ahead.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/stream_pipeline.h"
#include "engine/tone.h"
#include "stream_test_util.h"
#include "test_util.h"

namespace halvex {
namespace {

using test::kBlackWhite;
using test::kEga;
using test::params;
using test::streamed;

const std::vector<int> kBands = {1, 3, 7, 64};

// Radii from the smallest window to the widest that streams (22), through
// the panel's largest blur (10), smoothing (8) and depth (7); pictures
// lower than the windows, where the mirrored top rows and the repeated last
// row meet, and taller ones.
TEST(StreamStepsTest, BlurRowsAreTheWholePicturesBlur) {
    const std::vector<std::pair<int, int>> sizes = {{5, 131}, {67, 53}, {9, 1}, {4, 2}, {6, 5}, {3, 17}};
    for (double radius : {0.3, 1.0, 2.5, 4.4, 7.0, 8.0, 10.0, 22.0}) {
        ASSERT_TRUE(blurStreams(radius)) << radius;
        for (const auto& [w, h] : sizes) {
            const Image source = test::noise(w, h, static_cast<uint32_t>(w * 1000 + h));
            const Image whole = applyBlur(source, radius);
            for (int band : kBands) {
                const auto rows = blurRows(w, h, radius);
                test::StreamTrace trace;
                EXPECT_TRUE(streamed(*rows, source, band, &trace) == whole)
                    << "radius " << radius << ", " << w << "x" << h << " in bands of " << band;
                // It holds the rows it reads ahead and no more.
                EXPECT_LE(trace.lag, blurReach(radius) + band) << radius;
            }
        }
    }
    // Wider windows slide over the whole picture; the stream says so.
    EXPECT_FALSE(blurStreams(23));
    EXPECT_FALSE(blurStreams(1001));
    EXPECT_TRUE(blurStreams(0) && blurStreams(std::nan("")));
    EXPECT_THROW(blurRows(8, 8, 23), std::invalid_argument);
    EXPECT_THROW(blurRows(8, 8, 0), std::invalid_argument);
    // Rows beyond the picture, or too few, are a caller's fault.
    const auto rows = blurRows(2, 3, 2);
    const Image four = test::noise(2, 4);
    const RowSink ignore = [](const uint8_t*, int) {};
    EXPECT_THROW(rows->push(four.data.data(), 4, ignore), std::logic_error);
    rows->push(four.data.data(), 2, ignore);
    EXPECT_THROW(rows->finish(ignore), std::logic_error);
}

struct Case {
    std::string what;
    ProcessingParams params;
};

std::vector<Case> stepCases() {
    const ProcessingParams fs = params("error-diffusion", "floyd-steinberg", kBlackWhite);
    const ProcessingParams jjn = params("error-diffusion", "jarvis-judice-ninke", kEga);
    const ProcessingParams bayer = params("ordered", "bayer-8x8", kEga);
    std::vector<Case> cases;
    const auto add = [&](std::string what, ProcessingParams p, auto&& change) {
        change(p);
        cases.push_back({std::move(what), std::move(p)});
    };
    // Each step alone, at its smallest, at a middle value and at the panel's
    // largest.
    for (double blur : {0.1, 3.3, 10.0}) add("blur " + std::to_string(blur), fs, [&](auto& p) { p.blur = blur; });
    for (double smoothing : {1.0, 37.0, 100.0})
        add("smoothing " + std::to_string(smoothing), fs, [&](auto& p) { p.smoothing = smoothing; });
    for (double depth : {0.1, 4.0, 10.0}) add("depth " + std::to_string(depth), fs, [&](auto& p) { p.depth = depth; });
    // Scale: block heights that do not divide the pictures, a scale beyond
    // the narrow picture's width, and a fractional one.
    for (double scale : {2.0, 3.0, 5.0, 32.0, 2.5})
        add("scale " + std::to_string(scale), bayer, [&](auto& p) { p.scale = scale; });
    // The steps together with tone, linear light, blend, error diffusion
    // and an ordered map.
    add("all with diffusion", jjn, [](auto& p) {
        p.contrast = 70, p.midtones = 40, p.highlights = 60, p.invert = true, p.blur = 10, p.smoothing = 100,
        p.depth = 10, p.linear = true, p.blend = 65;
    });
    add("all with diffusion, scale 3", jjn, [](auto& p) {
        p.contrast = 30, p.blur = 2, p.smoothing = 20, p.depth = 3, p.scale = 3, p.linear = true, p.blend = 40;
    });
    add("blur and blend on an ordered map, scale 2", bayer, [](auto& p) {
        p.highlights = 80, p.blur = 1.5, p.scale = 2, p.blend = 70, p.threshold = 70, p.match = ColourMatch::Oklab;
    });
    add("depth and scale 4 on a threshold", params("threshold", "simple", kBlackWhite), [](auto& p) {
        p.depth = 6, p.scale = 4, p.threshold = 35;
    });
    add("smoothing and scale 7 with blend on diffusion", fs, [](auto& p) {
        p.smoothing = 60, p.scale = 7, p.blend = 25, p.invert = true;
    });
    return cases;
}

TEST(StreamStepsTest, PipelineWithNeighbourhoodStepsMatchesProcess) {
    const std::vector<std::pair<int, int>> sizes = {{5, 131}, {67, 53}};
    const DitherEngine engine;
    for (const Case& c : stepCases())
        for (const auto& [w, h] : sizes) {
            const Image source = test::noise(w, h, static_cast<uint32_t>(h));
            const Image whole = engine.process(source, c.params);
            for (int band : kBands) {
                SCOPED_TRACE(c.what + ", " + std::to_string(w) + "x" + std::to_string(h) + " in bands of " +
                             std::to_string(band));
                ASSERT_FALSE(wholePictureSetting(c.params).has_value());
                const auto rows = pipelineRows(c.params, w, h, band);
                EXPECT_TRUE(streamed(*rows, source, band) == whole);
            }
        }
}

// What the pipeline holds is a band and the rows its steps read ahead: the
// three blurs' reaches, and with pixel scale and a blend the picture rows
// under the algorithm's band of small rows.
TEST(StreamStepsTest, PipelineHoldsTheReachAndABand) {
    ProcessingParams blurs = params("error-diffusion", "floyd-steinberg", kBlackWhite);
    blurs.blur = 10, blurs.smoothing = 100, blurs.depth = 10, blurs.blend = 50;
    const int reach = blurReach(10) + blurReach(8) + blurReach(depthBlurRadius(10));
    const Image tall = test::noise(6, 200, 4);
    for (int band : {1, 7}) {
        test::StreamTrace trace;
        const auto rows = pipelineRows(blurs, 6, 200, band);
        streamed(*rows, tall, band, &trace);
        EXPECT_LE(trace.lag, reach + 2 * band) << band;
        EXPECT_LE(trace.lag, pipelineHeldRows(blurs, band) + band) << band;
    }
    ProcessingParams scaled = params("ordered", "bayer-8x8", kEga);
    scaled.scale = 3, scaled.blend = 50;
    for (int band : {1, 7, 30}) {
        test::StreamTrace trace;
        const auto rows = pipelineRows(scaled, 6, 200, band);
        streamed(*rows, tall, band, &trace);
        // The map's 8 rows (24 picture rows) make the smallest band of the small picture.
        const int smallBand = std::max((band + 2) / 3, 8);
        EXPECT_LE(trace.lag, band + (smallBand + 1) * 3) << band;
        EXPECT_LE(trace.lag, pipelineHeldRows(scaled, band) + band) << band;
    }
    // Nothing is held beyond the bands without these steps, or for a
    // pipeline that does not stream.
    EXPECT_EQ(pipelineHeldRows(params("error-diffusion", "floyd-steinberg", kBlackWhite), 64), 0);
    blurs.blur = 30;
    EXPECT_EQ(pipelineHeldRows(blurs, 64), 0);
}

TEST(StreamStepsTest, PipelineRefusesRowsBeyondThePicture) {
    const auto rows = pipelineRows(params("error-diffusion", "floyd-steinberg", kBlackWhite), 2, 3, 2);
    const Image four = test::noise(2, 4);
    const RowSink ignore = [](const uint8_t*, int) {};
    EXPECT_THROW(rows->push(four.data.data(), 4, ignore), std::logic_error);
    rows->push(four.data.data(), 2, ignore);
    EXPECT_THROW(rows->finish(ignore), std::logic_error);
    EXPECT_THROW(pipelineRows(params("error-diffusion", "floyd-steinberg", kBlackWhite), 0, 3, 2),
                 std::invalid_argument);
}

}  // namespace
}  // namespace halvex
