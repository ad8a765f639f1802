// The records that flow through the pipeline: the processing parameters a
// caller hands to process(), and the options record every algorithm receives.
#pragma once

#include <optional>
#include <string>

#include "engine/colour_spaces.h"
#include "engine/image.h"
#include "engine/palette_lookup.h"

namespace halvex {

// Processing parameters. Defaults are the engine's defaults for absent keys.
struct ProcessingParams {
    std::string category;   // required
    std::string algorithm;  // required
    Palette palette;        // required, one or more colours
    double scale = 1;       // 1..32: downscale factor
    double lineScale = 1;   // 0.2..8: size factor of the derived options
    double smoothing = 0;   // 0..100: extra pre-blur
    double blend = 100;     // 0..100: share of the dithered result
    double contrast = 50;   // 0..100
    double midtones = 50;   // 0..100
    double highlights = 50; // 0..100
    double threshold = 50;  // 0..100
    double blur = 0;        // 0..10
    double depth = 0;       // 0..10: unsharp mask amount
    bool invert = false;
    // Optional members, absent from older records: how colours are compared,
    // and whether the algorithm works in linear light (see process()).
    ColourMatch match = ColourMatch::Srgb;
    bool linear = false;
};

// What process() hands to every algorithm.
struct AlgorithmOptions {
    double threshold = 0.5;  // threshold / 100
    double lineScale = 1;
    int cellSize = 8;        // max(2, round(8 × lineScale))
    int lineSpacing = 4;     // max(2, round(4 × lineScale))
    int dotSize = 6;         // max(2, round(6 × lineScale))
    int pixelSize = 8;       // max(2, round(8 × lineScale))
    int spacing = 8;         // max(2, round(8 × lineScale))
    double spread = 1;       // max(0.2, lineScale)
    // The lookup built for this request; algorithms given none build their own.
    const PaletteLookup* paletteLookup = nullptr;

    // Keys the pipeline never sets; each family applies its own default.
    std::optional<bool> serpentine;
    std::optional<double> seed;
    std::optional<double> angle;
    std::optional<double> levels;

    // Set by the row stream when the image is a band of a larger picture:
    // the row of that picture the band's first row is (members that place
    // their pattern by the absolute row read it), and the picture's Otsu
    // level from a first read of all its rows.
    int firstRow = 0;
    std::optional<int> otsuLevel;
};

// The options record for a threshold (0..100) and line scale, as process() builds it.
AlgorithmOptions makeAlgorithmOptions(double threshold, double lineScale);

}  // namespace halvex
