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

// The stages on their threads, the writer on this one; returns the frames
// written. Every thread has ended when it returns, whether or not it throws.
int runStages(Shared& s, int frameCount, const RenderStages& stages, const RenderControl& control) {
    const int depth = std::max(1, control.maxFramesInFlight);
    int written = 0;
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
                Image frame = stages.readFrame(i);
                std::lock_guard lock(s.mutex);
                s.read.emplace_back(i, std::move(frame));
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
                if (!s.waitFor(lock, [&] { return s.dithered.count(i) > 0; })) break;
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
    return written;
}

}  // namespace

RenderOutcome runRenderPipeline(int frameCount, const RenderStages& stages, const RenderControl& control) {
    Shared s;
    s.cancel = control.cancel;
    const int written = runStages(s, frameCount, stages, control);
    if (s.error) std::rethrow_exception(s.error);
    return written == frameCount ? RenderOutcome::Completed : RenderOutcome::Cancelled;
}

}  // namespace halvex
