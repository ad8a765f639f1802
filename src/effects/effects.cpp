// The effects chain: record table, activity test, the step order, the hash and
// the sine table.
#include "effects/effects.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "effects/effect_controls.h"
#include "effects/effects_kernels.h"
#include "engine/numeric.h"

namespace halvex {
namespace {

constexpr double kPi = std::numbers::pi;

// Record order: the master switch, then each group's switch and sliders in
// panel order.
const std::vector<EffectParamField>& fields() {
    static const std::vector<EffectParamField> list = [] {
        std::vector<EffectParamField> out{{"enabled", &EffectParams::enabled, nullptr}};
        for (const EffectGroupSpec& g : effectGroupSpecs()) {
            if (g.flag) out.push_back({g.flagKey, g.flag, nullptr});
            for (const EffectSliderSpec& s : g.sliders) out.push_back({s.key, nullptr, s.member});
        }
        return out;
    }();
    return list;
}

// Colour grading has no switch: it runs when a colour value is off neutral.
bool colorOffNeutral(const EffectParams& p) {
    for (const EffectGroupSpec& g : effectGroupSpecs())
        if (!g.flag && isEffectGroupActive(g, p)) return true;
    return false;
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

std::span<const EffectParamField> effectParamFields() { return fields(); }

bool HalvexEffects::hasActiveEffects(const EffectParams& p) {
    if (!p.enabled) return false;
    const auto groups = effectGroupSpecs();
    return std::any_of(groups.begin(), groups.end(), [&](const EffectGroupSpec& g) { return isEffectGroupActive(g, p); });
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
    // Steps 6 to 9 and 11 to 13 touch only their own rows: each group runs
    // row by row in one pass.
    const fx::GlitchRowSwitches glitches{p.rgbSplitEnabled && p.rgbSplitAmount > 0,
                                         p.scanlineShiftEnabled && p.scanlineShiftAmount > 0,
                                         p.blockShiftEnabled && p.blockShiftAmount > 0,
                                         p.interlaceEnabled && p.interlaceOpacity > 0};
    if (glitches.rgbSplit)
        replaceStep(work, scratch, p,
                    [&](const Image& src, Image& dst, const EffectParams& q) { fx::glitchRows(src, dst, q, glitches); });
    else if (glitches.scanlineShift || glitches.blockShift || glitches.interlace)
        fx::glitchRows(work, work, p, glitches);
    if (p.corruptionEnabled && p.corruptionAmount > 0) fx::dataCorruption(work, p);
    const fx::TextureRowSwitches textures{p.grainEnabled && p.grainAmount > 0,
                                          p.scanlinesEnabled && p.scanlinesOpacity > 0,
                                          p.vignetteEnabled && p.vignetteAmount > 0};
    if (textures.grain || textures.scanlines || textures.vignette) fx::textureRows(work, p, textures);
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
