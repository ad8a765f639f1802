// One source, one queue of reads served by urgency, then in order.
#include "video/video_frame_queue.h"

#include <algorithm>

namespace halvex {

// thread_ is declared last, so the source, sizes, mutex and queue all exist before run() starts.
VideoFrameQueue::VideoFrameQueue(std::unique_ptr<FrameSource> source)
    : source_(std::move(source)),
      duration_(source_->duration()),
      width_(source_->width()),
      height_(source_->height()),
      thread_([this] { run(); }) {}

// Reads cleared here never call back, so a future waiting on one gets std::future_error once its
// promise is destroyed.
VideoFrameQueue::~VideoFrameQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        reads_.clear();
    }
    wake_.notify_all();
    thread_.join();
}

// A request made while the queue is stopping is dropped without calling `done`.
void VideoFrameQueue::request(double seconds, double tolerance, Done done, int owner, ReadUrgency urgency, int tag) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        reads_.push_back(Read{seconds, tolerance, std::move(done), owner, urgency, tag});
    }
    wake_.notify_one();
}

std::future<Image> VideoFrameQueue::request(double seconds, double tolerance, int owner, ReadUrgency urgency) {
    // The promise is shared because std::function needs a copyable callable, and a promise can
    // only be moved.
    auto promise = std::make_shared<std::promise<Image>>();
    std::future<Image> future = promise->get_future();
    request(
        seconds, tolerance,
        [promise](Image frame, std::string error) {
            if (error.empty()) promise->set_value(std::move(frame));
            else promise->set_exception(std::make_exception_ptr(VideoError(error)));
        },
        owner, urgency);
    return future;
}

void VideoFrameQueue::cancelPending(int owner) {
    cancelPending(owner, [](int) { return true; });
}

// Only reads still queued can be removed. The one run() has already taken goes on to finish.
void VideoFrameQueue::cancelPending(int owner, const std::function<bool(int tag)>& drop) {
    std::lock_guard lock(mutex_);
    reads_.erase(std::remove_if(reads_.begin(), reads_.end(),
                                [&](const Read& r) { return r.owner == owner && drop(r.tag); }),
                 reads_.end());
}

std::optional<double> VideoFrameQueue::framesEnd() const {
    std::lock_guard lock(mutex_);
    return framesEnd_;
}

std::optional<double> VideoFrameQueue::cutShortAt() const {
    return cutShortEnd(framesEnd(), duration_);
}

int VideoFrameQueue::served() const {
    std::lock_guard lock(mutex_);
    return served_;
}

int VideoFrameQueue::seekCount() const {
    std::lock_guard lock(mutex_);
    return seeks_;
}

// Decoding and the callback run outside the lock, so request and cancelPending do not wait on a
// slow decode. The source is only ever touched on this thread, and its counters are copied under
// the lock for other threads to read.
void VideoFrameQueue::run() {
    for (;;) {
        Read read;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || !reads_.empty(); });
            if (stopping_) return;
            // The first of the most urgent reads.
            auto next = std::max_element(reads_.begin(), reads_.end(),
                                         [](const Read& a, const Read& b) { return a.urgency < b.urgency; });
            read = std::move(*next);
            reads_.erase(next);
        }
        Image frame;
        std::string error;
        try {
            frame = source_->frameAt(read.seconds, read.tolerance);
        } catch (const std::exception& e) {
            error = e.what();
            // An empty message would signal success to the callback, so an exception with no text
            // still reports a failure.
            if (error.empty()) error = "decoding failed";
        }
        {
            std::lock_guard lock(mutex_);
            ++served_;
            seeks_ = source_->seekCount();
            framesEnd_ = source_->framesEnd();
        }
        if (read.done) read.done(std::move(frame), std::move(error));
    }
}

}  // namespace halvex
