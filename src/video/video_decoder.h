// Reading frames of a video file as RGBA pictures, through FFmpeg's
// libavformat and libavcodec: whatever container and codec they read (MP4,
// WebM, QuickTime, animated GIF, ...).
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/image.h"

namespace halvex {

// A file that cannot be opened or decoded as a video; the message names the
// file and the reason.
struct VideoError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The FFmpeg libraries video is read and written with (file names such as
// "libavformat.so.59"), opened when the first video is.
std::vector<std::string> ffmpegLibraryNames();

// Largest frame accepted: the same bound as still pictures (16384 × 16384).
inline constexpr long long kMaxVideoPixels = 16384LL * 16384LL;

// One open video: its first video stream, decoded on demand. Not thread-safe;
// VideoFrameQueue serves one decoder to several users in request order.
class VideoDecoder {
public:
    // Opens the file and decodes its first frame. Throws VideoError when the
    // file cannot be opened, has no video stream, or no frame can be decoded.
    explicit VideoDecoder(const std::string& path);
    ~VideoDecoder();
    VideoDecoder(const VideoDecoder&) = delete;
    VideoDecoder& operator=(const VideoDecoder&) = delete;

    // Length in seconds from the container (the stream's when the container
    // gives none; 0 when neither does).
    double duration() const;
    // Frame size with the source's rotation applied (a phone video shot
    // upright reports its upright size).
    int width() const;
    int height() const;

    // The frame shown at `seconds`: the last frame whose time is at or before
    // it (the first frame for earlier times, the last one past the end), as
    // RGBA at width() × height(). When the decoder's position (the time of
    // the previous read) lies within `tolerance` seconds of `seconds`, the
    // current frame is returned without seeking; otherwise the read is exact:
    // forward from the current frame when the time is just ahead, else from
    // the key frame before the time. Throws VideoError when decoding fails.
    Image frameAt(double seconds, double tolerance = 0.0);

    // The decoder's position: the time of the previous read (0 after opening).
    double position() const;

    // How many times the decoder has sought in the file (tests).
    int seekCount() const;

private:
    struct State;
    std::unique_ptr<State> s_;
};

// What a video file holds, read back for checks: the first video stream's
// codec name ("vp9", "h264", "gif", ...), the frames it decodes to, the
// container's duration in seconds and the frame size. Throws VideoError.
struct VideoFileInfo {
    std::string codec;
    std::string container;  // the demuxer's name, e.g. "matroska,webm"
    int frames = 0;
    double duration = 0;
    int width = 0;
    int height = 0;
    bool hasAudio = false;
};
VideoFileInfo probeVideoFile(const std::string& path);

}  // namespace halvex
