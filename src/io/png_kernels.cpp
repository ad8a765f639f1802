// Highway kernels of PNG rows; the file is compiled once per x86 level
// (foreach_target), the dispatching functions at the end once.
#undef HWY_TARGET_INCLUDE
// The macro names this file, so foreach_target.h includes it again once per target. The #undef
// comes first so the definition never clashes with an earlier one.
#define HWY_TARGET_INCLUDE "io/png_kernels.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "io/png_kernels.h"

// Everything up to HWY_AFTER_NAMESPACE is compiled with the current target's instruction
// attributes.
HWY_BEFORE_NAMESPACE();
namespace halvex::pngKernels::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Up: every byte adds the byte above, so whole vectors at a time.
HWY_INLINE void upRow(const uint8_t* raw, const uint8_t* prev, uint8_t* out, size_t bytes) {
    const hn::ScalableTag<uint8_t> d;
    const size_t n = hn::Lanes(d);
    size_t i = 0;
    // Byte lanes wrap modulo 256, as PNG's arithmetic requires. Example: 70 bytes with 32 lanes
    // take two vector steps for 64 bytes, and the scalar loop does the last 6.
    for (; i + n <= bytes; i += n) hn::StoreU(hn::Add(hn::LoadU(d, raw + i), hn::LoadU(d, prev + i)), d, out + i);
    for (; i < bytes; ++i) out[i] = static_cast<uint8_t>(raw[i] + prev[i]);
}

// Sub, Average and Paeth depend on the pixel to the left, so they go one
// pixel at a time with the pixel's bytes side by side in 16-bit lanes: the
// left pixel stays in a register from one step to the next. Four lanes for
// 3-byte pixels too (the fourth is slack, overwritten by the next pixel).
template <int kFilter, size_t kBpp>
HWY_INLINE void pixelRow(const uint8_t* raw, const uint8_t* prev, uint8_t* out, size_t bytes) {
    const hn::CappedTag<uint8_t, 4> d8;
    const hn::Rebind<int16_t, decltype(d8)> d16;
    // Both start at zero, because PNG counts the neighbours to the left of the first pixel as 0.
    auto a = hn::Zero(d16);  // left
    auto c = hn::Zero(d16);  // above left
    // The 16-bit lanes hold sums above 255; masking brings each back to a byte modulo 256.
    const auto byteMask = hn::Set(d16, 0xFF);
    for (size_t i = 0; i < bytes; i += kBpp) {
        const auto x = hn::PromoteTo(d16, hn::LoadU(d8, raw + i));
        hn::Vec<decltype(d16)> predicted;
        if constexpr (kFilter == 1) {
            predicted = a;
        } else {
            const auto b = hn::PromoteTo(d16, hn::LoadU(d8, prev + i));
            if constexpr (kFilter == 3) {
                // Averaging in 16-bit lanes does not overflow: 255 + 255 = 510 fits before the
                // shift.
                predicted = hn::ShiftRight<1>(hn::Add(a, b));
            } else {
                // Paeth: the neighbour nearest to a + b - c, ties to a, then b.
                const auto pa = hn::Abs(hn::Sub(b, c));
                const auto pb = hn::Abs(hn::Sub(a, c));
                const auto pc = hn::Abs(hn::Sub(hn::Add(a, b), hn::Add(c, c)));
                predicted = hn::IfThenElse(hn::Or(hn::Gt(pa, pb), hn::Gt(pa, pc)), hn::IfThenElse(hn::Gt(pb, pc), c, b), a);
                // The byte above this pixel is the byte above-left of the next one.
                c = b;
            }
        }
        // The rebuilt pixel becomes the left neighbour of the next step.
        a = hn::And(hn::Add(x, predicted), byteMask);
        hn::StoreU(hn::DemoteTo(d8, a), d8, out + i);
    }
}

// One or two bytes per step: plain loops, the compiler's code is as good.
template <int kFilter>
HWY_INLINE void narrowRow(const uint8_t* raw, const uint8_t* prev, uint8_t* out, size_t bytes, size_t bpp) {
    for (size_t i = 0; i < bytes; ++i) {
        // a comes from out, the bytes already rebuilt, not from the filtered input.
        const int a = i >= bpp ? out[i - bpp] : 0;
        int predicted;
        if constexpr (kFilter == 1) {
            predicted = a;
        } else if constexpr (kFilter == 3) {
            predicted = (a + prev[i]) >> 1;
        } else {
            const int b = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
            const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
            // Ties go to a first, then to b, the same rule as the vector Paeth.
            predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        }
        out[i] = static_cast<uint8_t>(raw[i] + predicted);
    }
}

template <int kFilter>
HWY_INLINE void leftRow(const uint8_t* raw, const uint8_t* prev, uint8_t* out, size_t bytes, int bpp) {
    // Pixels of 3 and 4 bytes take the vector path; every other bpp, 6 or 8 included, takes
    // narrowRow.
    if (bpp == 4) pixelRow<kFilter, 4>(raw, prev, out, bytes);
    else if (bpp == 3) pixelRow<kFilter, 3>(raw, prev, out, bytes);
    else narrowRow<kFilter>(raw, prev, out, bytes, static_cast<size_t>(bpp));
}

// Filter 0 copies the row; memmove allows out to equal raw. 4 and any value outside 0 to 3 are
// undone as Paeth.
void UnfilterRow(int filter, const uint8_t* raw, const uint8_t* prev, uint8_t* out, size_t bytes, int bpp) {
    switch (filter) {
        case 0:
            if (out != raw) std::memmove(out, raw, bytes);
            break;
        case 1: leftRow<1>(raw, prev, out, bytes, bpp); break;
        case 2: upRow(raw, prev, out, bytes); break;
        case 3: leftRow<3>(raw, prev, out, bytes, bpp); break;
        default: leftRow<4>(raw, prev, out, bytes, bpp); break;
    }
}

// Writing has no dependency on the left (every neighbour is an unfiltered
// byte), so Paeth goes whole vectors at a time, in 16-bit lanes.
HWY_INLINE void paethFilterRow(const uint8_t* row, const uint8_t* prev, uint8_t* out, size_t bytes, size_t bpp) {
    // The first bpp bytes have no left neighbour, so a and c are 0 and Paeth picks b, the byte
    // above.
    const size_t head = std::min(bytes, bpp);  // no left neighbours: Paeth predicts the byte above
    for (size_t i = 0; i < head; ++i) out[i] = static_cast<uint8_t>(row[i] - prev[i]);
    const hn::ScalableTag<int16_t> d16;
    const hn::Rebind<uint8_t, decltype(d16)> d8;
    const size_t n = hn::Lanes(d16);
    const auto byteMask = hn::Set(d16, 0xFF);
    size_t i = head;
    for (; i + n <= bytes; i += n) {
        // i starts at head = bpp whenever the loop runs, so row + i − bpp never points before the
        // row.
        const auto a = hn::PromoteTo(d16, hn::LoadU(d8, row + i - bpp));
        const auto b = hn::PromoteTo(d16, hn::LoadU(d8, prev + i));
        const auto c = hn::PromoteTo(d16, hn::LoadU(d8, prev + i - bpp));
        const auto x = hn::PromoteTo(d16, hn::LoadU(d8, row + i));
        const auto pa = hn::Abs(hn::Sub(b, c));
        const auto pb = hn::Abs(hn::Sub(a, c));
        const auto pc = hn::Abs(hn::Sub(hn::Add(a, b), hn::Add(c, c)));
        const auto predicted =
            hn::IfThenElse(hn::Or(hn::Gt(pa, pb), hn::Gt(pa, pc)), hn::IfThenElse(hn::Gt(pb, pc), c, b), a);
        // The difference is masked to a byte, which wraps it modulo 256 as the unfilter's addition
        // expects.
        hn::StoreU(hn::DemoteTo(d8, hn::And(hn::Sub(x, predicted), byteMask)), d8, out + i);
    }
    for (; i < bytes; ++i) {
        const int a = row[i - bpp], b = prev[i], c = prev[i - bpp];
        const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
        out[i] = static_cast<uint8_t>(row[i] - (pa <= pb && pa <= pc ? a : pb <= pc ? b : c));
    }
}

void FilterRow(int filter, const uint8_t* row, const uint8_t* prev, uint8_t* out, size_t bytes, int bpp) {
    const size_t step = static_cast<size_t>(bpp);
    switch (filter) {
        case 1:
            // Bytes of the first pixel subtract 0, since they have no left neighbour.
            for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(row[i] - (i >= step ? row[i - step] : 0));
            break;
        case 2: {
            const hn::ScalableTag<uint8_t> d;
            const size_t n = hn::Lanes(d);
            size_t i = 0;
            for (; i + n <= bytes; i += n) hn::StoreU(hn::Sub(hn::LoadU(d, row + i), hn::LoadU(d, prev + i)), d, out + i);
            for (; i < bytes; ++i) out[i] = static_cast<uint8_t>(row[i] - prev[i]);
            break;
        }
        case 4: paethFilterRow(row, prev, out, bytes, step); break;
        default: std::memcpy(out, row, bytes); break;
    }
}

// LoadInterleaved3 splits n pixels into red, green and blue vectors, and StoreInterleaved4 writes
// them back with a constant 0xFF alpha; the scalar loop handles the rest.
void RgbToRgba(const uint8_t* rgb, uint8_t* rgba, size_t count) {
    const hn::ScalableTag<uint8_t> d;
    const size_t n = hn::Lanes(d);
    const auto opaque = hn::Set(d, 0xFF);
    size_t i = 0;
    for (; i + n <= count; i += n) {
        hn::Vec<decltype(d)> r, g, b;
        hn::LoadInterleaved3(d, rgb + i * 3, r, g, b);
        hn::StoreInterleaved4(r, g, b, opaque, d, rgba + i * 4);
    }
    for (; i < count; ++i) {
        rgba[i * 4] = rgb[i * 3], rgba[i * 4 + 1] = rgb[i * 3 + 1], rgba[i * 4 + 2] = rgb[i * 3 + 2];
        rgba[i * 4 + 3] = 0xFF;
    }
}

// Each grey byte is repeated into red, green and blue, with alpha set to 0xFF.
void GreyToRgba(const uint8_t* grey, uint8_t* rgba, size_t count) {
    const hn::ScalableTag<uint8_t> d;
    const size_t n = hn::Lanes(d);
    const auto opaque = hn::Set(d, 0xFF);
    size_t i = 0;
    for (; i + n <= count; i += n) {
        const auto v = hn::LoadU(d, grey + i);
        hn::StoreInterleaved4(v, v, v, opaque, d, rgba + i * 4);
    }
    for (; i < count; ++i) rgba[i * 4] = rgba[i * 4 + 1] = rgba[i * 4 + 2] = grey[i], rgba[i * 4 + 3] = 0xFF;
}

// Grey fills red, green and blue, and the second byte of each pair becomes alpha.
void GreyAlphaToRgba(const uint8_t* greyAlpha, uint8_t* rgba, size_t count) {
    const hn::ScalableTag<uint8_t> d;
    const size_t n = hn::Lanes(d);
    size_t i = 0;
    for (; i + n <= count; i += n) {
        hn::Vec<decltype(d)> v, a;
        hn::LoadInterleaved2(d, greyAlpha + i * 2, v, a);
        hn::StoreInterleaved4(v, v, v, a, d, rgba + i * 4);
    }
    for (; i < count; ++i) {
        rgba[i * 4] = rgba[i * 4 + 1] = rgba[i * 4 + 2] = greyAlpha[i * 2];
        rgba[i * 4 + 3] = greyAlpha[i * 2 + 1];
    }
}

}  // namespace halvex::pngKernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace halvex::pngKernels {

// Each export builds a table of the function's per-target versions for dynamic dispatch.
HWY_EXPORT(UnfilterRow);
HWY_EXPORT(FilterRow);
HWY_EXPORT(RgbToRgba);
HWY_EXPORT(GreyToRgba);
HWY_EXPORT(GreyAlphaToRgba);

// The dispatch picks the best version the running CPU supports, chosen on the first call.
void unfilterRow(int filter, const uint8_t* raw, const uint8_t* prev, uint8_t* out, size_t bytes, int bpp) {
    HWY_DYNAMIC_DISPATCH(UnfilterRow)(filter, raw, prev, out, bytes, bpp);
}
void filterRow(int filter, const uint8_t* row, const uint8_t* prev, uint8_t* out, size_t bytes, int bpp) {
    HWY_DYNAMIC_DISPATCH(FilterRow)(filter, row, prev, out, bytes, bpp);
}
void rgbToRgba(const uint8_t* rgb, uint8_t* rgba, size_t count) { HWY_DYNAMIC_DISPATCH(RgbToRgba)(rgb, rgba, count); }
void greyToRgba(const uint8_t* grey, uint8_t* rgba, size_t count) {
    HWY_DYNAMIC_DISPATCH(GreyToRgba)(grey, rgba, count);
}
void greyAlphaToRgba(const uint8_t* greyAlpha, uint8_t* rgba, size_t count) {
    HWY_DYNAMIC_DISPATCH(GreyAlphaToRgba)(greyAlpha, rgba, count);
}

}  // namespace halvex::pngKernels
#endif  // HWY_ONCE
