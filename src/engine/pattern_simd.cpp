// The pattern family's vector row kernels, compiled once per SIMD level
// (Highway's foreach_target re-includes this file).
#undef HWY_TARGET_INCLUDE
// Highway includes this file again for each SIMD target it compiles.
#define HWY_TARGET_INCLUDE "engine/pattern_simd.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <cmath>

#include "engine/pattern_simd.h"
#include "engine/pixel_kernels.h"
#include "engine/simd_rows-inl.h"

HWY_BEFORE_NAMESPACE();
namespace halvex::kernels::HWY_NAMESPACE {  // hn: simd_rows-inl.h

void SpiralRow(double* a, const double* dx, double dy, double period, int width) {
    const hn::ScalableTag<double> dd;
    // Multiplying by the reciprocal and truncating gives a fast quotient estimate for the
    // remainder, which is t − trunc(t / S) × S.
    const auto s = hn::Set(dd, period), inverse = hn::Set(dd, 1 / period), dy2 = hn::Set(dd, dy * dy);
    const Divisor bySize(period);
    const auto zero = hn::Zero(dd), two = hn::Set(dd, 2.0), one = hn::Set(dd, 1.0);
    const auto limit = hn::Set(dd, kExactRemainderLimit);
    ForEachBlock(static_cast<size_t>(width), hn::Lanes(dd), [&](auto& at) {
        double* av = at.inOut(a);
        const auto d = hn::LoadU(dd, at.in(dx));
        const auto r = hn::Sqrt(hn::Add(hn::Mul(d, d), dy2));
        // r ≥ 0 and a is in [0, 1], so t lies between r and r + S.
        const auto t = hn::Add(r, hn::Mul(hn::LoadU(dd, av), s));  // t >= 0
        auto rem = hn::Sub(t, hn::Mul(hn::Trunc(hn::Mul(t, inverse)), s));
        // A lane is accepted only when its remainder lies in [0, S) and t is below
        // kExactRemainderLimit. Otherwise the reciprocal quotient may have rounded to the wrong
        // whole number.
        const auto ok = hn::And(hn::And(hn::Ge(rem, zero), hn::Lt(rem, s)), hn::Lt(t, limit));
        // If any lane fails, those lanes take std::fmod, so every lane matches the scalar result.
        if (!hn::AllTrue(dd, ok)) {  // the quotient rounded across a whole number: the library's fmod
            HWY_ALIGN double tt[kMaxBlockPixels], rr[kMaxBlockPixels];
            hn::Store(t, dd, tt);
            hn::Store(rem, dd, rr);
            for (size_t lane = 0; lane < at.count; ++lane)
                if (!(rr[lane] >= 0 && rr[lane] < period && tt[lane] < kExactRemainderLimit))
                    rr[lane] = std::fmod(tt[lane], period);
            rem = hn::Load(dd, rr);
        }
        // The triangle step: the remainder over S lies in [0, 1) and becomes |q × 2 − 1|, so q =
        // 0.25 gives 0.5.
        hn::StoreU(hn::Abs(hn::Sub(hn::Mul(bySize.Divide(dd, rem), two), one)), dd, av);
    });
}

void CentredOffsetsRow(double* t, int width, double spread) {
    const hn::ScalableTag<double> dd;
    const auto half = hn::Set(dd, 0.5), sp = hn::Set(dd, spread), full = hn::Set(dd, 255.0);
    ForEachBlock(static_cast<size_t>(width), hn::Lanes(dd), [&](auto& at) {
        double* b = at.inOut(t);
        // The order (b − 0.5) × spread × 255 follows the scalar formula, so the rounding matches.
        // b = 1 with spread 1 gives 127.5.
        hn::StoreU(hn::Mul(hn::Mul(hn::Sub(hn::LoadU(dd, b), half), sp), full), dd, b);
    });
}

void HexRow(double* b, int width, const HexRowPart& part) {
    const hn::ScalableTag<double> dd;
    const auto same = hn::Set(dd, part.dySame2), below = hn::Set(dd, part.dyBelow2), above = hn::Set(dd, part.dyAbove2);
    const auto one = hn::Set(dd, 1.0);
    const Divisor byCell(part.cell);
    ForEachBlock(static_cast<size_t>(width), hn::Lanes(dd), [&](auto& at) {
        const auto dx2 = hn::LoadU(dd, at.in(part.dx2));
        const auto right2 = hn::LoadU(dd, at.in(part.dxRight2));
        const auto left2 = hn::LoadU(dd, at.in(part.dxLeft2));
        // The nearest of five lattice centres: the one in this row and two each in the rows below
        // and above, taken as squared distances.
        const auto d = hn::Min(hn::Min(hn::Min(hn::Add(dx2, same), hn::Add(right2, below)),
                                       hn::Min(hn::Add(left2, below), hn::Add(right2, above))),
                               hn::Add(left2, above));
        // The distance over the cell size is capped at 1. A pixel on a centre gives 0.
        hn::StoreU(hn::Min(one, byCell.Divide(dd, hn::Sqrt(d))), dd, at.out(b));
    });
}

}  // namespace halvex::kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace halvex::kernels {

// Registers each compiled target's kernel in a table that the dispatch below picks from at run
// time.
HWY_EXPORT(SpiralRow);
HWY_EXPORT(CentredOffsetsRow);
HWY_EXPORT(HexRow);

void spiralRow(double* a, const double* dx, double dy, double period, int width) {
    HWY_DYNAMIC_DISPATCH(SpiralRow)(a, dx, dy, period, width);
}

void centredOffsetsRow(double* t, int width, double spread) {
    HWY_DYNAMIC_DISPATCH(CentredOffsetsRow)(t, width, spread);
}

void hexRow(double* b, int width, const HexRowPart& part) { HWY_DYNAMIC_DISPATCH(HexRow)(b, width, part); }

}  // namespace halvex::kernels
#endif  // HWY_ONCE
