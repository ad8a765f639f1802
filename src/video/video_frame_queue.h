// One frame source shared by every reader of a video (the preview, the
// filmstrip, a render): reads are served one at a time on a thread of the
// queue's own, the most urgent first and in the order asked within the same
// urgency, and each gets the frame at its own time.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "engine/image.h"
#include "video/video_decoder.h"

namespace halvex {

// How soon a read is wanted: the preview's before a render's, a render's
// before the filmstrip's thumbnails.
enum class ReadUrgency { Background = 0, Normal = 1, Interactive = 2 };

class VideoFrameQueue {
public:
    // Receives the frame, or an empty image and the failure's message, on the
    // queue's thread.
    using Done = std::function<void(Image frame, std::string error)>;

    // Takes the opened source and starts the thread.
    explicit VideoFrameQueue(std::unique_ptr<FrameSource> source);
    // Drops the reads not yet started, finishes the one in progress (its
    // callback runs) and joins the thread.
    ~VideoFrameQueue();
    VideoFrameQueue(const VideoFrameQueue&) = delete;
    VideoFrameQueue& operator=(const VideoFrameQueue&) = delete;

    double duration() const { return duration_; }
    int width() const { return width_; }
    int height() const { return height_; }

    // Queues a read of the frame at `seconds` (FrameSource::frameAt with
    // `tolerance`). `owner` and `tag` identify the read for cancelPending.
    void request(double seconds, double tolerance, Done done, int owner = 0,
                 ReadUrgency urgency = ReadUrgency::Normal, int tag = 0);
    // The same, answered through a future (which throws VideoError on failure,
    // or std::future_error when the read was dropped).
    std::future<Image> request(double seconds, double tolerance, int owner = 0,
                               ReadUrgency urgency = ReadUrgency::Normal);
    // Drops the queued reads of `owner` that have not started; their
    // callbacks never run.
    void cancelPending(int owner);
    // Drops the queued reads of `owner` whose tag `drop` accepts.
    void cancelPending(int owner, const std::function<bool(int tag)>& drop);

    // Where the source's decodable frames end, once a read has met it.
    std::optional<double> framesEnd() const;
    // The time the frames of a cut-short source end (see cutShortAt).
    std::optional<double> cutShortAt() const;

    // Reads served so far and seeks the source made (tests).
    int served() const;
    int seekCount() const;

private:
    struct Read {
        double seconds;
        double tolerance;
        Done done;
        int owner;
        ReadUrgency urgency;
        int tag;
    };
    void run();

    std::unique_ptr<FrameSource> source_;
    double duration_;
    int width_, height_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Read> reads_;
    bool stopping_ = false;
    int served_ = 0;
    int seeks_ = 0;
    std::optional<double> framesEnd_;
    std::thread thread_;
};

}  // namespace halvex
