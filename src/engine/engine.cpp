// The processing pipeline and the registry queries of DitherEngine.
#include "engine/engine.h"

#include <algorithm>
#include <cmath>

#include "common/log.h"
#include "common/parallel.h"
#include "engine/numeric.h"

namespace halvex {

AlgorithmOptions makeAlgorithmOptions(double threshold, double lineScale) {
    auto derived = [lineScale](double base) { return static_cast<int>(std::max(2.0, roundHalfUp(base * lineScale))); };
    AlgorithmOptions o;
    o.threshold = threshold / 100;
    o.lineScale = lineScale;
    o.cellSize = derived(8);
    o.lineSpacing = derived(4);
    o.dotSize = derived(6);
    o.pixelSize = derived(8);
    o.spacing = derived(8);
    o.spread = std::max(0.2, lineScale);
    return o;
}

Color DitherEngine::nearestColor(const ColorQuery& q, const Palette& palette) {
    if (cachedLookup_ && palette == cachedPalette_) return (*cachedLookup_)(q);
    if (palette.size() <= 4) return PaletteLookup(palette)(q);
    cachedLookup_ = std::make_unique<PaletteLookup>(palette);
    cachedPalette_ = palette;
    return (*cachedLookup_)(q);
}

std::vector<std::string> DitherEngine::getCategories() const {
    std::vector<std::string> ids;
    for (const auto& c : algorithmRegistry().categories()) ids.push_back(c.id);
    return ids;
}

std::string DitherEngine::getCategoryName(std::string_view categoryId) const {
    const CategoryRecord* c = algorithmRegistry().findCategory(categoryId);
    return c ? c->name : std::string(categoryId);
}

std::vector<AlgorithmInfo> DitherEngine::getAlgorithmsInCategory(std::string_view categoryId) const {
    std::vector<AlgorithmInfo> list;
    if (const CategoryRecord* c = algorithmRegistry().findCategory(categoryId))
        for (const auto& a : c->algorithms) list.push_back({a.id, a.name, a.description});
    return list;
}

const AlgorithmRecord* DitherEngine::getAlgorithm(std::string_view categoryId, std::string_view algorithmId) const {
    return algorithmRegistry().find(categoryId, algorithmId);
}

PreparedImage prepareForDither(const Image& source, const ProcessingParams& p) {
    PreparedImage prep;
    prep.source = &source;
    const bool toneChanges = p.invert || p.contrast != 50 || p.midtones != 50 || p.highlights != 50;
    if (toneChanges) prep.adjusted = applyAdjustments(source, {p.contrast, p.midtones, p.highlights, p.invert});
    if (p.blur > 0) prep.adjusted = applyBlur(prep.working(), p.blur);
    const double s = p.smoothing / 100;
    if (s > 0) prep.adjusted = applyBlur(prep.working(), s * 8);
    const double d = p.depth;
    if (d > 0) {
        const Image blurred = applyBlur(prep.working(), 2 + d * 0.5);
        const double amount = d / 5;
        if (prep.adjusted.data.empty()) prep.adjusted = source;
        Image& w = prep.adjusted;
        parallelRows(w.height, 64, [&](int y0, int y1) {
            uint8_t* px = w.pixel(0, y0);
            const uint8_t* bl = blurred.pixel(0, y0);
            const size_t n = static_cast<size_t>(y1 - y0) * w.width * 4;
            for (size_t i = 0; i < n; i += 4)
                for (int c = 0; c < 3; ++c) {
                    const double v = px[i + c];
                    px[i + c] = static_cast<uint8_t>(clampValue(roundHalfUp(v + (v - bl[i + c]) * amount), 0, 255));
                }
        });
    }
    if (p.scale > 1) prep.small = applyScale(prep.working(), p.scale);
    return prep;
}

Image finishDither(Image result, const PreparedImage& prep, const ProcessingParams& p) {
    const Image& working = prep.working();
    if (p.scale > 1) result = upscaleNearest(result, working.width, working.height);
    const double b = p.blend / 100;
    if (b < 1) {
        parallelRows(result.height, 64, [&](int y0, int y1) {
            uint8_t* out = result.pixel(0, y0);
            const uint8_t* wk = working.pixel(0, y0);
            const size_t n = static_cast<size_t>(y1 - y0) * result.width * 4;
            for (size_t i = 0; i < n; i += 4)
                for (int c = 0; c < 3; ++c)
                    out[i + c] = store8(roundHalfUp(wk[i + c] * (1 - b) + out[i + c] * b));
        });
    }
    return result;
}

Image DitherEngine::process(const Image& source, const ProcessingParams& p) {
    const AlgorithmRecord* algorithm = getAlgorithm(p.category, p.algorithm);
    if (!algorithm) {
        logLine("Algorithm not found: " + p.category + "/" + p.algorithm);
        return source;
    }
    const bool linear = p.linear && algorithm->matchesColours;
    const PaletteLookup lookup(p.palette, MatchOptions{p.match, linear});
    const PreparedImage prep = prepareForDither(source, p);
    AlgorithmOptions options = makeAlgorithmOptions(p.threshold, p.lineScale);
    options.paletteLookup = &lookup;
    // Linear light: the algorithm sees linear values (the lookup knows, and
    // answers with the palette's own sRGB colours).
    const Image linearInput = linear ? toLinearLight(prep.input()) : Image();
    Image result = algorithm->fn(*this, linear ? linearInput : prep.input(), p.palette, options);
    return finishDither(std::move(result), prep, p);
}

}  // namespace halvex
