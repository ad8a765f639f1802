// Writing RGBA frames to a video file through FFmpeg's libavcodec and
// libavformat: WebM (VP9, else VP8), MP4 (H.264) or an animated GIF.
#pragma once

#include <memory>
#include <string>

#include "engine/image.h"
#include "video/video_decoder.h"

namespace halvex {

enum class VideoContainer { WebM, Mp4, Gif };

struct VideoEncoderOptions {
    int width = 0;
    int height = 0;
    int fps = 24;               // frame i is stamped at i / fps
    long long bitRate = 8000000;  // bits per second (WebM, MP4)
    VideoContainer container = VideoContainer::WebM;
    // A file whose first audio stream is copied into the output as it is
    // (WebM and MP4 only; the container must accept its codec). Empty: no audio.
    std::string audioFrom = {};
};

// The container for a file name's extension (.webm, .mp4, .gif, any case);
// nothing for any other.
bool videoContainerForPath(const std::string& path, VideoContainer& container);

// Encodes frames into a file as they come. The file is written at `path`
// directly: VideoFileWriter puts it in place atomically. Throws VideoError
// when no encoder for the container is present or writing fails.
class VideoEncoder {
public:
    // Failures name `shownName` when given (the file the user asked for,
    // written through a temporary one), else `path`.
    VideoEncoder(const std::string& path, const VideoEncoderOptions& options, const std::string& shownName = {});
    ~VideoEncoder();
    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;

    // Adds the next frame (of the options' size).
    void addFrame(const Image& frame);
    // Flushes the encoder and writes the container's trailer; the file is then
    // complete. No frame may follow.
    void finish();
    // The encoder's name ("libvpx-vp9", "libvpx", "libx264", "gif").
    std::string encoderName() const;

private:
    struct State;
    std::unique_ptr<State> s_;
};

// A video file that appears only when complete: frames are encoded into a
// temporary file beside `path`, which finish() renames over `path`; when the
// writer is destroyed without finish() (cancel, error), the temporary file is
// removed and `path` is left as it was.
class VideoFileWriter {
public:
    VideoFileWriter(const std::string& path, const VideoEncoderOptions& options);
    ~VideoFileWriter();
    VideoFileWriter(const VideoFileWriter&) = delete;
    VideoFileWriter& operator=(const VideoFileWriter&) = delete;

    void addFrame(const Image& frame) { encoder_->addFrame(frame); }
    void finish();
    std::string encoderName() const { return encoder_->encoderName(); }

private:
    std::string path_;
    std::string temp_;
    std::unique_ptr<VideoEncoder> encoder_;
    bool done_ = false;
};

// A temporary file name beside `path` that did not exist: the file is created
// empty (mode 0666 less the umask) so that no one else takes the name.
// Throws VideoError when the folder cannot be written.
std::string createTempFileBeside(const std::string& path);

}  // namespace halvex
