/*
 * Plain helpers behind raster export: nearest-neighbour enlargement, the extension, MIME type,
 * save filter and suggested name of a format, and base64 data URLs. scaleNearest checks the
 * factor, the buffer and the result size before allocating anything; base64Encode feeds dataUrl,
 * which the Qt export's toDataURL uses.
 */
#include "export/raster.h"

#include <cstring>
#include <limits>
#include <stdexcept>

namespace halvex {

namespace {
constexpr int kMaxScaleFactor = 16;
}

Image scaleNearest(const Image& image, int factor) {
    if (factor < 1 || factor > kMaxScaleFactor)
        throw std::invalid_argument("scaleNearest: factor " + std::to_string(factor) + " is outside 1..16");
    // Checked before any pixel is read: a buffer shorter than width × height × 4 bytes would be
    // read past its end.
    if (image.width < 0 || image.height < 0 || image.data.size() < image.pixelCount() * 4)
        throw std::invalid_argument("scaleNearest: buffer smaller than its size");
    // Multiplied in long long so the size check cannot itself overflow: width 200,000,000 × 16
    // exceeds 2^31 − 1 and throws.
    const long long outW = static_cast<long long>(image.width) * factor;
    const long long outH = static_cast<long long>(image.height) * factor;
    if (outW > std::numeric_limits<int>::max() || outH > std::numeric_limits<int>::max())
        throw std::invalid_argument("scaleNearest: result larger than supported");
    // Factor 1 copies the picture only after the same checks, so a bad buffer throws at every
    // factor.
    if (factor == 1) return image;
    Image out(static_cast<int>(outW), static_cast<int>(outH));
    const size_t outRow = static_cast<size_t>(outW) * 4;
    for (int y = 0; y < image.height; ++y) {
        // Widen one source row, then repeat it factor times.
        const uint8_t* src = image.pixel(0, y);
        uint8_t* first = out.pixel(0, y * factor);
        uint32_t pixel;
        for (int x = 0; x < image.width; ++x) {
            std::memcpy(&pixel, src + static_cast<size_t>(x) * 4, 4);
            uint8_t* o = first + static_cast<size_t>(x) * factor * 4;
            for (int k = 0; k < factor; ++k) std::memcpy(o + k * 4, &pixel, 4);
        }
        // Rows 1..factor−1 of each group are byte copies of the widened first row: factor 4 widens
        // one row and copies it three times.
        for (int k = 1; k < factor; ++k) std::memcpy(first + k * outRow, first, outRow);
    }
    return out;
}

std::string rasterExtension(std::string_view format) {
    // Case matters: "JPG" or "svg" falls back to "png".
    if (format == "jpg" || format == "webp" || format == "tiff") return std::string(format);
    return "png";
}

SaveFilter rasterSaveFilter(std::string_view extension) {
    std::string upper(extension);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return {upper + " Image", {std::string(extension)}};
}

SaveFilter svgSaveFilter() { return {"SVG Image", {"svg"}}; }

SaveFilter videoSaveFilter() { return {"WebM Video", {"webm"}}; }

std::string suggestedFileName(std::string_view filename, std::string_view extension) {
    std::string name = filename.empty() ? std::string(kDefaultExportName) : std::string(filename);
    return name + "." + std::string(extension);
}

std::string mimeTypeForExtension(std::string_view extension) {
    if (extension == "jpg") return "image/jpeg";
    if (extension == "webp") return "image/webp";
    if (extension == "tiff") return "image/tiff";
    return "image/png";
}

std::string base64Encode(const uint8_t* bytes, size_t size) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Each started 3-byte group yields four characters: 5 bytes give (5 + 2) / 3 × 4 = 8.
    out.reserve((size + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        const uint32_t v = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One leftover byte gives two characters and "==", two give three characters and "=".
    if (i < size) {
        const bool two = i + 1 < size;
        const uint32_t v = (uint32_t{bytes[i]} << 16) | (two ? uint32_t{bytes[i + 1]} << 8 : 0);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += two ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string dataUrl(std::string_view mime, const std::vector<uint8_t>& bytes) {
    return "data:" + std::string(mime) + ";base64," + base64Encode(bytes.data(), bytes.size());
}

}  // namespace halvex
