// Tone adjustments and resampling run by the pipeline before and after the
// dithering algorithm. Every operation returns a new buffer unless noted.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/image.h"
#include "engine/row_stream.h"

namespace halvex {

// contrast, midtones, highlights: 0..100, 50 = no change. invert: off by default.
struct AdjustmentSettings {
    double contrast = 50;
    double midtones = 50;
    double highlights = 50;
    bool invert = false;
};

using AdjustmentLUT = std::array<uint8_t, 256>;

// 256-entry table combining contrast and midtones.
AdjustmentLUT buildAdjustmentLUT(const AdjustmentSettings& s);

// Invert, then contrast/midtones table, then highlights. Alpha untouched.
// Always returns a new buffer, even at neutral settings.
Image applyAdjustments(const Image& src, const AdjustmentSettings& s);

// Three passes of a separable sliding box blur (approximately Gaussian).
// radius <= 0 returns a copy of the input (callers that own the input can skip the call);
// NaN does not blur; a radius above 1000 throws std::invalid_argument.
Image applyBlur(const Image& src, double radius);
// The same; may use the buffer of src (left unspecified) as scratch space,
// which saves a picture-sized allocation for radii above 22.
Image applyBlur(Image&& src, double radius);

// Whether applyBlur(radius) runs as a row stream (blurRows): no blur, or
// windows narrow enough to stream (radii up to 22).
bool blurStreams(double radius);

// The picture rows below a result row that blurRows reads before it hands
// the row on; 0 when the radius does not blur.
int blurReach(double radius);

// applyBlur as a row stream over a picture width × height: each result row
// goes on once the rows it reads are in (the picture's own edges at its
// first and last rows), so it holds blurReach(radius) + 1 rows and the
// steps' windows. Throws std::invalid_argument when the radius does not
// blur or does not stream; std::logic_error when finish comes before
// `height` rows.
std::unique_ptr<RowProcessor> blurRows(int width, int height, double radius);

// The rows of the picture's width that blurRows holds besides a band of
// results: its window, the steps' rings and sums, and the rows that come
// out at the last row.
int blurHeldRows(double radius);

// Point sampling, a row at a time: result row y is source row
// floor(y × rowStep), result column x is source column columns[x].
struct PointSampling {
    int width = 0, height = 0;  // the result's size
    double rowStep = 1;
    std::vector<int> columns;
    int sourceRow(int y) const;
    // One result row from its source row.
    void sampleRow(const uint8_t* in, uint8_t* out) const;
};

// applyScale's sampling of a width × height picture.
PointSampling scaleSampling(int width, int height, double s);

// upscaleNearest's sampling of a width × height picture resized to w × h.
PointSampling nearestSampling(int width, int height, int w, int h);

// Point-samples the top-left pixel of each s × s block. s <= 1 returns a copy.
Image applyScale(const Image& src, double s);

// Nearest-neighbour resize to w × h with the ratio computed first and then
// multiplied, so block edges spread over the whole target.
Image upscaleNearest(const Image& src, int w, int h);

}  // namespace halvex
