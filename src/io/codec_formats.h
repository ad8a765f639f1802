// The format decoders and encoders behind image_codec.h. Each decoder gets the
// whole file in memory and writes straight into the engine's buffer; `what`
// names the input in error messages ("Cannot decode <what>: <reason>").
#pragma once

#include <cstddef>
#include <cstdint>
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

Image decodePng(Bytes file, const std::string& what);
Image decodeJpeg(Bytes file, const std::string& what);
Image decodeWebp(Bytes file, const std::string& what);
// Qt's image plugins: GIF and anything the fast decoders leave (CMYK JPEG).
Image decodeWithQt(Bytes file, const std::string& what);

// zlib level and strategy and libspng's filter choice for one PNG. The
// defaults were chosen by measuring sizes and times (bench/png_tuning.cpp).
struct PngTuning {
    int level, strategy, filters;
};
PngTuning defaultPngTuning(bool indexed);
// `progress` (may be empty) hears the share of rows written.
std::vector<uint8_t> encodePng(const Image& image, const PngTuning* tuning = nullptr, const EncodeProgress& progress = {});
// Header sizes; nothing when the header is not understood.
std::optional<ImageSize> pngSize(Bytes head);
std::optional<ImageSize> jpegSize(Bytes head);
std::optional<ImageSize> webpSize(Bytes head);
std::optional<ImageSize> qtSize(Bytes head);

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
