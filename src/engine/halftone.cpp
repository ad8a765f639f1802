// Halftone screens. One generic kernel, specialised per shape at compile time;
// the members are rows of one table.
#include "engine/halftone.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "engine/families.h"
#include "engine/halftone_simd.h"
#include "engine/pixel_kernels.h"
#include "engine/registry.h"

namespace halvex {
namespace {

using kernels::pmod;

// Screen angle of the turned shapes, in degrees.
constexpr double kScreenAngleDegrees = 45;

using VectorShape = kernels::TurnedScreen::Shape;
using DarkFn = bool (*)(double u, double v, double k, double half);

// Each shape's test in scalar code: whether a pixel at offset (u, v) from its
// cell centre is dark at coverage k (half = S / 2). The vector row kernel
// (halftone_simd.h) decides most pixels itself and calls these for the
// rest; both read the shape constants of that header.
bool dotDark(double u, double v, double k, double half) { return std::sqrt(u * u + v * v) <= k * half; }
// Upright at 0°: cos 0 = 1 and sin 0 = 0 make ry = y exactly. Only v is used:
// with p = pmod(y, S) and m = S / 2, v = p − m.
bool lineDark(double, double v, double k, double half) { return std::abs(v) / half <= k; }
bool diamondDark(double u, double v, double k, double half) { return (std::abs(u) + std::abs(v)) / half <= k; }
bool crossDark(double u, double v, double k, double half) { return std::min(std::abs(u), std::abs(v)) / half <= k; }
bool ellipseDark(double u, double v, double k, double half) {
    constexpr double e = kernels::kEllipseElongation;
    return std::sqrt(u * u / (e * e) + v * v) / half <= k;
}
bool squareDark(double u, double v, double k, double half) { return std::max(std::abs(u), std::abs(v)) / half <= k; }
// Pixels outside the band of the lobe factor are decided without atan2 and
// cos; the others take the full formula, so every answer is the formula's.
bool starDark(double u, double v, double k, double half) {
    using namespace kernels;
    const double r = std::sqrt(u * u + v * v);
    if (r * kStarFactorLow / half > k) return false;
    if (r * kStarFactorHigh / half <= k) return true;
    const double phi = std::atan2(v, u);
    return r * (1 + kStarLobeDepth * std::cos(kStarLobes * phi)) / half <= k;
}

// The screen of a shape, turned (Dot, Diamond, Ellipse, Star) or upright.
Image screen(const Image& image, const kernels::DarkLight& colours, double period, VectorShape shape, DarkFn dark,
             int firstRow) {
    Image out = image;
    const int width = image.width;
    const double half = period / 2;
    const bool turned = shape < VectorShape::Line;
    // Per-column parts of the screen coordinates, computed once per call.
    std::vector<double> colA(static_cast<size_t>(width)), colB(static_cast<size_t>(width));
    double c = 1, s = 0;
    if (turned) {
        const double a = kScreenAngleDegrees * std::numbers::pi / 180;
        c = std::cos(a);
        s = std::sin(a);
        for (int x = 0; x < width; ++x) colA[x] = x * c, colB[x] = x * s;  // rx = x c − y s, ry = x s + y c
    } else {
        for (int x = 0; x < width; ++x) colA[x] = pmod(x, period) - half;  // u depends on x alone
    }
    const kernels::TurnedScreen rows{shape, colA.data(), colB.data(), period, kernels::packedRgb(colours.dark),
                                     kernels::packedRgb(colours.light), dark};
    parallelRows(image.height, kernels::kMinRowsPerTask, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const int at = firstRow + y;  // the row in the whole picture
            if (turned)
                kernels::turnedScreenRow(image.pixel(0, y), out.pixel(0, y), width, at * s, at * c, rows);
            else
                kernels::turnedScreenRow(image.pixel(0, y), out.pixel(0, y), width, pmod(at, period) - half, 0, rows);
        }
    });
    return out;
}

struct Member {
    const char* id;
    const char* name;
    const char* description;
    HalftoneShape shape;
    VectorShape vectorShape;
    DarkFn dark;
    bool usesLineSpacing;  // period from `lineSpacing` instead of `cellSize`
    GpuVersion gpu;
};

// In registry order; indexed by HalftoneShape.
constexpr Member kMembers[] = {
    {"dot-halftone", "Dot Halftone", "Classic circular dot halftone pattern, like newspaper printing.",
     HalftoneShape::Dot, VectorShape::Dot, dotDark, false, gpuPass("halftone-dot")},
    // The GPU draws diagonal lines with the cell size as period.
    {"line-halftone", "Line Halftone", "Halftone using horizontal lines of varying thickness.", HalftoneShape::Line,
     VectorShape::Line, lineDark, true, gpuPass("halftone-line")},
    {"diamond-halftone", "Diamond Halftone", "Halftone using diamond shapes instead of circles.",
     HalftoneShape::Diamond, VectorShape::Diamond, diamondDark, false, gpuPass("halftone-diamond")},
    {"cross-halftone", "Cross Halftone", "Halftone using plus/cross shapes.", HalftoneShape::Cross,
     VectorShape::Cross, crossDark, false, gpuPass("halftone-cross")},
    {"ellipse-halftone", "Ellipse Halftone", "Halftone using elliptical dots for a more print-like look.",
     HalftoneShape::Ellipse, VectorShape::Ellipse, ellipseDark, false, {}},
    {"square-halftone", "Square Halftone", "Halftone using square shapes. Chebyshev distance creates sharp grid.",
     HalftoneShape::Square, VectorShape::Square, squareDark, false, gpuPass("halftone-square")},
    {"star-halftone", "Star Halftone", "Halftone with 6-point star shapes using angular modulation.",
     HalftoneShape::Star, VectorShape::Star, starDark, false, gpuPass("halftone-star")},
};

template <HalftoneShape shape>
Image runMember(const Image& image, const Palette& palette, const AlgorithmOptions& options) {
    const Member& m = kMembers[static_cast<int>(shape)];
    return halftoneScreen(image, palette, shape, m.usesLineSpacing ? options.lineSpacing : options.cellSize,
                          options.firstRow);
}

constexpr bool membersFollowShapeOrder() {
    for (size_t i = 0; i < std::size(kMembers); ++i)
        if (static_cast<size_t>(kMembers[i].shape) != i) return false;
    return true;
}
static_assert(membersFollowShapeOrder(), "kMembers is indexed by HalftoneShape");

constexpr AlgorithmFn kRunners[] = {
    runMember<HalftoneShape::Dot>,     runMember<HalftoneShape::Line>,   runMember<HalftoneShape::Diamond>,
    runMember<HalftoneShape::Cross>,   runMember<HalftoneShape::Ellipse>, runMember<HalftoneShape::Square>,
    runMember<HalftoneShape::Star>,
};

}  // namespace

Image halftoneScreen(const Image& image, const Palette& palette, HalftoneShape shape, double period, int firstRow) {
    const Member& m = kMembers[static_cast<int>(shape)];
    kernels::requireInput(m.id, image, palette);
    kernels::requirePeriod(m.id, m.usesLineSpacing ? "lineSpacing" : "cellSize", period);
    return screen(image, kernels::darkLightPair(palette), period, m.vectorShape, m.dark, firstRow);
}

void registerHalftone(AlgorithmRegistry& r) {
    for (size_t i = 0; i < std::size(kMembers); ++i) {
        const Member& m = kMembers[i];
        // Screens placed by the absolute row: any band.
        r.add("halftone", {.id = m.id,
                           .name = m.name,
                           .description = m.description,
                           .fn = kRunners[i],
                           .gpu = m.gpu,
                           .streaming = StreamKind::Bands});
    }
}

}  // namespace halvex
