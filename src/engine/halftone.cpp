// Halftone screens. One generic kernel, specialised per shape at compile time;
// the members are rows of one table.
#include "engine/halftone.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "engine/families.h"
#include "engine/pixel_kernels.h"
#include "engine/registry.h"

namespace halvex {
namespace {

using kernels::pmod;

// Screen angle of the turned shapes, in degrees.
constexpr double kScreenAngleDegrees = 45;
// The ellipse is twice as long along the turned u axis as along v.
constexpr double kEllipseElongation = 2;
// Depth of the star's six lobes: the distance swings by ±30 %.
constexpr double kStarLobeDepth = 0.3;
constexpr double kStarLobes = 6;

// Each shape: whether its screen is turned, and whether a pixel at offset
// (u, v) from its cell centre is dark at coverage k (half = S / 2).
// Every shape runs in the vector row kernel (pixel_simd.h) as kVectorShape,
// which calls dark() for the pixels it cannot decide itself.
using VectorShape = kernels::TurnedScreen::Shape;

struct Dot {
    static constexpr bool kTurned = true;
    static constexpr VectorShape kVectorShape = VectorShape::Dot;
    static bool dark(double u, double v, double k, double half) { return std::sqrt(u * u + v * v) <= k * half; }
};
struct Line {
    static constexpr VectorShape kVectorShape = VectorShape::Line;
    // Upright at 0°: cos 0 = 1 and sin 0 = 0 make ry = y exactly. Only v is
    // used: with p = pmod(y, S) and m = S / 2, v = p − m.
    static constexpr bool kTurned = false;
    static bool dark(double, double v, double k, double half) { return std::abs(v) / half <= k; }
};
struct Diamond {
    static constexpr bool kTurned = true;
    static constexpr VectorShape kVectorShape = VectorShape::Diamond;
    static bool dark(double u, double v, double k, double half) { return (std::abs(u) + std::abs(v)) / half <= k; }
};
struct Cross {
    static constexpr VectorShape kVectorShape = VectorShape::Cross;
    static constexpr bool kTurned = false;
    static bool dark(double u, double v, double k, double half) {
        return std::min(std::abs(u), std::abs(v)) / half <= k;
    }
};
struct Ellipse {
    static constexpr bool kTurned = true;
    static constexpr VectorShape kVectorShape = VectorShape::Ellipse;
    static bool dark(double u, double v, double k, double half) {
        constexpr double e = kEllipseElongation;
        return std::sqrt(u * u / (e * e) + v * v) / half <= k;
    }
};
struct Square {
    static constexpr VectorShape kVectorShape = VectorShape::Square;
    static constexpr bool kTurned = false;
    static bool dark(double u, double v, double k, double half) {
        return std::max(std::abs(u), std::abs(v)) / half <= k;
    }
};
struct Star {
    static constexpr bool kTurned = true;
    static constexpr VectorShape kVectorShape = VectorShape::Star;
    // The lobe factor 1 + 0.3 cos 6φ lies between these two (rounding is
    // monotonic), so most pixels are decided without atan2 and cos; the
    // others take the full formula, so every answer is the formula's.
    static constexpr double kFactorLow = 1 + -kStarLobeDepth;
    static constexpr double kFactorHigh = 1 + kStarLobeDepth;
    static bool dark(double u, double v, double k, double half) {
        const double r = std::sqrt(u * u + v * v);
        if (r * kFactorLow / half > k) return false;
        if (r * kFactorHigh / half <= k) return true;
        const double phi = std::atan2(v, u);
        return r * (1 + kStarLobeDepth * std::cos(kStarLobes * phi)) / half <= k;
    }
};

template <class Shape>
Image screen(const Image& image, const kernels::DarkLight& colours, double period) {
    Image out = image;
    const int width = image.width;
    const double half = period / 2;
    // Per-column parts of the screen coordinates, computed once per call.
    std::vector<double> colA(static_cast<size_t>(width)), colB(static_cast<size_t>(width));
    double c = 1, s = 0;
    if constexpr (Shape::kTurned) {
        const double a = kScreenAngleDegrees * std::numbers::pi / 180;
        c = std::cos(a);
        s = std::sin(a);
        for (int x = 0; x < width; ++x) colA[x] = x * c, colB[x] = x * s;  // rx = x c − y s, ry = x s + y c
    } else {
        for (int x = 0; x < width; ++x) colA[x] = pmod(x, period) - half;  // u depends on x alone
    }
    const kernels::TurnedScreen screen{Shape::kVectorShape, colA.data(), colB.data(), period,
                                       kernels::packedRgb(colours.dark), kernels::packedRgb(colours.light),
                                       &Shape::dark};
    parallelRows(image.height, kernels::kMinRowsPerTask, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y)
            if constexpr (Shape::kTurned)
                kernels::turnedScreenRow(image.pixel(0, y), out.pixel(0, y), width, y * s, y * c, screen);
            else
                kernels::turnedScreenRow(image.pixel(0, y), out.pixel(0, y), width, pmod(y, period) - half, 0, screen);
    });
    return out;
}

using ScreenFn = Image (*)(const Image&, const kernels::DarkLight&, double);

struct Member {
    const char* id;
    const char* name;
    const char* description;
    HalftoneShape shape;
    ScreenFn screen;
    bool usesLineSpacing;  // period from `lineSpacing` instead of `cellSize`
    GpuVersion gpu;
};

// In registry order; indexed by HalftoneShape.
constexpr Member kMembers[] = {
    {"dot-halftone", "Dot Halftone", "Classic circular dot halftone pattern, like newspaper printing.",
     HalftoneShape::Dot, screen<Dot>, false, gpuPass("halftone-dot")},
    // The GPU draws diagonal lines with the cell size as period.
    {"line-halftone", "Line Halftone", "Halftone using horizontal lines of varying thickness.", HalftoneShape::Line,
     screen<Line>, true, gpuPass("halftone-line")},
    {"diamond-halftone", "Diamond Halftone", "Halftone using diamond shapes instead of circles.",
     HalftoneShape::Diamond, screen<Diamond>, false, gpuPass("halftone-diamond")},
    {"cross-halftone", "Cross Halftone", "Halftone using plus/cross shapes.", HalftoneShape::Cross, screen<Cross>,
     false, gpuPass("halftone-cross")},
    {"ellipse-halftone", "Ellipse Halftone", "Halftone using elliptical dots for a more print-like look.",
     HalftoneShape::Ellipse, screen<Ellipse>, false, {}},
    {"square-halftone", "Square Halftone", "Halftone using square shapes. Chebyshev distance creates sharp grid.",
     HalftoneShape::Square, screen<Square>, false, gpuPass("halftone-square")},
    {"star-halftone", "Star Halftone", "Halftone with 6-point star shapes using angular modulation.",
     HalftoneShape::Star, screen<Star>, false, gpuPass("halftone-star")},
};

template <HalftoneShape shape>
Image runMember(DitherEngine&, const Image& image, const Palette& palette, const AlgorithmOptions& options) {
    const Member& m = kMembers[static_cast<int>(shape)];
    return halftoneScreen(image, palette, shape, m.usesLineSpacing ? options.lineSpacing : options.cellSize);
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

Image halftoneScreen(const Image& image, const Palette& palette, HalftoneShape shape, double period) {
    const Member& m = kMembers[static_cast<int>(shape)];
    kernels::requireInput(m.id, image, palette);
    kernels::requirePeriod(m.id, m.usesLineSpacing ? "lineSpacing" : "cellSize", period);
    return m.screen(image, kernels::darkLightPair(palette), period);
}

void registerHalftone(AlgorithmRegistry& r) {
    for (size_t i = 0; i < std::size(kMembers); ++i) {
        const Member& m = kMembers[i];
        r.add("halftone",
              {.id = m.id, .name = m.name, .description = m.description, .fn = kRunners[i], .gpu = m.gpu});
    }
}

}  // namespace halvex
