// TIFF through libtiff, a band of rows at a time (codec_tiff.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "io/codec_formats.h"
#include "io/picture_rows.h"

namespace halvex::codec {

// What a TIFF stores: opaque black and white as 1-bit CCITT Group 4 (0 white,
// 1 black), other opaque pictures of at most 256 colours as a palette of 1,
// 2, 4 or 8 bits, the rest as 8-bit RGB or RGBA (unassociated alpha), both
// Deflate-compressed (RGB with horizontal prediction).
struct TiffLayout {
    enum class Kind { Bilevel, Palette, Rgb, Rgba };
    Kind kind = Kind::Rgb;
    int width = 0, height = 0;
    std::vector<std::array<uint8_t, 4>> colours;  // Palette only
    int depth() const;
};
TiffLayout tiffLayoutFor(const Image& image);

// The first directory's rows: 1 to 16 bits grey, RGB(A), palette and CMYK
// (converted plainly: each channel is (255 − ink) × (255 − K) / 255) from
// strips or tiles, read as asked; any other kind libtiff reads through its
// whole-picture RGBA conversion. A picture whose Orientation tag is not
// top-left is read whole and turned upright (its width and height are the
// upright ones). Throws ImageCodecError; the size bound is checkReaderSize's
// (larger when `streamed`, except for a picture read whole).
std::unique_ptr<PictureRowReader> openTiffReader(Bytes file, const std::string& what, bool streamed = false);
std::unique_ptr<PictureRowWriter> openTiffWriter(const TiffLayout& layout, const std::optional<Resolution>& resolution);

// Where a TIFF goes that is written as its rows come: `size` bytes at
// `offset` from the file's start (libtiff goes back to patch its header and
// directory). A writer opened with one keeps no file in memory, and its
// finish() returns nothing. A layout whose strips may pass 4 GB is written
// as a BigTIFF.
using TiffFileSink = std::function<void(uint64_t offset, const void* bytes, size_t size)>;
std::unique_ptr<PictureRowWriter> openTiffWriter(const TiffLayout& layout, const std::optional<Resolution>& resolution,
                                                 TiffFileSink sink);

}  // namespace halvex::codec
