// A palette made from a picture: its most representative colours, chosen by
// libimagequant's quantiser (median cut refined by k-means, in a perceptual
// colour space). Plain C++, no Qt.
#pragma once

#include "engine/image.h"

namespace halvex {

inline constexpr int kMinExtractColours = 2;
inline constexpr int kMaxExtractColours = 256;

// At most `count` (kMinExtractColours..kMaxExtractColours) colours that
// represent the picture, ordered from dark to light (by BT.601 luminance,
// then by red, green, blue). A picture with fewer distinct colours gives
// exactly those. Fully transparent pixels take no part. The same picture and
// count always give the same palette. Throws std::invalid_argument for a
// count outside the range, an empty or wholly transparent picture, and
// std::runtime_error when the quantiser fails.
Palette extractPalette(const Image& image, int count);

}  // namespace halvex
