// The generated source picture: a solid colour or a linear or radial gradient.
#pragma once

#include <string>

#include "engine/image.h"

namespace halvex {

// What the Source section produces. Colours are "#rrggbb".
struct SourceParams {
    std::string sourceType = "linear-gradient";  // "solid", "linear-gradient", "radial-gradient"
    std::string sourceColor = "#808080";         // colour of "solid"
    std::string sourceColorStart = "#000000";    // gradient colour at t = 0
    std::string sourceColorEnd = "#ffffff";      // gradient colour at t = 1
    int sourceAngle = 0;                         // 0..360 degrees, linear gradient only
    int sourceWidth = 512;                       // 0 means 512; clamped to 1..4096
    int sourceHeight = 512;
    bool operator==(const SourceParams&) const = default;
};

constexpr int kDefaultSourceSize = 512;
constexpr int kMaxSourceSize = 4096;

// Reads "#rrggbb" (characters 2-3, 4-5, 6-7 as base 16). An empty text gives
// `fallback`; digits that do not parse read as 0.
Color parseColorText(const std::string& text, const Color& fallback);

// The picture for the record. An unknown type gives a fully transparent black picture.
Image generateSource(const SourceParams& params);

}  // namespace halvex
