// Per-target building blocks of the vector row kernels (the *_simd.cpp files):
// the one way a row's tail is handled, and the arithmetic several families
// share, each written as the scalar code writes it. Included once per SIMD
// level from inside a kernel file's Highway target loop.

// Highway's per-target include guard: the toggle flips for every target.
#if defined(HALVEX_ENGINE_SIMD_ROWS_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef HALVEX_ENGINE_SIMD_ROWS_INL_H_
#undef HALVEX_ENGINE_SIMD_ROWS_INL_H_
#else
#define HALVEX_ENGINE_SIMD_ROWS_INL_H_
#endif

#include <hwy/highway.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/numeric.h"
#include "engine/pixel_kernels.h"

HWY_BEFORE_NAMESPACE();
namespace halvex::kernels::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// The most pixels one block of any kernel covers: a vector of 32-bit lanes.
constexpr size_t kMaxBlockPixels = HWY_MAX_BYTES / sizeof(uint32_t);
// The most bytes past its block a kernel reads from a row (a window looking
// ahead): the blur's widest direct window, 2 × 8 pixels of 4 bytes.
constexpr size_t kMaxReachBytes = 64;

// --- The tail -------------------------------------------------------------
//
// A kernel is written as one block: the pixels [x, x + n) of its rows, n
// being the pixels one block covers, read and written through the view it
// is handed. ForEachBlock hands whole blocks a view of the rows themselves
// (WholeBlock). The last, partial block gets a TailBlock: its reads are
// copies of the remaining entries padded with zeros to a whole block, its
// writes go to scratch whose first `count` entries are copied back to the
// rows when the block is done. Lanes past the row's end compute on zeros and
// are thrown away, so a block needs no case of its own for the tail. A read
// that looks `reach` entries past the block (a window) names its reach; the
// row must hold those entries after its end, and the tail's copy takes them.

struct WholeBlock {
    size_t x;
    size_t count;  // = the pixels a block covers
    template <class T>
    const T* in(const T* row, size_t /*reach*/ = 0) const {
        return row + x;
    }
    template <class T>
    T* out(T* row) const {
        return row + x;
    }
    // Read, then written (a row updated in place).
    template <class T>
    T* inOut(T* row) const {
        return row + x;
    }
};

class TailBlock {
public:
    TailBlock(size_t x, size_t count) : x(x), count(count) {}
    TailBlock(const TailBlock&) = delete;
    TailBlock& operator=(const TailBlock&) = delete;

    template <class T>
    const T* in(const T* row, size_t reach = 0) {
        T* copy = take<T>();
        HWY_DASSERT((count + reach) * sizeof(T) <= kSlotBytes);
        std::memcpy(copy, row + x, (count + reach) * sizeof(T));
        return copy;
    }
    template <class T>
    T* out(T* row) {
        T* scratch = take<T>();
        writes_[writeCount_++] = {reinterpret_cast<uint8_t*>(row + x), reinterpret_cast<uint8_t*>(scratch),
                                  count * sizeof(T)};
        return scratch;
    }
    template <class T>
    T* inOut(T* row) {
        T* scratch = out(row);
        std::memcpy(scratch, row + x, count * sizeof(T));
        return scratch;
    }
    // Copies the block's writes back to the rows.
    void finish() {
        for (size_t i = 0; i < writeCount_; ++i) std::memcpy(writes_[i].row, writes_[i].scratch, writes_[i].bytes);
    }

    const size_t x;
    const size_t count;  // < the pixels a block covers

private:
    static constexpr size_t kSlots = 6;  // the most rows one kernel reads and writes
    static constexpr size_t kSlotBytes = kMaxBlockPixels * sizeof(double) + kMaxReachBytes;

    template <class T>
    T* take() {
        static_assert(sizeof(T) <= sizeof(double));
        uint8_t* slot = slots_[used_++];
        std::memset(slot, 0, kSlotBytes);
        return reinterpret_cast<T*>(slot);
    }

    struct Write {
        uint8_t* row;
        const uint8_t* scratch;
        size_t bytes;
    };
    HWY_ALIGN uint8_t slots_[kSlots][kSlotBytes];
    size_t used_ = 0;
    Write writes_[kSlots] = {};
    size_t writeCount_ = 0;
};

// Runs block(view) over [0, width) in blocks of `pixels` entries; see above.
// A block's entries of any type it reads or writes must fit in a tail's slot:
// pixels × sizeof(entry) <= kMaxBlockPixels × sizeof(double), which one
// vector of any lane type always does.
template <class Block>
HWY_INLINE void ForEachBlock(size_t width, size_t pixels, const Block& block) {
    size_t x = 0;
    for (; x + pixels <= width; x += pixels) {
        WholeBlock whole{x, pixels};
        block(whole);
    }
    if (x == width) return;
    TailBlock tail(x, width - x);
    block(tail);
    tail.finish();
}

// --- Shared arithmetic ----------------------------------------------------

// The pixel word's channel at bit `shift` (0 R, 8 G, 16 B) as doubles.
template <class DD, class VU>
HWY_INLINE hn::Vec<DD> ChannelOf(DD dd, VU words, int shift) {
    const hn::Rebind<int32_t, DD> di;
    const hn::Rebind<uint32_t, DD> du;
    return hn::PromoteTo(dd, hn::BitCast(di, hn::And(hn::ShiftRightSame(words, shift), hn::Set(du, 0xFFu))));
}

// luminance(r, g, b) of the pixel words, as numeric.h writes it.
template <class DD, class VU>
HWY_INLINE hn::Vec<DD> Luminance(DD dd, VU words) {
    return hn::Add(hn::Add(hn::Mul(hn::Set(dd, kLumaRed), ChannelOf(dd, words, 0)),
                           hn::Mul(hn::Set(dd, kLumaGreen), ChannelOf(dd, words, 8))),
                   hn::Mul(hn::Set(dd, kLumaBlue), ChannelOf(dd, words, 16)));
}

// roundHalfUp(v).
template <class DD, class VD>
HWY_INLINE VD RoundHalfUp(DD dd, VD v) {
    const VD f = hn::Floor(v);
    return hn::IfThenElse(hn::Ge(hn::Sub(v, f), hn::Set(dd, 0.5)), hn::Add(f, hn::Set(dd, 1.0)), f);
}

// clamp(round(v), 0, 255) with halves toward +inf; NaN gives 0. Clamping
// first gives the same answer (the bounds are whole numbers).
template <class DD, class VD>
HWY_INLINE VD RoundClamp(DD dd, VD v) {
    const VD zero = hn::Zero(dd);
    VD c = hn::IfThenElse(hn::Gt(v, zero), v, zero);
    c = hn::Min(c, hn::Set(dd, 255.0));
    return RoundHalfUp(dd, c);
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
    ok = hn::And(inRange, hn::Lt(hn::Abs(t), hn::Set(dd, kExactRemainderLimit)));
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

}  // namespace halvex::kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif  // HALVEX_ENGINE_SIMD_ROWS_INL_H_
