// The picture the window benchmarks measure with: 6000 x 4000, smooth
// gradients with some texture, like a 24-megapixel photo.
#pragma once

#include <cstdint>

#include "engine/image.h"

namespace halvex::bench {

inline Image photo24mp() {
    constexpr int kWidth = 6000, kHeight = 4000;
    Image img(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            uint8_t* p = img.pixel(x, y);
            p[0] = static_cast<uint8_t>((x * 255) / kWidth);
            p[1] = static_cast<uint8_t>((y * 255) / kHeight);
            p[2] = static_cast<uint8_t>(((x ^ y) & 63) + 96);
            p[3] = 255;
        }
    return img;
}

}  // namespace halvex::bench
