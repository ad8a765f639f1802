// The format decoders and encoders behind image_codec.h. Each decoder gets the
// whole file in memory and writes straight into the engine's buffer; `what`
// names the input in error messages ("Cannot decode <what>: <reason>").
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/image.h"
#include "io/image_codec.h"

namespace halvex::codec {

struct Bytes {
    const uint8_t* data;
    size_t size;
};

[[noreturn]] void failDecode(const std::string& what, const std::string& reason);
// Refuses sizes above kMaxDecodePixels before anything is allocated.
void checkDecodeSize(const std::string& what, long long width, long long height);
// The bound of a reader that is asked for rows: kMaxDecodePixels, or
// kMaxStreamSide a side when the rows are streamed and never held whole.
void checkReaderSize(const std::string& what, long long width, long long height, bool streamed);

// PNG: the fast reader where it applies (png_reader.h), libspng otherwise.
DecodedPicture decodePng(Bytes file, const std::string& what);
// The two paths on their own, for tests and benchmarks: libspng alone, and the
// fast reader alone (nothing when it leaves the file to libspng).
DecodedPicture decodePngWithSpng(Bytes file, const std::string& what);
std::optional<DecodedPicture> decodePngFast(Bytes file, const std::string& what);
Image decodeJpeg(Bytes file, const std::string& what);
Image decodeWebp(Bytes file, const std::string& what);
// Qt's image plugins: GIF and anything the fast decoders leave (CMYK JPEG).
Image decodeWithQt(Bytes file, const std::string& what);

// PNG through PngWriter (png_writer.h): indexed when the picture has at most
// 256 distinct RGBA values, else RGB or RGBA; the tuning overrides the
// measured defaults (benchmarks). `progress` (may be empty) hears the share
// of rows written.
struct PngTuning;
std::vector<uint8_t> encodePng(const Image& image, const std::optional<Resolution>& resolution = std::nullopt,
                               const PngTuning* tuning = nullptr, const EncodeProgress& progress = {});
// Header sizes; nothing when the header is not understood.
std::optional<ImageSize> pngSize(Bytes head);
std::optional<ImageSize> jpegSize(Bytes head);
std::optional<ImageSize> webpSize(Bytes head);
std::optional<ImageSize> qtSize(Bytes head);

// TIFF through libtiff (codec_tiff.cpp). tiffSize reads the header of the
// file at `path` (a TIFF's first directory may lie anywhere in the file).
DecodedPicture decodeTiff(Bytes file, const std::string& what);
std::vector<uint8_t> encodeTiff(const Image& image, const std::optional<Resolution>& resolution);
std::optional<ImageSize> tiffSize(const std::string& path);

std::vector<uint8_t> encodeJpeg(const Image& image, int quality);
// libwebp's effort (0 fastest .. 6 smallest; its default is 4). Measured on a
// dithered 2000 x 1500 picture enlarged 4x and on chelsea.png at quality 75
// and 92: 3 writes files 0.2 to 0.4 % smaller than 4, a little faster; 2 is
// about twice as fast on the enlarged picture (1.1 % larger) but writes the
// photo 4.5 % larger at quality 75, past the 2 % that exports may grow; 1 and
// 0 grow it by 11 % and more.
inline constexpr int kWebpMethod = 3;

// Lossy WebP at `quality`, with the encoder's speed settings (kWebpMethod,
// threads); `progress` (may be empty) hears libwebp's steps.
std::vector<uint8_t> encodeWebp(const Image& image, int quality, const EncodeProgress& progress = {});

// EXIF orientation (1..8) from a TIFF-structured EXIF block, with or without
// its "Exif\0\0" prefix; 1 when absent or unreadable.
int exifOrientation(Bytes exif);
// Turns the picture upright for an EXIF orientation 2..8.
Image applyExifOrientation(Image image, int orientation);

}  // namespace halvex::codec
