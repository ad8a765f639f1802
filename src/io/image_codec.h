// Decoding of PNG, JPEG, WebP, TIFF and GIF (first frame) to RGBA, and
// encoding of RGBA to PNG, JPEG, WebP and TIFF. The window and the command
// line share it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/image.h"

namespace halvex {

struct ImageCodecError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Largest picture that is decoded: 16384 × 16384 pixels (1 GiB of RGBA).
constexpr long long kMaxDecodePixels = 16384LL * 16384LL;
// Largest picture read a band of rows at a time (never held whole): 131072
// pixels a side.
constexpr long long kMaxStreamSide = 131072;

// The physical size of a picture's pixels, as a file states it (PNG pHYs,
// TIFF XResolution / YResolution / ResolutionUnit), kept in the file's own
// unit so that it is written back unchanged.
struct Resolution {
    enum class Unit {
        None,  // only the pixels' aspect ratio is known
        Inch,
        Centimetre,
        Metre,
    };
    Unit unit = Unit::None;
    double x = 0, y = 0;  // pixels per unit, both > 0
    bool operator==(const Resolution&) const = default;

    // Pixels per inch (per metre × 0.0254); nothing for Unit::None.
    std::optional<double> dpiX() const;
    std::optional<double> dpiY() const;
};

// Resolution from dots per inch.
inline Resolution resolutionDpi(double x, double y) { return {Resolution::Unit::Inch, x, y}; }
// The same picture enlarged `factor` times keeps its printed size.
Resolution scaledResolution(const Resolution& r, int factor);

// A decoded picture and what its file says beside the pixels.
struct DecodedPicture {
    Image image;
    std::optional<Resolution> resolution;
};

// Decodes a file; EXIF orientation is applied. Throws ImageCodecError with a
// clear message for unreadable, undecodable or oversized input.
Image decodeImageFile(const std::string& path);
Image decodeImageBytes(const std::vector<uint8_t>& bytes);
// The same, with the resolution the file states.
DecodedPicture decodePictureFile(const std::string& path);
DecodedPicture decodePictureBytes(const std::vector<uint8_t>& bytes);

// Width and height from a picture's header, without decoding it; nothing when
// the file cannot be read or its header is not understood.
struct ImageSize {
    int width = 0, height = 0;
};
std::optional<ImageSize> readImageSize(const std::string& path);

enum class ImageFormat { Png, Jpeg, Webp, Tiff };

// Format from a file name's extension (.png, .jpg/.jpeg, .webp, .tif/.tiff);
// throws ImageCodecError for anything else.
ImageFormat imageFormatForPath(const std::string& path);

// What is read and written, for `halvex list formats` and the file filters.
struct FormatInfo {
    const char* id;          // "png", "jpg", ...: the --format value; empty when only read
    const char* name;        // "PNG"
    const char* extensions;  // ".png" or ".jpg .jpeg", the first one written
    const char* mimeType;    // "image/png"
    bool read, write;
    const char* notes;
};
const std::vector<FormatInfo>& imageFormats();

// Told during encoding, on the encoding thread, how much of it is done (0 to
// 1, rising); returning false stops the encoder, which then throws
// EncodeCancelled. PNG reports by rows and WebP by libwebp's own steps; JPEG
// and TIFF report only their start and end.
using EncodeProgress = std::function<bool(double done)>;

struct EncodeCancelled : ImageCodecError {
    EncodeCancelled() : ImageCodecError("encoding cancelled") {}
};

// How a picture is encoded beside its pixels.
struct EncodeOptions {
    int quality = 92;  // 1..100, JPEG and WebP
    // Written into PNG (pHYs) and TIFF; JPEG and WebP leave it out.
    std::optional<Resolution> resolution;
    EncodeProgress progress;  // may be empty
};

// Encodes; quality 1..100 applies to JPEG and WebP. PNG is lossless with
// alpha (written indexed when the picture has at most 256 distinct colours).
// TIFF is lossless too: opaque black and white as 1-bit CCITT Group 4, other
// opaque pictures of up to 256 colours as a palette (1, 2, 4 or 8 bits), the
// rest as RGB or RGBA, compressed with Deflate.
// Throws ImageCodecError when encoding fails.
std::vector<uint8_t> encodeImage(const Image& image, ImageFormat format, int quality = 92,
                                 const EncodeProgress& progress = {});
std::vector<uint8_t> encodePicture(const Image& image, ImageFormat format, const EncodeOptions& options);

}  // namespace halvex
