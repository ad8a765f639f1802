// The effects chain: record table, activity test, the step order, the hash and
// the sine table.
#include "effects/effects.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>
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

// The chain's steps, in order (indices into steps()).
enum ChainStep {
    kColorGrade,
    kChromatic,
    kWave,
    kScatter,
    kBarrel,
    kRgbSplit,
    kScanlineShift,
    kBlockShift,
    kInterlace,
    kCorruption,
    kGrain,
    kScanlines,
    kVignette,
    kStepCount
};

int64_t bandByBand(const EffectParams&) { return 0; }
// trunc(|v|) + 1 rows: a bound on |roundTrunc(y − o)| − y for |o| ≤ |v| (NaN
// and huge values reach past any picture).
int64_t roundedReach(double v) { return fx::truncToInt(std::fabs(v)) + 1; }

// What each step reads, from its kernel. Row-local steps: colour grading
// (per pixel), scanline and block shift (move pixels within their row, keyed
// by the absolute row and the picture's height), interlace and scanlines
// (absolute row period), grain (hash of the absolute position), vignette
// (distance from the picture's centre). The others read other rows.
const std::array<EffectStepFact, kStepCount>& steps() {
    static const std::array<EffectStepFact, kStepCount> table = {{
        {"Color", colorOffNeutral, bandByBand},
        // Offsets up to chromaticMaxDisplace × share in each direction.
        {"Chromatic Aberration", [](const EffectParams& p) { return p.chromaticEnabled && p.chromaticMaxDisplace > 0; },
         [](const EffectParams& p) {
             const double share = std::max({std::fabs(p.chromaticRed), std::fabs(p.chromaticGreen),
                                            std::fabs(p.chromaticBlue), 0.0}) / 100;
             return roundedReach(p.chromaticMaxDisplace * share);
         }},
        // The horizontal part moves pixels within their row; the vertical
        // part reads up to Amp Y rows away.
        {"Wave", [](const EffectParams& p) { return p.waveEnabled && (p.waveAmpX > 0 || p.waveAmpY > 0); },
         [](const EffectParams& p) { return p.waveAmpY == 0 ? int64_t{0} : roundedReach(p.waveAmpY); }},
        {"Pixel Scatter", [](const EffectParams& p) { return p.scatterEnabled && p.scatterRadius > 0; },
         [](const EffectParams& p) { return roundedReach(p.scatterRadius); }},
        // Samples along the radius: any row.
        {"Barrel Distort", [](const EffectParams& p) { return p.barrelEnabled && p.barrelAmount != 0; },
         [](const EffectParams&) { return kWholePictureReach; }},
        // Red and blue from dy rows below and above.
        {"RGB Split", [](const EffectParams& p) { return p.rgbSplitEnabled && p.rgbSplitAmount > 0; },
         [](const EffectParams& p) {
             const int64_t dy = fx::rgbSplitOffset(p).second;
             return dy < 0 ? -dy : dy;
         }},
        {"Scanline Shift", [](const EffectParams& p) { return p.scanlineShiftEnabled && p.scanlineShiftAmount > 0; },
         bandByBand},
        {"Block Shift", [](const EffectParams& p) { return p.blockShiftEnabled && p.blockShiftAmount > 0; },
         bandByBand},
        {"Interlace", [](const EffectParams& p) { return p.interlaceEnabled && p.interlaceOpacity > 0; }, bandByBand},
        // Raster order: results of up to 3 rows above, sources up to 4 below.
        {"Data Corruption", [](const EffectParams& p) { return p.corruptionEnabled && p.corruptionAmount > 0; },
         [](const EffectParams&) { return int64_t{4}; }},
        {"Film Grain", [](const EffectParams& p) { return p.grainEnabled && p.grainAmount > 0; }, bandByBand},
        {"Scanlines", [](const EffectParams& p) { return p.scanlinesEnabled && p.scanlinesOpacity > 0; }, bandByBand},
        {"Vignette", [](const EffectParams& p) { return p.vignetteEnabled && p.vignetteAmount > 0; }, bandByBand},
    }};
    return table;
}

bool runs(ChainStep step, const EffectParams& p) { return steps()[step].runs(p); }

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

namespace {

// The chain on the rows `band` names, held by `work`. Steps that read other
// rows run only when the band is the whole picture.
void runChain(Image& work, const EffectParams& p, fx::RowBand band) {
    // Destination of the new-buffer steps, kept per thread between calls: the
    // chain re-runs on every effect change, and on large pictures fresh pages
    // cost more than the work done on them. Only its storage is reused; no
    // value carries over (every step writes every pixel of it).
    thread_local Image scratch;

    if (runs(kColorGrade, p)) fx::colorGrade(work, p);
    if (runs(kChromatic, p)) replaceStep(work, scratch, p, fx::chromaticAberration);
    if (runs(kWave, p))
        replaceStep(work, scratch, p,
                    [&](const Image& src, Image& dst, const EffectParams& q) { fx::wave(src, dst, q, band); });
    if (runs(kScatter, p)) replaceStep(work, scratch, p, fx::pixelScatter);
    if (runs(kBarrel, p)) replaceStep(work, scratch, p, fx::barrelDistort);
    // Steps 6 to 9 and 11 to 13 touch only their own rows: each group runs
    // row by row in one pass.
    const fx::GlitchRowSwitches glitches{runs(kRgbSplit, p), runs(kScanlineShift, p), runs(kBlockShift, p),
                                         runs(kInterlace, p)};
    const auto glitchRows = [&](const Image& src, Image& dst, const EffectParams& q) {
        fx::glitchRows(src, dst, q, glitches, band);
    };
    if (glitches.rgbSplit) replaceStep(work, scratch, p, glitchRows);
    else if (glitches.scanlineShift || glitches.blockShift || glitches.interlace) glitchRows(work, work, p);
    if (runs(kCorruption, p)) fx::dataCorruption(work, p);
    const fx::TextureRowSwitches textures{runs(kGrain, p), runs(kScanlines, p), runs(kVignette, p)};
    if (textures.grain || textures.scanlines || textures.vignette) fx::textureRows(work, p, textures, band);
}

}  // namespace

std::span<const EffectStepFact> effectSteps() { return steps(); }

Image HalvexEffects::applyChain(const Image& image, const EffectParams& p) {
    Image work = image;
    // A malformed buffer (fewer bytes than its size claims) is passed through
    // unchanged rather than read past its end.
    if (work.width <= 0 || work.height <= 0 || work.data.size() < work.pixelCount() * 4) return work;
    runChain(work, p, {work.height, 0});
    return work;
}

std::optional<std::string_view> HalvexEffects::wholePictureEffect(const EffectParams& p) {
    if (!hasActiveEffects(p)) return std::nullopt;
    for (const EffectStepFact& step : steps())
        if (step.runs(p) && step.reach(p) != 0) return step.label;
    return std::nullopt;
}

void HalvexEffects::applyBand(Image& rows, const EffectParams& p, int pictureHeight, int firstRow) {
    if (!hasActiveEffects(p)) return;
    if (std::optional<std::string_view> effect = wholePictureEffect(p))
        throw std::logic_error(std::string(*effect) + " needs the whole picture");
    if (firstRow < 0 || rows.height < 0 || firstRow > pictureHeight - rows.height ||
        rows.data.size() < rows.pixelCount() * 4)
        throw std::logic_error("the rows lie outside the picture");
    if (rows.width <= 0 || rows.height <= 0) return;
    runChain(rows, p, {pictureHeight, firstRow});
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
