// Picks the decoder from the file's first bytes, and the encoder from the
// requested format.
#include "io/image_codec.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "io/codec_formats.h"

namespace halvex {
namespace codec {

// Every decode error shares the form "Cannot decode <what>: <reason>"; the function never returns.
void failDecode(const std::string& what, const std::string& reason) {
    throw ImageCodecError("Cannot decode " + what + ": " + reason);
}

void checkDecodeSize(const std::string& what, long long width, long long height) {
    if (width <= 0 || height <= 0) failDecode(what, "the picture has no pixels");
    // The per-side limits keep the product from overflowing: each side is at most 2^28, so the
    // product is at most 2^56. Example: 20000 × 10000 = 200,000,000 ≤ 268,435,456 passes even
    // though it is wider than 16384; 20000 × 20000 fails.
    if (width > 16384 * 16384LL || height > 16384 * 16384LL || width * height > kMaxDecodePixels)
        failDecode(what, std::to_string(width) + " x " + std::to_string(height) +
                             " is larger than the 16384 x 16384 pixels supported");
}

// Streamed readers never hold the whole picture, so only each side is bounded, by kMaxStreamSide,
// and not the pixel count. Non-streamed reads fall back to the whole-picture limit.
void checkReaderSize(const std::string& what, long long width, long long height, bool streamed) {
    if (!streamed) return checkDecodeSize(what, width, height);
    if (width <= 0 || height <= 0) failDecode(what, "the picture has no pixels");
    if (width > kMaxStreamSide || height > kMaxStreamSide)
        failDecode(what, std::to_string(width) + " x " + std::to_string(height) + " is larger than the " +
                             std::to_string(kMaxStreamSide) + " x " + std::to_string(kMaxStreamSide) +
                             " pixels supported");
}

}  // namespace codec

namespace {

// The length check comes first, so memcmp never reads past the data. offset lets the WebP test
// look for "WEBP" at byte 8, after the RIFF chunk size.
bool startsWith(const codec::Bytes& file, const char* magic, size_t length, size_t offset = 0) {
    return file.size >= offset + length && std::memcmp(file.data + offset, magic, length) == 0;
}

bool isTiff(const codec::Bytes& file) {
    // Classic TIFF (42) and BigTIFF (43), either byte order.
    return startsWith(file, "II*\0", 4) || startsWith(file, "MM\0*", 4) || startsWith(file, "II+\0", 4) ||
           startsWith(file, "MM\0+", 4);
}

// Chooses a decoder by magic bytes in a fixed order, with Qt taking anything else. Only the PNG
// and TIFF decoders return a resolution; the others pair their Image with nullopt.
DecodedPicture decodeBytes(codec::Bytes file, const std::string& what) {
    if (startsWith(file, "\x89PNG\r\n\x1a\n", 8)) return codec::decodePng(file, what);
    if (isTiff(file)) return codec::decodeTiff(file, what);
    if (startsWith(file, "\xff\xd8\xff", 3)) return {codec::decodeJpeg(file, what), std::nullopt};
    if (startsWith(file, "RIFF", 4) && startsWith(file, "WEBP", 4, 8)) return {codec::decodeWebp(file, what), std::nullopt};
    return {codec::decodeWithQt(file, what), std::nullopt};
}

}  // namespace

// Converts to pixels per inch. Example: 118.11 px/cm × 2.54 ≈ 300 dpi, and 11811 px/m × 0.0254 ≈
// 300 dpi.
std::optional<double> Resolution::dpiX() const {
    switch (unit) {
        case Unit::Inch: return x;
        case Unit::Centimetre: return x * 2.54;
        case Unit::Metre: return x * 0.0254;
        case Unit::None: break;
    }
    return std::nullopt;
}

std::optional<double> Resolution::dpiY() const {
    // A copy with x replaced by y reuses dpiX, so the unit conversion lives in one place.
    Resolution swapped = *this;
    swapped.x = y;
    return swapped.dpiX();
}

// Scales the pixel density by the factor: 300 dpi enlarged twice gives 600 dpi, so the printed
// size stays the same.
Resolution scaledResolution(const Resolution& r, int factor) { return {r.unit, r.x * factor, r.y * factor}; }

// The error_code overloads do not throw; a failed query leaves ec set. The file size is only a
// hint for reserve: if it cannot be read, the vector grows as the chunks arrive.
DecodedPicture decodePictureFile(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        throw ImageCodecError("Cannot read " + path + ": " + (std::filesystem::exists(path, ec) ? "not a file" : "no such file"));
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) throw ImageCodecError("Cannot read " + path + ": " + std::strerror(errno));
    std::vector<uint8_t> bytes;
    const auto size = std::filesystem::file_size(path, ec);
    if (!ec) bytes.reserve(static_cast<size_t>(size));
    // The buffer holds 64 KiB and lives on the stack.
    uint8_t chunk[1 << 16];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
    // ferror tells a read error apart from the end of the file, and is checked before fclose
    // releases the stream.
    const bool failed = std::ferror(f);
    std::fclose(f);
    if (failed) throw ImageCodecError("Cannot read " + path + ": read error");
    // The path serves as the name in every decode error message.
    return decodeBytes({bytes.data(), bytes.size()}, path);
}

DecodedPicture decodePictureBytes(const std::vector<uint8_t>& bytes) {
    return decodeBytes({bytes.data(), bytes.size()}, "picture data");
}

Image decodeImageFile(const std::string& path) { return decodePictureFile(path).image; }

Image decodeImageBytes(const std::vector<uint8_t>& bytes) { return decodePictureBytes(bytes).image; }

// Only the head bytes are read, except for TIFF, whose size is looked up from the path itself.
std::optional<ImageSize> readImageSize(const std::string& path) {
    // The first 256 KiB hold the header of every format read here, a large
    // EXIF block before a JPEG's frame header included.
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return std::nullopt;
    std::vector<uint8_t> head(256 * 1024);
    // The vector shrinks to the bytes actually read. A short file gives a short head, which
    // startsWith's length check handles.
    head.resize(std::fread(head.data(), 1, head.size(), f));
    std::fclose(f);
    const codec::Bytes bytes{head.data(), head.size()};
    if (startsWith(bytes, "\x89PNG\r\n\x1a\n", 8)) return codec::pngSize(bytes);
    if (isTiff(bytes)) return codec::tiffSize(path);
    if (startsWith(bytes, "\xff\xd8\xff", 3)) return codec::jpegSize(bytes);
    if (startsWith(bytes, "RIFF", 4) && startsWith(bytes, "WEBP", 4, 8)) return codec::webpSize(bytes);
    return codec::qtSize(bytes);
}

ImageFormat imageFormatForPath(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    // Lower-casing lets ".PNG" match. The unsigned char parameter keeps bytes above 127 out of
    // tolower's undefined negative range.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == ".png") return ImageFormat::Png;
    if (ext == ".jpg" || ext == ".jpeg") return ImageFormat::Jpeg;
    if (ext == ".webp") return ImageFormat::Webp;
    if (ext == ".tif" || ext == ".tiff") return ImageFormat::Tiff;
    // A path without an extension yields the message with ''.
    throw ImageCodecError("Unsupported output format '" + ext + "': use .png, .jpg, .jpeg, .webp, .tif or .tiff");
}

const std::vector<FormatInfo>& imageFormats() {
    // A function-local static is built once, with initialisation that is safe across threads, so
    // the returned reference stays valid.
    static const std::vector<FormatInfo> formats = {
        {"png", "PNG", ".png", "image/png", true, true, "1-16 bits, palette, alpha; resolution (pHYs) kept"},
        {"jpg", "JPEG", ".jpg .jpeg", "image/jpeg", true, true, "EXIF orientation applied; CMYK read"},
        {"webp", "WebP", ".webp", "image/webp", true, true, "lossy and lossless, alpha; first frame"},
        {"tiff", "TIFF", ".tif .tiff", "image/tiff", true, true,
         "strips, tiles, BigTIFF; 1-16 bits grey, RGB(A), palette, CMYK; resolution kept"},
        {"", "GIF", ".gif", "image/gif", true, false, "first frame"},
    };
    return formats;
}

// Quality is clamped: 0 becomes 1 and 150 becomes 100. PNG and WebP take the callback themselves;
// JPEG and TIFF are wrapped in whole.
std::vector<uint8_t> encodePicture(const Image& image, ImageFormat format, const EncodeOptions& options) {
    if (image.width <= 0 || image.height <= 0) throw ImageCodecError("Cannot encode an empty picture");
    const int quality = std::clamp(options.quality, 1, 100);
    const EncodeProgress& progress = options.progress;
    // Formats encoded in one call report their start and end.
    const auto whole = [&progress](auto encode) {
        // A false answer at 0 skips the encode entirely.
        if (progress && !progress(0)) throw EncodeCancelled();
        std::vector<uint8_t> bytes = encode();
        if (progress && !progress(1)) throw EncodeCancelled();
        return bytes;
    };
    switch (format) {
        case ImageFormat::Png: return codec::encodePng(image, options.resolution, nullptr, progress);
        case ImageFormat::Jpeg: return whole([&] { return codec::encodeJpeg(image, quality); });
        case ImageFormat::Webp: return codec::encodeWebp(image, quality, progress);
        case ImageFormat::Tiff: return whole([&] { return codec::encodeTiff(image, options.resolution); });
    }
    // Reached only when format holds a value outside the enumerators.
    throw ImageCodecError("Cannot encode: unknown format");
}

std::vector<uint8_t> encodeImage(const Image& image, ImageFormat format, int quality, const EncodeProgress& progress) {
    // The older call has no resolution, so PNG and TIFF are written without one.
    return encodePicture(image, format, EncodeOptions{quality, std::nullopt, progress});
}

}  // namespace halvex
