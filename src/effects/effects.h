// HalvexEffects: the post-processing chain applied to dithered results —
// colour grading, chromatic aberration, distortions, glitches and film
// textures. Pure functions of (image, effect parameters); every effect is
// deterministic (randomness comes only from a hash of the pixel position).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "engine/image.h"

namespace halvex {

// Every effect's switch and amounts. Plain numbers; the ranges are those of
// the panel's sliders (records outside them are handled safely, see apply).
struct EffectParams {
    bool enabled = false;               // master switch; off = the chain does nothing
    bool scanlineShiftEnabled = false;  // shift single rows sideways
    double scanlineShiftAmount = 10;    // 0..100: largest shift, pixels
    double scanlineShiftDensity = 50;   // 0..100: share of rows shifted, percent
    bool blockShiftEnabled = false;     // shift bands of rows sideways
    double blockShiftAmount = 10;       // 0..50: largest shift, pixels
    double blockShiftHeight = 16;       // 4..64: band height, rows (below 1 taken as 1)
    bool rgbSplitEnabled = false;       // offset red and blue in opposite directions
    double rgbSplitAmount = 4;          // 0..20: offset length, pixels
    double rgbSplitAngle = 0;           // 0..360: offset direction, degrees
    bool interlaceEnabled = false;      // darken alternate groups of rows
    double interlaceOpacity = 50;       // 0..100: darkening, percent
    double interlaceGap = 2;            // 1..4: rows per group (below 1 taken as 1)
    bool corruptionEnabled = false;     // copy colours from nearby pixels at random positions
    double corruptionAmount = 20;       // 0..100: 100 corrupts about 15 % of pixels
    double hueRotate = 0;               // 0..360: hue shift, degrees (neutral 0)
    double saturation = 100;            // 0..200: percent (neutral 100)
    double temperature = 0;             // -100..100: positive warms, negative cools (neutral 0)
    double channelR = 100;              // 0..200: red gain, percent (neutral 100)
    double channelG = 100;              // 0..200: green gain, percent (neutral 100)
    double channelB = 100;              // 0..200: blue gain, percent (neutral 100)
    bool chromaticEnabled = false;      // radial per-channel displacement
    double chromaticMaxDisplace = 20;   // 1..100: displacement at the corners, pixels
    double chromaticRed = 10;           // 0..100: red share, percent
    double chromaticGreen = 90;         // 0..100: green share, percent
    double chromaticBlue = 50;          // 0..100: blue share, percent
    bool grainEnabled = false;          // monochrome noise
    double grainAmount = 30;            // 0..100: 100 gives noise of ±80 levels
    double grainSize = 1;               // 1..3: grain cell edge, pixels (below 1 taken as 1)
    bool vignetteEnabled = false;       // darken towards the edges
    double vignetteAmount = 50;         // 0..100: strength, percent
    double vignetteSize = 50;           // 10..90: untouched centre, percent of the half-size
    bool scanlinesEnabled = false;      // darken every n-th row
    double scanlinesOpacity = 40;       // 0..100: darkening, percent
    double scanlinesSpacing = 2;        // 1..8: row period (below 1 taken as 1)
    bool waveEnabled = false;           // sine displacement
    double waveAmpX = 5;                // 0..30: horizontal amplitude, pixels
    double waveAmpY = 5;                // 0..30: vertical amplitude, pixels
    double waveFreqX = 8;               // 1..20: periods of the horizontal offset over the height
    double waveFreqY = 8;               // 1..20: periods of the vertical offset over the width
    bool scatterEnabled = false;        // move each pixel by a random offset
    double scatterRadius = 4;           // 0..20: largest offset per axis, pixels
    bool barrelEnabled = false;         // radial lens distortion
    double barrelAmount = 0;            // -100..100: positive barrel, negative pincushion

    bool operator==(const EffectParams&) const = default;
};

// One key of the record: exactly one of `flag` / `number` is set. The table
// (effectParamFields) lists every key in record order; JSON and the command
// line read and write the record through it.
struct EffectParamField {
    std::string_view key;
    bool EffectParams::*flag = nullptr;
    double EffectParams::*number = nullptr;
};

std::span<const EffectParamField> effectParamFields();

// How one step of the chain runs on a picture that arrives in bands of rows.
// effectSteps() lists the steps in chain order.
struct EffectStepFact {
    std::string_view label;             // the effect as the effects panel names it
    bool (*runs)(const EffectParams&);  // the step's condition in the chain
    // The most rows above or below a result row that the step reads:
    // 0 when a row's result is a rule of that row, its absolute position and
    // the picture's size as numbers (the step runs band by band);
    // kWholePictureReach when any row may be read.
    int64_t (*reach)(const EffectParams&);
};
constexpr int64_t kWholePictureReach = -1;

std::span<const EffectStepFact> effectSteps();

// The module's operations. Stateless apart from the sine table, built once on
// first use (thread-safe).
struct HalvexEffects {
    // A fresh record with the defaults (master switch off).
    static EffectParams getDefaults() { return EffectParams{}; }

    // True when `enabled` and at least one effect is switched on or a colour
    // value is off neutral. Amounts are not looked at: an effect switched on
    // with amount 0 still counts (the chain then yields an unchanged copy).
    static bool hasActiveEffects(const EffectParams& params);
    // An absent record has no active effects.
    static bool hasActiveEffects(const std::optional<EffectParams>& params) {
        return params && hasActiveEffects(*params);
    }

    // "The very same record" for shared buffers: when nothing is active the
    // returned pointer is `image` itself (no copy); otherwise a new buffer of
    // the same size. `*image` is never written. A null image is returned as is.
    static std::shared_ptr<const Image> apply(const std::shared_ptr<const Image>& image, const EffectParams& params);

    // The same for a buffer the caller hands over: when nothing is active the
    // very bytes given are handed back (moved, not copied); otherwise a new
    // buffer, and the given one is released.
    static Image apply(Image&& image, const EffectParams& params);

    // The chain itself: always a new buffer (an unchanged copy when every
    // active step has a zero amount). `image` is never written.
    static Image applyChain(const Image& image, const EffectParams& params);

    // The effect that keeps a picture whole under `params`: the first step
    // the chain runs whose reach is not 0, named as the panel names it. None
    // when nothing is active or every running step works band by band. (A
    // step reading nearby rows would need its reach of rows around each band,
    // compounded over the steps after it; such chains run whole.)
    static std::optional<std::string_view> wholePictureEffect(const EffectParams& params);

    // The chain on rows firstRow .. firstRow + rows.height − 1 of a picture
    // pictureHeight rows high and rows.width wide, in place: those rows of
    // apply() on the whole picture, to the byte. Nothing when no effect is
    // active. Throws std::logic_error when wholePictureEffect(params) names
    // an effect or the rows lie outside the picture.
    static void applyBand(Image& rows, const EffectParams& params, int pictureHeight, int firstRow);

    // Position hash in [0, 1]: the effects' only source of randomness.
    // Named form: K = seed × 1274126177.
    static double seedHash(int64_t x, int64_t y, int64_t seed) { return seedHashK(x, y, seed * kSeedMultiplier); }
    // Fixed-constant form: s = x × 374761393 + y × 668265263 + k.
    static double seedHashK(int64_t x, int64_t y, int64_t k);

    // Sine table lookup: 1024 single-precision entries over one period.
    // `angle` in radians; the index is trunc(angle / 2π × 1024) wrapped to 0..1023.
    static double tableSin(double angle);

    static constexpr int64_t kSeedMultiplier = 1274126177;
    static constexpr int kSineTableSize = 1024;
};

}  // namespace halvex
