// Row kernels of the PNG reader and writer, built with Highway for every x86
// level and chosen at run time (common/simd.h). PNG's filters are exact byte
// arithmetic, so every level gives the same bytes as the plain loops.
#pragma once

#include <cstddef>
#include <cstdint>

namespace halvex::pngKernels {

// Bytes of slack the kernels may read and write past the end of a row of
// 3-byte pixels (they move whole 4-byte groups); rows handed to them carry it.
constexpr size_t kRowSlack = 8;

// Undoes one row's filter (PNG filter types 0 None, 1 Sub, 2 Up, 3 Average,
// 4 Paeth): `raw` is the row as stored after its filter byte, `prev` the
// previous unfiltered row (zeros above the first), `out` receives `bytes`
// unfiltered bytes. `bpp` is the filter's byte step, max(1, bits per pixel /
// 8): 1 to 4. `out` may be `raw` except with bpp 3, where all three rows
// carry kRowSlack.
void unfilterRow(int filter, const uint8_t* raw, const uint8_t* prev, uint8_t* out, size_t bytes, int bpp);

// Applies a filter for writing (0 None, 1 Sub, 2 Up, 4 Paeth; 3 Average is
// not written): `row` and `prev` are unfiltered (`prev` zeros above the first
// row), `out` receives `bytes` filtered bytes. No slack is needed.
void filterRow(int filter, const uint8_t* row, const uint8_t* prev, uint8_t* out, size_t bytes, int bpp);

// `count` pixels of R, G, B to R, G, B, 255.
void rgbToRgba(const uint8_t* rgb, uint8_t* rgba, size_t count);
// `count` grey samples (with their alpha) to grey, grey, grey, alpha.
void greyToRgba(const uint8_t* grey, uint8_t* rgba, size_t count);
void greyAlphaToRgba(const uint8_t* greyAlpha, uint8_t* rgba, size_t count);

}  // namespace halvex::pngKernels
