// WebP through libwebp: still pictures decoded straight into the engine's
// buffer, animations through the demuxer's compositing decoder (first frame).
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>

#include <cstring>

#include "io/codec_formats.h"

namespace halvex::codec {
namespace {

Image firstAnimationFrame(Bytes file, const std::string& what) {
    WebPData data{file.data, file.size};
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) failDecode(what, "WebP decoder unavailable");
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
    if (!decoder) failDecode(what, "damaged WebP animation");
    WebPAnimInfo info{};
    uint8_t* frame = nullptr;
    int timestamp = 0;
    const bool ok = WebPAnimDecoderGetInfo(decoder, &info) && static_cast<long long>(info.canvas_width) * info.canvas_height <= kMaxDecodePixels &&
                    WebPAnimDecoderGetNext(decoder, &frame, &timestamp);
    if (!ok) {
        const bool tooLarge = static_cast<long long>(info.canvas_width) * info.canvas_height > kMaxDecodePixels;
        WebPAnimDecoderDelete(decoder);
        if (tooLarge) checkDecodeSize(what, info.canvas_width, info.canvas_height);
        failDecode(what, "damaged WebP animation");
    }
    Image out(static_cast<int>(info.canvas_width), static_cast<int>(info.canvas_height));
    std::memcpy(out.data.data(), frame, out.data.size());
    WebPAnimDecoderDelete(decoder);
    return out;
}

}  // namespace

Image decodeWebp(Bytes file, const std::string& what) {
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(file.data, file.size, &features) != VP8_STATUS_OK) failDecode(what, "damaged WebP header");
    if (features.has_animation) return firstAnimationFrame(file, what);
    checkDecodeSize(what, features.width, features.height);
    Image out(features.width, features.height);
    if (!WebPDecodeRGBAInto(file.data, file.size, out.data.data(), out.data.size(), features.width * 4))
        failDecode(what, "damaged WebP data");
    return out;
}

std::optional<ImageSize> webpSize(Bytes head) {
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(head.data, head.size, &features) != VP8_STATUS_OK) return std::nullopt;
    return ImageSize{features.width, features.height};
}

std::vector<uint8_t> encodeWebp(const Image& image, int quality) {
    if (image.width <= 0 || image.height <= 0) throw ImageCodecError("Cannot encode an empty picture");
    if (image.width > WEBP_MAX_DIMENSION || image.height > WEBP_MAX_DIMENSION)
        throw ImageCodecError("Cannot encode webp: WebP pictures are at most 16383 x 16383 pixels");
    uint8_t* webp = nullptr;
    const size_t size = WebPEncodeRGBA(image.data.data(), image.width, image.height, image.width * 4,
                                       static_cast<float>(quality), &webp);
    if (size == 0) {
        WebPFree(webp);
        throw ImageCodecError("Cannot encode webp: the encoder failed");
    }
    std::vector<uint8_t> out(webp, webp + size);
    WebPFree(webp);
    return out;
}

}  // namespace halvex::codec
