// JPEG through libjpeg-turbo's TurboJPEG API, decoded straight into the
// engine's buffer with the accurate inverse DCT and smooth chroma upsampling.
#include <turbojpeg.h>

#include <memory>

#include "io/codec_formats.h"

namespace halvex::codec {
namespace {

struct TjFree {
    void operator()(void* handle) const { tjDestroy(handle); }
};
using TjHandle = std::unique_ptr<void, TjFree>;

// The EXIF orientation in the APP1 segments before the first scan.
int jpegOrientation(Bytes file) {
    size_t at = 2;
    while (at + 4 <= file.size && file.data[at] == 0xFF) {
        const uint8_t marker = file.data[at + 1];
        if (marker == 0xDA || marker == 0xD9) break;  // start of scan, end of image
        const size_t length = (size_t(file.data[at + 2]) << 8) | file.data[at + 3];
        if (length < 2 || at + 2 + length > file.size) break;
        if (marker == 0xE1 && length >= 8) {
            const int orientation = exifOrientation({file.data + at + 4, length - 2});
            if (orientation != 1) return orientation;
        }
        at += 2 + length;
    }
    return 1;
}

}  // namespace

Image decodeJpeg(Bytes file, const std::string& what) {
    TjHandle tj(tjInitDecompress());
    if (!tj) failDecode(what, "out of memory");
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    auto* source = const_cast<unsigned char*>(file.data);
    const auto size = static_cast<unsigned long>(file.size);
    if (tjDecompressHeader3(tj.get(), source, size, &width, &height, &subsampling, &colourspace) != 0)
        failDecode(what, tjGetErrorStr2(tj.get()));
    // CMYK and YCCK are rare print files; Qt's reader converts those.
    if (colourspace == TJCS_CMYK || colourspace == TJCS_YCCK) return decodeWithQt(file, what);
    checkDecodeSize(what, width, height);
    // Every 8 x 8 block costs at least one bit of the first scan, so a file
    // under a bit per 1024 pixels is cut short: most of it would be the grey
    // the decoder fills in, from a few bytes.
    if (static_cast<double>(file.size) * 1024 < static_cast<double>(width) * height)
        failDecode(what, "the file is cut short");
    Image out(width, height);
    // A warning (a file cut short in its last scan) keeps what was decoded,
    // as picture viewers do; only fatal errors fail.
    if (tjDecompress2(tj.get(), source, size, out.data.data(), width, width * 4, height, TJPF_RGBA, TJFLAG_ACCURATEDCT) != 0 &&
        tjGetErrorCode(tj.get()) != TJERR_WARNING)
        failDecode(what, tjGetErrorStr2(tj.get()));
    return applyExifOrientation(std::move(out), jpegOrientation(file));
}

std::optional<ImageSize> jpegSize(Bytes head) {
    TjHandle tj(tjInitDecompress());
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    if (!tj || tjDecompressHeader3(tj.get(), const_cast<unsigned char*>(head.data), static_cast<unsigned long>(head.size),
                                   &width, &height, &subsampling, &colourspace) != 0)
        return std::nullopt;
    return ImageSize{width, height};
}

std::vector<uint8_t> encodeJpeg(const Image& image, int quality) {
    if (image.width <= 0 || image.height <= 0) throw ImageCodecError("Cannot encode an empty picture");
    TjHandle tj(tjInitCompress());
    if (!tj) throw ImageCodecError("Cannot encode jpeg: out of memory");
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    if (tjCompress2(tj.get(), image.data.data(), image.width, image.width * 4, image.height, TJPF_RGBA, &jpeg, &size,
                    TJSAMP_420, quality, TJFLAG_ACCURATEDCT) != 0) {
        const std::string reason = tjGetErrorStr2(tj.get());
        tjFree(jpeg);
        throw ImageCodecError("Cannot encode jpeg: " + reason);
    }
    std::vector<uint8_t> out(jpeg, jpeg + size);
    tjFree(jpeg);
    return out;
}

}  // namespace halvex::codec
