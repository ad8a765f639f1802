// The threshold family's vector row kernels, compiled once per SIMD level
// (Highway's foreach_target re-includes this file).
#undef HWY_TARGET_INCLUDE
// Highway's foreach_target re-includes the file named here once per SIMD target, so it must be
// this file's own include path.
#define HWY_TARGET_INCLUDE "engine/threshold_simd.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "engine/simd_rows-inl.h"
#include "engine/threshold_simd.h"

HWY_BEFORE_NAMESPACE();
namespace halvex::kernels::HWY_NAMESPACE {  // hn: simd_rows-inl.h

void LumaLevelsRow(const uint8_t* px, uint8_t* levels, int width) {
    const hn::ScalableTag<double> dd;
    // Rebind keeps the lane count of the double tag, so each double lane gets exactly one pixel's
    // 32-bit RGBA word.
    const hn::Rebind<uint32_t, decltype(dd)> du;
    const hn::Rebind<int32_t, decltype(dd)> di;
    const hn::Rebind<uint8_t, decltype(dd)> d8;
    const uint32_t* words = reinterpret_cast<const uint32_t*>(px);
    ForEachBlock(static_cast<size_t>(width), hn::Lanes(dd), [&](auto& at) {
        const auto rounded = RoundHalfUp(dd, Luminance(dd, hn::LoadU(du, at.in(words))));
        // Narrowed in two steps, double to int32 then to uint8; the rounded luminance is a whole
        // number 0..255, so it fits a byte.
        hn::StoreU(hn::DemoteTo(d8, hn::DemoteTo(di, rounded)), d8, at.out(levels));
    });
}

void LevelSelectRow(const uint8_t* levels, uint8_t* px, int width, int threshold, uint32_t dark, uint32_t light) {
    const hn::ScalableTag<uint32_t> du;
    const hn::Rebind<uint8_t, decltype(du)> d8;
    // Levels widen to 32-bit lanes so they compare directly with the threshold and select whole
    // pixel words.
    const auto limit = hn::Set(du, static_cast<uint32_t>(threshold));
    const auto darkV = hn::Set(du, dark), lightV = hn::Set(du, light), alphaMask = hn::Set(du, 0xFF000000u);
    uint32_t* words = reinterpret_cast<uint32_t*>(px);
    ForEachBlock(static_cast<size_t>(width), hn::Lanes(du), [&](auto& at) {
        const auto level = hn::PromoteTo(du, hn::LoadU(d8, at.in(levels)));
        uint32_t* w = at.inOut(words);
        // Strictly greater: with threshold 128, level 128 gets dark and 129 gets light.
        const auto word = hn::IfThenElse(hn::Gt(level, limit), lightV, darkV);
        // Keeps only the old alpha byte and ORs in the colour word, whose alpha byte is zero.
        hn::StoreU(hn::Or(word, hn::And(hn::LoadU(du, w), alphaMask)), du, w);
    });
}

}  // namespace halvex::kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace halvex::kernels {

// HWY_EXPORT builds the table of per-target versions that HWY_DYNAMIC_DISPATCH picks from at run
// time.
HWY_EXPORT(LumaLevelsRow);
HWY_EXPORT(LevelSelectRow);

void lumaLevelsRow(const uint8_t* px, uint8_t* levels, int width) {
    HWY_DYNAMIC_DISPATCH(LumaLevelsRow)(px, levels, width);
}

void levelSelectRow(const uint8_t* levels, uint8_t* px, int width, int threshold, uint32_t dark, uint32_t light) {
    HWY_DYNAMIC_DISPATCH(LevelSelectRow)(levels, px, width, threshold, dark, light);
}

}  // namespace halvex::kernels
#endif  // HWY_ONCE
