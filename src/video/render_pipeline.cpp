// Read, dither and write stages running at the same time.
#include "video/render_pipeline.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace halvex {
namespace {

// How often a waiting stage looks at the cancel flag.
constexpr auto kCancelPoll = std::chrono::milliseconds(20);

struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::pair<int, Image>> read;  // read, waiting to be dithered
    std::map<int, Image> dithered;           // dithered, waiting to be written
    int inFlight = 0;                        // read and not yet written
    bool readingDone = false;
    int available = -1;                      // frames the source has, once it ran out (-1: all)
    bool stop = false;
    std::exception_ptr error;
    const std::atomic<bool>* cancel = nullptr;

    bool cancelled() const { return cancel && cancel->load(); }

    void fail(std::exception_ptr e) {
        std::lock_guard lock(mutex);
        if (!error) error = std::move(e);
        stop = true;
        changed.notify_all();
    }

    // Waits until `ready` holds, the render stops, or a cancel is seen.
    template <class Ready>
    bool waitFor(std::unique_lock<std::mutex>& lock, Ready ready) {
        for (;;) {
            if (stop) return false;
            if (cancelled()) {
                stop = true;
                changed.notify_all();
                return false;
            }
            if (ready()) return true;
            changed.wait_for(lock, kCancelPoll);
        }
    }
};

// Stops every stage when it goes out of scope, however the pipeline is left,
// so that the threads declared before it can be joined.
class StopOnExit {
public:
    explicit StopOnExit(Shared& s) : s_(s) {}
    ~StopOnExit() {
        std::lock_guard lock(s_.mutex);
        s_.stop = true;
        s_.changed.notify_all();
    }
    StopOnExit(const StopOnExit&) = delete;
    StopOnExit& operator=(const StopOnExit&) = delete;

private:
    Shared& s_;
};

struct Written {
    int frames = 0;
    bool ended = false;  // the source had no frame where the writer stopped
};

// The stages on their threads, the writer on this one. Every thread has
// ended when it returns, whether or not it throws.
Written runStages(Shared& s, int frameCount, const RenderStages& stages, const RenderControl& control) {
    const int depth = std::max(1, control.maxFramesInFlight);
    int written = 0;
    bool ended = false;
    // Joined on the way out, after `stop` (declared after them) has stopped
    // every stage: a thread that cannot be started leaves none behind.
    std::vector<std::jthread> threads;
    const StopOnExit stop(s);

    threads.emplace_back([&] {
        try {
            for (int i = 0; i < frameCount; ++i) {
                {
                    std::unique_lock lock(s.mutex);
                    if (!s.waitFor(lock, [&] { return s.inFlight < depth; })) break;
                    ++s.inFlight;
                }
                std::optional<Image> frame = stages.readFrame(i);
                std::lock_guard lock(s.mutex);
                if (!frame) {
                    s.available = i;
                    break;
                }
                s.read.emplace_back(i, std::move(*frame));
                s.changed.notify_all();
            }
        } catch (...) {
            s.fail(std::current_exception());
        }
        std::lock_guard lock(s.mutex);
        s.readingDone = true;
        s.changed.notify_all();
    });

    for (int t = 0; t < std::max(1, control.ditherThreads); ++t) {
        threads.emplace_back([&] {
            try {
                const std::function<Image(const Image&)> dither = stages.makeDitherer();
                for (;;) {
                    std::pair<int, Image> job;
                    {
                        std::unique_lock lock(s.mutex);
                        if (!s.waitFor(lock, [&] { return !s.read.empty() || s.readingDone; })) return;
                        if (s.read.empty()) return;
                        job = std::move(s.read.front());
                        s.read.pop_front();
                    }
                    Image result = dither(job.second);
                    std::lock_guard lock(s.mutex);
                    s.dithered.emplace(job.first, std::move(result));
                    s.changed.notify_all();
                }
            } catch (...) {
                s.fail(std::current_exception());
            }
        });
    }

    try {
        for (int i = 0; i < frameCount; ++i) {
            Image frame;
            {
                std::unique_lock lock(s.mutex);
                if (!s.waitFor(lock, [&] { return s.dithered.count(i) > 0 || (s.available >= 0 && i >= s.available); }))
                    break;
                if (s.dithered.count(i) == 0) {  // the source has no frame i
                    ended = true;
                    break;
                }
                auto it = s.dithered.find(i);
                frame = std::move(it->second);
                s.dithered.erase(it);
            }
            stages.writeFrame(frame, i);
            written = i + 1;
            {
                std::lock_guard lock(s.mutex);
                --s.inFlight;
                s.changed.notify_all();
            }
            if (control.progress) control.progress(written, frameCount);
        }
    } catch (...) {
        s.fail(std::current_exception());
    }
    return {written, ended};
}

}  // namespace

RenderOutcome runRenderPipeline(int frameCount, const RenderStages& stages, const RenderControl& control) {
    Shared s;
    s.cancel = control.cancel;
    const Written written = runStages(s, frameCount, stages, control);
    if (s.error) std::rethrow_exception(s.error);
    if (written.frames == frameCount) return RenderOutcome::Completed;
    return written.ended ? RenderOutcome::Ended : RenderOutcome::Cancelled;
}

}  // namespace halvex
