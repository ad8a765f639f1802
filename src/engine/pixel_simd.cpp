// Vector bias-and-quantise, compiled once per SIMD level (Highway's
// foreach_target re-includes this file); the level is chosen at run time.
// Arithmetic is done as the scalar code does it: c + t in 64-bit, then the
// clamp and the halves-up rounding on that double; no fused multiply-add.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/pixel_simd.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <cmath>
#include <cstring>

#include "engine/pixel_kernels.h"
#include "engine/pixel_simd.h"
#include "engine/simd_rows-inl.h"

HWY_BEFORE_NAMESPACE();
namespace halvex::kernels::HWY_NAMESPACE {  // hn: simd_rows-inl.h

// The biased query of one channel (whole numbers 0..255 as floats) for the
// lanes of `ch`, with the offsets t[0 .. lanes).
template <class DF, class VI>
HWY_INLINE hn::Vec<DF> BiasChannel(DF df, VI ch, const double* t) {
    const hn::RebindToSigned<DF> di;
    const hn::Half<decltype(di)> dhi;
    const hn::Rebind<double, decltype(dhi)> dd;
    const hn::Half<DF> dhf;
    const size_t half = hn::Lanes(dd);
    const auto lo = RoundClamp(dd, hn::Add(hn::PromoteTo(dd, hn::LowerHalf(dhi, ch)), hn::LoadU(dd, t)));
    const auto hi = RoundClamp(dd, hn::Add(hn::PromoteTo(dd, hn::UpperHalf(dhi, ch)), hn::LoadU(dd, t + half)));
    return hn::Combine(df, hn::DemoteTo(dhf, hi), hn::DemoteTo(dhf, lo));
}

// The whole-number part of the offsets of one half: round(c + t) is c + base
// for every whole-number channel c, with base = floor(t) + (frac(t) >= 0.5),
// unless frac(t) lies within kBiasHalfMargin of one half without being
// exactly one half (then the rounding of c + t decides), |t| >=
// kBiasFastRange, or t is NaN: `safe` is false for those lanes. (At exactly
// one half, c + t is exact.)
template <class DD>
HWY_INLINE hn::Vec<DD> RoundedOffset(DD dd, const double* t, hn::Mask<DD>& safe) {
    const auto tv = hn::LoadU(dd, t);
    const auto whole = hn::Floor(tv);
    const auto frac = hn::Sub(tv, whole);
    const auto halfV = hn::Set(dd, 0.5);
    const auto offHalf = hn::Abs(hn::Sub(frac, halfV));
    safe = hn::And(hn::Lt(hn::Abs(tv), hn::Set(dd, kBiasFastRange)),
                   hn::Or(hn::Eq(frac, halfV), hn::Gt(offHalf, hn::Set(dd, kBiasHalfMargin))));
    return hn::IfThenElse(hn::Ge(frac, halfV), hn::Add(whole, hn::Set(dd, 1.0)), whole);
}

// One vector of pixels: in[0 .. lanes) to out, offsets t.
//
// Matching: key_i = 2^b (|p_i|² − 2 q·p_i) + i (b = kIndexBits), computed as
// (2^b |p_i|² + i) − (q · 2^(b+1) p_i); every term is a whole number below
// 2^24 in magnitude, exact in 32-bit floats. The smallest key is the nearest
// colour, the lowest index among equally near ones; for tree palettes the
// second smallest key tells whether another colour is equally near (key >> b
// is the distance term).
HWY_INLINE void Block(const uint32_t* in, uint32_t* out, const double* t, const VectorPalette& pal) {
    constexpr int kIndexBits = VectorPalette::kIndexBits;
    const hn::ScalableTag<uint32_t> du;
    const hn::RebindToSigned<decltype(du)> di;
    const hn::RebindToFloat<decltype(du)> df;
    const hn::Half<decltype(di)> dhi;
    const hn::Rebind<double, decltype(dhi)> dd;
    const auto v = hn::LoadU(du, in);
    const auto byteMask = hn::Set(du, 0xFFu);
    const auto r = hn::BitCast(di, hn::And(v, byteMask));
    const auto g = hn::BitCast(di, hn::And(hn::ShiftRight<8>(v), byteMask));
    const auto b = hn::BitCast(di, hn::And(hn::ShiftRight<16>(v), byteMask));
    const auto alpha = hn::And(v, hn::Set(du, 0xFF000000u));
    hn::Mask<decltype(dd)> safeLo, safeHi;
    const auto baseLo = RoundedOffset(dd, t, safeLo);
    const auto baseHi = RoundedOffset(dd, t + hn::Lanes(dd), safeHi);
    hn::Vec<decltype(df)> qr, qg, qb;
    if (hn::AllTrue(dd, hn::And(safeLo, safeHi))) {
        const auto base = hn::Combine(di, hn::DemoteTo(dhi, baseHi), hn::DemoteTo(dhi, baseLo));
        const auto zero = hn::Zero(di), top = hn::Set(di, 255);
        auto biased = [&](auto c) { return hn::ConvertTo(df, hn::Min(hn::Max(hn::Add(c, base), zero), top)); };
        qr = biased(r), qg = biased(g), qb = biased(b);
    } else {
        qr = BiasChannel(df, r, t), qg = BiasChannel(df, g, t), qb = BiasChannel(df, b, t);
    }

    // The products q_c × 2^(b+1) p_c, once per distinct channel value of the
    // palette (a 16-colour palette often has only four per channel).
    hn::Vec<decltype(df)> products[3][VectorPalette::kMaxColours];
    const hn::Vec<decltype(df)> query[3] = {qr, qg, qb};
    for (int c = 0; c < 3; ++c)
        for (int j = 0; j < pal.distinctCount(c); ++j)
            products[c][j] = hn::Mul(query[c], hn::Set(df, pal.distinctScaled(c)[j]));
    const uint8_t* ir = pal.distinctIndex(0);
    const uint8_t* ig = pal.distinctIndex(1);
    const uint8_t* ib = pal.distinctIndex(2);
    const float* base = pal.keyBase();
    auto key = [&](int i) {
        const auto dot = hn::Add(hn::Add(products[0][ir[i]], products[1][ig[i]]), products[2][ib[i]]);
        return hn::Sub(hn::Set(df, base[i]), dot);
    };
    const int count = pal.count();
    auto best = key(0);
    hn::Vec<decltype(df)> second;
    if (pal.tiesToLookup()) {
        second = hn::Set(df, VectorPalette::kKeyLimit);  // above every key
        for (int i = 1; i < count; ++i) {
            const auto k = key(i);
            second = hn::Min(second, hn::Max(best, k));
            best = hn::Min(best, k);
        }
    } else {
        for (int i = 1; i < count; ++i) best = hn::Min(best, key(i));
    }
    const auto bestInt = hn::ConvertTo(di, best);
    const auto index = hn::And(bestInt, hn::Set(di, (1 << kIndexBits) - 1));
    const auto colour = hn::GatherIndex(du, pal.packed(), index);
    hn::StoreU(hn::Or(colour, alpha), du, out);
    if (!pal.tiesToLookup()) return;
    const auto tie =
        hn::Eq(hn::ShiftRight<kIndexBits>(bestInt), hn::ShiftRight<kIndexBits>(hn::ConvertTo(di, second)));
    if (hn::AllFalse(di, tie)) return;
    // Rare: equally near colours of a tree palette go to the lookup.
    HWY_ALIGN float fr[kMaxBlockPixels], fg[kMaxBlockPixels], fb[kMaxBlockPixels];
    HWY_ALIGN int32_t tied[kMaxBlockPixels];
    hn::Store(qr, df, fr);
    hn::Store(qg, df, fg);
    hn::Store(qb, df, fb);
    hn::Store(hn::VecFromMask(di, tie), di, tied);
    const Palette& colours = pal.lookup().palette();
    for (size_t lane = 0; lane < hn::Lanes(df); ++lane) {
        if (!tied[lane]) continue;
        const Color& c = colours[pal.lookup().wholeIndex(static_cast<int>(fr[lane]), static_cast<int>(fg[lane]),
                                                          static_cast<int>(fb[lane]))];
        out[lane] = (out[lane] & 0xFF000000u) | packedRgb(c);
    }
}

void BiasMatchRow(const uint8_t* in, uint8_t* out, const double* offsets, int width, const VectorPalette& pal) {
    const hn::ScalableTag<uint32_t> du;
    // Whole pixels as 32-bit words.
    const uint32_t* words = reinterpret_cast<const uint32_t*>(in);
    uint32_t* outWords = reinterpret_cast<uint32_t*>(out);
    ForEachBlock(static_cast<size_t>(width), hn::Lanes(du), [&](auto& at) {
        const uint32_t* pixels = at.in(words);
        const double* t = at.in(offsets);
        Block(pixels, at.out(outWords), t, pal);
    });
}

const char* BiasMatchLevel() { return hwy::TargetName(HWY_TARGET); }

}  // namespace halvex::kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace halvex::kernels {

HWY_EXPORT(BiasMatchRow);
HWY_EXPORT(BiasMatchLevel);

VectorPalette::VectorPalette(const PaletteLookup& lookup) : lookup_(lookup) {
    const Palette& p = lookup.palette();
    if (lookup.matcher() || p.empty() || p.size() > static_cast<size_t>(kMaxColours)) return;
    usable_ = true;
    tiesToLookup_ = lookup.usesTree();
    count_ = static_cast<int>(p.size());
    for (int i = 0; i < count_; ++i) {
        const int r = p[i].r, g = p[i].g, b = p[i].b;
        keyBase_[i] = static_cast<float>(((r * r + g * g + b * b) << kIndexBits) + i);
        packed_[i] = packedRgb(p[i]);
        const int channel[3] = {r, g, b};
        for (int c = 0; c < 3; ++c) {
            const float scaled = static_cast<float>(channel[c] << (kIndexBits + 1));
            int j = 0;
            while (j < distinctCount_[c] && distinctScaled_[c][j] != scaled) ++j;
            if (j == distinctCount_[c]) distinctScaled_[c][distinctCount_[c]++] = scaled;
            distinctIndex_[c][i] = static_cast<uint8_t>(j);
        }
    }
}

void biasMatchRow(const uint8_t* in, uint8_t* out, const double* offsets, int width, const VectorPalette& palette) {
    HWY_DYNAMIC_DISPATCH(BiasMatchRow)(in, out, offsets, width, palette);
}

std::string biasMatchLevel() { return HWY_DYNAMIC_DISPATCH(BiasMatchLevel)(); }

}  // namespace halvex::kernels
#endif  // HWY_ONCE
