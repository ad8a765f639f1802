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

void failDecode(const std::string& what, const std::string& reason) {
    throw ImageCodecError("Cannot decode " + what + ": " + reason);
}

void checkDecodeSize(const std::string& what, long long width, long long height) {
    if (width <= 0 || height <= 0) failDecode(what, "the picture has no pixels");
    if (width > 16384 * 16384LL || height > 16384 * 16384LL || width * height > kMaxDecodePixels)
        failDecode(what, std::to_string(width) + " x " + std::to_string(height) +
                             " is larger than the 16384 x 16384 pixels supported");
}

}  // namespace codec

namespace {

bool startsWith(const codec::Bytes& file, const char* magic, size_t length, size_t offset = 0) {
    return file.size >= offset + length && std::memcmp(file.data + offset, magic, length) == 0;
}

Image decodeBytes(codec::Bytes file, const std::string& what) {
    if (startsWith(file, "\x89PNG\r\n\x1a\n", 8)) return codec::decodePng(file, what);
    if (startsWith(file, "\xff\xd8\xff", 3)) return codec::decodeJpeg(file, what);
    if (startsWith(file, "RIFF", 4) && startsWith(file, "WEBP", 4, 8)) return codec::decodeWebp(file, what);
    return codec::decodeWithQt(file, what);
}

}  // namespace

Image decodeImageFile(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        throw ImageCodecError("Cannot read " + path + ": " + (std::filesystem::exists(path, ec) ? "not a file" : "no such file"));
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) throw ImageCodecError("Cannot read " + path + ": " + std::strerror(errno));
    std::vector<uint8_t> bytes;
    const auto size = std::filesystem::file_size(path, ec);
    if (!ec) bytes.reserve(static_cast<size_t>(size));
    uint8_t chunk[1 << 16];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
    const bool failed = std::ferror(f);
    std::fclose(f);
    if (failed) throw ImageCodecError("Cannot read " + path + ": read error");
    return decodeBytes({bytes.data(), bytes.size()}, path);
}

Image decodeImageBytes(const std::vector<uint8_t>& bytes) { return decodeBytes({bytes.data(), bytes.size()}, "picture data"); }

std::optional<ImageSize> readImageSize(const std::string& path) {
    // The first 256 KiB hold the header of every format read here, a large
    // EXIF block before a JPEG's frame header included.
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return std::nullopt;
    std::vector<uint8_t> head(256 * 1024);
    head.resize(std::fread(head.data(), 1, head.size(), f));
    std::fclose(f);
    const codec::Bytes bytes{head.data(), head.size()};
    if (startsWith(bytes, "\x89PNG\r\n\x1a\n", 8)) return codec::pngSize(bytes);
    if (startsWith(bytes, "\xff\xd8\xff", 3)) return codec::jpegSize(bytes);
    if (startsWith(bytes, "RIFF", 4) && startsWith(bytes, "WEBP", 4, 8)) return codec::webpSize(bytes);
    return codec::qtSize(bytes);
}

ImageFormat imageFormatForPath(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == ".png") return ImageFormat::Png;
    if (ext == ".jpg" || ext == ".jpeg") return ImageFormat::Jpeg;
    if (ext == ".webp") return ImageFormat::Webp;
    throw ImageCodecError("Unsupported output format '" + ext + "': use .png, .jpg, .jpeg or .webp");
}

std::vector<uint8_t> encodeImage(const Image& image, ImageFormat format, int quality, const EncodeProgress& progress) {
    if (image.width <= 0 || image.height <= 0) throw ImageCodecError("Cannot encode an empty picture");
    quality = std::clamp(quality, 1, 100);
    const auto report = [&progress](double done) {
        if (progress && !progress(done)) throw EncodeCancelled();
    };
    switch (format) {
        case ImageFormat::Png: return codec::encodePng(image, nullptr, progress);
        case ImageFormat::Jpeg: {
            report(0);
            std::vector<uint8_t> bytes = codec::encodeJpeg(image, quality);
            report(1);
            return bytes;
        }
        case ImageFormat::Webp: return codec::encodeWebp(image, quality, progress);
    }
    throw ImageCodecError("Cannot encode: unknown format");
}

}  // namespace halvex
