// WebP through libwebp: still pictures decoded straight into the engine's
// buffer, animations through the demuxer's compositing decoder (first frame).
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>

#include <cstring>
#include <mutex>

#include "io/codec_formats.h"

namespace halvex::codec {
namespace {

// Decodes the first frame of an animated WebP. The demuxer's decoder composites that frame onto
// the full canvas, so the result has the canvas size and not the size of the frame's own
// rectangle. Every failure deletes the decoder before it throws.
Image firstAnimationFrame(Bytes file, const std::string& what) {
    WebPData data{file.data, file.size};
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) failDecode(what, "WebP decoder unavailable");
    // MODE_RGBA gives four bytes per pixel in the same order as Image, which the single memcpy
    // below relies on.
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
    if (!decoder) failDecode(what, "damaged WebP animation");
    WebPAnimInfo info{};
    uint8_t* frame = nullptr;
    int timestamp = 0;
    // The canvas is checked against kMaxDecodePixels before GetNext, so an oversized canvas is
    // refused before a frame of that size is composited. The product is taken in long long: 20000
    // × 20000 = 400,000,000 would overflow 32 bits.
    const bool ok = WebPAnimDecoderGetInfo(decoder, &info) && static_cast<long long>(info.canvas_width) * info.canvas_height <= kMaxDecodePixels &&
                    WebPAnimDecoderGetNext(decoder, &frame, &timestamp);
    if (!ok) {
        // The reason is worked out again because ok folds three failures into one. info is
        // zero-initialised, so if GetInfo itself failed, 0 × 0 is not too large and the message is
        // "damaged".
        const bool tooLarge = static_cast<long long>(info.canvas_width) * info.canvas_height > kMaxDecodePixels;
        WebPAnimDecoderDelete(decoder);
        // checkDecodeSize throws for an oversized canvas, so failDecode below is reached only when
        // the file is damaged.
        if (tooLarge) checkDecodeSize(what, info.canvas_width, info.canvas_height);
        failDecode(what, "damaged WebP animation");
    }
    Image out(static_cast<int>(info.canvas_width), static_cast<int>(info.canvas_height));
    // The frame buffer belongs to the decoder and is released with it, so the copy must happen
    // before WebPAnimDecoderDelete.
    std::memcpy(out.data.data(), frame, out.data.size());
    WebPAnimDecoderDelete(decoder);
    return out;
}

}  // namespace

// Reads the header features first: animated files take the first-frame path, and still pictures
// are decoded straight into the Image's buffer with no intermediate copy.
Image decodeWebp(Bytes file, const std::string& what) {
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(file.data, file.size, &features) != VP8_STATUS_OK) failDecode(what, "damaged WebP header");
    if (features.has_animation) return firstAnimationFrame(file, what);
    checkDecodeSize(what, features.width, features.height);
    Image out(features.width, features.height);
    // The stride width × 4 is Image's row length. The call returns null when the data are damaged
    // or do not fit the given buffer size.
    if (!WebPDecodeRGBAInto(file.data, file.size, out.data.data(), out.data.size(), features.width * 4))
        failDecode(what, "damaged WebP data");
    return out;
}

// WebPGetFeatures needs only the header, so the truncated head from readImageSize is enough. No
// size limit is applied here, only when decoding.
std::optional<ImageSize> webpSize(Bytes head) {
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(head.data, head.size, &features) != VP8_STATUS_OK) return std::nullopt;
    return ImageSize{features.width, features.height};
}

namespace {

// libwebp reports from each of its threads: the reports are taken one at a
// time and passed on only as they rise.
struct WebpProgress {
    // The caller's callback; it is not owned and must outlive the encode.
    const EncodeProgress* progress;
    // Serialises reports that arrive from libwebp's threads.
    std::mutex mutex;
    // Highest percentage passed on so far; it starts at -1 so that a first report of 0 gets
    // through.
    int last = -1;
    // Once set, every later report answers 0 at once, without calling the callback again.
    bool cancelled = false;
};

// Returns 1 to let libwebp go on and 0 to make it stop. Example: reports 10, 5 and 20 reach the
// callback as 0.1 and 0.2; the 5 is dropped.
int reportWebpProgress(int percent, const WebPPicture* picture) {
    auto* state = static_cast<WebpProgress*>(picture->user_data);
    std::lock_guard lock(state->mutex);
    if (state->cancelled) return 0;
    if (percent <= state->last) return 1;
    state->last = percent;
    if ((*state->progress)(percent / 100.0)) return 1;
    state->cancelled = true;
    return 0;  // libwebp stops with VP8_ENC_ERROR_USER_ABORT
}

}  // namespace

// Lossy WebP encode into memory. The size limit is libwebp's WEBP_MAX_DIMENSION per side.
std::vector<uint8_t> encodeWebp(const Image& image, int quality, const EncodeProgress& progress) {
    if (image.width <= 0 || image.height <= 0) throw ImageCodecError("Cannot encode an empty picture");
    if (image.width > WEBP_MAX_DIMENSION || image.height > WEBP_MAX_DIMENSION)
        throw ImageCodecError("Cannot encode webp: WebP pictures are at most 16383 x 16383 pixels");
    // libwebp's default lossy settings at the quality, made faster: a second
    // thread for the analysis pass, and a lighter search (kWebpMethod).
    WebPConfig config;
    if (!WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, static_cast<float>(quality)))
        throw ImageCodecError("Cannot encode webp: the encoder is unavailable");
    config.method = kWebpMethod;
    config.thread_level = 1;
    WebPPicture picture;
    if (!WebPPictureInit(&picture)) throw ImageCodecError("Cannot encode webp: the encoder is unavailable");
    // use_argb = 0 asks for a YUV picture, the lossy encoder's input; WebPPictureImportRGBA
    // converts to it.
    picture.use_argb = 0;
    picture.width = image.width;
    picture.height = image.height;
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    // WebPMemoryWrite appends each output chunk to writer.mem, which must be cleared on every path
    // after this point.
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    WebpProgress state;
    state.progress = &progress;
    // The hook is installed only for a non-empty callback, because reportWebpProgress calls it
    // without checking.
    if (progress) {
        picture.progress_hook = reportWebpProgress;
        picture.user_data = &state;
    }
    const bool ok = WebPPictureImportRGBA(&picture, image.data.data(), image.width * 4) && WebPEncode(&config, &picture);
    WebPPictureFree(&picture);
    // An encode that reports success but wrote no bytes is treated as a failure too.
    if (!ok || writer.size == 0) {
        WebPMemoryWriterClear(&writer);
        // A cancellation is reported apart from a failure, so callers can tell the two apart.
        if (state.cancelled) throw EncodeCancelled();
        throw ImageCodecError("Cannot encode webp: the encoder failed");
    }
    std::vector<uint8_t> out(writer.mem, writer.mem + writer.size);
    WebPMemoryWriterClear(&writer);
    // When libwebp's last report was below 100, a final 1.0 is sent so the callback always sees
    // the end. A false answer still cancels, even though the bytes are already made.
    if (progress && state.last < 100 && !progress(1)) throw EncodeCancelled();
    return out;
}

}  // namespace halvex::codec
