// The palette in luminance order, shared by the families that draw with the
// darkest and lightest colours or step through luminance bands.
#pragma once

#include <algorithm>

#include "engine/image.h"
#include "engine/numeric.h"

namespace halvex {

// The palette sorted ascending by luminance with a stable sort: on equal
// luminance the earlier palette entry comes first, so front() is the darkest
// (earliest on ties) and back() the lightest (latest on ties).
inline Palette paletteByLuminance(const Palette& palette) {
    Palette order = palette;
    std::stable_sort(order.begin(), order.end(), [](const Color& a, const Color& b) {
        return luminance(a.r, a.g, a.b) < luminance(b.r, b.g, b.b);
    });
    return order;
}

}  // namespace halvex
