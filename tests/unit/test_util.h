// Small helpers for building test images.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "engine/image.h"

namespace halvex::test {

// The CRC-32 of a PNG chunk's type and data, computed bit by bit: an
// independent check on the codecs' own.
inline uint32_t chunkCrc32(const uint8_t* p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// w × h image filled with one colour.
inline Image solid(int w, int h, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
    Image img(w, h);
    for (size_t i = 0; i < img.data.size(); i += 4) {
        img.data[i] = r, img.data[i + 1] = g, img.data[i + 2] = b, img.data[i + 3] = a;
    }
    return img;
}

// Grey image from a row-major list of levels (alpha 255).
inline Image grey(int w, int h, std::initializer_list<int> levels) {
    Image img(w, h);
    size_t i = 0;
    for (int v : levels) {
        img.data[i] = img.data[i + 1] = img.data[i + 2] = static_cast<uint8_t>(v);
        img.data[i + 3] = 255;
        i += 4;
    }
    return img;
}

// Deterministic pseudo-random RGBA image for property tests.
inline Image noise(int w, int h, uint32_t seed = 1) {
    Image img(w, h);
    uint32_t s = seed;
    for (auto& byte : img.data) {
        s = s * 1664525u + 1013904223u;
        byte = static_cast<uint8_t>(s >> 24);
    }
    return img;
}

}  // namespace halvex::test
