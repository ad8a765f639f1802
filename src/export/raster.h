// Raster export helpers: nearest-neighbour enlargement, the export options
// record, suggested file names and save filters, and data URIs. Plain C++;
// encoding goes through io/image_codec.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/image.h"
#include "export/save_dialog.h"

namespace halvex {

// Base name used when the user gives none.
inline constexpr const char* kDefaultExportName = "halvex-export";
// Quality used when none is given (JPEG and WebP), 1..100.
inline constexpr int kDefaultExportQuality = 92;

// What the export modal hands over ("Download"): format `png`, `jpg`, `webp`
// or `svg` (anything else counts as `png`), quality 1..100 (JPEG and WebP
// only), scale 1, 2 or 4 (raster only), file name without extension.
struct ExportOptions {
    std::string format = "png";
    int quality = kDefaultExportQuality;
    int scale = 1;
    std::string filename = kDefaultExportName;
    bool operator==(const ExportOptions&) const = default;
};

// The picture enlarged factor times: output pixel (x, y) is source pixel
// (floor(x / factor), floor(y / factor)), alpha included. factor 1..16;
// throws std::invalid_argument outside that or when the result would exceed
// 2^31 - 1 pixels on a side.
Image scaleNearest(const Image& image, int factor);

// The extension of a raster format: "png", "jpg", "webp" or "tiff"; anything else is "png".
std::string rasterExtension(std::string_view format);

// Save filter of a raster extension: the extension in upper case, a space and
// "Image" ({"PNG Image", {"png"}}).
SaveFilter rasterSaveFilter(std::string_view extension);
// {"SVG Image", {"svg"}}
SaveFilter svgSaveFilter();
// {"WebM Video", {"webm"}}
SaveFilter videoSaveFilter();

// filename + "." + extension; the extension is always appended, even when the
// name already ends in one ("a.png" -> "a.png.png"). An empty name gives
// "halvex-export".
std::string suggestedFileName(std::string_view filename, std::string_view extension);

// MIME type of a raster extension: image/png, image/jpeg, image/webp.
std::string mimeTypeForExtension(std::string_view extension);

// Standard base64 (RFC 4648, with padding).
std::string base64Encode(const uint8_t* bytes, size_t size);

// "data:" + mime + ";base64," + payload.
std::string dataUrl(std::string_view mime, const std::vector<uint8_t>& bytes);

}  // namespace halvex
