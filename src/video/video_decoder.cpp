// Frames of a video file as RGBA, read exactly at a time.
#include "video/video_decoder.h"

#include <cmath>
#include <limits>
#include <utility>

#include "video/libav_util.h"

extern "C" {
#include <libavutil/display.h>
#include <libswscale/swscale.h>
}

namespace halvex {
namespace {

// Times closer than this are the same instant: frame times come from integer
// time bases (1/1000, 1/90000, ...), request times from i / fps.
constexpr double kSameInstant = 1e-6;
// A target at most this far ahead of the current frame is reached by
// decoding forward even when a key frame lies between (a seek would decode
// from that key frame anyway, after a demuxer seek).
constexpr double kForwardWindowSeconds = 1.0;

// Clockwise quarter turns that show the picture upright, from the stream's
// display matrix (av_display_rotation_get gives the counter-clockwise angle).
int quarterTurns(const AVStream* stream) {
    const uint8_t* matrix = ffmpeg().av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
    if (!matrix) return 0;
    const double angle = ffmpeg().av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
    if (std::isnan(angle)) return 0;
    long turns = std::lround(-angle / 90.0) % 4;
    if (turns < 0) turns += 4;
    return static_cast<int>(turns);
}

Image rotateClockwise(const Image& in, int turns) {
    if (turns == 0) return in;
    const int w = in.width, h = in.height;
    Image out = turns == 2 ? Image(w, h) : Image(h, w);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int ox = x, oy = y;
            if (turns == 1) ox = h - 1 - y, oy = x;
            else if (turns == 2) ox = w - 1 - x, oy = h - 1 - y;
            else ox = y, oy = w - 1 - x;
            const uint8_t* s = in.pixel(x, y);
            uint8_t* d = out.pixel(ox, oy);
            d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = s[3];
        }
    }
    return out;
}

}  // namespace

struct VideoDecoder::State {
    std::string path;
    libav::FormatInput input;
    libav::CodecContext codec;
    libav::Packet packet;
    int stream = -1;
    AVRational timeBase{1, 1};
    int64_t startPts = 0;
    double duration = 0;
    int codedWidth = 0, codedHeight = 0;
    int turns = 0;
    bool drained = false;  // the end of the file was sent to the decoder

    libav::Frame current, next;
    bool hasCurrent = false, hasNext = false, ended = false;
    double currentTime = 0, nextTime = 0, lastTime = 0;
    double previousTime = -1;           // the frame decoded before the last one
    bool decodedSinceReset = false;     // a frame was decoded since the last open or seek
    std::optional<double> framesEnd;    // known once the end of the stream was met
    Image currentImage;
    bool imageReady = false;
    double position = 0;
    int seeks = 0;
    SwsContext* sws = nullptr;

    ~State() { ffmpeg().sws_freeContext(sws); }

    [[noreturn]] void fail(const std::string& what) const { throw VideoError(path + ": " + what); }

    void open() {
        ffmpeg().avcodec_free_context(&codec.ctx);
        ffmpeg().avformat_close_input(&input.ctx);
        int rc = ffmpeg().avformat_open_input(&input.ctx, path.c_str(), nullptr, nullptr);
        if (rc < 0) fail("cannot open (" + libav::errorText(rc) + ")");
        rc = ffmpeg().avformat_find_stream_info(input.ctx, nullptr);
        if (rc < 0) fail("cannot read the stream information (" + libav::errorText(rc) + ")");
        const AVCodec* decoder = nullptr;
        stream = ffmpeg().av_find_best_stream(input.ctx, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
        if (stream < 0 || !decoder) fail("no video stream");
        AVStream* st = input.ctx->streams[stream];
        codec.ctx = ffmpeg().avcodec_alloc_context3(decoder);
        if (!codec.ctx) fail("out of memory");
        rc = ffmpeg().avcodec_parameters_to_context(codec.ctx, st->codecpar);
        if (rc < 0) fail("unsupported video stream (" + libav::errorText(rc) + ")");
        codec.ctx->thread_count = 0;  // FFmpeg picks the core count
        rc = ffmpeg().avcodec_open2(codec.ctx, decoder, nullptr);
        if (rc < 0) fail("cannot decode " + std::string(decoder->name) + " (" + libav::errorText(rc) + ")");
        timeBase = st->time_base;
        startPts = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
        codedWidth = st->codecpar->width;
        codedHeight = st->codecpar->height;
        if (codedWidth <= 0 || codedHeight <= 0) fail("the video has no frame size");
        if (static_cast<long long>(codedWidth) * codedHeight > kMaxVideoPixels)
            fail("frames of " + std::to_string(codedWidth) + " x " + std::to_string(codedHeight) +
                 " pixels are larger than 16384 x 16384");
        turns = quarterTurns(st);
        if (input.ctx->duration != AV_NOPTS_VALUE && input.ctx->duration > 0)
            duration = static_cast<double>(input.ctx->duration) / AV_TIME_BASE;
        else if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
            duration = static_cast<double>(st->duration) * av_q2d(timeBase);
        drained = false;
        resetFrames();
    }

    void resetFrames() {
        hasCurrent = hasNext = ended = false;
        decodedSinceReset = false;
        imageReady = false;
        ffmpeg().av_frame_unref(current.f);
        ffmpeg().av_frame_unref(next.f);
    }

    double frameSeconds(const AVFrame* f) {
        int64_t ts = f->best_effort_timestamp;
        if (ts == AV_NOPTS_VALUE) ts = f->pts;
        if (ts == AV_NOPTS_VALUE) {
            // No time at all: one frame after the previous one.
            const AVRational rate = input.ctx->streams[stream]->avg_frame_rate;
            return lastTime + (rate.num > 0 && rate.den > 0 ? av_q2d(av_inv_q(rate)) : 1.0 / 25);
        }
        return static_cast<double>(ts - startPts) * av_q2d(timeBase);
    }

    // Decodes the next frame into `out`; false at the end of the stream. A
    // damaged packet is skipped (the decoder resynchronises at the next one).
    bool decodeOne(AVFrame* out) {
        for (;;) {
            int rc = ffmpeg().avcodec_receive_frame(codec.ctx, out);
            if (rc == 0) {
                previousTime = decodedSinceReset ? lastTime : -1;
                decodedSinceReset = true;
                lastTime = frameSeconds(out);
                return true;
            }
            if (rc == AVERROR_EOF) {
                noteEnd();
                return false;
            }
            if (rc != AVERROR(EAGAIN) && rc != AVERROR_INVALIDDATA) fail("decoding failed (" + libav::errorText(rc) + ")");
            if (drained) {
                noteEnd();
                return false;
            }
            rc = ffmpeg().av_read_frame(input.ctx, packet.p);
            if (rc < 0) {
                drained = true;
                ffmpeg().avcodec_send_packet(codec.ctx, nullptr);
                continue;
            }
            if (packet.p->stream_index == stream) {
                rc = ffmpeg().avcodec_send_packet(codec.ctx, packet.p);
                if (rc < 0 && rc != AVERROR_INVALIDDATA && rc != AVERROR(EAGAIN)) {
                    ffmpeg().av_packet_unref(packet.p);
                    fail("decoding failed (" + libav::errorText(rc) + ")");
                }
            }
            ffmpeg().av_packet_unref(packet.p);
        }
    }

    // The stream has no frame after the last one decoded: its frames end one
    // frame duration after it (the step between the last two frames, else the
    // stream's frame rate).
    void noteEnd() {
        if (framesEnd || !decodedSinceReset) return;
        double step = lastTime - previousTime;
        if (!(previousTime >= 0 && step > 0)) {
            const AVRational rate = input.ctx->streams[stream]->avg_frame_rate;
            step = rate.num > 0 && rate.den > 0 ? av_q2d(av_inv_q(rate)) : 1.0 / 25;
        }
        framesEnd = lastTime + step;
    }

    // Decodes forward until the current frame is the last one at or before t.
    void advance(double t) {
        for (;;) {
            if (!hasNext) {
                if (ended || !decodeOne(next.f)) {
                    ended = true;
                    return;
                }
                hasNext = true;
                nextTime = lastTime;
            }
            if (hasCurrent && nextTime > t + kSameInstant) return;
            std::swap(current.f, next.f);
            ffmpeg().av_frame_unref(next.f);
            currentTime = nextTime;
            hasCurrent = true;
            hasNext = false;
            imageReady = false;
        }
    }

    int64_t toStreamTime(double t) const {
        return startPts + static_cast<int64_t>(std::floor(t / av_q2d(timeBase)));
    }

    // Whether the key frame at or before t comes after the current frame.
    bool keyFrameBetween(double t) {
        AVStream* st = input.ctx->streams[stream];
        const int index = ffmpeg().av_index_search_timestamp(st, toStreamTime(t), AVSEEK_FLAG_BACKWARD);
        if (index < 0) return true;
        const AVIndexEntry* entry = ffmpeg().avformat_index_get_entry(st, index);
        return !entry || static_cast<double>(entry->timestamp - startPts) * av_q2d(timeBase) > currentTime + kSameInstant;
    }

    void seekTo(double t) {
        ++seeks;
        const int rc = ffmpeg().av_seek_frame(input.ctx, stream, toStreamTime(t), AVSEEK_FLAG_BACKWARD);
        if (rc < 0) {
            // Formats that cannot seek (some GIFs, raw streams) are read again
            // from the start.
            open();
        } else {
            ffmpeg().avcodec_flush_buffers(codec.ctx);
            drained = false;
            resetFrames();
        }
        advance(t);
        // The demuxer may land after the time (no key frame before it in its
        // index), or past the data of a cut-short file: read from the start instead.
        if ((!hasCurrent || currentTime > t + kSameInstant) && t > 0) {
            open();
            advance(t);
        }
    }

    void read(double t) {
        const bool forward = hasCurrent && t + kSameInstant >= currentTime &&
                             (t - currentTime < kForwardWindowSeconds || !keyFrameBetween(t));
        if (forward) advance(t);
        else seekTo(t);
        if (!hasCurrent) fail("no frame could be decoded");
    }

    Image toImage() {
        const AVFrame* f = current.f;
        sws = ffmpeg().sws_getCachedContext(sws, f->width, f->height, static_cast<AVPixelFormat>(f->format), codedWidth,
                                   codedHeight, AV_PIX_FMT_RGBA, SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT,
                                   nullptr, nullptr, nullptr);
        if (!sws) fail("cannot convert frames of this pixel format");
        // The source's colour matrix and range (BT.709 for HD, limited range
        // unless the file says full).
        int invTable[4], table[4], srcRange = 0, dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
        int* inv = invTable;
        int* fwd = table;
        if (ffmpeg().sws_getColorspaceDetails(sws, &inv, &srcRange, &fwd, &dstRange, &brightness, &contrast, &saturation) >= 0) {
            const int space = f->colorspace == AVCOL_SPC_UNSPECIFIED ? SWS_CS_DEFAULT : f->colorspace;
            ffmpeg().sws_setColorspaceDetails(sws, ffmpeg().sws_getCoefficients(space), f->color_range == AVCOL_RANGE_JPEG, fwd,
                                     1, brightness, contrast, saturation);
        }
        Image image(codedWidth, codedHeight);
        uint8_t* dst[4] = {image.data.data(), nullptr, nullptr, nullptr};
        int dstStride[4] = {codedWidth * 4, 0, 0, 0};
        if (ffmpeg().sws_scale(sws, f->data, f->linesize, 0, f->height, dst, dstStride) <= 0) fail("frame conversion failed");
        return rotateClockwise(image, turns);
    }
};

VideoDecoder::VideoDecoder(const std::string& path) : s_(std::make_unique<State>()) {
    libav::quietLogs();
    s_->path = path;
    s_->open();
    s_->advance(0);
    if (!s_->hasCurrent) s_->fail("no frame could be decoded");
    // Frames are delivered at the stream's declared size. A header claiming
    // far more than its frames hold (a damaged or hostile file) would have
    // every frame enlarged into gigabytes: refuse it.
    const AVFrame* first = s_->current.f;
    if (static_cast<long long>(first->width) * first->height * 4 < static_cast<long long>(s_->codedWidth) * s_->codedHeight)
        s_->fail("the stream declares " + std::to_string(s_->codedWidth) + " x " + std::to_string(s_->codedHeight) +
                 " pixels but its frames are " + std::to_string(first->width) + " x " + std::to_string(first->height));
    s_->currentImage = s_->toImage();
    s_->imageReady = true;
}

VideoDecoder::~VideoDecoder() = default;

double VideoDecoder::duration() const { return s_->duration; }
int VideoDecoder::width() const { return s_->turns % 2 ? s_->codedHeight : s_->codedWidth; }
int VideoDecoder::height() const { return s_->turns % 2 ? s_->codedWidth : s_->codedHeight; }
double VideoDecoder::position() const { return s_->position; }
std::optional<double> VideoDecoder::framesEnd() const { return s_->framesEnd; }

std::optional<double> cutShortEnd(std::optional<double> framesEnd, double duration) {
    if (!framesEnd || *framesEnd >= duration - kCutShortSeconds) return std::nullopt;
    return framesEnd;
}

bool isPastCutShortEnd(const FrameSource& source, double seconds) {
    const std::optional<double> end = cutShortEnd(source.framesEnd(), source.duration());
    return end && seconds >= *end - 1e-6;
}
int VideoDecoder::seekCount() const { return s_->seeks; }

Image VideoDecoder::frameAt(double seconds, double tolerance) {
    if (!std::isfinite(seconds)) seconds = 0;
    if (!(s_->imageReady && std::abs(seconds - s_->position) < tolerance)) {
        s_->position = seconds;
        s_->read(seconds);
        if (!s_->imageReady) {
            s_->currentImage = s_->toImage();
            s_->imageReady = true;
        }
    }
    return s_->currentImage;
}

VideoFileInfo probeVideoFile(const std::string& path) {
    libav::quietLogs();
    libav::FormatInput input;
    int rc = ffmpeg().avformat_open_input(&input.ctx, path.c_str(), nullptr, nullptr);
    if (rc < 0) throw VideoError(path + ": cannot open (" + libav::errorText(rc) + ")");
    rc = ffmpeg().avformat_find_stream_info(input.ctx, nullptr);
    if (rc < 0) throw VideoError(path + ": cannot read the stream information (" + libav::errorText(rc) + ")");
    const AVCodec* decoder = nullptr;
    const int stream = ffmpeg().av_find_best_stream(input.ctx, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (stream < 0 || !decoder) throw VideoError(path + ": no video stream");
    VideoFileInfo info;
    const AVCodecParameters* par = input.ctx->streams[stream]->codecpar;
    info.codec = ffmpeg().avcodec_get_name(par->codec_id);
    info.container = input.ctx->iformat->name;
    info.width = par->width;
    info.height = par->height;
    if (input.ctx->duration != AV_NOPTS_VALUE) info.duration = static_cast<double>(input.ctx->duration) / AV_TIME_BASE;
    for (unsigned i = 0; i < input.ctx->nb_streams; ++i)
        info.hasAudio = info.hasAudio || input.ctx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
    libav::CodecContext codec;
    codec.ctx = ffmpeg().avcodec_alloc_context3(decoder);
    if (!codec.ctx || ffmpeg().avcodec_parameters_to_context(codec.ctx, par) < 0 || ffmpeg().avcodec_open2(codec.ctx, decoder, nullptr) < 0)
        throw VideoError(path + ": cannot decode " + info.codec);
    libav::Packet packet;
    libav::Frame frame;
    auto drain = [&] {
        while (ffmpeg().avcodec_receive_frame(codec.ctx, frame.f) == 0) {
            ++info.frames;
            ffmpeg().av_frame_unref(frame.f);
        }
    };
    while (ffmpeg().av_read_frame(input.ctx, packet.p) >= 0) {
        if (packet.p->stream_index == stream && ffmpeg().avcodec_send_packet(codec.ctx, packet.p) >= 0) drain();
        ffmpeg().av_packet_unref(packet.p);
    }
    ffmpeg().avcodec_send_packet(codec.ctx, nullptr);
    drain();
    return info;
}

}  // namespace halvex
