// Vector kernels of the effects chain (documented in effects_simd.h). This
// file is compiled once per SIMD level by Highway's foreach_target; the
// dispatching wrappers at the end are compiled once.
//
// Exactness: every double operation is the scalar formula's own, in its order
// (Mul then Add, never MulAdd); branches become selects between values the
// scalar code would compute on each path; Round is ties-to-even like the
// clamped store, trunc(v + 0.5) is Floor(v + 0.5) on non-negative values.
// Pixels travel as 32-bit lanes (R in the low byte), one pixel per double
// lane; the last, partial vector of a row goes through a small zero-padded
// buffer so every pixel takes the same instructions.
#undef HWY_TARGET_INCLUDE
// Naming this same file lets foreach_target.h include it again once per enabled SIMD target.
// Everything outside the HWY_ONCE block is therefore compiled once per target.
#define HWY_TARGET_INCLUDE "effects/effects_simd.cpp"
#include <hwy/foreach_target.h>
#include <hwy/highway.h>

#include <cstring>

#include "effects/effects_simd.h"

// These macros bracket the per-target code so that the target's compiler attributes apply to every
// function up to HWY_AFTER_NAMESPACE.
HWY_BEFORE_NAMESPACE();
namespace halvex::fx::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using DF = hn::ScalableTag<double>;
using DU = hn::Rebind<uint32_t, DF>;
using DI = hn::Rebind<int32_t, DF>;
using DI64 = hn::Rebind<int64_t, DF>;
using D8 = hn::Repartition<uint8_t, DU>;
using VF = hn::Vec<DF>;
using VU = hn::Vec<DU>;
using VI = hn::Vec<DI>;
using MF = hn::Mask<DF>;

// Sizes the stack buffers for partial vectors, gather fallbacks and cache writes. Each kernel
// steps Lanes(df) pixels at a time, and the 32-bit lane types are rebound to that same lane count.
constexpr size_t kMaxPixels = 16;  // more than any level's doubles per vector

// n ≤ Lanes pixels from p as 32-bit lanes; missing lanes are zero.
HWY_INLINE VU LoadPixels(const uint8_t* p, size_t n) {
    const DU du;
    const D8 d8;
    // For a full vector the pixels are loaded straight from memory. Otherwise n pixels are copied
    // into a zeroed buffer, so the lanes past n are zero instead of bytes beyond the row.
    if (n == hn::Lanes(du)) return hn::BitCast(du, hn::LoadU(d8, p));
    alignas(64) uint8_t tmp[kMaxPixels * 4] = {};
    std::memcpy(tmp, p, n * 4);
    return hn::BitCast(du, hn::LoadU(d8, tmp));
}

HWY_INLINE void StorePixels(VU v, uint8_t* p, size_t n) {
    const DU du;
    const D8 d8;
    // For a partial vector the whole vector goes to tmp and only n pixels are copied out, so no
    // byte after the last real pixel is written.
    if (n == hn::Lanes(du)) return hn::StoreU(hn::BitCast(d8, v), d8, p);
    alignas(64) uint8_t tmp[kMaxPixels * 4];
    hn::StoreU(hn::BitCast(d8, v), d8, tmp);
    std::memcpy(p, tmp, n * 4);
}

// Whole pixels at the given pixel indices (all inside the picture).
HWY_INLINE VU GatherPixels(const uint8_t* base, VI index) {
    const DU du;
#if HWY_TARGET <= HWY_AVX2
    // On AVX2 and the targets Highway ranks above it, this is a hardware gather. Since the table
    // is viewed as uint32_t, each index counts whole pixels, not bytes.
    return hn::GatherIndex(du, reinterpret_cast<const uint32_t*>(base), index);
#else
    const DI di;
    alignas(64) int32_t at[kMaxPixels];
    alignas(64) uint32_t px[kMaxPixels];
    hn::Store(index, di, at);
    // Every lane is read, padding lanes included. Callers therefore point each lane, even one past
    // the row's end, at a pixel inside the picture.
    for (size_t i = 0; i < hn::Lanes(du); ++i) std::memcpy(&px[i], base + static_cast<size_t>(at[i]) * 4, 4);
    return hn::Load(du, px);
#endif
}

// 32-bit words of a table at the given indices.
HWY_INLINE VU GatherWords(const uint32_t* table, VI index) {
    const DU du;
#if HWY_TARGET <= HWY_AVX2
    return hn::GatherIndex(du, table, index);
#else
    const DI di;
    alignas(64) int32_t at[kMaxPixels];
    alignas(64) uint32_t words[kMaxPixels];
    hn::Store(index, di, at);
    for (size_t i = 0; i < hn::Lanes(du); ++i) words[i] = table[at[i]];
    return hn::Load(du, words);
#endif
}

// Channel c (0 = R) of each pixel as a double.
template <int c>
HWY_INLINE VF Channel(VU px) {
    const DF df;
    const DU du;
    const DI di;
    // Moves channel c to the low byte, masks it and widens it through int32 to double. For
    // example, pixel 0x80402010 with c = 1 gives 32.
    return hn::PromoteTo(df, hn::BitCast(di, hn::And(hn::ShiftRight<8 * c>(px), hn::Set(du, 0xFFu))));
}

// Pixels from three integer-valued channels 0..255 and the alpha of `alpha`.
HWY_INLINE VU Pack(VF r, VF g, VF b, VU alpha) {
    const DU du;
    const DI di;
    // DemoteTo expects integer values 0..255, such as StoreTrunc or StoreEven outputs. Anything
    // larger would spill into the neighbouring channel after the shifts.
    const VU ri = hn::BitCast(du, hn::DemoteTo(di, r));
    const VU gi = hn::BitCast(du, hn::DemoteTo(di, g));
    const VU bi = hn::BitCast(du, hn::DemoteTo(di, b));
    return hn::Or(hn::Or(ri, hn::ShiftLeft<8>(gi)), hn::Or(hn::ShiftLeft<16>(bi), hn::And(alpha, hn::Set(du, 0xFF000000u))));
}

// One channel (mask 0xFF << 8c) of `from`, the rest of `into`.
HWY_INLINE VU TakeChannel(VU into, VU from, uint32_t mask) {
    const DU du;
    // AndNot(mask, into) clears that channel of into before OR-ing in from's channel. With mask
    // 0xFF00 only green is replaced.
    return hn::Or(hn::And(from, hn::Set(du, mask)), hn::AndNot(hn::Set(du, mask), into));
}

// 255 above 255, 0 below 0 and for NaN, else trunc(v + 0.5).
HWY_INLINE VF StoreTrunc(VF v) {
    const DF df;
    // Floor(v + 0.5) equals trunc(v + 0.5) only for v ≥ 0. Negative lanes and NaN are zeroed by
    // the Ge select, so Floor's result there is never used. Examples: 2.5 → 3, 254.6 → 255, 300 →
    // 255.
    const VF rounded = hn::Floor(hn::Add(v, hn::Set(df, 0.5)));
    return hn::IfThenElse(hn::Gt(v, hn::Set(df, 255.0)), hn::Set(df, 255.0), hn::IfThenElseZero(hn::Ge(v, hn::Zero(df)), rounded));
}

// The clamped store: 0 for NaN and v ≤ 0, 255 from 255 up, else ties to even.
HWY_INLINE VF StoreEven(VF v) {
    const DF df;
    // Round is ties-to-even, so 2.5 → 2 and 3.5 → 4. Gt(v, 0) is false for NaN, so NaN gives 0.
    const VF rounded = hn::IfThenElse(hn::Ge(v, hn::Set(df, 255.0)), hn::Set(df, 255.0), hn::Round(v));
    return hn::IfThenElseZero(hn::Gt(v, hn::Zero(df)), rounded);
}

// The position hash's 31-bit word u from the low 32 bits of
// x × 374761393 + y × 668265263 + k; the hash is u / 2147483647. The multiply
// by 1103515245 is a double multiply as in the scalar hash; the low 32 bits
// of its integer-valued product are found in doubles: subtracting
// floor(p / 2^32) × 2^32 is exact and leaves a value in [0, 2^32).
HWY_INLINE VI HashWord(VU key) {
    const DF df;
    const DI di;
    // key holds the low 32 bits of the sum, because column and row keys are added as wrapping
    // uint32 lanes. ShiftRight on signed lanes is arithmetic, like h >> 13 on int32_t.
    const VI h = hn::BitCast(di, key);
    const VI m = hn::Xor(h, hn::ShiftRight<13>(h));
    const VF product = hn::Mul(hn::PromoteTo(df, m), hn::Set(df, 1103515245.0));
    // floor(p / 2^32) × 2^32 is the multiple of 2^32 at or below p. For p = 5 × 2^32 + 7 this
    // gives low 7. For p = −1 it gives floor = −1 and low 2^32 − 1, which are the two's-complement
    // low bits.
    const VF high = hn::Mul(hn::Floor(hn::Mul(product, hn::Set(df, 1.0 / 4294967296.0))), hn::Set(df, 4294967296.0));
    const VF low = hn::Sub(product, high);
    // low lies in [0, 2^32) and does not fit int32, so it is shifted down by 2^31, demoted, and
    // its top bit restored by XOR with INT32_MIN. For example, low = 2^32 − 1 becomes 2^31 − 1,
    // then after the XOR −1 (0xFFFFFFFF).
    const VI h2 = hn::Xor(hn::DemoteTo(di, hn::Sub(low, hn::Set(df, 2147483648.0))), hn::Set(di, INT32_MIN));
    // The final mask keeps 31 bits, so words run 0..2^31 − 1 and stay non-negative in signed
    // lanes. The Gt compares in StepsBelow and SelectWords rely on this.
    return hn::And(hn::Xor(h2, hn::ShiftRight<16>(h2)), hn::Set(di, 0x7FFFFFFF));
}

HWY_INLINE VF HashFromKey(VU key) {
    const DF df;
    // Gives the same value as hashK, in [0, 1].
    return hn::Div(hn::PromoteTo(df, HashWord(key)), hn::Set(df, 2147483647.0));
}

// A step function of the hash word: base + the number of steps at or below u.
HWY_INLINE VI StepsBelow(VI u, int32_t base, const StepTable& steps) {
    const DI di;
    // Each threshold the word reaches adds 1, because a true lane is −1 and is subtracted. With
    // base −2 and at = {100, 200}, u = 150 gives −1 and u = 250 gives 0.
    VI count = hn::Set(di, base);
    // Cost grows with steps.count, so the table pays off only when few offsets occur.
    for (size_t k = 0; k < steps.count; ++k)
        // u ≥ at[k] as u > at[k] − 1 (steps start above word 0); true lanes are −1.
        count = hn::Sub(count, hn::VecFromMask(di, hn::Gt(u, hn::Set(di, steps.at[k] - 1))));
    return count;
}

// x + trunc(clamp(v + 0.5, ±2^40)) clamped to 0..hi, as the scalar
// clampIndex(x + roundTrunc(v), hi); NaN counts as +2^40.
HWY_INLINE VF OffsetClamped(VF x, VF v, VF hi) {
    const DF df;
    // Mirrors truncToInt: t is clamped to ±2^40, and NaN fails Lt and becomes +2^40. The truncated
    // offset is added and the sum clamped to 0..hi. Example: x = 0, v = −3.7 gives t = −3.2, trunc
    // −3, sum −3, result 0.
    const VF limit = hn::Set(df, 1099511627776.0);
    VF t = hn::Add(v, hn::Set(df, 0.5));
    t = hn::IfThenElse(hn::Lt(t, limit), t, limit);
    t = hn::IfThenElse(hn::Gt(t, hn::Neg(limit)), t, hn::Neg(limit));
    const VF s = hn::Add(x, hn::Trunc(t));
    return hn::IfThenElse(hn::Lt(s, hn::Zero(df)), hn::Zero(df), hn::IfThenElse(hn::Gt(s, hi), hi, s));
}

// Pixel index y × w + x of integer-valued doubles inside the picture.
HWY_INLINE VI PixelIndex(VF x, VF y, VF w) {
    const DI di;
    // y × w + x is exact in doubles. Demoting it needs the index to fit int32, so only coordinates
    // already checked or clamped inside the picture reach here.
    return hn::DemoteTo(di, hn::Add(hn::Mul(y, w), x));
}

HWY_INLINE MF Inside(VF sx, VF sy, VF w, VF h) {
    const DF df;
    const VF zero = hn::Zero(df);
    // NaN coordinates fail every compare, so they count as outside.
    return hn::And(hn::And(hn::Ge(sx, zero), hn::Lt(sx, w)), hn::And(hn::Ge(sy, zero), hn::Lt(sy, h)));
}

// Writes one hash word per column of the row keyed by rowKey. Every step loads a whole vector of
// column keys, so columnKeys must be readable up to the next multiple of the lane count; out
// receives exactly count words.
void HashWords(const uint32_t* columnKeys, uint32_t rowKey, size_t count, uint32_t* out) {
    const DF df;
    const DU du;
    const size_t n = hn::Lanes(df);
    alignas(64) uint32_t tmp[kMaxPixels];
    for (size_t x = 0; x < count; x += n) {
        const VU u = hn::BitCast(du, HashWord(hn::Add(hn::LoadU(du, columnKeys + x), hn::Set(du, rowKey))));
        if (x + n <= count) {
            hn::StoreU(u, du, out + x);
        } else {
            hn::Store(u, du, tmp);
            std::memcpy(out + x, tmp, (count - x) * sizeof(uint32_t));
        }
    }
}

size_t SelectWords(const uint32_t* columnKeys, uint32_t rowKey, size_t count, uint32_t first, int32_t* out) {
    const DF df;
    const DU du;
    const DI di;
    const size_t n = hn::Lanes(df);
    // u ≥ first as u > first − 1 in signed lanes (first is at most 2^31).
    const VI below = hn::Set(di, static_cast<int32_t>(first - 1u));
    size_t found = 0;
    for (size_t x = 0; x < count; x += n) {
        const VI u = HashWord(hn::Add(hn::LoadU(du, columnKeys + x), hn::Set(du, rowKey)));
        // FirstN drops lanes past count. CompressStore packs the taken column indices from Iota(x)
        // at out + found and returns how many it took.
        const auto take = hn::And(hn::Gt(u, below), hn::FirstN(di, count - x));
        found += hn::CompressStore(hn::Iota(di, static_cast<int32_t>(x)), take, di, out + found);
    }
    return found;
}

// Channel value for hue position t, times 255 (hueChannel of the scalar path).
HWY_INLINE VF HueChannel(VF p, VF q, VF t) {
    const DF df;
    const VF sixth = hn::Set(df, 1.0 / 6.0), twoThirds = hn::Set(df, 2.0 / 3.0), six = hn::Set(df, 6.0);
    // rising = p + (q − p)·6·t below 1/6, q up to 1/2, falling below 2/3, else p. The operands are
    // multiplied in the scalar formula's order.
    const VF rising = hn::Add(p, hn::Mul(hn::Mul(hn::Sub(q, p), six), t));
    const VF falling = hn::Add(p, hn::Mul(hn::Mul(hn::Sub(q, p), hn::Sub(twoThirds, t)), six));
    const VF v = hn::IfThenElse(hn::Lt(t, sixth), rising,
                                hn::IfThenElse(hn::Lt(t, hn::Set(df, 0.5)), q, hn::IfThenElse(hn::Lt(t, twoThirds), falling, p)));
    return hn::Mul(v, hn::Set(df, 255.0));
}

// Reads each pixel's normalised levels from the grade's per-level tables, converts to HSL, rotates
// the hue by hueShift, multiplies saturation capped at 1 and converts back; alpha is kept. The
// optional cache maps colours to graded colours.
void GradeHslPixels(const uint8_t* in, uint8_t* out, size_t count, const HslGrade& g, HslCache* cache) {
    const DF df;
    const DU du;
    const DI di;
    const DI64 di64;
    const size_t n = hn::Lanes(df);
    const VF zero = hn::Zero(df), one = hn::Set(df, 1.0), two = hn::Set(df, 2.0), half = hn::Set(df, 0.5);
    const VF third = hn::Set(df, 1.0 / 3.0), shift = hn::Set(df, g.hueShift), sat = hn::Set(df, g.saturation);
    const VU byte = hn::Set(du, 0xFFu);
    const VU rgb = hn::Set(du, 0xFFFFFFu);
    size_t looked = 0, missed = 0;
    for (size_t i = 0; i < count; i += n) {
        const size_t m = count - i < n ? count - i : n;
        const VU px = LoadPixels(in + i * 4, m);
        // The answer depends on the colour alone: a vector whose colours are
        // all in the cache takes the remembered answers.
        VU key = hn::Zero(du), slot = hn::Zero(du);
        if (cache) {
            key = hn::And(px, rgb);
            // Keys are colours without alpha. Taking the top kBits bits of the 32-bit product
            // makes every slot less than 2^kBits.
            slot = hn::ShiftRight<32 - HslCache::kBits>(hn::Mul(key, hn::Set(du, 2654435761u)));
            const VI at = hn::BitCast(di, slot);
            // After at least 256 lookups, more than half of them misses drops the local cache
            // pointer, and the rest of this call runs uncached.
            ++looked;
            // A vector is answered from the cache only when every lane matches. The pixel's own
            // alpha is OR-ed back onto the cached colour.
            if (hn::AllTrue(du, hn::Eq(GatherWords(cache->keys, at), key))) {
                StorePixels(hn::Or(GatherWords(cache->values, at), hn::AndNot(rgb, px)), out + i * 4, m);
                continue;
            }
            // Pictures of many colours (photos, noise) seldom hit: stop looking.
            if (++missed * 2 > looked && looked >= 256) cache = nullptr;
        }
        // Indices are 0..255 widened to 64 bits for the gathers from the double tables.
        const auto level = [&](VU v) { return hn::PromoteTo(di64, hn::BitCast(di, hn::And(v, byte))); };
        const VF rn = hn::GatherIndex(df, g.rn, level(px));
        const VF gn = hn::GatherIndex(df, g.gn, level(hn::ShiftRight<8>(px)));
        const VF bn = hn::GatherIndex(df, g.bn, level(hn::ShiftRight<16>(px)));
        // std::max(rn, std::max(gn, bn)) and std::min likewise, operand for operand.
        const VF maxGb = hn::IfThenElse(hn::Lt(gn, bn), bn, gn);
        const VF mx = hn::IfThenElse(hn::Lt(rn, maxGb), maxGb, rn);
        const VF minGb = hn::IfThenElse(hn::Lt(bn, gn), bn, gn);
        const VF mn = hn::IfThenElse(hn::Lt(minGb, rn), minGb, rn);
        const VF l = hn::Mul(hn::Add(mx, mn), half);
        const MF grey = hn::Eq(mx, mn);
        const VF d = hn::Sub(mx, mn);
        // Grey lanes (mx == mn) divide by zero here and in the hue division below. The grey select
        // replaces their results, so no NaN or infinity reaches a pixel.
        const VF s = hn::Div(d, hn::IfThenElse(hn::Gt(l, half), hn::Sub(hn::Sub(two, mx), mn), hn::Add(mx, mn)));
        // Red tested first, then green: the numerator and the added sixth-turns.
        const MF isRed = hn::Eq(mx, rn), isGreen = hn::Eq(mx, gn);
        // The red test comes first, so a tie between red and green or blue is treated as red.
        const VF num = hn::IfThenElse(isRed, hn::Sub(gn, bn), hn::IfThenElse(isGreen, hn::Sub(bn, rn), hn::Sub(rn, gn)));
        const VF add = hn::IfThenElse(isRed, hn::IfThenElseZero(hn::Lt(gn, bn), hn::Set(df, 6.0)),
                                      hn::IfThenElse(isGreen, two, hn::Set(df, 4.0)));
        const VF h = hn::Div(hn::Add(hn::Div(num, d), add), hn::Set(df, 6.0));
        VF hr = hn::Add(h, shift);
        // The hue is wrapped once into [0, 1); for example, h = 0.9 with shift 0.3 gives 1.2,
        // which wraps to 0.2.
        hr = hn::IfThenElse(hn::Lt(hr, zero), hn::Add(hr, one), hn::IfThenElse(hn::Ge(hr, one), hn::Sub(hr, one), hr));
        const VF scaled = hn::Mul(s, sat);
        const VF sr = hn::IfThenElse(hn::Lt(one, scaled), one, scaled);
        // For l < 0.5, q = l·(1 + s); otherwise q = l + s − l·s. Then p = 2l − q feeds HueChannel
        // for each channel.
        const VF q = hn::IfThenElse(hn::Lt(l, half), hn::Mul(l, hn::Add(one, sr)), hn::Sub(hn::Add(l, sr), hn::Mul(l, sr)));
        const VF p = hn::Sub(hn::Mul(two, l), q);
        VF tr = hn::Add(hr, third);
        // Red sits a third of a turn ahead and blue a third behind. Red wraps only above 1 (Gt),
        // blue only below 0.
        tr = hn::IfThenElse(hn::Gt(tr, one), hn::Sub(tr, one), tr);
        VF tb = hn::Sub(hr, third);
        tb = hn::IfThenElse(hn::Lt(tb, zero), hn::Add(tb, one), tb);
        // Grey pixels use the ties-to-even store and coloured channels use trunc(v + 0.5), as the
        // two scalar paths do.
        const VF greyLevel = StoreEven(hn::Mul(l, hn::Set(df, 255.0)));
        const VF r = hn::IfThenElse(grey, greyLevel, StoreTrunc(HueChannel(p, q, tr)));
        const VF gg = hn::IfThenElse(grey, greyLevel, StoreTrunc(HueChannel(p, q, hr)));
        const VF b = hn::IfThenElse(grey, greyLevel, StoreTrunc(HueChannel(p, q, tb)));
        const VU graded = Pack(r, gg, b, px);
        if (cache) {
            alignas(64) uint32_t keys[kMaxPixels], slots[kMaxPixels], values[kMaxPixels];
            hn::Store(key, du, keys);
            hn::Store(slot, du, slots);
            hn::Store(hn::And(graded, rgb), du, values);
            // All n lanes are stored. Tail lanes hold colour 0 from the zero padding, and their
            // value is colour 0's real answer. A slot keeps whichever colour wrote it last.
            for (size_t j = 0; j < n; ++j) cache->keys[slots[j]] = keys[j], cache->values[slots[j]] = values[j];
        }
        StorePixels(graded, out + i * 4, m);
    }
}

// In place, one noise value per pixel: (hash − 0.5)·2·amplitude lies in [−amplitude, amplitude].
// The same noise is added to R, G and B, each stored with ties to even, and alpha is kept.
void GrainPixels(uint8_t* px, size_t count, const uint32_t* columnKeys, uint32_t rowKey, double amplitude) {
    const DF df;
    const DU du;
    const size_t n = hn::Lanes(df);
    const VF half = hn::Set(df, 0.5), two = hn::Set(df, 2.0), amp = hn::Set(df, amplitude);
    for (size_t x = 0; x < count; x += n) {
        const size_t m = count - x < n ? count - x : n;
        const VF hash = HashFromKey(hn::Add(hn::LoadU(du, columnKeys + x), hn::Set(du, rowKey)));
        const VF noise = hn::Mul(hn::Mul(hn::Sub(hash, half), two), amp);
        const VU p = LoadPixels(px + x * 4, m);
        const VU out = Pack(StoreEven(hn::Add(Channel<0>(p), noise)), StoreEven(hn::Add(Channel<1>(p), noise)),
                            StoreEven(hn::Add(Channel<2>(p), noise)), p);
        StorePixels(out, px + x * 4, m);
    }
}

void ScatterRow(const uint8_t* src, uint8_t* dst, const Frame& f, int64_t y, const uint32_t* columnKeys,
                uint32_t rowKeyX, uint32_t rowKeyY, double radius, const StepTable* steps) {
    const DF df;
    const DU du;
    const size_t n = hn::Lanes(df);
    const VF half = hn::Set(df, 0.5), two = hn::Set(df, 2.0), r = hn::Set(df, radius);
    const VF w = hn::Set(df, static_cast<double>(f.width)), yv = hn::Set(df, static_cast<double>(y));
    const VF maxX = hn::Set(df, static_cast<double>(f.width - 1)), maxY = hn::Set(df, static_cast<double>(f.height - 1));
    uint8_t* const row = dst + static_cast<size_t>(y) * static_cast<size_t>(f.width) * 4;
    const size_t count = static_cast<size_t>(f.width);
    for (size_t x = 0; x < count; x += n) {
        const size_t m = count - x < n ? count - x : n;
        const VU keys = hn::LoadU(du, columnKeys + x);
        const VU keyX = hn::Add(keys, hn::Set(du, rowKeyX)), keyY = hn::Add(keys, hn::Set(du, rowKeyY));
        const VF xs = hn::Iota(df, static_cast<double>(x));
        VF sx, sy;
        // With a step table, integer offsets come straight from the hash words, with no division
        // or rounding. The clamp into 0..width − 1 and 0..height − 1 matches the radius path
        // below.
        if (steps) {
            // Offsets as whole numbers from the step table: clamped exactly as below.
            const VF ox = hn::PromoteTo(df, StepsBelow(HashWord(keyX), steps->base, *steps));
            const VF oy = hn::PromoteTo(df, StepsBelow(HashWord(keyY), steps->base, *steps));
            const VF zero = hn::Zero(df);
            sx = hn::Add(xs, ox);
            sx = hn::IfThenElse(hn::Lt(sx, zero), zero, hn::IfThenElse(hn::Gt(sx, maxX), maxX, sx));
            sy = hn::Add(yv, oy);
            sy = hn::IfThenElse(hn::Lt(sy, zero), zero, hn::IfThenElse(hn::Gt(sy, maxY), maxY, sy));
        } else {
            // The same formula as the scalar fallback, (hash − 0.5)·2·radius, rounded and clamped
            // by OffsetClamped.
            const VF ox = hn::Mul(hn::Mul(hn::Sub(HashFromKey(keyX), half), two), r);
            const VF oy = hn::Mul(hn::Mul(hn::Sub(HashFromKey(keyY), half), two), r);
            sx = OffsetClamped(xs, ox, maxX);
            sy = OffsetClamped(yv, oy, maxY);
        }
        // Both paths clamp sx and sy into the picture, tail lanes included, so every gather index
        // is valid.
        StorePixels(GatherPixels(src, PixelIndex(sx, sy, w)), row + x * 4, m);
    }
}

// Column tables of the radial kernels. Columns x and w − x lie exactly
// opposite the centre (x − cx and (w − x) − cx are exact negatives), so a row
// pair's arithmetic is done for columns 0 .. w / 2 only and read back
// mirrored: column x > w / 2 takes entry w − x, negated for the horizontal
// components. Each table has kMaxPixels zero entries before and after.
constexpr size_t kTablePad = kMaxPixels;
// Keeps this file's scratch layout in step with the size that callers allocate from the header.
static_assert(kTablePad == kMirrorTablePad, "scratch layout of effects_simd.h");

HWY_INLINE double* ColumnTable(double* scratch, size_t half, int index) {
    // Tables are spaced half + 1 + 2·pad doubles apart, with pad zeros on each side. With half =
    // 10 and pad 16, table 0 starts at 16 and table 1 at 59.
    return scratch + kTablePad + static_cast<size_t>(index) * (half + 1 + 2 * kTablePad);
}

// Lanes x0 .. x0 + Lanes − 1 of a table, mirrored past column `half`.
HWY_INLINE VF ReadColumns(const double* table, size_t x0, size_t width, size_t half, bool negateMirrored, VF xs) {
    const DF df;
    const size_t n = hn::Lanes(df);
    // Direct lanes are those at or below half; mirrored lanes are those above it.
    const bool anyDirect = x0 <= half, anyMirrored = x0 + n - 1 > half;
    VF direct = hn::Zero(df), mirrored = hn::Zero(df);
    if (anyDirect) direct = hn::LoadU(df, table + x0);
    if (anyMirrored) {
        // Lanes x0 .. x0 + n − 1 need entries width − x0 down to width − x0 − n + 1, so n entries
        // are loaded from the lowest and reversed. With width 10, n 4 and x0 8, entries −1..2 are
        // loaded; x = 8 reads entry 2, and lanes past the row land in the padding.
        const ptrdiff_t first = static_cast<ptrdiff_t>(width) - static_cast<ptrdiff_t>(x0) - static_cast<ptrdiff_t>(n - 1);
        mirrored = hn::Reverse(df, hn::LoadU(df, table + first));
        if (negateMirrored) mirrored = hn::Neg(mirrored);
    }
    if (!anyMirrored) return direct;
    if (!anyDirect) return mirrored;
    // In a mixed vector each lane picks by its own column.
    return hn::IfThenElse(hn::Gt(xs, hn::Set(df, static_cast<double>(half))), mirrored, direct);
}

void ChromaticRows(const uint8_t* src, uint8_t* dst, const Frame& f, int64_t y, int64_t mirror, double inv,
                   const double amount[3], double* scratch) {
    const DF df;
    const size_t n = hn::Lanes(df);
    const VF zero = hn::Zero(df), half = hn::Set(df, 0.5);
    const VF w = hn::Set(df, static_cast<double>(f.width)), h = hn::Set(df, static_cast<double>(f.height));
    const VF cx = hn::Set(df, f.cx), invV = hn::Set(df, inv), dy = hn::Set(df, static_cast<double>(y) - f.cy);
    const VF lastX = hn::Set(df, static_cast<double>(f.width - 1));
    const size_t count = static_cast<size_t>(f.width), mid = count / 2;
    double* const dirXs = ColumnTable(scratch, mid, 0);
    double* const dirYs = ColumnTable(scratch, mid, 1);
    double* const nds = ColumnTable(scratch, mid, 2);
    // StoreU may write up to n − 1 entries past half; those fall in the trailing padding.
    for (size_t x = 0; x <= mid; x += n) {
        const VF dx = hn::Sub(hn::Iota(df, static_cast<double>(x)), cx);
        const VF dist = hn::Sqrt(hn::Add(hn::Mul(dx, dx), hn::Mul(dy, dy)));
        // At the centre the direction is 0, so no channel moves.
        const MF centre = hn::Eq(dist, zero);
        hn::StoreU(hn::IfThenElse(centre, zero, hn::Div(dx, dist)), df, dirXs + x);
        hn::StoreU(hn::IfThenElse(centre, zero, hn::Div(dy, dist)), df, dirYs + x);
        hn::StoreU(hn::Mul(dist, invV), df, nds + x);
    }
    const int64_t rows[2] = {y, mirror};
    for (size_t x = 0; x < count; x += n) {
        const size_t m = count - x < n ? count - x : n;
        const VF xs = hn::Iota(df, static_cast<double>(x));
        const VF dirX = ReadColumns(dirXs, x, count, mid, true, xs);
        const VF dirY = ReadColumns(dirYs, x, count, mid, false, xs);
        const VF nd = ReadColumns(nds, x, count, mid, false, xs);
        VF qy[3], sx[3];
        for (int c = 0; c < 3; ++c) {
            const VF disp = hn::Mul(hn::Set(df, amount[c]), nd);
            qy[c] = hn::Mul(dirY, disp);
            // The horizontal source depends only on the column and on |y − cy|, so both rows of
            // the pair share it. Only the vertical part qy changes sign for the mirror row.
            sx[c] = hn::Trunc(hn::Add(hn::Sub(xs, hn::Mul(dirX, disp)), half));
        }
        // Lanes past the row's end read the row's last pixel (never stored).
        const VF ownX = hn::IfThenElse(hn::Gt(xs, lastX), lastX, xs);
        // ownX clamps the lanes past the row's end to the last pixel, so their gathers stay in
        // bounds; StorePixels never writes them.
        for (int k = 0; k < 2; ++k) {
            if (rows[k] < 0) continue;
            const VF yv = hn::Set(df, static_cast<double>(rows[k]));
            const VF sign = hn::Set(df, k == 0 ? 1.0 : -1.0);
            // Loading the pixel first keeps alpha and the fallback for channels whose source lies
            // outside.
            VU out = LoadPixels(src + (static_cast<size_t>(rows[k]) * count + x) * 4, m);  // alpha and fallbacks
            static constexpr uint32_t kMask[3] = {0xFFu, 0xFF00u, 0xFF0000u};
            for (int c = 0; c < 3; ++c) {
                const VF sy = hn::Trunc(hn::Add(hn::Sub(yv, hn::Mul(sign, qy[c])), half));
                const MF inside = Inside(sx[c], sy, w, h);
                // Outside lanes gather the pixel itself, so TakeChannel leaves that channel
                // unchanged.
                const VF ix = hn::IfThenElse(inside, sx[c], ownX), iy = hn::IfThenElse(inside, sy, yv);
                out = TakeChannel(out, GatherPixels(src, PixelIndex(ix, iy, w)), kMask[c]);
            }
            StorePixels(out, dst + (static_cast<size_t>(rows[k]) * count + x) * 4, m);
        }
    }
}

void BarrelRows(const uint8_t* src, uint8_t* dst, const Frame& f, int64_t y, int64_t mirror, double inv, double maxR,
                double k, double* scratch) {
    const DF df;
    const DU du;
    const DI di;
    const size_t n = hn::Lanes(df);
    const VF zero = hn::Zero(df), one = hn::Set(df, 1.0), half = hn::Set(df, 0.5);
    const VF w = hn::Set(df, static_cast<double>(f.width)), h = hn::Set(df, static_cast<double>(f.height));
    const VF cx = hn::Set(df, f.cx), cy = hn::Set(df, f.cy), invV = hn::Set(df, inv), kv = hn::Set(df, k);
    const VF maxRv = hn::Set(df, maxR);
    const VF ny = hn::Set(df, (static_cast<double>(y) - f.cy) * inv);
    const VF lastX = hn::Set(df, static_cast<double>(f.width - 1));
    const VU black = hn::Set(du, 0xFF000000u);  // opaque black: the only effect that fills
    const size_t count = static_cast<size_t>(f.width), mid = count / 2;
    double* const offXs = ColumnTable(scratch, mid, 0);
    double* const offYs = ColumnTable(scratch, mid, 1);
    double* const radii = ColumnTable(scratch, mid, 2);
    for (size_t x = 0; x <= mid; x += n) {
        const VF nx = hn::Mul(hn::Sub(hn::Iota(df, static_cast<double>(x)), cx), invV);
        const VF r = hn::Sqrt(hn::Add(hn::Mul(nx, nx), hn::Mul(ny, ny)));
        // rn = r·(1 + k·r²), so ratio = 1 + k·r²; only at the centre (r = 0) is it 0/0 = NaN. The
        // centre mask below keeps those lanes from being used as coordinates.
        const VF rn = hn::Mul(r, hn::Add(one, hn::Mul(hn::Mul(kv, r), r)));
        const VF ratio = hn::Div(rn, r);
        hn::StoreU(hn::Mul(hn::Mul(nx, ratio), maxRv), df, offXs + x);
        hn::StoreU(hn::Mul(hn::Mul(ny, ratio), maxRv), df, offYs + x);
        hn::StoreU(r, df, radii + x);
    }
    const int64_t rows[2] = {y, mirror};
    for (size_t x = 0; x < count; x += n) {
        const size_t m = count - x < n ? count - x : n;
        const VF xs = hn::Iota(df, static_cast<double>(x));
        // The centre test uses the stored radius, which is exactly 0 only when both nx and ny are
        // 0.
        const MF centre = hn::Eq(ReadColumns(radii, x, count, mid, false, xs), zero);
        const VF ox = ReadColumns(offXs, x, count, mid, true, xs);
        const VF oy = ReadColumns(offYs, x, count, mid, false, xs);
        // sx = trunc(cx + ox + 0.5). Mirrored columns read ox negated, giving the source opposite
        // the centre.
        const VF sx = hn::Trunc(hn::Add(hn::Add(cx, ox), half));
        const VF ownX = hn::IfThenElse(hn::Gt(xs, lastX), lastX, xs);
        for (int j = 0; j < 2; ++j) {
            if (rows[j] < 0) continue;
            const VF yv = hn::Set(df, static_cast<double>(rows[j]));
            // The mirror row negates the vertical offset: sy = trunc(cy − oy + 0.5).
            const VF sy = hn::Trunc(hn::Add(hn::Add(cy, hn::Mul(hn::Set(df, j == 0 ? 1.0 : -1.0), oy)), half));
            // Centre lanes are excluded from inside, so they and outside lanes both gather the
            // pixel itself at (ownX, row).
            const MF inside = hn::AndNot(centre, Inside(sx, sy, w, h));
            const VF ix = hn::IfThenElse(inside, sx, ownX), iy = hn::IfThenElse(inside, sy, yv);
            const VU sample = GatherPixels(src, PixelIndex(ix, iy, w));
            // Centre: the pixel itself (gathered as "own"); outside: black.
            // (The mask moves to 32-bit lanes through a 0/1 value.)
            const MF outside = hn::AndNot(centre, hn::Not(inside));
            // Outside lanes (neither centre nor inside) take opaque black; centre lanes keep the
            // gathered pixel. The double mask is turned into a 32-bit one by demoting 1.0/0 and
            // comparing with 1.
            const auto fill = hn::RebindMask(du, hn::Eq(hn::DemoteTo(di, hn::IfThenElseZero(outside, one)), hn::Set(di, 1)));
            const VU out = hn::IfThenElse(fill, black, sample);
            StorePixels(out, dst + (static_cast<size_t>(rows[j]) * count + x) * 4, m);
        }
    }
}

void WaveRow(const uint8_t* src, uint8_t* dst, const Frame& f, int64_t y, double rowOffset,
             const double* columnOffsets) {
    const DF df;
    const size_t n = hn::Lanes(df);
    const VF w = hn::Set(df, static_cast<double>(f.width)), h = hn::Set(df, static_cast<double>(f.height));
    const VF yv = hn::Set(df, static_cast<double>(y)), dx = hn::Set(df, rowOffset);
    const VF lastX = hn::Set(df, static_cast<double>(f.width - 1));
    const size_t count = static_cast<size_t>(f.width);
    uint8_t* const row = dst + static_cast<size_t>(y) * count * 4;
    for (size_t x = 0; x < count; x += n) {
        const size_t m = count - x < n ? count - x : n;
        const VF xs = hn::Iota(df, static_cast<double>(x));
        // Each step loads a whole vector of column offsets, which is why wave pads its table with
        // 16 zeros.
        const VF sx = hn::Add(xs, dx), sy = hn::Add(yv, hn::LoadU(df, columnOffsets + x));
        const MF inside = Inside(sx, sy, w, h);
        const VF ownX = hn::IfThenElse(hn::Gt(xs, lastX), lastX, xs);
        // Inside lanes take (x + rowOffset, y + column offset). Other lanes keep their own pixel,
        // and tail lanes are clamped to the last column.
        const VF ix = hn::IfThenElse(inside, sx, ownX), iy = hn::IfThenElse(inside, sy, yv);
        StorePixels(GatherPixels(src, PixelIndex(ix, iy, w)), row + x * 4, m);
    }
}

void VignetteRows(uint8_t* row, uint8_t* mirrorRow, const Frame& f, int64_t y, const VignetteShape& v,
                  double* scratch) {
    const DF df;
    const size_t n = hn::Lanes(df);
    const VF zero = hn::Zero(df), one = hn::Set(df, 1.0);
    const VF cx = hn::Set(df, f.cx), icx = hn::Set(df, v.icx), s = hn::Set(df, v.size);
    const VF iEdge = hn::Set(df, v.iEdge), a = hn::Set(df, v.amount);
    const VF dyn = hn::Set(df, (static_cast<double>(y) - f.cy) * v.icy);
    const size_t count = static_cast<size_t>(f.width), mid = count / 2;
    double* const factors = ColumnTable(scratch, mid, 0);
    for (size_t x = 0; x <= mid; x += n) {
        const VF dxn = hn::Mul(hn::Sub(hn::Iota(df, static_cast<double>(x)), cx), icx);
        // The mirror row has dyn of opposite sign, so e, and with it the factor table, is the same
        // for both rows.
        const VF e = hn::Sub(hn::Sqrt(hn::Add(hn::Mul(dxn, dxn), hn::Mul(dyn, dyn))), s);
        const VF t = hn::Mul(e, iEdge);
        VF factor = hn::Sub(one, hn::Mul(hn::Mul(t, t), a));
        factor = hn::IfThenElse(hn::Lt(factor, zero), zero, factor);
        // Within size (e ≤ 0) the factor is 1. Beyond it the factor is 1 − t²·amount, floored at
        // 0. Example: e = 0.2, iEdge = 2, amount 0.5 give t = 0.4 and factor 0.92.
        hn::StoreU(hn::IfThenElse(hn::Le(e, zero), one, factor), df, factors + x);
    }
    uint8_t* const rows[2] = {row, mirrorRow};
    for (size_t x = 0; x < count; x += n) {
        const size_t m = count - x < n ? count - x : n;
        const VF factor = ReadColumns(factors, x, count, mid, false, hn::Iota(df, static_cast<double>(x)));
        for (int j = 0; j < 2; ++j) {
            // A null mirrorRow means the row has no mirror.
            if (!rows[j]) continue;
            uint8_t* const px = rows[j] + x * 4;
            const VU p = LoadPixels(px, m);
            const VU out = Pack(StoreTrunc(hn::Mul(Channel<0>(p), factor)), StoreTrunc(hn::Mul(Channel<1>(p), factor)),
                                StoreTrunc(hn::Mul(Channel<2>(p), factor)), p);
            StorePixels(out, px, m);
        }
    }
}

}  // namespace halvex::fx::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace halvex::fx {

// Builds the table of per-target versions of each kernel, which HWY_DYNAMIC_DISPATCH indexes.
HWY_EXPORT(HashWords);
HWY_EXPORT(SelectWords);
HWY_EXPORT(GradeHslPixels);
HWY_EXPORT(GrainPixels);
HWY_EXPORT(ScatterRow);
HWY_EXPORT(ChromaticRows);
HWY_EXPORT(BarrelRows);
HWY_EXPORT(VignetteRows);
HWY_EXPORT(WaveRow);

// Each wrapper calls the version for the best target the running CPU supports, chosen at call
// time.
void hashWords(const uint32_t* columnKeys, uint32_t rowKey, size_t count, uint32_t* out) {
    HWY_DYNAMIC_DISPATCH(HashWords)(columnKeys, rowKey, count, out);
}
size_t selectWords(const uint32_t* columnKeys, uint32_t rowKey, size_t count, uint32_t first, int32_t* out) {
    return HWY_DYNAMIC_DISPATCH(SelectWords)(columnKeys, rowKey, count, first, out);
}
void gradeHslPixels(const uint8_t* in, uint8_t* out, size_t count, const HslGrade& grade, HslCache* cache) {
    HWY_DYNAMIC_DISPATCH(GradeHslPixels)(in, out, count, grade, cache);
}
void grainPixels(uint8_t* px, size_t count, const uint32_t* columnKeys, uint32_t rowKey, double amplitude) {
    HWY_DYNAMIC_DISPATCH(GrainPixels)(px, count, columnKeys, rowKey, amplitude);
}
void scatterRow(const uint8_t* src, uint8_t* dst, const Frame& f, int64_t y, const uint32_t* columnKeys,
                uint32_t rowKeyX, uint32_t rowKeyY, double radius, const StepTable* steps) {
    HWY_DYNAMIC_DISPATCH(ScatterRow)(src, dst, f, y, columnKeys, rowKeyX, rowKeyY, radius, steps);
}
void chromaticRows(const uint8_t* src, uint8_t* dst, const Frame& f, int64_t y, int64_t mirror, double inv,
                   const double amount[3], double* scratch) {
    HWY_DYNAMIC_DISPATCH(ChromaticRows)(src, dst, f, y, mirror, inv, amount, scratch);
}
void barrelRows(const uint8_t* src, uint8_t* dst, const Frame& f, int64_t y, int64_t mirror, double inv,
                double maxR, double k, double* scratch) {
    HWY_DYNAMIC_DISPATCH(BarrelRows)(src, dst, f, y, mirror, inv, maxR, k, scratch);
}
void vignetteRows(uint8_t* row, uint8_t* mirrorRow, const Frame& f, int64_t y, const VignetteShape& v,
                  double* scratch) {
    HWY_DYNAMIC_DISPATCH(VignetteRows)(row, mirrorRow, f, y, v, scratch);
}
void waveRow(const uint8_t* src, uint8_t* dst, const Frame& f, int64_t y, double rowOffset,
             const double* columnOffsets) {
    HWY_DYNAMIC_DISPATCH(WaveRow)(src, dst, f, y, rowOffset, columnOffsets);
}

}  // namespace halvex::fx
#endif
