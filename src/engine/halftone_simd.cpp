// The halftone screen's vector row kernel, compiled once per SIMD level
// (Highway's foreach_target re-includes this file). Pixels the vector test
// cannot decide exactly go to the shape's scalar test.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/halftone_simd.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <bit>
#include <cmath>
#include <cstring>

#include "engine/halftone_simd.h"
#include "engine/pixel_kernels.h"
#include "engine/simd_rows-inl.h"

HWY_BEFORE_NAMESPACE();
namespace halvex::kernels::HWY_NAMESPACE {  // hn: simd_rows-inl.h

// u × u / (e × e) is taken as a product by 1 / (e × e), the same number only
// when that reciprocal is exact.
constexpr double kEllipseSquare = kEllipseElongation * kEllipseElongation;
static_assert(std::has_single_bit(static_cast<unsigned>(kEllipseSquare)) &&
                  kEllipseSquare == static_cast<unsigned>(kEllipseSquare),
              "the ellipse's stretch squared must be a power of two for the product by its reciprocal");
// The star's band test expands cos 6φ as a polynomial in u² and v².
static_assert(kStarLobes == 6, "the vector star test is written for six lobes");

// One block of pixels of a screen: the pixels `pin`, the column parts ta and
// tb, `count` of them real.
HWY_INLINE void ScreenBlock(const uint32_t* pin, uint32_t* pout, const double* ta, const double* tb, size_t count,
                            double ys, double yc, const TurnedScreen& sc, bool vectorModulus, const Divisor& byHalf) {
    const hn::ScalableTag<double> dd;
    const hn::Rebind<uint32_t, decltype(dd)> du;
    const hn::Rebind<int32_t, decltype(dd)> di;
    const size_t lanes = hn::Lanes(dd);
    const auto v32 = hn::LoadU(du, pin);
    // k = 1 − luminance / 255.
    const auto k = hn::Sub(hn::Set(dd, 1.0), hn::Div(Luminance(dd, v32), hn::Set(dd, 255.0)));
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
            darkMask = hn::Le(byHalf.Divide(dd, hn::Sqrt(hn::Add(hn::Mul(hn::Mul(u, u), hn::Set(dd, 1 / kEllipseSquare)),
                                                                 hn::Mul(v, v)))),
                              k);
            break;
        case TurnedScreen::Shape::Star: {
            // Outside the band between the two factors the lobes cannot decide.
            const auto uu = hn::Mul(u, u), vv = hn::Mul(v, v);
            const auto r = hn::Sqrt(hn::Add(uu, vv));
            const auto lightForSure = hn::Gt(byHalf.Divide(dd, hn::Mul(r, hn::Set(dd, kStarFactorLow))), k);
            const auto darkForSure = hn::Le(byHalf.Divide(dd, hn::Mul(r, hn::Set(dd, kStarFactorHigh))), k);
            const auto band = hn::Not(hn::Or(lightForSure, darkForSure));
            darkMask = darkForSure;
            if (!hn::AllFalse(dd, band)) {
                // In the band, cos 6φ of φ = atan2(v, u) is also the real part of
                // (u + iv)^6 over r^6: p / q with p = x³ − 15x²y + 15xy² − y³ and
                // q = (x + y)³, x = u², y = v². The test r (1 + depth p / q) / h ≤ k
                // is compared multiplied through by h q > 0:
                // A = r (q + depth p) against B = k h q. Their rounding errors stay
                // below 1e-13 h q (every term of p is at most 15 q, A and B are
                // below 2 h q) and the library's atan2 and cos are within 1e-13
                // of the true value, so where A and B differ by more than
                // 1e-10 h q the formula decides the same way; closer pixels, and
                // r below 1e-60, take the formula itself.
                constexpr double kDecidedMargin = 1e-10;
                constexpr double kSmallestQ = 1e-180;  // r below 1e-60
                const auto x2 = hn::Mul(uu, uu), y2 = hn::Mul(vv, vv);
                const auto p = hn::Add(hn::Sub(hn::Mul(x2, uu), hn::Mul(hn::Mul(hn::Set(dd, 15.0), x2), vv)),
                                       hn::Sub(hn::Mul(hn::Mul(hn::Set(dd, 15.0), uu), y2), hn::Mul(y2, vv)));
                const auto sum = hn::Add(uu, vv);
                const auto q = hn::Mul(hn::Mul(sum, sum), sum);
                const auto a = hn::Mul(r, hn::Add(q, hn::Mul(hn::Set(dd, kStarLobeDepth), p)));
                const auto hq = hn::Mul(h, q);
                const auto b = hn::Mul(k, hq);
                const auto decided = hn::And(hn::Gt(hn::Abs(hn::Sub(a, b)), hn::Mul(hn::Set(dd, kDecidedMargin), hq)),
                                             hn::Gt(q, hn::Set(dd, kSmallestQ)));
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
    if (hn::AllFalse(dd, exact)) return;
    HWY_ALIGN double uu[kMaxBlockPixels], vv[kMaxBlockPixels], kk[kMaxBlockPixels], ex[kMaxBlockPixels];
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

void TurnedScreenRow(const uint8_t* in, uint8_t* out, int width, double ys, double yc, const TurnedScreen& sc) {
    const hn::ScalableTag<double> dd;
    const bool vectorModulus = isWholeModulus(sc.period);
    const Divisor byHalf(sc.period / 2);
    const uint32_t* words = reinterpret_cast<const uint32_t*>(in);
    uint32_t* outWords = reinterpret_cast<uint32_t*>(out);
    ForEachBlock(static_cast<size_t>(width), hn::Lanes(dd), [&](auto& at) {
        const uint32_t* pixels = at.in(words);
        const double* ta = at.in(sc.colA);
        const double* tb = at.in(sc.colB);
        ScreenBlock(pixels, at.out(outWords), ta, tb, at.count, ys, yc, sc, vectorModulus, byHalf);
    });
}

}  // namespace halvex::kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace halvex::kernels {

HWY_EXPORT(TurnedScreenRow);

void turnedScreenRow(const uint8_t* in, uint8_t* out, int width, double ys, double yc, const TurnedScreen& screen) {
    HWY_DYNAMIC_DISPATCH(TurnedScreenRow)(in, out, width, ys, yc, screen);
}

}  // namespace halvex::kernels
#endif  // HWY_ONCE
