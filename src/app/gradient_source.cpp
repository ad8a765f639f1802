/*
 * Generates the source picture from SourceParams. Sizes are clamped, "#rrggbb" texts are read
 * leniently, and each pixel is either the solid colour or a blend of the start and end colours by
 * a position value t. Linear gradients project the pixel's offset from the centre onto the angle's
 * direction. Radial gradients use the distance from the centre, scaled so the corners reach 1, and
 * every pixel written is opaque.
 */
#include "app/gradient_source.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/numeric.h"

namespace halvex {
namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Characters [pos, pos + 2) as a base-16 number; a leading valid digit alone
// still counts, nothing valid reads 0.
int hexPair(const std::string& text, size_t pos) {
    // Text past the end, or a bad first digit, reads 0. For example "#f" at 1 gives 15, and "#zz"
    // gives 0.
    if (pos >= text.size()) return 0;
    const int hi = hexDigit(text[pos]);
    if (hi < 0) return 0;
    const int lo = pos + 1 < text.size() ? hexDigit(text[pos + 1]) : -1;
    return lo < 0 ? hi : hi * 16 + lo;
}

int clampedSize(int requested) {
    // Zero picks 512, and other values are clamped to 1..4096, e.g. -5 gives 1 and 5000 gives
    // 4096.
    const int size = requested == 0 ? kDefaultSourceSize : requested;
    return std::max(1, std::min(kMaxSourceSize, size));
}

uint8_t mix(uint8_t a, uint8_t b, double t) {
    // Interpolates in double and then rounds half up, e.g. a = 0, b = 255, t = 0.5 gives 127.5,
    // which becomes 128.
    return static_cast<uint8_t>(roundHalfUp(a + (static_cast<double>(b) - a) * t));
}

void fillGradient(Image& img, const Color& c1, const Color& c2, auto&& tAt) {
    for (int y = 0; y < img.height; ++y) {
        for (int x = 0; x < img.width; ++x) {
            const double t = clampValue(tAt(x, y), 0.0, 1.0);
            uint8_t* p = img.pixel(x, y);
            p[0] = mix(c1.r, c2.r, t);
            p[1] = mix(c1.g, c2.g, t);
            p[2] = mix(c1.b, c2.b, t);
            p[3] = 255;
        }
    }
}

}  // namespace

Color parseColorText(const std::string& text, const Color& fallback) {
    // Only empty text uses the fallback; characters 1, 3 and 5 start the pairs whatever character
    // 0 is.
    if (text.empty()) return fallback;
    return {static_cast<uint8_t>(hexPair(text, 1)), static_cast<uint8_t>(hexPair(text, 3)),
            static_cast<uint8_t>(hexPair(text, 5))};
}

Image generateSource(const SourceParams& params) {
    const int width = clampedSize(params.sourceWidth);
    const int height = clampedSize(params.sourceHeight);
    Image img(width, height);
    const Color start = parseColorText(params.sourceColorStart, {0, 0, 0});
    const Color end = parseColorText(params.sourceColorEnd, {255, 255, 255});
    const double w = width, h = height;

    if (params.sourceType == "solid") {
        const Color c = parseColorText(params.sourceColor, {128, 128, 128});
        // Each step writes one RGBA pixel of 4 bytes.
        for (size_t i = 0; i < img.data.size(); i += 4) {
            img.data[i] = c.r, img.data[i + 1] = c.g, img.data[i + 2] = c.b, img.data[i + 3] = 255;
        }
    } else if (params.sourceType == "linear-gradient") {
        // Degrees become radians. At 0° t depends only on x (t = x / w), and at 90° only on y.
        const double a = params.sourceAngle * std::numbers::pi / 180;
        const double cosA = std::cos(a), sinA = std::sin(a);
        fillGradient(img, start, end, [&](int x, int y) {
            const double nx = x / w - 0.5;
            const double ny = y / h - 0.5;
            // At other angles t leaves 0..1 near the corners and fillGradient clamps it. For
            // example, at 45° pixel (0,0) gives about -0.21, which becomes 0.
            return nx * cosA + ny * sinA + 0.5;
        });
    } else if (params.sourceType == "radial-gradient") {
        const double sqrt2 = std::sqrt(2.0);
        fillGradient(img, start, end, [&](int x, int y) {
            const double nx = (x / w - 0.5) * 2;
            const double ny = (y / h - 0.5) * 2;
            // Dividing by √2 maps the corner distance (nx = ny = ±1) to 1, so the centre takes the
            // start colour and the corners the end colour.
            return std::sqrt(nx * nx + ny * ny) / sqrt2;
        });
    }
    return img;
}

}  // namespace halvex
