// Vector bias-and-quantise, compiled once per SIMD level (Highway's
// foreach_target re-includes this file); the level is chosen at run time.
// Arithmetic is done as the scalar code does it: c + t in 64-bit, then the
// clamp and the halves-up rounding on that double; no fused multiply-add.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/pixel_simd.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/pixel_kernels.h"
#include "engine/pixel_simd.h"

HWY_BEFORE_NAMESPACE();
namespace halvex::kernels::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// clamp(round(v), 0, 255) with halves toward +inf; NaN gives 0. Clamping
// first gives the same answer (the bounds are whole numbers).
template <class DD, class VD>
HWY_INLINE VD RoundClamp(DD dd, VD v) {
    const VD zero = hn::Zero(dd);
    VD c = hn::IfThenElse(hn::Gt(v, zero), v, zero);
    c = hn::Min(c, hn::Set(dd, 255.0));
    const VD f = hn::Floor(c);
    return hn::IfThenElse(hn::Ge(hn::Sub(c, f), hn::Set(dd, 0.5)), hn::Add(f, hn::Set(dd, 1.0)), f);
}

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
// unless frac(t) lies within 1e-9 of one half without being exactly one
// half (then the rounding of c + t decides), |t| >= 1024, or t is NaN:
// `safe` is false for those lanes. (At exactly one half, c + t is exact.)
template <class DD>
HWY_INLINE hn::Vec<DD> RoundedOffset(DD dd, const double* t, hn::Mask<DD>& safe) {
    const auto tv = hn::LoadU(dd, t);
    const auto whole = hn::Floor(tv);
    const auto frac = hn::Sub(tv, whole);
    const auto halfV = hn::Set(dd, 0.5);
    const auto offHalf = hn::Abs(hn::Sub(frac, halfV));
    safe = hn::And(hn::Lt(hn::Abs(tv), hn::Set(dd, 1024.0)),
                   hn::Or(hn::Eq(frac, halfV), hn::Gt(offHalf, hn::Set(dd, 1e-9))));
    return hn::IfThenElse(hn::Ge(frac, halfV), hn::Add(whole, hn::Set(dd, 1.0)), whole);
}

// One vector of pixels: in[0 .. lanes) to out, offsets t.
//
// Matching: key_i = 32 (|p_i|² − 2 q·p_i) + i, computed as
// (32 |p_i|² + i) − (q · 64 p_i); every term is a whole number below 2^24 in
// magnitude, exact in 32-bit floats. The smallest key is the nearest colour,
// the lowest index among equally near ones; for tree palettes the second
// smallest key tells whether another colour is equally near (key >> 5 is the
// distance term).
HWY_INLINE void Block(const uint32_t* in, uint32_t* out, const double* t, const VectorPalette& pal) {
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

    // The products q_c × 64 p_c, once per distinct channel value of the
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
        second = hn::Set(df, 16777216.0f);  // above every key
        for (int i = 1; i < count; ++i) {
            const auto k = key(i);
            second = hn::Min(second, hn::Max(best, k));
            best = hn::Min(best, k);
        }
    } else {
        for (int i = 1; i < count; ++i) best = hn::Min(best, key(i));
    }
    const auto bestInt = hn::ConvertTo(di, best);
    const auto index = hn::And(bestInt, hn::Set(di, 31));
    const auto colour = hn::GatherIndex(du, pal.packed(), index);
    hn::StoreU(hn::Or(colour, alpha), du, out);
    if (!pal.tiesToLookup()) return;
    const auto tie = hn::Eq(hn::ShiftRight<5>(bestInt), hn::ShiftRight<5>(hn::ConvertTo(di, second)));
    if (hn::AllFalse(di, tie)) return;
    // Rare: equally near colours of a tree palette go to the lookup.
    constexpr size_t kMaxLanes = HWY_MAX_BYTES / sizeof(float);
    HWY_ALIGN float fr[kMaxLanes], fg[kMaxLanes], fb[kMaxLanes];
    HWY_ALIGN int32_t tied[kMaxLanes];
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
    const size_t lanes = hn::Lanes(du);
    const size_t w = static_cast<size_t>(width);
    size_t x = 0;
    // Whole pixels as 32-bit words; memcpy'd in and out of the tail buffer.
    for (; x + lanes <= w; x += lanes) {
        uint32_t* o = reinterpret_cast<uint32_t*>(out + 4 * x);
        Block(reinterpret_cast<const uint32_t*>(in + 4 * x), o, offsets + x, pal);
    }
    if (x == w) return;
    constexpr size_t kMaxLanes = HWY_MAX_BYTES / sizeof(uint32_t);
    HWY_ALIGN uint32_t px[kMaxLanes] = {};
    HWY_ALIGN double t[kMaxLanes] = {};
    const size_t rest = w - x;
    std::memcpy(px, in + 4 * x, rest * 4);
    std::memcpy(t, offsets + x, rest * sizeof(double));
    Block(px, px, t, pal);
    std::memcpy(out + 4 * x, px, rest * 4);
}

// pmod(t, S) = fmod(fmod(t, S) + S, S) for a whole-number S, as
// WholeModulus computes it: r = t − trunc(t / S) × S is exact where the
// quotient did not round across a whole number; `ok` marks the lanes where
// that holds (the others are redone in scalar code).
template <class DD, class VD>
HWY_INLINE VD PositiveRemainder(DD dd, VD t, VD s, VD inverse, hn::Mask<DD>& ok) {
    const VD zero = hn::Zero(dd);
    // The quotient from the reciprocal may be off by one next to a whole
    // number; the remainder then leaves its range and the lane is redone.
    const VD r = hn::Sub(t, hn::Mul(hn::Trunc(hn::Mul(t, inverse)), s));
    const auto nonNegative = hn::Ge(t, zero);
    const auto inRange = hn::Or(hn::And(nonNegative, hn::And(hn::Ge(r, zero), hn::Lt(r, s))),
                                hn::AndNot(nonNegative, hn::And(hn::Le(r, zero), hn::Gt(r, hn::Neg(s)))));
    ok = hn::And(inRange, hn::Lt(hn::Abs(t), hn::Set(dd, 4503599627370496.0)));
    VD a = hn::Add(r, s);
    a = hn::IfThenElse(hn::Ge(a, s), hn::Sub(a, s), a);
    return hn::IfThenElse(hn::Ge(a, s), hn::Sub(a, s), a);
}

// x / d, as a product where 1 / d is exact (d a power of two): the same
// correctly rounded quotient.
struct Divisor {
    double value, inverse;
    bool powerOfTwo;
    explicit Divisor(double d) : value(d), inverse(1 / d) {
        int exponent;
        powerOfTwo = std::frexp(d, &exponent) == 0.5 && std::isnormal(inverse);
    }
    template <class DD, class VD>
    HWY_INLINE VD Divide(DD dd, VD x) const {
        return powerOfTwo ? hn::Mul(x, hn::Set(dd, inverse)) : hn::Div(x, hn::Set(dd, value));
    }
};

// One vector of doubles' worth of pixels of a turned screen.
HWY_INLINE void TurnedBlock(const uint32_t* pin, uint32_t* pout, const double* ta, const double* tb, size_t count,
                            double ys, double yc, const TurnedScreen& sc, bool vectorModulus, const Divisor& byHalf) {
    const hn::ScalableTag<double> dd;
    const hn::Rebind<uint32_t, decltype(dd)> du;
    const hn::Rebind<int32_t, decltype(dd)> di;
    constexpr size_t kMaxLanes = HWY_MAX_BYTES / sizeof(double);
    const size_t lanes = hn::Lanes(dd);
    const auto v32 = hn::LoadU(du, pin);
    const auto byteMask = hn::Set(du, 0xFFu);
    auto channel = [&](int shift) {
        return hn::PromoteTo(dd, hn::BitCast(di, hn::And(hn::ShiftRightSame(v32, shift), byteMask)));
    };
    // k = 1 − (0.299 r + 0.587 g + 0.114 b) / 255, in that order.
    const auto lum = hn::Add(hn::Add(hn::Mul(hn::Set(dd, 0.299), channel(0)), hn::Mul(hn::Set(dd, 0.587), channel(8))),
                             hn::Mul(hn::Set(dd, 0.114), channel(16)));
    const auto k = hn::Sub(hn::Set(dd, 1.0), hn::Div(lum, hn::Set(dd, 255.0)));
    const double period = sc.period, half = period / 2;
    const auto s = hn::Set(dd, period), h = hn::Set(dd, half), inverse = hn::Set(dd, 1 / period);
    hn::Mask<decltype(dd)> okA = hn::FirstN(dd, 0), okB = okA;
    const bool upright = sc.shape >= TurnedScreen::Shape::Line;
    hn::Vec<decltype(dd)> u, v;
    auto exact = hn::FirstN(dd, 0);
    if (upright) {
        u = hn::LoadU(dd, ta);
        v = hn::Set(dd, ys);
    } else {
        u = hn::Sub(PositiveRemainder(dd, hn::Sub(hn::LoadU(dd, ta), hn::Set(dd, ys)), s, inverse, okA), h);
        v = hn::Sub(PositiveRemainder(dd, hn::Add(hn::LoadU(dd, tb), hn::Set(dd, yc)), s, inverse, okB), h);
        exact = vectorModulus ? hn::Not(hn::And(okA, okB)) : hn::FirstN(dd, lanes);
    }
    hn::Mask<decltype(dd)> darkMask;
    switch (sc.shape) {
        case TurnedScreen::Shape::Line: darkMask = hn::Le(byHalf.Divide(dd, hn::Abs(v)), k); break;
        case TurnedScreen::Shape::Cross:
            darkMask = hn::Le(byHalf.Divide(dd, hn::Min(hn::Abs(u), hn::Abs(v))), k);
            break;
        case TurnedScreen::Shape::Square:
            darkMask = hn::Le(byHalf.Divide(dd, hn::Max(hn::Abs(u), hn::Abs(v))), k);
            break;
        case TurnedScreen::Shape::Dot:
            darkMask = hn::Le(hn::Sqrt(hn::Add(hn::Mul(u, u), hn::Mul(v, v))), hn::Mul(k, h));
            break;
        case TurnedScreen::Shape::Diamond:
            darkMask = hn::Le(byHalf.Divide(dd, hn::Add(hn::Abs(u), hn::Abs(v))), k);
            break;
        case TurnedScreen::Shape::Ellipse:
            // e = 2: u × u / (e × e) with e × e = 4 exactly, so a product by 0.25.
            darkMask = hn::Le(
                byHalf.Divide(dd, hn::Sqrt(hn::Add(hn::Mul(hn::Mul(u, u), hn::Set(dd, 0.25)), hn::Mul(v, v)))), k);
            break;
        case TurnedScreen::Shape::Star: {
            // The lobe factor lies in [0.7, 1.3] (1 − 0.3 and 1 + 0.3 as doubles):
            // outside the band between the two bounds the factor cannot decide.
            const auto uu = hn::Mul(u, u), vv = hn::Mul(v, v);
            const auto r = hn::Sqrt(hn::Add(uu, vv));
            const auto lightForSure = hn::Gt(byHalf.Divide(dd, hn::Mul(r, hn::Set(dd, 1 + -0.3))), k);
            const auto darkForSure = hn::Le(byHalf.Divide(dd, hn::Mul(r, hn::Set(dd, 1 + 0.3))), k);
            const auto band = hn::Not(hn::Or(lightForSure, darkForSure));
            darkMask = darkForSure;
            if (!hn::AllFalse(dd, band)) {
                // In the band, cos 6φ of φ = atan2(v, u) is also the real part of
                // (u + iv)^6 over r^6: p / q with p = x³ − 15x²y + 15xy² − y³ and
                // q = (x + y)³, x = u², y = v². The test r (1 + 0.3 p / q) / h ≤ k
                // is compared multiplied through by h q > 0:
                // A = r (q + 0.3 p) against B = k h q. Their rounding errors stay
                // below 1e-13 h q (every term of p is at most 15 q, A and B are
                // below 2 h q) and the library's atan2 and cos are within 1e-13
                // of the true value, so where A and B differ by more than
                // 1e-10 h q the formula decides the same way; closer pixels, and
                // r below 1e-60, take the formula itself.
                const auto x2 = hn::Mul(uu, uu), y2 = hn::Mul(vv, vv);
                const auto p = hn::Add(hn::Sub(hn::Mul(x2, uu), hn::Mul(hn::Mul(hn::Set(dd, 15.0), x2), vv)),
                                       hn::Sub(hn::Mul(hn::Mul(hn::Set(dd, 15.0), uu), y2), hn::Mul(y2, vv)));
                const auto sum = hn::Add(uu, vv);
                const auto q = hn::Mul(hn::Mul(sum, sum), sum);
                const auto a = hn::Mul(r, hn::Add(q, hn::Mul(hn::Set(dd, 0.3), p)));
                const auto hq = hn::Mul(h, q);
                const auto b = hn::Mul(k, hq);
                const auto decided = hn::And(hn::Gt(hn::Abs(hn::Sub(a, b)), hn::Mul(hn::Set(dd, 1e-10), hq)),
                                             hn::Gt(q, hn::Set(dd, 1e-180)));
                darkMask = hn::Or(darkMask, hn::And(band, hn::Le(a, b)));
                exact = hn::Or(exact, hn::AndNot(decided, band));
            }
            break;
        }
    }
    const auto alpha = hn::And(v32, hn::Set(du, 0xFF000000u));
    // The colour words (below 2^24) travel as doubles, exactly.
    const auto wordD = hn::IfThenElse(darkMask, hn::Set(dd, static_cast<double>(sc.dark)),
                                      hn::Set(dd, static_cast<double>(sc.light)));
    const auto word = hn::BitCast(du, hn::DemoteTo(di, wordD));
    hn::StoreU(hn::Or(word, alpha), du, pout);
    if (!hn::AllFalse(dd, exact)) {
        HWY_ALIGN double uu[kMaxLanes], vv[kMaxLanes], kk[kMaxLanes], ex[kMaxLanes];
        hn::Store(u, dd, uu);
        hn::Store(v, dd, vv);
        hn::Store(k, dd, kk);
        hn::Store(hn::VecFromMask(dd, exact), dd, ex);
        const WholeModulus mod(period);
        for (size_t lane = 0; lane < count; ++lane) {
            uint64_t bits;
            std::memcpy(&bits, &ex[lane], sizeof bits);
            if (!bits) continue;
            double ul = uu[lane], vl = vv[lane];
            if (!vectorModulus || !hn::AllTrue(dd, hn::And(okA, okB))) {
                ul = mod.pmod(ta[lane] - ys) - half;
                vl = mod.pmod(tb[lane] + yc) - half;
            }
            const uint32_t w = sc.exactDark(ul, vl, kk[lane], half) ? sc.dark : sc.light;
            pout[lane] = (pout[lane] & 0xFF000000u) | w;
        }
    }
}

void TurnedScreenRow(const uint8_t* in, uint8_t* out, int width, double ys, double yc, const TurnedScreen& sc) {
    const hn::ScalableTag<double> dd;
    const size_t lanes = hn::Lanes(dd), w = static_cast<size_t>(width);
    const double period = sc.period;
    const bool vectorModulus = period == std::floor(period) && period >= 1 && period <= 2147483648.0;
    const Divisor byHalf(period / 2);
    const uint32_t* pin = reinterpret_cast<const uint32_t*>(in);
    uint32_t* pout = reinterpret_cast<uint32_t*>(out);
    size_t x = 0;
    for (; x + lanes <= w; x += lanes)
        TurnedBlock(pin + x, pout + x, sc.colA + x, sc.colB + x, lanes, ys, yc, sc, vectorModulus, byHalf);
    if (x == w) return;
    constexpr size_t kMaxLanes = HWY_MAX_BYTES / sizeof(double);
    HWY_ALIGN uint32_t px[kMaxLanes] = {};
    HWY_ALIGN double ta[kMaxLanes] = {}, tb[kMaxLanes] = {};
    const size_t rest = w - x;
    std::memcpy(px, in + 4 * x, 4 * rest);
    std::memcpy(ta, sc.colA + x, sizeof(double) * rest);
    std::memcpy(tb, sc.colB + x, sizeof(double) * rest);
    TurnedBlock(px, px, ta, tb, rest, ys, yc, sc, vectorModulus, byHalf);
    std::memcpy(out + 4 * x, px, 4 * rest);
}

void SpiralRow(double* a, const double* dx, double dy, double period, int width) {
    const hn::ScalableTag<double> dd;
    const size_t lanes = hn::Lanes(dd), w = static_cast<size_t>(width);
    const auto s = hn::Set(dd, period), inverse = hn::Set(dd, 1 / period), dy2 = hn::Set(dd, dy * dy);
    const Divisor bySize(period);
    const auto zero = hn::Zero(dd), two = hn::Set(dd, 2.0), one = hn::Set(dd, 1.0);
    size_t x = 0;
    auto block = [&](double* av, const double* dxv, size_t count) {
        const auto d = hn::LoadU(dd, dxv);
        const auto r = hn::Sqrt(hn::Add(hn::Mul(d, d), dy2));
        const auto t = hn::Add(r, hn::Mul(hn::LoadU(dd, av), s));  // t >= 0
        auto rem = hn::Sub(t, hn::Mul(hn::Trunc(hn::Mul(t, inverse)), s));
        const auto ok = hn::And(hn::And(hn::Ge(rem, zero), hn::Lt(rem, s)), hn::Lt(t, hn::Set(dd, 4503599627370496.0)));
        if (!hn::AllTrue(dd, ok)) {  // the quotient rounded across a whole number: the library's fmod
            HWY_ALIGN double tt[HWY_MAX_BYTES / sizeof(double)], rr[HWY_MAX_BYTES / sizeof(double)];
            hn::Store(t, dd, tt);
            hn::Store(rem, dd, rr);
            for (size_t lane = 0; lane < count; ++lane)
                if (!(rr[lane] >= 0 && rr[lane] < period && tt[lane] < 4503599627370496.0))
                    rr[lane] = std::fmod(tt[lane], period);
            rem = hn::Load(dd, rr);
        }
        hn::StoreU(hn::Abs(hn::Sub(hn::Mul(bySize.Divide(dd, rem), two), one)), dd, av);
    };
    for (; x + lanes <= w; x += lanes) block(a + x, dx + x, lanes);
    if (x == w) return;
    HWY_ALIGN double av[HWY_MAX_BYTES / sizeof(double)] = {}, dv[HWY_MAX_BYTES / sizeof(double)] = {};
    std::memcpy(av, a + x, (w - x) * sizeof(double));
    std::memcpy(dv, dx + x, (w - x) * sizeof(double));
    block(av, dv, w - x);
    std::memcpy(a + x, av, (w - x) * sizeof(double));
}

// grad(h, a, b) = signA a + signB b with signA = −1 for odd h and signB = −1
// when bit 1 of h is set (products by ±1 are exact).
template <class DD, class VI>
HWY_INLINE hn::Vec<DD> Grad(DD dd, VI h, hn::Vec<DD> a, hn::Vec<DD> b) {
    const hn::Rebind<int32_t, DD> di;
    const auto one = hn::Set(di, 1);
    const auto signA = hn::PromoteTo(dd, hn::Sub(one, hn::ShiftLeft<1>(hn::And(h, one))));
    const auto signB = hn::PromoteTo(dd, hn::Sub(one, hn::And(h, hn::Set(di, 2))));
    return hn::Add(hn::Mul(signA, a), hn::Mul(signB, b));
}

void PerlinRow(double* t, int width, const PerlinColumns& c, const PerlinRowPart& row, double spread,
               double amplitude) {
    const hn::ScalableTag<double> dd;
    const hn::Rebind<int32_t, decltype(dd)> di;
    const size_t lanes = hn::Lanes(dd), w = static_cast<size_t>(width);
    const auto y = hn::Set(di, row.cell), y1 = hn::Set(di, row.cell + 1);
    const auto yf = hn::Set(dd, row.frac), yf1 = hn::Set(dd, row.fracLess1), v = hn::Set(dd, row.fade);
    const auto spreadV = hn::Set(dd, spread), amplitudeV = hn::Set(dd, amplitude);
    auto lerp = [](auto a, auto b, auto f) { return hn::Add(a, hn::Mul(f, hn::Sub(b, a))); };
    auto block = [&](size_t x, double* out) {
        const auto left = hn::LoadU(di, c.hashLeft + x), right = hn::LoadU(di, c.hashRight + x);
        const auto aa = hn::GatherIndex(di, c.perm, hn::Add(left, y));
        const auto ab = hn::GatherIndex(di, c.perm, hn::Add(left, y1));
        const auto ba = hn::GatherIndex(di, c.perm, hn::Add(right, y));
        const auto bb = hn::GatherIndex(di, c.perm, hn::Add(right, y1));
        const auto xf = hn::LoadU(dd, c.frac + x), xf1 = hn::LoadU(dd, c.fracLess1 + x), u = hn::LoadU(dd, c.fade + x);
        const auto n = lerp(lerp(Grad(dd, aa, xf, yf), Grad(dd, ba, xf1, yf), u),
                            lerp(Grad(dd, ab, xf, yf1), Grad(dd, bb, xf1, yf1), u), v);
        hn::StoreU(hn::Mul(hn::Mul(n, spreadV), amplitudeV), dd, out);
    };
    size_t x = 0;
    for (; x + lanes <= w; x += lanes) block(x, t + x);
    // The tail: the column arrays are padded to a whole vector by the caller.
    if (x == w) return;
    HWY_ALIGN double rest[HWY_MAX_BYTES / sizeof(double)];
    block(x, rest);
    std::memcpy(t + x, rest, (w - x) * sizeof(double));
}

// Applies body(x, count) to whole vectors of doubles and then to the tail
// through a padded copy of `t` (body reads and writes t + x only).
template <class DD, class Body>
HWY_INLINE void ForRowBlocks(DD dd, double* t, size_t w, const Body& body) {
    const size_t lanes = hn::Lanes(dd);
    size_t x = 0;
    for (; x + lanes <= w; x += lanes) body(x, t + x);
    if (x == w) return;
    HWY_ALIGN double rest[HWY_MAX_BYTES / sizeof(double)] = {};
    body(x, rest);
    std::memcpy(t + x, rest, (w - x) * sizeof(double));
}

void IgnRow(double* t, const double* column, double rowTerm, double magic, double spread, int width) {
    const hn::ScalableTag<double> dd;
    const size_t w = static_cast<size_t>(width);
    const auto row = hn::Set(dd, rowTerm), m = hn::Set(dd, magic), sp = hn::Set(dd, spread);
    const auto half = hn::Set(dd, 0.5), full = hn::Set(dd, 255.0);
    auto fract = [](auto a) { return hn::Sub(a, hn::Floor(a)); };
    ForRowBlocks(dd, t, w, [&](size_t x, double* out) {
        HWY_ALIGN double col[HWY_MAX_BYTES / sizeof(double)] = {};
        const size_t count = std::min(hn::Lanes(dd), w - x);
        if (count < hn::Lanes(dd)) std::memcpy(col, column + x, count * sizeof(double));
        const auto c = count < hn::Lanes(dd) ? hn::Load(dd, col) : hn::LoadU(dd, column + x);
        const auto n = fract(hn::Mul(m, fract(hn::Add(c, row))));
        hn::StoreU(hn::Mul(hn::Mul(hn::Sub(n, half), sp), full), dd, out);
    });
}

void MulberryRow(double* t, uint32_t start, int width, const double* factors, int factorCount) {
    const hn::ScalableTag<double> dd;
    const hn::Rebind<uint32_t, decltype(dd)> du;
    const hn::Rebind<int32_t, decltype(dd)> di;
    const size_t w = static_cast<size_t>(width);
    ForRowBlocks(dd, t, w, [&](size_t x, double* out) {
        auto s = hn::Add(hn::Set(du, start),
                         hn::Mul(hn::Add(hn::Iota(du, 1), hn::Set(du, static_cast<uint32_t>(x))),
                                 hn::Set(du, 0x6D2B79F5u)));
        auto v = hn::Mul(hn::Xor(s, hn::ShiftRight<15>(s)), hn::Or(s, hn::Set(du, 1u)));
        v = hn::Xor(hn::Add(v, hn::Mul(hn::Xor(v, hn::ShiftRight<7>(v)), hn::Or(v, hn::Set(du, 61u)))), v);
        v = hn::Xor(v, hn::ShiftRight<14>(v));
        // The 32-bit value as a double, exactly: high and low 16 bits apart.
        const auto high = hn::PromoteTo(dd, hn::BitCast(di, hn::ShiftRight<16>(v)));
        const auto low = hn::PromoteTo(dd, hn::BitCast(di, hn::And(v, hn::Set(du, 0xFFFFu))));
        const auto draw = hn::Mul(hn::Add(hn::Mul(high, hn::Set(dd, 65536.0)), low), hn::Set(dd, 1.0 / 4294967296.0));
        auto value = hn::Sub(draw, hn::Set(dd, 0.5));
        for (int i = 0; i < factorCount; ++i) value = hn::Mul(value, hn::Set(dd, factors[i]));
        hn::StoreU(value, dd, out);
    });
}

void LumaLevelsRow(const uint8_t* px, uint8_t* levels, int width) {
    const hn::ScalableTag<double> dd;
    const hn::Rebind<uint32_t, decltype(dd)> du;
    const hn::Rebind<int32_t, decltype(dd)> di;
    const hn::Rebind<uint8_t, decltype(dd)> d8;
    const size_t lanes = hn::Lanes(dd), w = static_cast<size_t>(width);
    const auto byteMask = hn::Set(du, 0xFFu);
    auto block = [&](const uint32_t* in, uint8_t* out) {
        const auto v = hn::LoadU(du, in);
        auto channel = [&](int shift) {
            return hn::PromoteTo(dd, hn::BitCast(di, hn::And(hn::ShiftRightSame(v, shift), byteMask)));
        };
        const auto lum = hn::Add(hn::Add(hn::Mul(hn::Set(dd, 0.299), channel(0)), hn::Mul(hn::Set(dd, 0.587), channel(8))),
                                 hn::Mul(hn::Set(dd, 0.114), channel(16)));
        const auto f = hn::Floor(lum);
        const auto rounded = hn::IfThenElse(hn::Ge(hn::Sub(lum, f), hn::Set(dd, 0.5)), hn::Add(f, hn::Set(dd, 1.0)), f);
        hn::StoreU(hn::DemoteTo(d8, hn::DemoteTo(di, rounded)), d8, out);
    };
    size_t x = 0;
    const uint32_t* words = reinterpret_cast<const uint32_t*>(px);
    for (; x + lanes <= w; x += lanes) block(words + x, levels + x);
    if (x == w) return;
    HWY_ALIGN uint32_t rest[HWY_MAX_BYTES / sizeof(double)] = {};
    HWY_ALIGN uint8_t restLevels[HWY_MAX_BYTES / sizeof(double)] = {};
    std::memcpy(rest, px + 4 * x, 4 * (w - x));
    block(rest, restLevels);
    std::memcpy(levels + x, restLevels, w - x);
}

void LevelSelectRow(const uint8_t* levels, uint8_t* px, int width, int threshold, uint32_t dark, uint32_t light) {
    const hn::ScalableTag<uint32_t> du;
    const hn::Rebind<uint8_t, decltype(du)> d8;
    const size_t lanes = hn::Lanes(du), w = static_cast<size_t>(width);
    const auto limit = hn::Set(du, static_cast<uint32_t>(threshold));
    const auto darkV = hn::Set(du, dark), lightV = hn::Set(du, light), alphaMask = hn::Set(du, 0xFF000000u);
    uint32_t* words = reinterpret_cast<uint32_t*>(px);
    size_t x = 0;
    for (; x + lanes <= w; x += lanes) {
        const auto level = hn::PromoteTo(du, hn::LoadU(d8, levels + x));
        const auto word = hn::IfThenElse(hn::Gt(level, limit), lightV, darkV);
        hn::StoreU(hn::Or(word, hn::And(hn::LoadU(du, words + x), alphaMask)), du, words + x);
    }
    for (; x < w; ++x) {
        uint32_t word;
        std::memcpy(&word, px + 4 * x, 4);
        word = (word & 0xFF000000u) | (levels[x] > threshold ? light : dark);
        std::memcpy(px + 4 * x, &word, 4);
    }
}

void CentredOffsetsRow(double* t, int width, double spread) {
    const hn::ScalableTag<double> dd;
    const auto half = hn::Set(dd, 0.5), sp = hn::Set(dd, spread), full = hn::Set(dd, 255.0);
    ForRowBlocks(dd, t, static_cast<size_t>(width), [&](size_t x, double* out) {
        HWY_ALIGN double in[HWY_MAX_BYTES / sizeof(double)] = {};
        const size_t count = std::min(hn::Lanes(dd), static_cast<size_t>(width) - x);
        const auto b = count < hn::Lanes(dd) ? (std::memcpy(in, t + x, count * sizeof(double)), hn::Load(dd, in))
                                             : hn::LoadU(dd, t + x);
        hn::StoreU(hn::Mul(hn::Mul(hn::Sub(b, half), sp), full), dd, out);
    });
}

void HexRow(double* b, int width, const HexRowPart& part) {
    const hn::ScalableTag<double> dd;
    const size_t lanes = hn::Lanes(dd), w = static_cast<size_t>(width);
    const auto same = hn::Set(dd, part.dySame2), below = hn::Set(dd, part.dyBelow2), above = hn::Set(dd, part.dyAbove2);
    const auto one = hn::Set(dd, 1.0);
    const Divisor byCell(part.cell);
    auto value = [&](auto dx2, auto right2, auto left2) {
        const auto d = hn::Min(hn::Min(hn::Min(hn::Add(dx2, same), hn::Add(right2, below)),
                                       hn::Min(hn::Add(left2, below), hn::Add(right2, above))),
                               hn::Add(left2, above));
        return hn::Min(one, byCell.Divide(dd, hn::Sqrt(d)));
    };
    size_t x = 0;
    for (; x + lanes <= w; x += lanes)
        hn::StoreU(value(hn::LoadU(dd, part.dx2 + x), hn::LoadU(dd, part.dxRight2 + x), hn::LoadU(dd, part.dxLeft2 + x)),
                   dd, b + x);
    for (; x < w; ++x) {  // the tail in scalar code, the same operations
        const double d = std::min(std::min(std::min(part.dx2[x] + part.dySame2, part.dxRight2[x] + part.dyBelow2),
                                           std::min(part.dxLeft2[x] + part.dyBelow2, part.dxRight2[x] + part.dyAbove2)),
                                  part.dxLeft2[x] + part.dyAbove2);
        b[x] = std::min(1.0, std::sqrt(d) / part.cell);
    }
}

const char* BiasMatchLevel() { return hwy::TargetName(HWY_TARGET); }

}  // namespace halvex::kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace halvex::kernels {

HWY_EXPORT(BiasMatchRow);
HWY_EXPORT(BiasMatchLevel);
HWY_EXPORT(HexRow);
HWY_EXPORT(CentredOffsetsRow);
HWY_EXPORT(LevelSelectRow);
HWY_EXPORT(LumaLevelsRow);
HWY_EXPORT(IgnRow);
HWY_EXPORT(MulberryRow);
HWY_EXPORT(PerlinRow);
HWY_EXPORT(SpiralRow);
HWY_EXPORT(TurnedScreenRow);

VectorPalette::VectorPalette(const PaletteLookup& lookup) : lookup_(lookup) {
    const Palette& p = lookup.palette();
    if (lookup.matcher() || p.empty() || p.size() > static_cast<size_t>(kMaxColours)) return;
    usable_ = true;
    tiesToLookup_ = lookup.usesTree();
    count_ = static_cast<int>(p.size());
    for (int i = 0; i < count_; ++i) {
        const int r = p[i].r, g = p[i].g, b = p[i].b;
        keyBase_[i] = static_cast<float>(32 * (r * r + g * g + b * b) + i);
        packed_[i] = packedRgb(p[i]);
        const int channel[3] = {r, g, b};
        for (int c = 0; c < 3; ++c) {
            const float scaled = static_cast<float>(64 * channel[c]);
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

void spiralRow(double* a, const double* dx, double dy, double period, int width) {
    HWY_DYNAMIC_DISPATCH(SpiralRow)(a, dx, dy, period, width);
}

void perlinRow(double* t, int width, const PerlinColumns& columns, const PerlinRowPart& row, double spread,
               double amplitude) {
    HWY_DYNAMIC_DISPATCH(PerlinRow)(t, width, columns, row, spread, amplitude);
}

void ignRow(double* t, const double* column, double rowTerm, double magic, double spread, int width) {
    HWY_DYNAMIC_DISPATCH(IgnRow)(t, column, rowTerm, magic, spread, width);
}

void mulberryRow(double* t, uint32_t start, int width, const double* factors, int factorCount) {
    HWY_DYNAMIC_DISPATCH(MulberryRow)(t, start, width, factors, factorCount);
}

void lumaLevelsRow(const uint8_t* px, uint8_t* levels, int width) {
    HWY_DYNAMIC_DISPATCH(LumaLevelsRow)(px, levels, width);
}

void levelSelectRow(const uint8_t* levels, uint8_t* px, int width, int threshold, uint32_t dark, uint32_t light) {
    HWY_DYNAMIC_DISPATCH(LevelSelectRow)(levels, px, width, threshold, dark, light);
}

void centredOffsetsRow(double* t, int width, double spread) {
    HWY_DYNAMIC_DISPATCH(CentredOffsetsRow)(t, width, spread);
}

void hexRow(double* b, int width, const HexRowPart& part) { HWY_DYNAMIC_DISPATCH(HexRow)(b, width, part); }

void turnedScreenRow(const uint8_t* in, uint8_t* out, int width, double ys, double yc, const TurnedScreen& screen) {
    HWY_DYNAMIC_DISPATCH(TurnedScreenRow)(in, out, width, ys, yc, screen);
}

std::string biasMatchLevel() { return HWY_DYNAMIC_DISPATCH(BiasMatchLevel)(); }

}  // namespace halvex::kernels
#endif  // HWY_ONCE
