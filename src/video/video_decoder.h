// Reading frames of a video file as RGBA pictures, through FFmpeg's
// libavformat and libavcodec: whatever container and codec they read (MP4,
// WebM, QuickTime, animated GIF, ...).
#pragma once

#include <memory>
#include <optional>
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

// The frames of a video by time: what the window's video mode and a render
// read. VideoDecoder reads a file; tests substitute their own.
class FrameSource {
public:
    virtual ~FrameSource() = default;
    // Length in seconds as the file states it; frame size, upright.
    virtual double duration() const = 0;
    virtual int width() const = 0;
    virtual int height() const = 0;
    // The frame shown at `seconds` (see VideoDecoder::frameAt).
    virtual Image frameAt(double seconds, double tolerance) = 0;
    // Where the decodable frames end, in seconds (the last frame's time plus
    // its duration), once a read has met the end of the stream; nothing before.
    virtual std::optional<double> framesEnd() const = 0;
    // How many times the source has sought (tests).
    virtual int seekCount() const { return 0; }
};

// A file whose frames end more than this before its stated length is cut
// short: its missing frames are not made up from the last one. A shorter gap
// (a video track a little shorter than the audio) holds the last frame.
inline constexpr double kCutShortSeconds = 0.5;

// The time the frames of a cut-short source end, given where its frames end
// (once known) and its stated length; nothing while the end is unknown or
// within kCutShortSeconds of the length.
std::optional<double> cutShortEnd(std::optional<double> framesEnd, double duration);

// Whether a frame at `seconds` lies past the end of a cut-short source's frames.
bool isPastCutShortEnd(const FrameSource& source, double seconds);

// One open video: its first video stream, decoded on demand. Not thread-safe;
// VideoFrameQueue serves one decoder to several users in request order.
class VideoDecoder : public FrameSource {
public:
    // Opens the file and decodes its first frame. Throws VideoError when the
    // file cannot be opened, has no video stream, or no frame can be decoded.
    explicit VideoDecoder(const std::string& path);
    ~VideoDecoder() override;
    VideoDecoder(const VideoDecoder&) = delete;
    VideoDecoder& operator=(const VideoDecoder&) = delete;

    // Length in seconds from the container (the stream's when the container
    // gives none; 0 when neither does).
    double duration() const override;
    // Frame size with the source's rotation applied (a phone video shot
    // upright reports its upright size).
    int width() const override;
    int height() const override;

    // The frame shown at `seconds`: the last frame whose time is at or before
    // it (the first frame for earlier times, the last one past the end), as
    // RGBA at width() × height(). When the decoder's position (the time of
    // the previous read) lies within `tolerance` seconds of `seconds`, the
    // current frame is returned without seeking; otherwise the read is exact:
    // forward from the current frame when the time is just ahead, else from
    // the key frame before the time. Throws VideoError when decoding fails.
    Image frameAt(double seconds, double tolerance = 0.0) override;
    std::optional<double> framesEnd() const override;

    // The decoder's position: the time of the previous read (0 after opening).
    double position() const;

    // How many times the decoder has sought in the file (tests).
    int seekCount() const override;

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
