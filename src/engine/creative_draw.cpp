// Creative members that draw or quantise without a random source: flow-field
// streamlines, ASCII density cells, edge-aware diffusion and posterisation with
// ordered dithering between luminance bands. Also the family's registration.
#include <algorithm>
#include <array>
#include <cmath>

#include "common/parallel.h"
#include "engine/colour_memo.h"
#include "engine/creative.h"
#include "engine/families.h"
#include "engine/numeric.h"
#include "engine/palette_lookup.h"
#include "engine/palette_order.h"
#include "engine/pixel_kernels.h"
#include "engine/registry.h"
#include "engine/sobel.h"

namespace halvex {
namespace {

constexpr int kRowsPerTask = 16;

double pixelLuminance(const uint8_t* p) { return luminance(p[0], p[1], p[2]); }

void writeColor(uint8_t* p, const Color& c) { p[0] = c.r, p[1] = c.g, p[2] = c.b; }

// Copy of the image with every pixel's R, G, B set to `c` (alpha kept).
Image filled(const Image& image, const Color& c) {
    Image out = image;
    for (size_t i = 0; i < out.data.size(); i += 4) writeColor(&out.data[i], c);
    return out;
}

// Luminance (0..255) per pixel, stored as 32-bit float.
std::vector<float> luminanceMap(const Image& image) {
    std::vector<float> m(image.pixelCount());
    parallelRows(image.height, kRowsPerTask, [&](int y0, int y1) {
        for (size_t i = size_t(y0) * image.width; i < size_t(y1) * image.width; ++i)
            m[i] = storeF32(pixelLuminance(&image.data[i * 4]));
    });
    return m;
}

// ---- flow-field ----

constexpr int kFlowSteps = 18;
constexpr double kFlowStepLength = 1.5;
constexpr double kFlowMaxThickness = 3;

struct PathPoint {
    double x, y;
};

// Paints the square of half-width `half` around (x, y), clipped to the image.
void paintSquare(Image& out, int x, int y, int half, const Color& c) {
    for (int py = y - half; py <= y + half; ++py) {
        if (py < 0 || py >= out.height) continue;
        for (int px = x - half; px <= x + half; ++px)
            if (px >= 0 && px < out.width) writeColor(out.pixel(px, py), c);
    }
}

// Bresenham from (x0, y0) to (x1, y1), both ends included.
void paintLine(Image& out, int x0, int y0, int x1, int y1, int half, const Color& c) {
    const int dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
    const int stepX = x0 < x1 ? 1 : -1, stepY = y0 < y1 ? 1 : -1;
    int err = dx - dy;
    int x = x0, y = y0;
    for (;;) {
        paintSquare(out, x, y, half, c);
        if (x == x1 && y == y1) break;
        const int e2 = 2 * err;
        if (e2 > -dy) err -= dy, x += stepX;
        if (e2 < dx) err += dx, y += stepY;
    }
}

// ---- ascii ----

constexpr int kAsciiLevels = 10;  // " .:-=+*#%@"

// Whether pixel (x, y) of a W × H cell belongs to the pattern of `level`.
bool asciiCovers(int level, int x, int y, int W, int H) {
    switch (level) {
        case 0: return false;
        case 1: return x == W / 2 && y == H / 2;
        case 2: return x % 3 == 0 && y % 3 == 0;
        case 3: return y == H / 2 && x >= 1 && x <= W - 2;
        case 4: return y == H / 2 || x == W / 2;
        case 5: return x % 2 == 0 || y % 2 == 0;
        case 6: return (x + y) % 2 == 0;
        case 7: return !((x == 0 || x == W - 1) && (y == 0 || y == H - 1));
        default: return true;
    }
}

// ---- edge-dither ----

// Floyd–Steinberg shares in sixteenths and their offsets.
struct DiffusionTap {
    int dx, dy;
    int sixteenths;
};
constexpr std::array<DiffusionTap, 4> kFloydSteinberg{{{1, 0, 7}, {-1, 1, 3}, {0, 1, 5}, {1, 1, 1}}};

// The 8-bit store of value + error × share / 16 (clamp, then round half to
// even). Channel and error are integers, so the sum is a whole number of
// sixteenths and the store is exact in integer arithmetic.
// Branch-free: adding 7 plus the parity of the whole part carries into the
// next sixteen exactly for remainders above 8, and for 8 when the whole is odd.
uint8_t storeWithShare(int value, int error, int sixteenths) {
    const int v = std::clamp(value * 16 + error * sixteenths, 0, 255 * 16);
    return static_cast<uint8_t>((v + 7 + ((v >> 4) & 1)) >> 4);
}

// ---- posterize-dither ----

constexpr int kBayer4[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
constexpr double kBayer4Levels = 16;
constexpr double kPosterizeSourceShare = 0.3;
constexpr double kPosterizeBandShare = 0.7;

}  // namespace

// ---------------------------------------------------------------- flow-field

Image flowField(const Image& image, const Palette& palette, const AlgorithmOptions& options) {
    requireCreativeBuffer("flow-field", image);
    kernels::requirePeriod("flow-field", "spacing", options.spacing);
    if (palette.empty()) return image;
    const LookupRef lookup(options.paletteLookup, palette);
    const int w = image.width, h = image.height;
    Image out = filled(image, paletteByLuminance(palette).back());
    const int S = options.spacing;
    const std::vector<float> m = luminanceMap(image);

    // Gradient angle, stored as 32-bit float; border pixels have angle 0.
    // Traced points are few compared to pixels, so angles are taken on demand.
    auto angleAt = [&](int x, int y) -> double {
        if (x < 1 || y < 1 || x > w - 2 || y > h - 2) return 0;
        const Gradient g = sobelAt(m.data(), w, x, y);
        return storeF32(std::atan2(g.gy, g.gx));
    };

    std::vector<PathPoint> path;
    path.reserve(kFlowSteps + 1);
    for (int sy = S; sy < h - S; sy += S)
        for (int sx = S; sx < w - S; sx += S) {
            path.clear();
            double cx = sx, cy = sy;
            path.push_back({cx, cy});
            for (int i = 0; i < kFlowSteps; ++i) {
                const int ix = static_cast<int>(roundHalfUp(cx)), iy = static_cast<int>(roundHalfUp(cy));
                if (ix < 1 || ix >= w - 1 || iy < 1 || iy >= h - 1) break;
                const double a = angleAt(ix, iy);
                cx = cx + std::cos(a) * kFlowStepLength;
                cy = cy + std::sin(a) * kFlowStepLength;
                if (cx < 0 || cx >= w || cy < 0 || cy >= h) break;
                path.push_back({cx, cy});
            }
            for (size_t i = 1; i < path.size(); ++i) {
                const int x0 = static_cast<int>(roundHalfUp(path[i - 1].x));
                const int y0 = static_cast<int>(roundHalfUp(path[i - 1].y));
                const int x1 = static_cast<int>(roundHalfUp(path[i].x));
                const int y1 = static_cast<int>(roundHalfUp(path[i].y));
                const int midX = static_cast<int>(roundHalfUp((x0 + x1) / 2.0));
                const int midY = static_cast<int>(roundHalfUp((y0 + y1) / 2.0));
                if (midX < 0 || midX >= w || midY < 0 || midY >= h) continue;
                const double darkness = 1 - m[size_t(midY) * w + midX] / 255.0;
                const int thickness = std::max(1, static_cast<int>(roundHalfUp(darkness * kFlowMaxThickness)));
                const uint8_t* s = image.pixel(midX, midY);
                paintLine(out, x0, y0, x1, y1, thickness / 2, (*lookup)(s[0], s[1], s[2]));
            }
        }
    return out;
}

// --------------------------------------------------------------------- ascii

Image asciiArt(const Image& image, const Palette& palette, const AlgorithmOptions& options) {
    requireCreativeBuffer("ascii", image);
    kernels::requirePeriod("ascii", "cellSize", options.cellSize);
    if (palette.empty()) return image;
    const LookupRef lookup(options.paletteLookup, palette);
    const int w = image.width, h = image.height;
    Image out = filled(image, paletteByLuminance(palette).back());
    const int S = options.cellSize;
    const int cellRows = (h + S - 1) / S;
    parallelRows(cellRows, 1, [&](int r0, int r1) {
        for (int top = r0 * S; top < std::min(h, r1 * S); top += S) {
            const int H = std::min(S, h - top);
            for (int left = 0; left < w; left += S) {
                const int W = std::min(S, w - left);
                long long sumR = 0, sumG = 0, sumB = 0;
                double sumL = 0;
                for (int y = top; y < top + H; ++y) {
                    const uint8_t* p = image.pixel(left, y);
                    for (int x = 0; x < W; ++x, p += 4) {
                        sumR += p[0], sumG += p[1], sumB += p[2];
                        sumL += pixelLuminance(p);
                    }
                }
                const double count = static_cast<double>(W) * H;
                const Color c = (*lookup)(roundHalfUp(sumR / count), roundHalfUp(sumG / count),
                                          roundHalfUp(sumB / count));
                const double a = sumL / count / 255;
                const int level = std::min(kAsciiLevels - 1, static_cast<int>(std::floor((1 - a) * kAsciiLevels)));
                if (level == 0) continue;
                for (int y = 0; y < H; ++y)
                    for (int x = 0; x < W; ++x)
                        if (asciiCovers(level, x, y, W, H)) writeColor(out.pixel(left + x, top + y), c);
            }
        }
    });
    return out;
}

// --------------------------------------------------------------- edge-dither

Image edgeDither(const Image& image, const Palette& palette, const AlgorithmOptions& options) {
    requireCreativeBuffer("edge-dither", image);
    if (palette.empty()) return image;
    const LookupRef lookup(options.paletteLookup, palette);
    const int w = image.width, h = image.height;
    Image out = image;

    // Sobel magnitude of the luminance (32-bit float, 0..255), 0 on the border;
    // normalised by its largest value when read (the same single-precision
    // value a normalised map would hold). Luminance rows live in a ring of three.
    std::vector<float> edge(image.pixelCount(), 0.0f);
    parallelRows(h, kRowsPerTask, [&](int y0, int y1) {
        const int first = std::max(1, y0), end = std::min(h - 1, y1);
        if (first >= end || w < 3) return;  // no inner pixel
        std::vector<float> ring(size_t(3) * w);
        auto lumRow = [&](int y) {
            float* row = &ring[size_t(y % 3) * w];
            const uint8_t* p = image.pixel(0, y);
            for (int x = 0; x < w; ++x, p += 4) row[x] = storeF32(pixelLuminance(p));
            return row;
        };
        lumRow(first - 1);
        lumRow(first);
        for (int y = first; y < end; ++y) {
            const float* down = lumRow(y + 1);
            const float* up = &ring[size_t((y - 1) % 3) * w];
            const float* mid = &ring[size_t(y % 3) * w];
            for (int x = 1; x < w - 1; ++x) {
                const Gradient g = sobelRows(up, mid, down, x);
                edge[size_t(y) * w + x] = storeF32(std::sqrt(g.gx * g.gx + g.gy * g.gy));
            }
        }
    });
    const float maxE = edge.empty() ? 0.0f : *std::max_element(edge.begin(), edge.end());
    auto normalisedEdge = [&](size_t i) {
        return maxE > 0 ? storeF32(static_cast<double>(edge[i]) / maxE) : edge[i];
    };

    const double threshold = options.threshold;
    constexpr int kDiffusionMemoBits = 16;  // diffused colours spread widely
    MemoMatcher match(*lookup, kDiffusionMemoBits);
    // In linear light the error is measured from the colour's linear value.
    const ColourMatcher* matcher = lookup->matcher();
    const bool linear = matcher && matcher->options().linear;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = out.pixel(x, y);
            const int r = p[0], g = p[1], b = p[2];
            const int index = match.index(r, g, b);
            const Color nc = lookup->palette()[index];
            writeColor(p, nc);
            if (!(normalisedEdge(size_t(y) * w + x) <= threshold)) continue;
            int err[3] = {r - nc.r, g - nc.g, b - nc.b};
            if (linear) {
                const Vec3& v = matcher->paletteInValues()[index];
                for (int c = 0; c < 3; ++c) err[c] = (c == 0 ? r : c == 1 ? g : b) - static_cast<int>(roundHalfUp(v[c]));
            }
            for (const DiffusionTap& t : kFloydSteinberg) {
                const int tx = x + t.dx, ty = y + t.dy;
                if (tx < 0 || tx >= w || ty >= h) continue;
                uint8_t* q = out.pixel(tx, ty);
                for (int c = 0; c < 3; ++c) q[c] = storeWithShare(q[c], err[c], t.sixteenths);
            }
        }
    return out;
}

// ---------------------------------------------------------- posterize-dither

Image posterizeDither(const Image& image, const Palette& palette, const AlgorithmOptions& options) {
    requireCreativeBuffer("posterize-dither", image);
    if (palette.empty()) return image;
    const LookupRef lookup(options.paletteLookup, palette);
    const Palette bands = paletteByLuminance(palette);
    const int last = static_cast<int>(bands.size()) - 1;
    // In linear light the source is linear: a band mixes in by its linear value.
    const bool linear = lookup->matcher() && lookup->matcher()->options().linear;
    auto bandValue = [linear](uint8_t v) { return linear ? linearValueOf(v) : double(v); };

    // Everything but the Bayer threshold depends on the source colour alone:
    // the fraction between the two bands and the matched blend with each band.
    struct Choice {
        double frac;
        Color low, high;
    };
    auto choose = [&](int r, int g, int b) {
        const double l = luminance(r, g, b) / 255;
        const double s = l * last;
        const double lo = std::floor(s);
        const int loIndex = static_cast<int>(lo);
        const int hiIndex = std::min(loIndex + 1, last);
        auto blend = [&](const Color& band) {
            return (*lookup)(roundHalfUp(r * kPosterizeSourceShare + bandValue(band.r) * kPosterizeBandShare),
                             roundHalfUp(g * kPosterizeSourceShare + bandValue(band.g) * kPosterizeBandShare),
                             roundHalfUp(b * kPosterizeSourceShare + bandValue(band.b) * kPosterizeBandShare));
        };
        return Choice{s - lo, blend(bands[loIndex]), blend(bands[hiIndex])};
    };

    Image out(image.width, image.height);
    parallelRows(image.height, kRowsPerTask, [&](int y0, int y1) {
        ColourMemo<Choice> memo;
        for (int y = y0; y < y1; ++y) {
            const uint8_t* src = image.pixel(0, y);
            uint8_t* dst = out.pixel(0, y);
            for (int x = 0; x < image.width; ++x, src += 4, dst += 4) {
                const double threshold = kBayer4[y % 4][x % 4] / kBayer4Levels;
                const Choice& c = memo.get(src[0], src[1], src[2], choose);
                writeColor(dst, c.frac > threshold ? c.high : c.low);
                dst[3] = src[3];
            }
        }
    });
    return out;
}

// ---------------------------------------------------------------- registration

void registerCreative(AlgorithmRegistry& r) {
    // Registry order. Members that walk, simulate, relax, paint in order or
    // diffuse error are sequential, and need the whole picture (edge-aware
    // dithering also scales its edges by the picture's strongest). Pixel
    // sorting is a rule of each row; ASCII cells and the 4 x 4 map tile from
    // the top row.
    r.add("creative", {.id = "pixel-sort",
                       .name = "Pixel Sort",
                       .description = "Glitch art pixel sorting. Sorts pixel rows by luminance within threshold "
                                      "bands.",
                       .fn = pixelSort,
                       .streaming = StreamKind::Bands});
    r.add("creative", {.id = "diffusion-limited",
                       .name = "DLA Clustering",
                       .description = "DLA clustering. Simulates particle aggregation for organic branching "
                                      "structures.",
                       .fn = diffusionLimited,
                       .sequential = true});
    r.add("creative", {.id = "reaction-diffusion",
                       .name = "Reaction-Diffusion",
                       .description = "Gray-Scott reaction-diffusion. Creates organic Turing patterns.",
                       .fn = reactionDiffusion,
                       .sequential = true,
                       .gpu = kGpuReactionDiffusion});
    r.add("creative", {.id = "stipple",
                       .name = "Voronoi Stippling",
                       .description = "Weighted Voronoi stippling. Places dots proportional to image darkness.",
                       .fn = voronoiStipple,
                       .sequential = true});
    r.add("creative", {.id = "flow-field",
                       .name = "Flow Field",
                       .description = "Flow field lines. Follows gradient direction for organic line art.",
                       .fn = flowField,
                       .sequential = true});
    r.add("creative", {.id = "ascii",
                       .name = "ASCII Art",
                       .description = "ASCII art rendering. Maps brightness to character density.",
                       .fn = asciiArt,
                       .streaming = StreamKind::Bands,
                       .bandPeriodOf = [](const AlgorithmOptions& o) { return o.cellSize; }});
    r.add("creative", {.id = "edge-dither",
                       .name = "Edge-Aware Dither",
                       .description = "Edge-aware dithering. Preserves edges with hard quantization, dithers flat "
                                      "areas.",
                       .fn = edgeDither,
                       .sequential = true});
    r.add("creative", {.id = "posterize-dither",
                       .name = "Posterize Dither",
                       .description = "Posterize with dithered transitions. Reduces colors with smooth dither "
                                      "blending between bands.",
                       .fn = posterizeDither,
                       .streaming = StreamKind::Bands,
                       .bandPeriod = static_cast<int>(std::size(kBayer4))});
}

}  // namespace halvex
