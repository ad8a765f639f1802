// Tone adjustments and resampling run by the pipeline before and after the
// dithering algorithm. Every operation returns a new buffer unless noted.
#pragma once

#include <array>
#include <cstdint>

#include "engine/image.h"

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

// Point-samples the top-left pixel of each s × s block. s <= 1 returns a copy.
Image applyScale(const Image& src, double s);

// Nearest-neighbour resize to w × h with the ratio computed first and then
// multiplied, so block edges spread over the whole target.
Image upscaleNearest(const Image& src, int w, int h);

}  // namespace halvex
