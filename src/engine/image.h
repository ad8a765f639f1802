// Image buffer, colour and palette: the value types every engine module passes around.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace halvex {

// width × height pixels of four 8-bit channels R, G, B, A, row-major from the
// top row, no row padding. Pixel (x, y) starts at byte (y × width + x) × 4.
struct Image {
    std::vector<uint8_t> data;
    int width = 0;
    int height = 0;

    Image() = default;
    // A zero-filled buffer of the given size.
    Image(int w, int h) : data(static_cast<size_t>(w) * static_cast<size_t>(h) * 4), width(w), height(h) {}
    Image(std::vector<uint8_t> bytes, int w, int h) : data(std::move(bytes)), width(w), height(h) {}

    size_t pixelCount() const { return static_cast<size_t>(width) * static_cast<size_t>(height); }
    uint8_t* pixel(int x, int y) { return data.data() + (static_cast<size_t>(y) * width + x) * 4; }
    const uint8_t* pixel(int x, int y) const { return data.data() + (static_cast<size_t>(y) * width + x) * 4; }
    bool operator==(const Image&) const = default;
};

// A palette colour: integer components 0..255.
struct Color {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Color&) const = default;
};

// A query colour handed to the matcher: may be fractional, negative or above 255.
struct ColorQuery {
    double r = 0, g = 0, b = 0;
};

// Ordered list of colours; the order breaks ties in matching. Never modified
// after it is built.
using Palette = std::vector<Color>;

// (r, g, b, a) of one pixel.
struct Rgba {
    uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const Rgba&) const = default;
};

// A new buffer with a copy of the bytes and the same size.
inline Image copyImageData(const Image& image) { return image; }

// (r, g, b, a) of pixel (x, y). No bounds check: callers keep x, y inside.
inline Rgba getPixel(const std::vector<uint8_t>& data, int width, int x, int y) {
    const uint8_t* p = data.data() + (static_cast<size_t>(y) * width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// Writes R, G, B of pixel (x, y); alpha stays as it was.
inline void setPixel(std::vector<uint8_t>& data, int width, int x, int y, const Color& c) {
    uint8_t* p = data.data() + (static_cast<size_t>(y) * width + x) * 4;
    p[0] = c.r, p[1] = c.g, p[2] = c.b;
}

// Writes all four channels of pixel (x, y).
inline void setPixel(std::vector<uint8_t>& data, int width, int x, int y, const Rgba& c) {
    uint8_t* p = data.data() + (static_cast<size_t>(y) * width + x) * 4;
    p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
}

}  // namespace halvex
