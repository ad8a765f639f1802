// One decoder, one queue of reads served in order.
#include "video/video_frame_queue.h"

#include <algorithm>

namespace halvex {

VideoFrameQueue::VideoFrameQueue(std::unique_ptr<VideoDecoder> decoder)
    : decoder_(std::move(decoder)),
      duration_(decoder_->duration()),
      width_(decoder_->width()),
      height_(decoder_->height()),
      thread_([this] { run(); }) {}

VideoFrameQueue::~VideoFrameQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        reads_.clear();
    }
    wake_.notify_all();
    thread_.join();
}

void VideoFrameQueue::request(double seconds, double tolerance, Done done, int owner) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        reads_.push_back(Read{seconds, tolerance, std::move(done), owner});
    }
    wake_.notify_one();
}

std::future<Image> VideoFrameQueue::request(double seconds, double tolerance, int owner) {
    auto promise = std::make_shared<std::promise<Image>>();
    std::future<Image> future = promise->get_future();
    request(
        seconds, tolerance,
        [promise](Image frame, std::string error) {
            if (error.empty()) promise->set_value(std::move(frame));
            else promise->set_exception(std::make_exception_ptr(VideoError(error)));
        },
        owner);
    return future;
}

void VideoFrameQueue::cancelPending(int owner) {
    std::lock_guard lock(mutex_);
    reads_.erase(std::remove_if(reads_.begin(), reads_.end(), [owner](const Read& r) { return r.owner == owner; }),
                 reads_.end());
}

int VideoFrameQueue::served() const {
    std::lock_guard lock(mutex_);
    return served_;
}

int VideoFrameQueue::seekCount() const {
    std::lock_guard lock(mutex_);
    return seeks_;
}

void VideoFrameQueue::run() {
    for (;;) {
        Read read;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || !reads_.empty(); });
            if (stopping_) return;
            read = std::move(reads_.front());
            reads_.pop_front();
        }
        Image frame;
        std::string error;
        try {
            frame = decoder_->frameAt(read.seconds, read.tolerance);
        } catch (const std::exception& e) {
            error = e.what();
            if (error.empty()) error = "decoding failed";
        }
        {
            std::lock_guard lock(mutex_);
            ++served_;
            seeks_ = decoder_->seekCount();
        }
        if (read.done) read.done(std::move(frame), std::move(error));
    }
}

}  // namespace halvex
