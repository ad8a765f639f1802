// The noise family's vector row kernels, compiled once per SIMD level
// (Highway's foreach_target re-includes this file).
#undef HWY_TARGET_INCLUDE
// Names this file for foreach_target, which re-includes it once per enabled SIMD target; the
// #undef first drops any earlier value so the macro can be set again.
#define HWY_TARGET_INCLUDE "engine/noise_simd.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "engine/noise_simd.h"
#include "engine/numeric.h"
#include "engine/simd_rows-inl.h"

HWY_BEFORE_NAMESPACE();
namespace halvex::kernels::HWY_NAMESPACE {  // hn: simd_rows-inl.h

// grad(h, a, b) = signA a + signB b with signA = −1 for odd h and signB = −1
// when bit 1 of h is set (products by ±1 are exact).
template <class DD, class VI>
HWY_INLINE hn::Vec<DD> Grad(DD dd, VI h, hn::Vec<DD> a, hn::Vec<DD> b) {
    const hn::Rebind<int32_t, DD> di;
    const auto one = hn::Set(di, 1);
    // When bit 0 of h is set, (h & 1) << 1 is 2 and signA is 1 − 2 = −1, otherwise 1; all in int32
    // lanes, then widened to double.
    const auto signA = hn::PromoteTo(dd, hn::Sub(one, hn::ShiftLeft<1>(hn::And(h, one))));
    // h & 2 is 0 or 2, so signB is 1 or −1; the result is the same ±1 products and single sum as
    // the scalar grad, so both round alike.
    const auto signB = hn::PromoteTo(dd, hn::Sub(one, hn::And(h, hn::Set(di, 2))));
    return hn::Add(hn::Mul(signA, a), hn::Mul(signB, b));
}

void PerlinRow(double* t, int width, const PerlinColumns& c, const PerlinRowPart& row, double spread,
               double amplitude) {
    const hn::ScalableTag<double> dd;
    const hn::Rebind<int32_t, decltype(dd)> di;
    // The row's lattice cell Y and Y + 1 are added to each column's perm[X] and perm[X + 1], as
    // perlin2d indexes perm[perm[X] + Y]. Entries are at most 255 and Y + 1 at most 256, so an
    // index never passes 511, the doubled table's last entry.
    const auto y = hn::Set(di, row.cell), y1 = hn::Set(di, row.cell + 1);
    const auto yf = hn::Set(dd, row.frac), yf1 = hn::Set(dd, row.fracLess1), v = hn::Set(dd, row.fade);
    const auto spreadV = hn::Set(dd, spread), amplitudeV = hn::Set(dd, amplitude);
    auto lerp = [](auto a, auto b, auto f) { return hn::Add(a, hn::Mul(f, hn::Sub(b, a))); };
    // Zeros past the row's end index the permutation safely.
    ForEachBlock(static_cast<size_t>(width), hn::Lanes(dd), [&](auto& at) {
        const auto left = hn::LoadU(di, at.in(c.hashLeft)), right = hn::LoadU(di, at.in(c.hashRight));
        // Gathers read c.perm as int32, one entry per lane.
        const auto aa = hn::GatherIndex(di, c.perm, hn::Add(left, y));
        const auto ab = hn::GatherIndex(di, c.perm, hn::Add(left, y1));
        const auto ba = hn::GatherIndex(di, c.perm, hn::Add(right, y));
        const auto bb = hn::GatherIndex(di, c.perm, hn::Add(right, y1));
        const auto xf = hn::LoadU(dd, at.in(c.frac)), xf1 = hn::LoadU(dd, at.in(c.fracLess1));
        const auto u = hn::LoadU(dd, at.in(c.fade));
        // Blends along x by the column's fade u, then along y by the row's fade v, in perlin2d's
        // order.
        const auto n = lerp(lerp(Grad(dd, aa, xf, yf), Grad(dd, ba, xf1, yf), u),
                            lerp(Grad(dd, ab, xf, yf1), Grad(dd, bb, xf1, yf1), u), v);
        // Offset is noise × spread × amplitude; noise 0.5 with spread 1 and amplitude 128 gives
        // 64.
        hn::StoreU(hn::Mul(hn::Mul(n, spreadV), amplitudeV), dd, at.out(t));
    });
}

void IgnRow(double* t, const double* column, double rowTerm, double magic, double spread, int width) {
    const hn::ScalableTag<double> dd;
    const auto row = hn::Set(dd, rowTerm), m = hn::Set(dd, magic), sp = hn::Set(dd, spread);
    const auto half = hn::Set(dd, 0.5), full = hn::Set(dd, 255.0);
    // a − floor(a) lies in [0, 1) for negative a too: −0.25 gives 0.75.
    auto fract = [](auto a) { return hn::Sub(a, hn::Floor(a)); };
    ForEachBlock(static_cast<size_t>(width), hn::Lanes(dd), [&](auto& at) {
        // column holds the x term and rowTerm the y term; fract is taken of their sum, then again
        // after scaling by magic.
        const auto n = fract(hn::Mul(m, fract(hn::Add(hn::LoadU(dd, at.in(column)), row))));
        // Maps n in [0, 1) to (n − 0.5) × spread × 255, so offsets lie in [−127.5, 127.5) at
        // spread 1.
        hn::StoreU(hn::Mul(hn::Mul(hn::Sub(n, half), sp), full), dd, at.out(t));
    });
}

void MulberryRow(double* t, uint32_t start, int width, const double* factors, int factorCount) {
    const hn::ScalableTag<double> dd;
    const hn::Rebind<uint32_t, decltype(dd)> du;
    const hn::Rebind<int32_t, decltype(dd)> di;
    ForEachBlock(static_cast<size_t>(width), hn::Lanes(dd), [&](auto& at) {
        // The state after x + 1 draws, then Mulberry32::next's mixing.
        auto s = hn::Add(hn::Set(du, start),
                         hn::Mul(hn::Add(hn::Iota(du, 1), hn::Set(du, static_cast<uint32_t>(at.x))),
                                 hn::Set(du, Mulberry32::kIncrement)));
        // The mixing runs in 32-bit unsigned lanes, so every product and sum wraps modulo 2^32.
        auto v = hn::Mul(hn::Xor(s, hn::ShiftRight<15>(s)), hn::Or(s, hn::Set(du, 1u)));
        v = hn::Xor(hn::Add(v, hn::Mul(hn::Xor(v, hn::ShiftRight<7>(v)), hn::Or(v, hn::Set(du, 61u)))), v);
        v = hn::Xor(v, hn::ShiftRight<14>(v));
        // The 32-bit value as a double, exactly: high and low 16 bits apart.
        const auto high = hn::PromoteTo(dd, hn::BitCast(di, hn::ShiftRight<16>(v)));
        const auto low = hn::PromoteTo(dd, hn::BitCast(di, hn::And(v, hn::Set(du, 0xFFFFu))));
        // Over 2^32: a product by the exact reciprocal.
        const auto draw =
            hn::Mul(hn::Add(hn::Mul(high, hn::Set(dd, 65536.0)), low), hn::Set(dd, 1.0 / Mulberry32::kRange));
        auto value = hn::Sub(draw, hn::Set(dd, 0.5));
        // Factors multiply left to right: white noise passes {spread, 255}, giving (draw − 0.5) ×
        // spread × 255.
        for (int i = 0; i < factorCount; ++i) value = hn::Mul(value, hn::Set(dd, factors[i]));
        hn::StoreU(value, dd, at.out(t));
    });
}

}  // namespace halvex::kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace halvex::kernels {

// Each export builds a table with one entry per compiled target.
HWY_EXPORT(PerlinRow);
HWY_EXPORT(IgnRow);
HWY_EXPORT(MulberryRow);

void perlinRow(double* t, int width, const PerlinColumns& columns, const PerlinRowPart& row, double spread,
               double amplitude) {
    // Calls the entry for the best target the running CPU supports; the ignRow and mulberryRow
    // wrappers below dispatch the same way.
    HWY_DYNAMIC_DISPATCH(PerlinRow)(t, width, columns, row, spread, amplitude);
}

void ignRow(double* t, const double* column, double rowTerm, double magic, double spread, int width) {
    HWY_DYNAMIC_DISPATCH(IgnRow)(t, column, rowTerm, magic, spread, width);
}

void mulberryRow(double* t, uint32_t start, int width, const double* factors, int factorCount) {
    HWY_DYNAMIC_DISPATCH(MulberryRow)(t, start, width, factors, factorCount);
}

}  // namespace halvex::kernels
#endif  // HWY_ONCE
