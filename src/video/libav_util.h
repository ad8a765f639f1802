// Small helpers shared by the FFmpeg-backed video sources (not a public
// interface: only src/video includes it).
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/display.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <string>

// Every FFmpeg function the video code calls.
#define HALVEX_FFMPEG_FUNCTIONS(X) \
    X(av_dict_free) \
    X(av_dict_set) \
    X(av_display_rotation_get) \
    X(av_find_best_stream) \
    X(av_frame_alloc) \
    X(av_frame_free) \
    X(av_frame_get_buffer) \
    X(av_frame_make_writable) \
    X(av_frame_unref) \
    X(av_index_search_timestamp) \
    X(av_interleaved_write_frame) \
    X(av_log_set_level) \
    X(av_opt_set) \
    X(av_opt_set_int) \
    X(av_packet_alloc) \
    X(av_packet_free) \
    X(av_packet_rescale_ts) \
    X(av_packet_unref) \
    X(av_read_frame) \
    X(av_rescale_q) \
    X(av_seek_frame) \
    X(av_stream_get_side_data) \
    X(av_strerror) \
    X(av_write_trailer) \
    X(avcodec_alloc_context3) \
    X(avcodec_find_encoder) \
    X(avcodec_find_encoder_by_name) \
    X(avcodec_flush_buffers) \
    X(avcodec_free_context) \
    X(avcodec_get_name) \
    X(avcodec_open2) \
    X(avcodec_parameters_copy) \
    X(avcodec_parameters_from_context) \
    X(avcodec_parameters_to_context) \
    X(avcodec_receive_frame) \
    X(avcodec_receive_packet) \
    X(avcodec_send_frame) \
    X(avcodec_send_packet) \
    X(avformat_alloc_output_context2) \
    X(avformat_close_input) \
    X(avformat_find_stream_info) \
    X(avformat_free_context) \
    X(avformat_index_get_entry) \
    X(avformat_new_stream) \
    X(avformat_open_input) \
    X(avformat_query_codec) \
    X(avformat_write_header) \
    X(avio_closep) \
    X(avio_open) \
    X(sws_freeContext) \
    X(sws_getCachedContext) \
    X(sws_getCoefficients) \
    X(sws_getColorspaceDetails) \
    X(sws_scale) \
    X(sws_setColorspaceDetails)

namespace halvex {
namespace libav {

struct Functions {
#define HALVEX_FFMPEG_POINTER(name) decltype(&::name) name = nullptr;
    HALVEX_FFMPEG_FUNCTIONS(HALVEX_FFMPEG_POINTER)
#undef HALVEX_FFMPEG_POINTER
};

}  // namespace libav

// FFmpeg's libraries, opened on first use: a picture command never loads them
// (with their codecs' libraries, well over a hundred), and starts that much
// sooner. Throws VideoError naming the library or function that is missing;
// a later call tries again.
const libav::Functions& ffmpeg();

namespace libav {

// FFmpeg's text for an error code.
std::string errorText(int code);

// Keeps FFmpeg's own messages off stderr (the callers report failures in one
// line each); HALVEX_AV_LOG=1 lets them through for debugging.
void quietLogs();

// Owners that free FFmpeg objects.
struct FormatInput {
    AVFormatContext* ctx = nullptr;
    ~FormatInput() {
        if (ctx) ffmpeg().avformat_close_input(&ctx);
    }
};
struct CodecContext {
    AVCodecContext* ctx = nullptr;
    ~CodecContext() {
        if (ctx) ffmpeg().avcodec_free_context(&ctx);
    }
};
struct Frame {
    AVFrame* f = ffmpeg().av_frame_alloc();
    ~Frame() {
        if (f) ffmpeg().av_frame_free(&f);
    }
    Frame() = default;
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;
};
struct Packet {
    AVPacket* p = ffmpeg().av_packet_alloc();
    ~Packet() {
        if (p) ffmpeg().av_packet_free(&p);
    }
    Packet() = default;
    Packet(const Packet&) = delete;
    Packet& operator=(const Packet&) = delete;
};

}  // namespace libav
}  // namespace halvex
