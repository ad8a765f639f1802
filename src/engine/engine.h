// DitherEngine: the fixed pipeline around the chosen algorithm, the registry
// queries and the entry points of the user's own matrices and maps. It holds
// no state (the registry and the fixed-seed maps are built once for the
// process and never change), so any number of threads may share one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/image.h"
#include "engine/options.h"
#include "engine/palette_lookup.h"
#include "engine/registry.h"
#include "engine/tone.h"

namespace halvex {

struct AlgorithmInfo {
    std::string id;
    std::string name;
    std::string description;
};

// The pipeline before the algorithm: the full-size working buffer (tone
// adjustments, blur, smoothing, depth sharpening) and the downscaled buffer
// the algorithm sees. When no step changes a pixel the working buffer is the
// source itself, not a copy, so the source must outlive the prepared image.
struct PreparedImage {
    const Image* source = nullptr;
    Image adjusted;  // empty when no step changed the source
    Image small;     // empty when scale <= 1: the algorithm then reads the working buffer
    const Image& working() const { return adjusted.data.empty() ? *source : adjusted; }
    const Image& input() const { return small.data.empty() ? working() : small; }
};

// Depth: the working picture sharpened against its blur with this radius.
double depthBlurRadius(double depth);
void applyDepth(Image& working, const Image& blurred, double depth);

PreparedImage prepareForDither(const Image& source, const ProcessingParams& params);

// The pipeline after the algorithm: upscale to the original size, then blend
// against the working buffer.
Image finishDither(Image result, const PreparedImage& prepared, const ProcessingParams& params);

class DitherEngine {
public:
    std::vector<std::string> getCategories() const;
    // Display name; an unknown id is returned as it is.
    std::string getCategoryName(std::string_view categoryId) const;
    // (id, name, description) in registry order; empty for an unknown category.
    std::vector<AlgorithmInfo> getAlgorithmsInCategory(std::string_view categoryId) const;
    // The record, or nullptr when either id is unknown.
    const AlgorithmRecord* getAlgorithm(std::string_view categoryId, std::string_view algorithmId) const;

    // The whole pipeline: adjustments, blur, smoothing, depth, downscale, the
    // algorithm, upscale, blend. Never writes into `source`. Throws on failure
    // (an empty palette, for one). An unknown algorithm logs
    // "Algorithm not found: category/algorithm" and returns an unadjusted copy.
    // params.match chooses how colours are compared (ColourMatch). With
    // params.linear, tone adjustments, blur, smoothing, depth, downscale and
    // blend keep working on sRGB values (their settings are defined there);
    // the downscaled picture is decoded to linear light (8 bits per channel)
    // just before the algorithm, which matches and diffuses in linear values,
    // and its result is written with the palette's sRGB colours.
    Image process(const Image& source, const ProcessingParams& params) const;

    // The studio's own error-diffusion matrix. `matrix` holds rows of weights
    // (rows may differ in length); cell (originX, originY) stands for the
    // current pixel. Non-zero cells after the origin in scan order become taps
    // passing weight / divisor of the error on (the divisor is used as given);
    // cells at or before the origin are dropped. Serpentine scanning unless
    // options.serpentine is false. Colours are matched through
    // options.paletteLookup when one is given (built for `palette`; it sets
    // the colour matching and linear light), else through a plain lookup of
    // its own. Never writes into `image`. Throws std::invalid_argument for an empty
    // palette, non-finite weights, or a zero or non-finite divisor with taps.
    Image processCustomMatrix(const Image& image, const Palette& palette,
                              const std::vector<std::vector<double>>& matrix, int originX, int originY, double divisor,
                              const AlgorithmOptions& options = AlgorithmOptions{}) const;

    // Ordered dithering with the studio's own threshold map: n rows of n ranks,
    // tiled over the image from the top-left pixel; maxVal = the largest rank
    // (at least 0) + 1; spread from the options (1 by default). Colours are
    // matched as processCustomMatrix matches them. Never writes into `image`. Throws
    // std::invalid_argument for an empty or non-square map, a non-finite
    // entry or an empty palette.
    Image processCustomThreshold(const Image& image, const Palette& palette,
                                 const std::vector<std::vector<double>>& map,
                                 const AlgorithmOptions& options = AlgorithmOptions{}) const;
};

}  // namespace halvex
