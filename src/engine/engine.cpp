// The processing pipeline and the registry queries of DitherEngine.
#include "engine/engine.h"

#include <algorithm>
#include <cmath>

#include "common/log.h"
#include "common/parallel.h"
#include "engine/numeric.h"
#include "engine/tone_simd.h"

namespace halvex {

// The threshold arrives as a percentage and is stored as a fraction. Each size scales its base by
// lineScale, rounded half up, and is never below 2. For example, lineScale 1.5 gives cellSize 12,
// lineSpacing 6 and dotSize 9, while lineScale 0.3 gives 2 for all of them.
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
    // Spread follows lineScale directly but never drops below 0.2.
    o.spread = std::max(0.2, lineScale);
    return o;
}

std::vector<std::string> DitherEngine::getCategories() const {
    std::vector<std::string> ids;
    for (const auto& c : algorithmRegistry().categories()) ids.push_back(c.id);
    return ids;
}

std::string DitherEngine::getCategoryName(std::string_view categoryId) const {
    const CategoryRecord* c = algorithmRegistry().findCategory(categoryId);
    // An unknown id comes back unchanged as the display name.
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

namespace {

// From this size on a per-channel rule of two bytes is looked up in a table
// of all 65536 pairs, built with the rule itself.
constexpr size_t kPairTablePixels = size_t{1} << 16;

// R, G, B of every pixel of dst become rule(dst value, other value); alpha
// stays. other has dst's size.
template <class Rule>
void mapChannelPairs(Image& dst, const Image& other, Rule rule) {
    const size_t rowBytes = static_cast<size_t>(dst.width) * 4;
    // From 65536 pixels on, the rule is evaluated once per (dst, other) byte pair into a table
    // indexed dst * 256 + other. lookupPairs then takes each band as one run of bytes, which
    // relies on rows being packed at width * 4 bytes.
    if (dst.pixelCount() >= kPairTablePixels) {
        std::vector<uint8_t> table(65536 + 3);
        for (int a = 0; a < 256; ++a)
            for (int b = 0; b < 256; ++b) table[a * 256 + b] = rule(static_cast<uint8_t>(a), static_cast<uint8_t>(b));
        parallelRows(dst.height, 64, [&](int y0, int y1) {
            toneKernels::lookupPairs(dst.pixel(0, y0), other.pixel(0, y0), dst.pixel(0, y0), (y1 - y0) * rowBytes,
                                     table.data());
        });
        return;
    }
    parallelRows(dst.height, 64, [&](int y0, int y1) {
        uint8_t* px = dst.pixel(0, y0);
        const uint8_t* ot = other.pixel(0, y0);
        const size_t n = (y1 - y0) * rowBytes;
        // The index steps one RGBA pixel at a time, and only channels 0 to 2 are rewritten, so
        // alpha is left as it was.
        for (size_t i = 0; i < n; i += 4)
            for (int c = 0; c < 3; ++c) px[i + c] = rule(px[i + c], ot[i + c]);
    });
}

}  // namespace

// The radius grows with depth: depth 0 gives 2 and depth 4 gives 4.
double depthBlurRadius(double depth) { return 2 + depth * 0.5; }

void applyDepth(Image& working, const Image& blurred, double depth) {
    // This is an unsharp mask: each channel moves away from its blur by depth / 5 of the
    // difference, clamped to 0..255. With px 100, blur 80 and depth 5, the result is 100 + 20 =
    // 120.
    const double amount = depth / 5;
    mapChannelPairs(working, blurred, [amount](uint8_t px, uint8_t bl) {
        const double v = px;
        return static_cast<uint8_t>(clampValue(roundHalfUp(v + (v - bl) * amount), 0, 255));
    });
}

PreparedImage prepareForDither(const Image& source, const ProcessingParams& p) {
    PreparedImage prep;
    prep.source = &source;
    // A value of 50 is neutral for contrast, midtones and highlights, so the adjusted copy is only
    // made when something differs.
    const bool toneChanges = p.invert || p.contrast != 50 || p.midtones != 50 || p.highlights != 50;
    if (toneChanges) prep.adjusted = applyAdjustments(source, {p.contrast, p.midtones, p.highlights, p.invert});
    // A working copy of our own serves the blur as scratch space.
    auto blurWorking = [&](double radius) {
        prep.adjusted = prep.adjusted.data.empty() ? applyBlur(source, radius)
                                                   : applyBlur(std::move(prep.adjusted), radius);
    };
    if (p.blur > 0) blurWorking(p.blur);
    const double s = p.smoothing / 100;
    // Smoothing of 100 percent becomes a blur radius of 8.
    if (s > 0) blurWorking(s * 8);
    const double d = p.depth;
    if (d > 0) {
        // The blur is taken from the current working buffer, after blur and smoothing. Without an
        // adjusted buffer the source is copied first, so applyDepth never writes into the caller's
        // image.
        const Image blurred = applyBlur(prep.working(), depthBlurRadius(d));
        if (prep.adjusted.data.empty()) prep.adjusted = source;
        applyDepth(prep.adjusted, blurred, d);
    }
    if (p.scale > 1) prep.small = applyScale(prep.working(), p.scale);
    return prep;
}

Image finishDither(Image result, const PreparedImage& prep, const ProcessingParams& p) {
    const Image& working = prep.working();
    // Nearest-neighbour upscaling restores the working size, so the blend below pairs pixels one
    // to one.
    if (p.scale > 1) result = upscaleNearest(result, working.width, working.height);
    const double b = p.blend / 100;
    // Blend is a percentage, and 100 or more keeps the dither as it is. At 50, a dithered 200 over
    // a working 100 gives 150.
    if (b < 1)
        mapChannelPairs(result, working,
                        [b](uint8_t out, uint8_t wk) { return store8(roundHalfUp(wk * (1 - b) + out * b)); });
    return result;
}

Image DitherEngine::process(const Image& source, const ProcessingParams& p) const {
    const AlgorithmRecord* algorithm = getAlgorithm(p.category, p.algorithm);
    if (!algorithm) {
        logLine("Algorithm not found: " + p.category + "/" + p.algorithm);
        // The caller gets a copy of the unadjusted source.
        return source;
    }
    // Linear light applies only when the algorithm compares colours.
    const bool linear = p.linear && algorithm->matchesColours;
    // The options hold only a pointer to this lookup, so it must outlive the algorithm call.
    const PaletteLookup lookup(p.palette, MatchOptions{p.match, linear});
    const PreparedImage prep = prepareForDither(source, p);
    AlgorithmOptions options = makeAlgorithmOptions(p.threshold, p.lineScale);
    options.paletteLookup = &lookup;
    // Linear light: the algorithm sees linear values (the lookup knows, and
    // answers with the palette's own sRGB colours).
    const Image linearInput = linear ? toLinearLight(prep.input()) : Image();
    Image result = algorithm->fn(linear ? linearInput : prep.input(), p.palette, options);
    return finishDither(std::move(result), prep, p);
}

}  // namespace halvex
