#include "common/detached.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace halvex {
namespace {

struct Running {
    std::mutex mutex;
    std::condition_variable ended;
    int count = 0;
};

// Never destroyed: detached threads may still end after static destructors run.
Running& running() {
    static Running* r = new Running;
    return *r;
}

void finished() {
    Running& r = running();
    std::lock_guard lock(r.mutex);
    --r.count;
    r.ended.notify_all();
}

}  // namespace

void runDetached(std::function<void()> work) {
    Running& r = running();
    {
        std::lock_guard lock(r.mutex);
        ++r.count;
    }
    auto body = [work = std::move(work)]() mutable {
        try {
            work();
        } catch (...) {
        }
        work = nullptr;  // what the work holds is released before it counts as ended
        finished();
    };
    try {
        std::thread(body).detach();
    } catch (const std::system_error&) {
        body();
    }
}

bool waitForDetached(std::chrono::milliseconds timeout) {
    Running& r = running();
    std::unique_lock lock(r.mutex);
    return r.ended.wait_for(lock, timeout, [&] { return r.count == 0; });
}

int detachedRunning() {
    Running& r = running();
    std::lock_guard lock(r.mutex);
    return r.count;
}

}  // namespace halvex
