// Highway kernels of the tone adjustments and the box blur; the file is
// compiled once per x86 level (foreach_target), the plain code at the end once.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/tone_simd.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <cmath>
#include <vector>

#include "engine/numeric.h"
#include "engine/simd_rows-inl.h"
#include "engine/tone_simd.h"

HWY_BEFORE_NAMESPACE();
namespace halvex::toneKernels::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;
using kernels::HWY_NAMESPACE::ForEachBlock;

// clamp(round(v + amount), 0, 255) with halves up, as an int32 lane; NaN
// gives 0 (Max returns its second operand for a NaN first one).
template <class DF, class V = hn::Vec<DF>>
HWY_INLINE hn::Vec<hn::Rebind<int32_t, DF>> shiftChannel(DF df, V v, V amount) {
    const V x = hn::Add(v, amount);
    const V f = hn::Floor(x);
    const V rounded = hn::IfThenElse(hn::Ge(hn::Sub(x, f), hn::Set(df, 0.5)), hn::Add(f, hn::Set(df, 1.0)), f);
    const V clamped = hn::Min(hn::Max(rounded, hn::Zero(df)), hn::Set(df, 255.0));
    return hn::DemoteTo(hn::Rebind<int32_t, DF>(), clamped);
}

// The highlights rule on channel values (int32 lanes) as written: the
// luminance divided by 255, each channel rounded on its own.
template <class DF, class VI>
HWY_INLINE void highlightsAsWritten(DF df, double shift, VI& r, VI& g, VI& b) {
    const auto fr = hn::PromoteTo(df, r), fg = hn::PromoteTo(df, g), fb = hn::PromoteTo(df, b);
    // (0.299 r + 0.587 g) + 0.114 b, then / 255, each step rounded.
    const auto sum = hn::Add(hn::Add(hn::Mul(hn::Set(df, kLumaRed), fr), hn::Mul(hn::Set(df, kLumaGreen), fg)),
                             hn::Mul(hn::Set(df, kLumaBlue), fb));
    const auto lum = hn::Div(sum, hn::Set(df, 255.0));
    const auto half = hn::Set(df, 0.5);
    auto amount = hn::Mul(hn::Mul(hn::Mul(hn::Sub(lum, half), hn::Set(df, 2.0)), hn::Set(df, shift)),
                          hn::Set(df, kHighlightsReach));
    // Pixels of lum <= 0.5 move by 0, which rounds back to themselves.
    amount = hn::IfThenElseZero(hn::Gt(lum, half), amount);
    r = shiftChannel(df, fr, amount);
    g = shiftChannel(df, fg, amount);
    b = shiftChannel(df, fb, amount);
}

// Whole pixels, one int32 lane each; the doubles of the rule take half as
// many lanes.
using DI = hn::ScalableTag<int32_t>;
using DH = hn::Half<DI>;
using DF = hn::Rebind<double, DH>;
using VI = hn::Vec<DI>;

// The highlights rule as written on a vector of channel values.
HWY_INLINE void highlightsAsWritten(double shift, VI& r, VI& g, VI& b) {
    const DI di;
    const DH dh;
    const DF df;
    auto rl = hn::LowerHalf(dh, r), gl = hn::LowerHalf(dh, g), bl = hn::LowerHalf(dh, b);
    auto ru = hn::UpperHalf(dh, r), gu = hn::UpperHalf(dh, g), bu = hn::UpperHalf(dh, b);
    highlightsAsWritten(df, shift, rl, gl, bl);
    highlightsAsWritten(df, shift, ru, gu, bu);
    r = hn::Combine(di, ru, rl), g = hn::Combine(di, gu, gl), b = hn::Combine(di, bu, bl);
}

// One vector of pixels from src to dst. kSteps: 0 the rule as written (or no
// highlights), +1 or -1 the sign of the shift with a table of steps.
template <int kSteps>
HWY_INLINE void adjustVector(const uint8_t* src, uint8_t* dst, const int32_t* table, const HighlightsRule& rule) {
    const DI di;
    const hn::Repartition<uint8_t, DI> d8;
    const VI px = hn::LoadU(di, reinterpret_cast<const int32_t*>(src));
    const VI byte = hn::Set(di, 0xFF);
    VI r = hn::GatherIndex(di, table, hn::And(px, byte));
    VI g = hn::GatherIndex(di, table, hn::And(hn::ShiftRight<8>(px), byte));
    VI b = hn::GatherIndex(di, table, hn::And(hn::ShiftRight<16>(px), byte));
    const VI alpha = hn::And(px, hn::Set(di, static_cast<int32_t>(0xFF000000u)));
    if constexpr (kSteps != 0) {
        const VI key = hn::Add(hn::Add(hn::Mul(r, hn::Set(di, kLumR)), hn::Mul(g, hn::Set(di, kLumG))),
                               hn::Mul(b, hn::Set(di, kLumB)));
        // Four bytes read at byte offset key; the table is padded for it.
        VI step = hn::And(hn::GatherOffset(di, reinterpret_cast<const int32_t*>(rule.steps), key), byte);
        if (HWY_LIKELY(hn::AllFalse(di, hn::Eq(step, hn::Set(di, kStepAsWritten))))) {
            step = hn::Or(hn::Or(step, hn::ShiftLeft<8>(step)), hn::ShiftLeft<16>(step));
            const auto mapped =
                hn::BitCast(d8, hn::Or(hn::Or(r, hn::ShiftLeft<8>(g)), hn::Or(hn::ShiftLeft<16>(b), alpha)));
            const auto moved = kSteps > 0 ? hn::SaturatedAdd(mapped, hn::BitCast(d8, step))
                                          : hn::SaturatedSub(mapped, hn::BitCast(d8, step));
            hn::StoreU(moved, d8, dst);
            return;
        }
        highlightsAsWritten(rule.shift, r, g, b);
    } else {
        if (rule.on) highlightsAsWritten(rule.shift, r, g, b);
    }
    const VI out = hn::Or(hn::Or(r, hn::ShiftLeft<8>(g)), hn::Or(hn::ShiftLeft<16>(b), alpha));
    hn::StoreU(out, di, reinterpret_cast<int32_t*>(dst));
}

template <int kSteps>
void adjustAll(const uint8_t* src, uint8_t* dst, size_t count, const int32_t* table, const HighlightsRule& rule) {
    const auto* in = reinterpret_cast<const uint32_t*>(src);
    auto* out = reinterpret_cast<uint32_t*>(dst);
    ForEachBlock(count, hn::Lanes(DI()), [&](auto& at) {
        adjustVector<kSteps>(reinterpret_cast<const uint8_t*>(at.in(in)), reinterpret_cast<uint8_t*>(at.out(out)),
                             table, rule);
    });
}

void AdjustPixels(const uint8_t* src, uint8_t* dst, size_t count, const int32_t* table, const HighlightsRule& rule) {
    if (rule.on && rule.steps && rule.shift > 0)
        adjustAll<1>(src, dst, count, table, rule);
    else if (rule.on && rule.steps && rule.shift < 0)
        adjustAll<-1>(src, dst, count, table, rule);
    else
        adjustAll<0>(src, dst, count, table, rule);
}

// 16-bit lanes of channel values and the 8-bit lanes they narrow to.
using D16 = hn::ScalableTag<uint16_t>;
using D8 = hn::Rebind<uint8_t, D16>;

// round(sum / n) as ((2 sum + n) × multiplier) >> (16 + shift), narrowed to bytes.
template <class V>
HWY_INLINE hn::Vec<D8> meanOf(V sum, V n, V multiplier, int shift) {
    const V q = hn::ShiftRightSame(hn::MulHigh(hn::Add(hn::Add(sum, sum), n), multiplier), shift);
    return hn::DemoteTo(D8(), hn::BitCast(hn::RebindToSigned<D16>(), q));
}

// Lanes i with i % 4 == 3: alpha, when a vector starts at a pixel.
HWY_INLINE hn::Mask<D8> alphaLanes() {
    const D8 d8;
    return hn::Eq(hn::And(hn::Iota(d8, 0), hn::Set(d8, 3)), hn::Set(d8, 3));
}

// The row kernel for a fixed half-width, so the taps unroll. A block reads
// its window 2R pixels past its end.
template <int R>
void boxRowFixed(const uint8_t* padded, const uint8_t* in, uint8_t* out, size_t bytes, const WindowMean& mean) {
    const D16 d16;
    const D8 d8;
    const auto n = hn::Set(d16, mean.n), multiplier = hn::Set(d16, mean.multiplier);
    const int shift = mean.shift;  // a local: the stores below cannot change it
    const auto alpha = alphaLanes();
    constexpr int kTaps = 2 * R + 1;
    constexpr size_t kReach = 4 * (kTaps - 1);
    static_assert(kReach <= kernels::HWY_NAMESPACE::kMaxReachBytes);
    ForEachBlock(bytes, hn::Lanes(d16), [&](auto& at) {
        const uint8_t* window = at.in(padded, kReach);
        auto sum = hn::PromoteTo(d16, hn::LoadU(d8, window));
        for (int j = 1; j < kTaps; ++j) sum = hn::Add(sum, hn::PromoteTo(d16, hn::LoadU(d8, window + 4 * j)));
        const uint8_t* source = at.in(in);
        hn::StoreU(hn::IfThenElse(alpha, hn::LoadU(d8, source), meanOf(sum, n, multiplier, shift)), d8, at.out(out));
    });
}

void BoxRow(const uint8_t* padded, const uint8_t* in, uint8_t* out, size_t bytes, int R, const WindowMean& mean) {
    static_assert(kMaxDirectHalfWidth == 8, "one case per half-width");
    switch (R) {
        case 1: return boxRowFixed<1>(padded, in, out, bytes, mean);
        case 2: return boxRowFixed<2>(padded, in, out, bytes, mean);
        case 3: return boxRowFixed<3>(padded, in, out, bytes, mean);
        case 4: return boxRowFixed<4>(padded, in, out, bytes, mean);
        case 5: return boxRowFixed<5>(padded, in, out, bytes, mean);
        case 6: return boxRowFixed<6>(padded, in, out, bytes, mean);
        case 7: return boxRowFixed<7>(padded, in, out, bytes, mean);
        default: return boxRowFixed<8>(padded, in, out, bytes, mean);
    }
}

void AddToSums(uint16_t* sum, const uint8_t* row, size_t n) {
    const D16 d16;
    const D8 d8;
    ForEachBlock(n, hn::Lanes(d16), [&](auto& at) {
        const auto add = hn::PromoteTo(d16, hn::LoadU(d8, at.in(row)));
        uint16_t* s = at.inOut(sum);
        hn::StoreU(hn::Add(hn::LoadU(d16, s), add), d16, s);
    });
}

void BoxColumnStep(uint16_t* sum, const uint8_t* in, uint8_t* out, const uint8_t* add, const uint8_t* rem, size_t n,
                   const WindowMean& mean) {
    const D16 d16;
    const D8 d8;
    const auto wn = hn::Set(d16, mean.n), multiplier = hn::Set(d16, mean.multiplier);
    const int shift = mean.shift;  // a local: the stores below cannot change it
    const auto alpha = alphaLanes();
    ForEachBlock(n, hn::Lanes(d16), [&](auto& at) {
        const auto source = hn::LoadU(d8, at.in(in));
        const auto added = hn::PromoteTo(d16, hn::LoadU(d8, at.in(add)));
        const auto removed = hn::PromoteTo(d16, hn::LoadU(d8, at.in(rem)));
        uint16_t* sums = at.inOut(sum);
        auto s = hn::LoadU(d16, sums);
        hn::StoreU(hn::IfThenElse(alpha, source, meanOf(s, wn, multiplier, shift)), d8, at.out(out));
        // Wraps in between, exact at the end: the new sum is again a window sum.
        s = hn::Sub(hn::Add(s, added), removed);
        hn::StoreU(s, d16, sums);
    });
}

// One channel of whole pixels (int32 lanes) looked up by its pair of bytes.
template <int kShift>
HWY_INLINE VI lookupChannel(VI first, VI second, const int32_t* base) {
    const DI di;
    const VI byte = hn::Set(di, 0xFF);
    const VI key = hn::Or(hn::ShiftLeft<8>(hn::And(hn::ShiftRight<kShift>(first), byte)),
                          hn::And(hn::ShiftRight<kShift>(second), byte));
    // Four bytes read at byte offset key; the table is padded for it.
    return hn::ShiftLeft<kShift>(hn::And(hn::GatherOffset(di, base, key), byte));
}

void LookupPairs(const uint8_t* first, const uint8_t* second, uint8_t* dst, size_t bytes, const uint8_t* table) {
    const DI di;
    const auto* base = reinterpret_cast<const int32_t*>(table);
    const auto* a32 = reinterpret_cast<const int32_t*>(first);
    const auto* b32 = reinterpret_cast<const int32_t*>(second);
    auto* out32 = reinterpret_cast<int32_t*>(dst);
    const VI alphaBits = hn::Set(di, static_cast<int32_t>(0xFF000000u));
    // Both reads come before the write: dst may be first or second.
    ForEachBlock(bytes / 4, hn::Lanes(di), [&](auto& at) {
        const VI a = hn::LoadU(di, at.in(a32));
        const VI b = hn::LoadU(di, at.in(b32));
        const VI out = hn::Or(hn::Or(lookupChannel<0>(a, b, base), lookupChannel<8>(a, b, base)),
                              hn::Or(lookupChannel<16>(a, b, base), hn::And(a, alphaBits)));
        hn::StoreU(out, di, at.out(out32));
    });
}

}  // namespace halvex::toneKernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace halvex::toneKernels {

HWY_EXPORT(AdjustPixels);
HWY_EXPORT(BoxRow);
HWY_EXPORT(AddToSums);
HWY_EXPORT(BoxColumnStep);
HWY_EXPORT(LookupPairs);

void lookupPairs(const uint8_t* first, const uint8_t* second, uint8_t* dst, size_t bytes, const uint8_t* table) {
    HWY_DYNAMIC_DISPATCH(LookupPairs)(first, second, dst, bytes, table);
}

void adjustPixels(const uint8_t* src, uint8_t* dst, size_t count, const int32_t* table, const HighlightsRule& rule) {
    HWY_DYNAMIC_DISPATCH(AdjustPixels)(src, dst, count, table, rule);
}

// The rule moves every channel of a pixel by the same amount a, and for an
// integer v, round(v + a) = v + round(a) except when the addition's own
// rounding lifts a fraction just below one half to one half (within 2^-44, as
// |v + a| < 512); the clamp to 0..255 is then a saturating byte add. The
// amount depends on the pixel only through the double sum
// S = (0.299 r + 0.587 g) + 0.114 b, which lies within 2^-42 of K / 1000 for
// the integer K = 299 r + 587 g + 114 b (four roundings of at most 2^-53
// relative each). Through the rule's division and products, that moves a by
// less than 2^-30 while |shift| <= kMaxStepShift, so a = A(K / 1000) rounds as
// the rule's amount wherever its fraction lies farther than kHalfMargin from
// one half. Whether a pixel moves at all cannot differ either: near
// luminance 0.5 the amount is far below one half and rounds to 0.
constexpr double kMaxStepShift = 1024;
constexpr double kHalfMargin = 1.0 / 65536;

std::vector<uint8_t> highlightSteps(double shift) {
    if (!(std::fabs(shift) <= kMaxStepShift) || shift == 0) return {};
    constexpr int kMaxKey = 255 * (kLumR + kLumG + kLumB);
    std::vector<uint8_t> steps(kMaxKey + 1 + 3, 0);  // + 3: the kernel reads four bytes at each key
    for (int key = 0; key <= kMaxKey; ++key) {
        const double a = (key / 255000.0 - 0.5) * 2 * shift * kHighlightsReach;
        if (shift > 0 ? a <= 0 : a >= 0) continue;  // these pixels do not move
        const double frac = a - std::floor(a);
        if (std::fabs(frac - 0.5) < kHalfMargin || std::fabs(a) >= kStepAsWritten - 1)
            steps[key] = kStepAsWritten;
        else
            steps[key] = static_cast<uint8_t>(std::fabs(roundHalfUp(a)));
    }
    return steps;
}

std::optional<WindowMean> windowMean(int n) {
    if (n < 1 || n % 2 == 0 || n > kMaxShortWindow) return std::nullopt;
    for (int shift = 15; shift >= 0; --shift) {
        const uint32_t scaled = uint32_t{1} << (16 + shift);
        const uint32_t multiplier = (scaled + 2 * n - 1) / (2 * n);  // rounded up
        if (multiplier > 0xFFFF) continue;
        const WindowMean mean{static_cast<uint16_t>(n), static_cast<uint16_t>(multiplier), shift};
        bool exact = true;
        for (unsigned s = 0; s <= 255u * n && exact; ++s) exact = mean(s) == (2 * s + n) / (2 * n);
        if (exact) return mean;
    }
    return std::nullopt;
}

void boxRow(const uint8_t* padded, const uint8_t* in, uint8_t* out, size_t bytes, int R, const WindowMean& mean) {
    HWY_DYNAMIC_DISPATCH(BoxRow)(padded, in, out, bytes, R, mean);
}

void addToSums(uint16_t* sum, const uint8_t* row, size_t n) { HWY_DYNAMIC_DISPATCH(AddToSums)(sum, row, n); }

void boxColumnStep(uint16_t* sum, const uint8_t* in, uint8_t* out, const uint8_t* add, const uint8_t* rem, size_t n,
                   const WindowMean& mean) {
    HWY_DYNAMIC_DISPATCH(BoxColumnStep)(sum, in, out, add, rem, n, mean);
}

}  // namespace halvex::toneKernels
#endif  // HWY_ONCE
