// One decoder shared by every reader of a video (the preview, the filmstrip,
// a render): reads are served one at a time, in the order they were asked
// for, on a thread of the queue's own, and each gets the frame at its time.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/image.h"
#include "video/video_decoder.h"

namespace halvex {

class VideoFrameQueue {
public:
    // Receives the frame, or an empty image and the failure's message, on the
    // queue's thread.
    using Done = std::function<void(Image frame, std::string error)>;

    // Takes the opened decoder and starts the thread.
    explicit VideoFrameQueue(std::unique_ptr<VideoDecoder> decoder);
    // Drops the reads not yet started, finishes the one in progress (its
    // callback runs) and joins the thread.
    ~VideoFrameQueue();
    VideoFrameQueue(const VideoFrameQueue&) = delete;
    VideoFrameQueue& operator=(const VideoFrameQueue&) = delete;

    double duration() const { return duration_; }
    int width() const { return width_; }
    int height() const { return height_; }

    // Queues a read of the frame at `seconds` (VideoDecoder::frameAt with
    // `tolerance`). `owner` tags the read for cancelPending.
    void request(double seconds, double tolerance, Done done, int owner = 0);
    // The same, answered through a future (which throws VideoError on failure,
    // or std::future_error when the read was dropped).
    std::future<Image> request(double seconds, double tolerance, int owner = 0);
    // Drops the queued reads of `owner` that have not started; their
    // callbacks never run.
    void cancelPending(int owner);

    // Reads served so far and seeks the decoder made (tests).
    int served() const;
    int seekCount() const;

private:
    struct Read {
        double seconds;
        double tolerance;
        Done done;
        int owner;
    };
    void run();

    std::unique_ptr<VideoDecoder> decoder_;
    double duration_;
    int width_, height_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Read> reads_;
    bool stopping_ = false;
    int served_ = 0;
    int seeks_ = 0;
    std::thread thread_;
};

}  // namespace halvex
