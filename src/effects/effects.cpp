// The effects chain: record table, activity test, the step order, the hash and
// the sine table.
#include "effects/effects.h"

#include <array>
#include <cmath>
#include <numbers>

#include "effects/effects_kernels.h"
#include "engine/numeric.h"

namespace halvex {
namespace {

constexpr double kPi = std::numbers::pi;

#define HALVEX_FLAG(name) EffectParamField{#name, &EffectParams::name, nullptr}
#define HALVEX_NUMBER(name) EffectParamField{#name, nullptr, &EffectParams::name}

// Record order; the names are the record's keys.
constexpr std::array kFields = {
    HALVEX_FLAG(enabled),
    HALVEX_FLAG(scanlineShiftEnabled),
    HALVEX_NUMBER(scanlineShiftAmount),
    HALVEX_NUMBER(scanlineShiftDensity),
    HALVEX_FLAG(blockShiftEnabled),
    HALVEX_NUMBER(blockShiftAmount),
    HALVEX_NUMBER(blockShiftHeight),
    HALVEX_FLAG(rgbSplitEnabled),
    HALVEX_NUMBER(rgbSplitAmount),
    HALVEX_NUMBER(rgbSplitAngle),
    HALVEX_FLAG(interlaceEnabled),
    HALVEX_NUMBER(interlaceOpacity),
    HALVEX_NUMBER(interlaceGap),
    HALVEX_FLAG(corruptionEnabled),
    HALVEX_NUMBER(corruptionAmount),
    HALVEX_NUMBER(hueRotate),
    HALVEX_NUMBER(saturation),
    HALVEX_NUMBER(temperature),
    HALVEX_NUMBER(channelR),
    HALVEX_NUMBER(channelG),
    HALVEX_NUMBER(channelB),
    HALVEX_FLAG(chromaticEnabled),
    HALVEX_NUMBER(chromaticMaxDisplace),
    HALVEX_NUMBER(chromaticRed),
    HALVEX_NUMBER(chromaticGreen),
    HALVEX_NUMBER(chromaticBlue),
    HALVEX_FLAG(grainEnabled),
    HALVEX_NUMBER(grainAmount),
    HALVEX_NUMBER(grainSize),
    HALVEX_FLAG(vignetteEnabled),
    HALVEX_NUMBER(vignetteAmount),
    HALVEX_NUMBER(vignetteSize),
    HALVEX_FLAG(scanlinesEnabled),
    HALVEX_NUMBER(scanlinesOpacity),
    HALVEX_NUMBER(scanlinesSpacing),
    HALVEX_FLAG(waveEnabled),
    HALVEX_NUMBER(waveAmpX),
    HALVEX_NUMBER(waveAmpY),
    HALVEX_NUMBER(waveFreqX),
    HALVEX_NUMBER(waveFreqY),
    HALVEX_FLAG(scatterEnabled),
    HALVEX_NUMBER(scatterRadius),
    HALVEX_FLAG(barrelEnabled),
    HALVEX_NUMBER(barrelAmount),
};

#undef HALVEX_FLAG
#undef HALVEX_NUMBER

// Neutral colour values: 0, 100, 0, 100, 100, 100.
bool colorOffNeutral(const EffectParams& p) {
    return p.hueRotate != 0 || p.saturation != 100 || p.temperature != 0 || p.channelR != 100 ||
           p.channelG != 100 || p.channelB != 100;
}

using SineTable = std::array<float, HalvexEffects::kSineTableSize>;

const SineTable& sineTable() {
    static const SineTable table = [] {
        SineTable t{};
        for (int i = 0; i < HalvexEffects::kSineTableSize; ++i)
            t[i] = storeF32(std::sin(((i / 1024.0) * kPi) * 2));
        return t;
    }();
    return table;
}

// A new-buffer step: `dst` receives the step's output, then becomes the
// working buffer. The previous working buffer is kept as the next scratch.
template <class Step>
void replaceStep(Image& work, Image& scratch, const EffectParams& p, Step step) {
    if (scratch.data.size() != work.data.size()) scratch = Image(work.width, work.height);
    scratch.width = work.width;
    scratch.height = work.height;
    step(work, scratch, p);
    std::swap(work, scratch);
}

}  // namespace

std::span<const EffectParamField> effectParamFields() { return kFields; }

bool HalvexEffects::hasActiveEffects(const EffectParams& p) {
    if (!p.enabled) return false;
    return p.scanlineShiftEnabled || p.blockShiftEnabled || p.rgbSplitEnabled || p.interlaceEnabled ||
           p.corruptionEnabled || colorOffNeutral(p) || p.chromaticEnabled || p.grainEnabled ||
           p.vignetteEnabled || p.scanlinesEnabled || p.waveEnabled || p.scatterEnabled || p.barrelEnabled;
}

std::shared_ptr<const Image> HalvexEffects::apply(const std::shared_ptr<const Image>& image,
                                                  const EffectParams& params) {
    if (!image || !hasActiveEffects(params)) return image;
    return std::make_shared<const Image>(applyChain(*image, params));
}

Image HalvexEffects::apply(Image&& image, const EffectParams& params) {
    Image given = std::move(image);  // owned from here on, released on return
    if (!hasActiveEffects(params)) return given;
    return applyChain(given, params);
}

Image HalvexEffects::applyChain(const Image& image, const EffectParams& p) {
    Image work = image;
    // A malformed buffer (fewer bytes than its size claims) is passed through
    // unchanged rather than read past its end.
    if (work.width <= 0 || work.height <= 0 || work.data.size() < work.pixelCount() * 4) return work;
    // Destination of the new-buffer steps, kept per thread between calls: the
    // chain re-runs on every effect change, and on large pictures fresh pages
    // cost more than the work done on them. Only its storage is reused; no
    // value carries over (every step writes every pixel of it).
    thread_local Image scratch;

    if (colorOffNeutral(p)) fx::colorGrade(work, p);
    if (p.chromaticEnabled && p.chromaticMaxDisplace > 0) replaceStep(work, scratch, p, fx::chromaticAberration);
    if (p.waveEnabled && (p.waveAmpX > 0 || p.waveAmpY > 0)) replaceStep(work, scratch, p, fx::wave);
    if (p.scatterEnabled && p.scatterRadius > 0) replaceStep(work, scratch, p, fx::pixelScatter);
    if (p.barrelEnabled && p.barrelAmount != 0) replaceStep(work, scratch, p, fx::barrelDistort);
    if (p.rgbSplitEnabled && p.rgbSplitAmount > 0) replaceStep(work, scratch, p, fx::rgbSplit);
    if (p.scanlineShiftEnabled && p.scanlineShiftAmount > 0) fx::scanlineShift(work, p);
    if (p.blockShiftEnabled && p.blockShiftAmount > 0) fx::blockShift(work, p);
    if (p.interlaceEnabled && p.interlaceOpacity > 0) fx::interlace(work, p);
    if (p.corruptionEnabled && p.corruptionAmount > 0) fx::dataCorruption(work, p);
    if (p.grainEnabled && p.grainAmount > 0) fx::filmGrain(work, p);
    if (p.scanlinesEnabled && p.scanlinesOpacity > 0) fx::scanlines(work, p);
    if (p.vignetteEnabled && p.vignetteAmount > 0) fx::vignette(work, p);
    return work;
}

double HalvexEffects::seedHashK(int64_t x, int64_t y, int64_t k) { return fx::hashK(x, y, k); }

double HalvexEffects::tableSin(double angle) {
    double index = std::trunc((angle / (kPi * 2)) * 1024);
    index = std::fmod(index, 1024.0);  // exact for integer-valued doubles
    if (index < 0) index += 1024;
    if (!(index >= 0 && index < 1024)) index = 0;  // NaN or infinite angle
    return sineTable()[static_cast<size_t>(index)];
}

}  // namespace halvex
