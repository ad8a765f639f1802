// The film textures: grain, scanlines and vignette, in place in one row pass.
#include <cmath>
#include <cstdint>
#include <vector>

#include "common/parallel.h"
#include "effects/effects_kernels.h"
#include "effects/effects_simd.h"

namespace halvex::fx {
namespace {

constexpr int kMinRowsPerTask = 32;
constexpr int64_t kGrainKey = 41942946741;
constexpr double kGrainMaxLevels = 80;    // amount 100 gives noise of ±80 levels
constexpr double kVignetteReach = 1.414;  // distance of the corners, deliberately not √2

}  // namespace

void textureRows(Image& img, const EffectParams& p, TextureRowSwitches on, RowBand band) {
    const int w = img.width, h = band.pictureHeight, first = band.firstRow;
    // Film grain.
    const double intensity = p.grainAmount / 100 * kGrainMaxLevels;
    const double size = p.grainSize;  // sizes up to 1 (and NaN) mean one cell per pixel
    const bool cells = size > 1;
    std::vector<uint32_t> columnKeys;
    if (on.grain) columnKeys = hashColumnKeys(w, [&](int64_t x) { return cells ? truncToInt(x / size) : x; });
    // Scanlines.
    const auto lut = darkenTable(1 - p.scanlinesOpacity / 100);
    const double spacing = atLeastOne(p.scanlinesSpacing);
    // Vignette: rows y and h − y see the same distances and share one pass.
    const double a = p.vignetteAmount / 100, s = p.vignetteSize / 100;
    const double cx = w * 0.5, cy = h * 0.5;
    const double icx = cx == 0 ? 1 : 1 / cx, icy = cy == 0 ? 1 : 1 / cy;
    const double edge = kVignetteReach - s;
    const double iEdge = edge == 0 ? 1 : 1 / edge;
    const Frame f{w, h, cx, cy};
    const VignetteShape shape{icx, icy, s, iEdge, a};

    // Picture row y is row y − first of the image.
    const auto row = [&](int y) { return y < 0 ? nullptr : img.pixel(0, y - first); };
    const auto rowSteps = [&](int y) {
        if (on.grain) {
            const int64_t gy = cells ? truncToInt(y / size) : y;
            grainPixels(row(y), static_cast<size_t>(w), columnKeys.data(), hashRowKey(gy, kGrainKey), intensity);
        }
        if (on.scanlines && std::fmod(static_cast<double>(y), spacing) == 0) darkenRow(img, y - first, lut);
    };
    const std::vector<std::pair<int, int>> pairs = bandRowPairs(band, img.height);
    parallelRows(static_cast<int>(pairs.size()), kMinRowsPerTask, [&](int p0, int p1) {
        std::vector<double> scratch(on.vignette ? radialScratchSize(w) : 0, 0.0);
        for (int i = p0; i < p1; ++i) {
            const auto [y, mirror] = pairs[static_cast<size_t>(i)];
            rowSteps(y);
            if (mirror >= 0) rowSteps(mirror);
            if (on.vignette) vignetteRows(row(y), row(mirror), f, y, shape, scratch.data());
        }
    });
}

}  // namespace halvex::fx
