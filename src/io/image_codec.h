// Decoding of PNG, JPEG, WebP and GIF (first frame) to RGBA, and encoding of
// RGBA to PNG, JPEG and WebP. The window and the command line share it.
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

// Decodes a file; EXIF orientation is applied. Throws ImageCodecError with a
// clear message for unreadable, undecodable or oversized input.
Image decodeImageFile(const std::string& path);
Image decodeImageBytes(const std::vector<uint8_t>& bytes);

// Width and height from a picture's header, without decoding it; nothing when
// the file cannot be read or its header is not understood.
struct ImageSize {
    int width = 0, height = 0;
};
std::optional<ImageSize> readImageSize(const std::string& path);

enum class ImageFormat { Png, Jpeg, Webp };

// Format from a file name's extension (.png, .jpg/.jpeg, .webp); throws
// ImageCodecError for anything else.
ImageFormat imageFormatForPath(const std::string& path);

// Told during encoding, on the encoding thread, how much of it is done (0 to
// 1, rising); returning false stops the encoder, which then throws
// EncodeCancelled. PNG reports by rows and WebP by libwebp's own steps; JPEG
// reports only its start and end.
using EncodeProgress = std::function<bool(double done)>;

struct EncodeCancelled : ImageCodecError {
    EncodeCancelled() : ImageCodecError("encoding cancelled") {}
};

// Encodes; quality 1..100 applies to JPEG and WebP. PNG is lossless with
// alpha (written indexed when the picture has at most 256 distinct colours).
// Throws ImageCodecError when encoding fails.
std::vector<uint8_t> encodeImage(const Image& image, ImageFormat format, int quality = 92,
                                 const EncodeProgress& progress = {});

}  // namespace halvex
