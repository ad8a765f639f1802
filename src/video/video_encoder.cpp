// RGBA frames to WebM, MP4 or animated GIF files.
#include "video/video_encoder.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>
#include <unordered_map>

#include "video/libav_util.h"

extern "C" {
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace halvex {
namespace {

namespace fs = std::filesystem;

// Key frames every two seconds: browsers seek to a key frame, so scrubbing a
// rendered file stays quick, at a small cost in size.
constexpr int kKeyFrameSeconds = 2;
// Smallest tile width VP9 allows (tile-columns is log2 of the tile count).
constexpr int kMinVp9TileWidth = 256;

// Lowercases byte by byte through unsigned char, so a byte above 127 is never passed to
// std::tolower as a negative value. This is what lets ".WebM" and ".GIF" match their lowercase
// forms.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Counts the largest power of two (up to 2^6) of tile columns that keeps each column at least
// kMinVp9TileWidth wide. For a width of 1280: 640 ≥ 256 gives 1, 320 ≥ 256 gives 2, and 160 stops
// the loop, so the result is 2, meaning 4 columns. Any width under 512 gives 0.
int log2TileColumns(int width) {
    int log2 = 0;
    while (log2 < 6 && (width >> (log2 + 1)) >= kMinVp9TileWidth) ++log2;
    return log2;
}

}  // namespace

// Leaves `container` untouched and returns false for any other extension, including a path with no
// extension at all. "clip.MP4" gives Mp4.
bool videoContainerForPath(const std::string& path, VideoContainer& container) {
    const std::string ext = lower(fs::path(path).extension().string());
    if (ext == ".webm") container = VideoContainer::WebM;
    else if (ext == ".mp4") container = VideoContainer::Mp4;
    else if (ext == ".gif") container = VideoContainer::Gif;
    else return false;
    return true;
}

// Everything one output file needs. open() builds it once, add() encodes one frame per call, and
// finish() flushes it and completes the file.
struct VideoEncoder::State {
    std::string path;
    std::string shownName;  // the file messages name (the output, not its temporary file)
    VideoEncoderOptions options;
    AVFormatContext* output = nullptr;
    libav::CodecContext codec;
    AVStream* stream = nullptr;
    libav::Frame frame;
    libav::Packet packet;
    SwsContext* sws = nullptr;
    // The next frame's index, which doubles as its timestamp because the codec's time base is
    // 1/fps.
    int64_t nextPts = 0;
    bool headerWritten = false;
    bool finished = false;

    // After finish(), pb is already closed and set to null by avio_closep, so only an unfinished
    // file is closed here. No trailer is written for it.
    ~State() {
        ffmpeg().sws_freeContext(sws);
        if (output) {
            if (output->pb) ffmpeg().avio_closep(&output->pb);
            ffmpeg().avformat_free_context(output);
        }
    }

    // Every error names the file the user asked for, not the temporary file being written.
    [[noreturn]] void fail(const std::string& what) const { throw VideoError(shownName + ": " + what); }

    // Turns any negative FFmpeg return code into a VideoError that carries FFmpeg's own error
    // text.
    void check(int rc, const char* what) const {
        if (rc < 0) fail(std::string(what) + " (" + libav::errorText(rc) + ")");
    }

    // Each case either returns an encoder or throws inside fail(), so no case falls through into
    // the next. The final fail is reached only for a value outside the three containers.
    const AVCodec* pickEncoder() const {
        switch (options.container) {
            case VideoContainer::WebM:
                // VP9 first, VP8 when this FFmpeg has no VP9 encoder.
                for (const char* name : {"libvpx-vp9", "libvpx"})
                    if (const AVCodec* c = ffmpeg().avcodec_find_encoder_by_name(name)) return c;
                fail("this FFmpeg has neither a VP9 nor a VP8 encoder (libvpx)");
            case VideoContainer::Mp4:
                if (const AVCodec* c = ffmpeg().avcodec_find_encoder_by_name("libx264")) return c;
                // Falls back to any H.264 encoder this FFmpeg registers when libx264 is absent.
                if (const AVCodec* c = ffmpeg().avcodec_find_encoder(AV_CODEC_ID_H264)) return c;
                fail("this FFmpeg has no H.264 encoder (libx264); write .webm instead");
            case VideoContainer::Gif:
                if (const AVCodec* c = ffmpeg().avcodec_find_encoder(AV_CODEC_ID_GIF)) return c;
                fail("this FFmpeg has no GIF encoder");
        }
        fail("unknown container");
    }

    // The steps run in this order because every stream must exist before avformat_write_header,
    // and the file must be opened for writing before the header goes out. The frame buffer is
    // allocated last, once the pixel format is fixed.
    void open() {
        const int w = options.width, h = options.height;
        if (w <= 0 || h <= 0 || options.fps <= 0) fail("no frame size or frame rate");
        const AVCodec* encoder = pickEncoder();
        const bool gif = options.container == VideoContainer::Gif;
        // With YUV 4:2:0, each chroma sample covers 2 × 2 pixels. An odd size is therefore refused
        // before anything is allocated.
        if (options.container == VideoContainer::Mp4 && (w % 2 || h % 2))
            fail("H.264 needs an even width and height, the video is " + std::to_string(w) + " x " +
                 std::to_string(h) + "; write .webm or .gif instead");
        const char* muxer = options.container == VideoContainer::WebM ? "webm"
                            : options.container == VideoContainer::Mp4 ? "mp4"
                                                                       : "gif";
        check(ffmpeg().avformat_alloc_output_context2(&output, nullptr, muxer, path.c_str()), "cannot set up the container");
        codec.ctx = ffmpeg().avcodec_alloc_context3(encoder);
        if (!codec.ctx) fail("out of memory");
        AVCodecContext* c = codec.ctx;
        c->width = w;
        c->height = h;
        // A time base of 1/fps makes a frame's timestamp equal to its index. At 30 fps, frame 45
        // is shown at 1.5 s.
        c->time_base = AVRational{1, options.fps};
        c->framerate = AVRational{options.fps, 1};
        // The GIF encoder takes paletted frames, which fillPaletted fills. The other encoders take
        // YUV 4:2:0, which swscale produces.
        c->pix_fmt = gif ? AV_PIX_FMT_PAL8 : AV_PIX_FMT_YUV420P;
        if (!gif) {
            c->bit_rate = options.bitRate;
            // At 24 fps there is a key frame at least every 48 frames.
            c->gop_size = options.fps * kKeyFrameSeconds;
            c->colorspace = AVCOL_SPC_SMPTE170M;  // swscale's default matrix (BT.601)
            c->color_range = AVCOL_RANGE_MPEG;
        }
        // hardware_concurrency() may return 0, so at least one thread is used, and no more than 8.
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        c->thread_count = static_cast<int>(std::min(cores, 8u));
        // Muxers that store codec setup in the file header (such as MP4 and WebM) need the encoder
        // to place it in extradata rather than in each key frame.
        if (output->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        const std::string name = encoder->name;
        if (name == "libvpx-vp9") {
            // Tuned for speed on a small machine. Measured with libvpx 1.12 on
            // 2 cores, 240 frames of 1280 x 720 at 8 Mbit/s: the realtime
            // deadline with cpu-used 8 takes 3.5 s against 36.9 s for
            // good/cpu-used 2 (10.5x), at the same PSNR (36.40 dB against
            // 36.41 dB) and a 7 % larger file; cpu-used 5 takes 6.0 s. Row
            // multithreading with 4 tile columns takes 3.5 s against 4.0 s
            // without, the same size within 2 %.
            ffmpeg().av_opt_set(c->priv_data, "deadline", "realtime", 0);
            ffmpeg().av_opt_set_int(c->priv_data, "cpu-used", 8, 0);
            ffmpeg().av_opt_set_int(c->priv_data, "row-mt", 1, 0);
            // A width of 1280 gives 2 here, which is 4 tile columns.
            ffmpeg().av_opt_set_int(c->priv_data, "tile-columns", log2TileColumns(w), 0);
            // No frames are held back for look-ahead, so packets come out as soon as frames go in.
            ffmpeg().av_opt_set_int(c->priv_data, "lag-in-frames", 0, 0);
        } else if (name == "libvpx") {
            ffmpeg().av_opt_set(c->priv_data, "deadline", "realtime", 0);
            ffmpeg().av_opt_set_int(c->priv_data, "cpu-used", 8, 0);
        } else if (name == "libx264") {
            ffmpeg().av_opt_set(c->priv_data, "preset", "veryfast", 0);
        }
        check(ffmpeg().avcodec_open2(c, encoder, nullptr), "cannot open the encoder");
        stream = ffmpeg().avformat_new_stream(output, nullptr);
        if (!stream) fail("out of memory");
        // The muxer may pick a different time base in avformat_write_header. This is why drain()
        // rescales every packet from the codec's time base to the stream's.
        stream->time_base = c->time_base;
        stream->avg_frame_rate = c->framerate;
        check(ffmpeg().avcodec_parameters_from_context(stream->codecpar, c), "cannot set up the stream");
        libav::FormatInput audioInput;
        AVStream* audioOut = nullptr;
        int audioIndex = -1;
        if (!options.audioFrom.empty()) {
            if (gif) fail("a GIF has no audio track");
            int rc = ffmpeg().avformat_open_input(&audioInput.ctx, options.audioFrom.c_str(), nullptr, nullptr);
            if (rc < 0 || ffmpeg().avformat_find_stream_info(audioInput.ctx, nullptr) < 0)
                fail("cannot read the audio of " + options.audioFrom);
            audioIndex = ffmpeg().av_find_best_stream(audioInput.ctx, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
            if (audioIndex < 0) fail(options.audioFrom + " has no audio to copy");
            const AVCodecParameters* par = audioInput.ctx->streams[audioIndex]->codecpar;
            // Only a return of 1 means the muxer can store this codec. Both 0 and a negative
            // "unknown" are refused.
            if (ffmpeg().avformat_query_codec(output->oformat, par->codec_id, FF_COMPLIANCE_NORMAL) != 1)
                fail(std::string("the source's ") + ffmpeg().avcodec_get_name(par->codec_id) + " audio cannot be copied into " +
                     muxer + "; leave out the audio or choose the other container");
            audioOut = ffmpeg().avformat_new_stream(output, nullptr);
            if (!audioOut) fail("out of memory");
            check(ffmpeg().avcodec_parameters_copy(audioOut->codecpar, par), "cannot copy the audio stream");
            // Clearing the tag lets the output muxer choose its own, instead of keeping the source
            // container's tag.
            audioOut->codecpar->codec_tag = 0;
            audioOut->time_base = audioInput.ctx->streams[audioIndex]->time_base;
        }
        check(ffmpeg().avio_open(&output->pb, path.c_str(), AVIO_FLAG_WRITE), "cannot write");
        AVDictionary* muxOptions = nullptr;
        // faststart moves the index to the front of the file once writing ends, so playback can
        // begin before the whole file has loaded.
        if (options.container == VideoContainer::Mp4) ffmpeg().av_dict_set(&muxOptions, "movflags", "+faststart", 0);
        // The options dictionary is freed before the result is checked, so a failed header write
        // does not leak it.
        const int rc = ffmpeg().avformat_write_header(output, &muxOptions);
        ffmpeg().av_dict_free(&muxOptions);
        check(rc, "cannot write the header");
        headerWritten = true;
        if (audioOut) {
            // The audio goes in first; the muxer interleaves it with the frames
            // as they come. Times are kept relative to the source's start,
            // where frame 0 is taken.
            const AVStream* in = audioInput.ctx->streams[audioIndex];
            // The source's start time is converted into its stream's time base. A start of 1 s
            // with a time base of 1/48000 subtracts 48000, so the first audio packet lands at 0,
            // alongside frame 0.
            const int64_t start = audioInput.ctx->start_time == AV_NOPTS_VALUE
                                      ? 0
                                      : ffmpeg().av_rescale_q(audioInput.ctx->start_time, AV_TIME_BASE_Q, in->time_base);
            // Reads the whole source at once. Packets from its other streams are only released.
            // The loop ends at the end of the file or on any read error.
            while (ffmpeg().av_read_frame(audioInput.ctx, packet.p) >= 0) {
                if (packet.p->stream_index == audioIndex) {
                    if (packet.p->pts != AV_NOPTS_VALUE) packet.p->pts -= start;
                    if (packet.p->dts != AV_NOPTS_VALUE) packet.p->dts -= start;
                    ffmpeg().av_packet_rescale_ts(packet.p, in->time_base, audioOut->time_base);
                    packet.p->stream_index = audioOut->index;
                    // The source's byte position has no meaning in the output.
                    packet.p->pos = -1;
                    const int wr = ffmpeg().av_interleaved_write_frame(output, packet.p);
                    // The packet is released before check() throws, so its buffer is not held.
                    if (wr < 0) {
                        ffmpeg().av_packet_unref(packet.p);
                        check(wr, "cannot write the audio");
                    }
                }
                ffmpeg().av_packet_unref(packet.p);
            }
        }

        // For PAL8, av_frame_get_buffer also allocates the 256-entry palette in data[1], which
        // fillPaletted writes.
        frame.f->format = c->pix_fmt;
        frame.f->width = w;
        frame.f->height = h;
        check(ffmpeg().av_frame_get_buffer(frame.f, 0), "out of memory");
    }

    // Collects every packet the encoder has ready. EAGAIN means it needs more input, and EOF means
    // a flush is complete. Each packet is released before its write result is checked.
    void drain() {
        for (;;) {
            const int rc = ffmpeg().avcodec_receive_packet(codec.ctx, packet.p);
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
            check(rc, "encoding failed");
            ffmpeg().av_packet_rescale_ts(packet.p, codec.ctx->time_base, stream->time_base);
            packet.p->stream_index = stream->index;
            const int wr = ffmpeg().av_interleaved_write_frame(output, packet.p);
            ffmpeg().av_packet_unref(packet.p);
            check(wr, "cannot write");
        }
    }

    // A frame of at most 256 colours keeps them exactly (its own palette in
    // order of first appearance); a richer one is mapped to 3-3-2 bit RGB.
    void fillPaletted(const Image& image) {
        // Indices are one byte per pixel, with rows linesize[0] apart. Palette entries are 32-bit
        // ARGB values.
        uint8_t* indices = frame.f->data[0];
        uint32_t* palette = reinterpret_cast<uint32_t*>(frame.f->data[1]);
        // Palette entries no colour uses stay opaque black.
        std::fill(palette, palette + 256, 0xFF000000u);
        std::unordered_map<uint32_t, uint8_t> index;
        bool exact = true;
        for (int y = 0; y < image.height && exact; ++y) {
            for (int x = 0; x < image.width; ++x) {
                const uint8_t* p = image.pixel(x, y);
                // Alpha is dropped, so every palette colour is opaque.
                const uint32_t argb = 0xFF000000u | (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
                auto it = index.find(argb);
                if (it == index.end()) {
                    // The 257th distinct colour ends the first pass. The inner break and the outer
                    // loop's `exact` condition stop both loops, and the second pass then rewrites
                    // every index, including rows already written.
                    if (index.size() == 256) {
                        exact = false;
                        break;
                    }
                    // The index is the map's size before insertion, so colours get 0 to 255 in
                    // order of first appearance.
                    it = index.emplace(argb, static_cast<uint8_t>(index.size())).first;
                    palette[it->second] = argb;
                }
                indices[static_cast<size_t>(y) * frame.f->linesize[0] + x] = it->second;
            }
        }
        if (exact) return;
        for (int i = 0; i < 256; ++i) {
            // Bits 7–5 of an index are red, bits 4–2 green and bits 1–0 blue, each scaled to
            // 0–255. For index 165: red level 5 gives 182, green level 1 gives 36, and blue level
            // 1 gives 85.
            const uint32_t r = (i >> 5) * 255 / 7, g = ((i >> 2) & 7) * 255 / 7, b = (i & 3) * 255 / 3;
            palette[i] = 0xFF000000u | (r << 16) | (g << 8) | b;
        }
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x) {
                const uint8_t* p = image.pixel(x, y);
                // Keeps the top 3 bits of red and green and the top 2 of blue. The pixel (200,
                // 100, 50) gives 192 + 12 + 0 = index 204, whose palette colour is (218, 109, 0).
                indices[static_cast<size_t>(y) * frame.f->linesize[0] + x] =
                    static_cast<uint8_t>((p[0] >> 5) << 5 | (p[1] >> 5) << 2 | p[2] >> 6);
            }
    }

    // The encoder may still hold a reference to the last frame's buffers, so
    // av_frame_make_writable is called before overwriting them.
    void add(const Image& image) {
        if (finished) fail("frame after the end");
        if (image.width != options.width || image.height != options.height)
            fail("a frame of " + std::to_string(image.width) + " x " + std::to_string(image.height) +
                 " in a video of " + std::to_string(options.width) + " x " + std::to_string(options.height));
        check(ffmpeg().av_frame_make_writable(frame.f), "out of memory");
        if (options.container == VideoContainer::Gif) {
            fillPaletted(image);
        } else {
            // Source and destination sizes are the same, so this is a colour conversion only. The
            // cached context is reused from frame to frame.
            sws = ffmpeg().sws_getCachedContext(sws, image.width, image.height, AV_PIX_FMT_RGBA, image.width, image.height,
                                       AV_PIX_FMT_YUV420P, SWS_BILINEAR | SWS_ACCURATE_RND, nullptr, nullptr,
                                       nullptr);
            if (!sws) fail("cannot convert frames");
            const uint8_t* src[4] = {image.data.data(), nullptr, nullptr, nullptr};
            // The stride of width × 4 bytes means the image's RGBA rows must lie back to back in
            // image.data.
            const int srcStride[4] = {image.width * 4, 0, 0, 0};
            ffmpeg().sws_scale(sws, src, srcStride, 0, image.height, frame.f->data, frame.f->linesize);
        }
        frame.f->pts = nextPts++;
        check(ffmpeg().avcodec_send_frame(codec.ctx, frame.f), "encoding failed");
        drain();
    }

    // A second call does nothing. The null frame asks the encoder to release the frames it has
    // buffered. avio_closep sets pb to null, so the destructor does not close the file again.
    void finish() {
        if (finished) return;
        finished = true;
        check(ffmpeg().avcodec_send_frame(codec.ctx, nullptr), "encoding failed");
        drain();
        check(ffmpeg().av_write_trailer(output), "cannot write the end of the file");
        check(ffmpeg().avio_closep(&output->pb), "cannot close");
    }
};

// With no shownName, errors name `path` itself.
VideoEncoder::VideoEncoder(const std::string& path, const VideoEncoderOptions& options, const std::string& shownName)
    : s_(std::make_unique<State>()) {
    libav::quietLogs();
    s_->path = path;
    s_->shownName = shownName.empty() ? path : shownName;
    s_->options = options;
    s_->open();
}

VideoEncoder::~VideoEncoder() = default;

void VideoEncoder::addFrame(const Image& frame) { s_->add(frame); }
void VideoEncoder::finish() { s_->finish(); }
// Reads the name of the encoder actually opened, which can be the VP8 or generic H.264 fallback.
std::string VideoEncoder::encoderName() const { return s_->codec.ctx->codec->name; }

// Creates ".<name>.halvex-<pid>-<n>.part" in the target's folder: "out/clip.webm" gives
// "out/.clip.webm.halvex-1234-0.part". Staying in the same folder keeps the later rename on one
// file system. O_EXCL succeeds only when the name is new. The atomic counter keeps threads in one
// process from choosing the same name.
std::string createTempFileBeside(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    const fs::path target(path);
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = ".";  // appended, not "." + ...: GCC 12 warns wrongly (-Wrestrict) on that form
        name += target.filename().string() + ".halvex-" + std::to_string(::getpid()) + "-" +
                std::to_string(counter++) + ".part";
        const std::string temp = (dir / name).string();
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return temp;
        }
        // A name already taken moves on to the next counter value. Any other failure means the
        // folder cannot be written, which ends the search at once.
        if (errno != EEXIST) throw VideoError(path + ": cannot write in " + dir.string() + " (" + std::strerror(errno) + ")");
    }
    throw VideoError(path + ": cannot create a temporary file in " + dir.string());
}

namespace {

// The file a path names: a symbolic link is followed, so that the link stays
// a link and the file it names is replaced.
std::string resolveOutput(const std::string& path) {
    // The error_code overloads do not throw. When the link cannot be resolved, the path as given
    // is written instead.
    std::error_code ec;
    if (!fs::is_symlink(path, ec)) return path;
    const fs::path target = fs::weakly_canonical(path, ec);
    return ec ? path : target.string();
}

}  // namespace

// path_ is declared before temp_, so the temporary file is created beside the link's target, not
// beside the link. If the encoder constructor throws, this destructor never runs, which is why the
// temporary file is removed here.
VideoFileWriter::VideoFileWriter(const std::string& path, const VideoEncoderOptions& options)
    : path_(resolveOutput(path)), temp_(createTempFileBeside(path_)) {
    try {
        encoder_ = std::make_unique<VideoEncoder>(temp_, options, path);
    } catch (...) {
        std::remove(temp_.c_str());
        throw;
    }
}

// Destroying the encoder first closes the temporary file before it is removed.
VideoFileWriter::~VideoFileWriter() {
    encoder_.reset();
    if (!done_) std::remove(temp_.c_str());
}

// If the encoder's finish throws, done_ stays false and the destructor removes the temporary file.
// rename replaces the existing `path_` in one step.
void VideoFileWriter::finish() {
    encoder_->finish();
    if (std::rename(temp_.c_str(), path_.c_str()) != 0)
        throw VideoError(path_ + ": cannot put the file in place (" + std::strerror(errno) + ")");
    done_ = true;
}

}  // namespace halvex
