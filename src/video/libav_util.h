// Small helpers shared by the FFmpeg-backed video sources (not a public
// interface: only src/video includes it).
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

#include <string>

namespace halvex::libav {

// FFmpeg's text for an error code.
std::string errorText(int code);

// Keeps FFmpeg's own messages off stderr (the callers report failures in one
// line each); HALVEX_AV_LOG=1 lets them through for debugging.
void quietLogs();

// Owners that free FFmpeg objects.
struct FormatInput {
    AVFormatContext* ctx = nullptr;
    ~FormatInput() { avformat_close_input(&ctx); }
};
struct CodecContext {
    AVCodecContext* ctx = nullptr;
    ~CodecContext() { avcodec_free_context(&ctx); }
};
struct Frame {
    AVFrame* f = av_frame_alloc();
    ~Frame() { av_frame_free(&f); }
    Frame() = default;
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;
};
struct Packet {
    AVPacket* p = av_packet_alloc();
    ~Packet() { av_packet_free(&p); }
    Packet() = default;
    Packet(const Packet&) = delete;
    Packet& operator=(const Packet&) = delete;
};

}  // namespace halvex::libav
