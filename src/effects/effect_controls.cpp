/*
 * Holds the one table of effect groups that the panel, the record's key list and the activity test
 * all read, and decides whether a single group is active for a record. The two macros fill each
 * row from a member name, turning that one token into both the record key string and the
 * pointer-to-member, so a key cannot name a different value than the one it sets. The table is a
 * function-local static, built on the first call; the returned span refers to it for the rest of
 * the program. Rows without a switch carry empty strings and a null flag, which sends the activity
 * test to compare slider values against the defaults.
 */
#include "effects/effect_controls.h"

namespace halvex {

// The record key is the member's own name, so the two cannot drift apart.
#define HALVEX_SLIDER(id, label, min, max, member) \
    EffectSliderSpec { id, label, min, max, #member, &EffectParams::member }
// Expands to four bare initialisers rather than a braced object, because the switch's id, label,
// key and flag sit directly in EffectGroupSpec between the section and the slider list.
#define HALVEX_SWITCH(id, label, member) id, label, #member, &EffectParams::member

// Row order is significant: effects.cpp walks this table to build the record key order, so moving
// or inserting a row reorders the record's keys.
std::span<const EffectGroupSpec> effectGroupSpecs() {
    static const std::vector<EffectGroupSpec> groups = {
        {"Glitch", HALVEX_SWITCH("fx-scanline-shift-on", "Scanline Shift", scanlineShiftEnabled),
         {HALVEX_SLIDER("fx-scanline-shift-amount", "Amount", 0, 100, scanlineShiftAmount),
          HALVEX_SLIDER("fx-scanline-shift-density", "Density", 0, 100, scanlineShiftDensity)}},
        {"Glitch", HALVEX_SWITCH("fx-block-shift-on", "Block Shift", blockShiftEnabled),
         {HALVEX_SLIDER("fx-block-shift-amount", "Amount", 0, 50, blockShiftAmount),
          HALVEX_SLIDER("fx-block-shift-height", "Block Height", 4, 64, blockShiftHeight)}},
        {"Glitch", HALVEX_SWITCH("fx-rgb-split-on", "RGB Split", rgbSplitEnabled),
         {HALVEX_SLIDER("fx-rgb-split-amount", "Amount", 0, 20, rgbSplitAmount),
          HALVEX_SLIDER("fx-rgb-split-angle", "Angle", 0, 360, rgbSplitAngle)}},
        {"Glitch", HALVEX_SWITCH("fx-interlace-on", "Interlace", interlaceEnabled),
         {HALVEX_SLIDER("fx-interlace-opacity", "Opacity", 0, 100, interlaceOpacity),
          HALVEX_SLIDER("fx-interlace-gap", "Gap", 1, 4, interlaceGap)}},
        {"Glitch", HALVEX_SWITCH("fx-corruption-on", "Data Corruption", corruptionEnabled),
         {HALVEX_SLIDER("fx-corruption-amount", "Amount", 0, 100, corruptionAmount)}},
        {"Color", "", "", "", nullptr,
         {HALVEX_SLIDER("fx-hue-rotate", "Hue Rotate", 0, 360, hueRotate),
          HALVEX_SLIDER("fx-saturation", "Saturation", 0, 200, saturation),
          HALVEX_SLIDER("fx-temperature", "Temperature", -100, 100, temperature),
          HALVEX_SLIDER("fx-channel-r", "Red", 0, 200, channelR),
          HALVEX_SLIDER("fx-channel-g", "Green", 0, 200, channelG),
          HALVEX_SLIDER("fx-channel-b", "Blue", 0, 200, channelB)}},
        {"Color", HALVEX_SWITCH("fx-chromatic-on", "Chromatic Aberration", chromaticEnabled),
         {HALVEX_SLIDER("fx-chromatic-max-displace", "Max Displace", 1, 100, chromaticMaxDisplace),
          HALVEX_SLIDER("fx-chromatic-red", "Red", 0, 100, chromaticRed),
          HALVEX_SLIDER("fx-chromatic-green", "Green", 0, 100, chromaticGreen),
          HALVEX_SLIDER("fx-chromatic-blue", "Blue", 0, 100, chromaticBlue)}},
        {"Texture", HALVEX_SWITCH("fx-grain-on", "Film Grain", grainEnabled),
         {HALVEX_SLIDER("fx-grain-amount", "Amount", 0, 100, grainAmount),
          HALVEX_SLIDER("fx-grain-size", "Size", 1, 3, grainSize)}},
        {"Texture", HALVEX_SWITCH("fx-vignette-on", "Vignette", vignetteEnabled),
         {HALVEX_SLIDER("fx-vignette-amount", "Amount", 0, 100, vignetteAmount),
          HALVEX_SLIDER("fx-vignette-size", "Size", 10, 90, vignetteSize)}},
        {"Texture", HALVEX_SWITCH("fx-scanlines-on", "Scanlines", scanlinesEnabled),
         {HALVEX_SLIDER("fx-scanlines-opacity", "Opacity", 0, 100, scanlinesOpacity),
          HALVEX_SLIDER("fx-scanlines-spacing", "Spacing", 1, 8, scanlinesSpacing)}},
        {"Distort", HALVEX_SWITCH("fx-wave-on", "Wave", waveEnabled),
         {HALVEX_SLIDER("fx-wave-amp-x", "Amp X", 0, 30, waveAmpX),
          HALVEX_SLIDER("fx-wave-amp-y", "Amp Y", 0, 30, waveAmpY),
          HALVEX_SLIDER("fx-wave-freq-x", "Freq X", 1, 20, waveFreqX),
          HALVEX_SLIDER("fx-wave-freq-y", "Freq Y", 1, 20, waveFreqY)}},
        {"Distort", HALVEX_SWITCH("fx-scatter-on", "Pixel Scatter", scatterEnabled),
         {HALVEX_SLIDER("fx-scatter-radius", "Radius", 0, 20, scatterRadius)}},
        {"Distort", HALVEX_SWITCH("fx-barrel-on", "Barrel Distort", barrelEnabled),
         {HALVEX_SLIDER("fx-barrel-amount", "Amount", -100, 100, barrelAmount)}},
    };
    return groups;
}

#undef HALVEX_SLIDER
#undef HALVEX_SWITCH

// Decides by the switch when the group has one; otherwise by comparing each slider with a
// default-constructed record.
bool isEffectGroupActive(const EffectGroupSpec& group, const EffectParams& params) {
    // With a switch, the sliders are not looked at: switched on with amount 0 still counts as
    // active.
    if (group.flag) return params.*group.flag;
    // The neutral values are the member initialisers of EffectParams, for example saturation 100,
    // temperature 0 and channel gains 100.
    static const EffectParams defaults;
    for (const EffectSliderSpec& s : group.sliders)
        if (params.*s.member != defaults.*s.member) return true;
    return false;
}

}  // namespace halvex
