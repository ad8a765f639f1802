// What the row-stream tests share: a picture fed to a row processor in
// bands, and the palettes they dither with.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine/image.h"
#include "engine/options.h"
#include "engine/row_stream.h"

namespace halvex::test {

// How a streamed run went besides its result.
struct StreamTrace {
    std::vector<int> sinkCounts;  // the rows of each hand-over, in order
    int lag = 0;                  // the most rows pushed and not yet handed back after any push
};

// Feeds `image` to the processor `band` rows at a time and gathers the
// result rows, checking that they come in order and that none is missing.
inline Image streamed(RowProcessor& processor, const Image& image, int band, StreamTrace* trace = nullptr) {
    Image out(image.width, image.height);
    int rows = 0;
    const RowSink sink = [&](const uint8_t* rgba, int count) {
        ASSERT_LE(rows + count, image.height);
        std::copy(rgba, rgba + static_cast<size_t>(count) * image.width * 4, out.pixel(0, rows));
        rows += count;
        if (trace) trace->sinkCounts.push_back(count);
    };
    for (int y = 0; y < image.height; y += band) {
        const int count = std::min(band, image.height - y);
        processor.push(image.pixel(0, y), count, sink);
        if (trace) trace->lag = std::max(trace->lag, y + count - rows);
    }
    processor.finish(sink);
    EXPECT_EQ(rows, image.height);
    return out;
}

// Processing parameters for an algorithm and palette, the rest at their defaults.
inline ProcessingParams params(const char* category, const char* algorithm, const Palette& palette) {
    ProcessingParams p;
    p.category = category;
    p.algorithm = algorithm;
    p.palette = palette;
    return p;
}

// A 16-colour palette (EGA) and black and white: the general matcher and the
// small-palette scan.
inline const Palette kEga = {{0, 0, 0},       {0, 0, 170},   {0, 170, 0},   {0, 170, 170},  {170, 0, 0},   {170, 0, 170},
                             {170, 85, 0},    {170, 170, 170}, {85, 85, 85}, {85, 85, 255},  {85, 255, 85}, {85, 255, 255},
                             {255, 85, 85},   {255, 85, 255}, {255, 255, 85}, {255, 255, 255}};
inline const Palette kBlackWhite = {{0, 0, 0}, {255, 255, 255}};

}  // namespace halvex::test
