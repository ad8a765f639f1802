#include "common/parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace halvex {
namespace {

thread_local bool tlSerial = false;
thread_local const int* tlCancel = nullptr;

bool cancelled(const int* flag) { return flag && __atomic_load_n(flag, __ATOMIC_RELAXED) != 0; }
std::atomic<int> threadLimit{0};

int hardwareThreads() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(n);
}

// One parallelRows call: its bands, and how many are still running.
struct Job {
    const std::function<void(int, int)>* fn;
    const int* cancel = tlCancel;  // the calling thread's flag
    int rows, tasks, threads;
    std::atomic<int> nextBand{1};  // band 0 is the caller's
    std::vector<std::exception_ptr> errors;
    // Queue entries a worker has taken and not yet released: the caller may
    // not return while a worker can still touch this job.
    int entriesInUse = 0;
    std::mutex doneMutex;
    std::condition_variable done;

    Job(const std::function<void(int, int)>& f, int r, int t, int n) : fn(&f), rows(r), tasks(t), threads(n), errors(t) {}

    void runBand(int t) {
        const int begin = static_cast<int>(static_cast<long long>(rows) * t / tasks);
        const int end = static_cast<int>(static_cast<long long>(rows) * (t + 1) / tasks);
        try {
            if (cancelled(cancel)) throw Cancelled();
            (*fn)(begin, end);
        } catch (...) {
            errors[t] = std::current_exception();
        }
    }
    // Claims and runs bands until none is left; false when there was none.
    bool help() {
        bool ran = false;
        for (int t; (t = nextBand.fetch_add(1)) < tasks; ran = true) runBand(t);
        return ran;
    }
};

// Threads started once and kept for the life of the process: starting a
// thread per band on every call cost more than the work of a small picture.
// Several callers (the window's worker, command-line jobs) may share it.
class Pool {
public:
    static Pool& instance() {
        static Pool* pool = new Pool();  // never destroyed: workers may outlive static destruction
        return *pool;
    }

    void run(Job& job) {
        {
            std::lock_guard lock(mutex_);
            ensureWorkers(job.threads - 1);
            for (int i = 1; i < job.threads; ++i) queue_.push_back(&job);
        }
        wake_.notify_all();
        {
            const bool previous = tlSerial;
            tlSerial = true;
            job.runBand(0);
            job.help();  // every band is now claimed, by this thread or a worker
            tlSerial = previous;
        }
        {
            std::lock_guard lock(mutex_);
            queue_.erase(std::remove(queue_.begin(), queue_.end(), &job), queue_.end());
        }
        // Entries taken by workers are released once their bands are done.
        std::unique_lock lock(job.doneMutex);
        job.done.wait(lock, [&] { return job.entriesInUse == 0; });
    }

private:
    void ensureWorkers(int wanted) {
        while (static_cast<int>(workers_.size()) < wanted) {
            workers_.emplace_back([this] { work(); });
            workers_.back().detach();
        }
    }

    void work() {
        tlSerial = true;  // a band never fans out again
        for (;;) {
            Job* job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return !queue_.empty(); });
                job = queue_.front();
                queue_.pop_front();
                std::lock_guard inUse(job->doneMutex);
                ++job->entriesInUse;
            }
            job->help();
            std::lock_guard lock(job->doneMutex);
            if (--job->entriesInUse == 0) job->done.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job*> queue_;  // one entry per band offered to a worker
    std::vector<std::thread> workers_;
};

}  // namespace

int parallelThreadCount() {
    if (tlSerial) return 1;
    const int limit = threadLimit.load();
    return limit > 0 ? limit : hardwareThreads();
}

void setParallelThreadLimit(int threads) { threadLimit.store(std::max(0, threads)); }

SingleThreadScope::SingleThreadScope() : previous_(tlSerial) { tlSerial = true; }
SingleThreadScope::~SingleThreadScope() { tlSerial = previous_; }

CancelScope::CancelScope(const int* flag) : previous_(tlCancel) { tlCancel = flag; }
CancelScope::~CancelScope() { tlCancel = previous_; }

void CancelScope::check() {
    if (cancelled(tlCancel)) throw Cancelled();
}

void parallelRows(int rows, int minRowsPerTask, const std::function<void(int, int)>& fn) {
    if (rows <= 0) return;
    const int minRows = std::max(1, minRowsPerTask);
    const int threads = std::min(parallelThreadCount(), std::max(1, rows / minRows));
    if (threads <= 1) {
        CancelScope::check();
        fn(0, rows);
        return;
    }
    // A few bands per thread, claimed in turn: a worker that wakes late (or
    // shares its core with another program) leaves its bands to the others
    // instead of making them wait.
    constexpr int kBandsPerThread = 4;
    const int tasks = std::min(threads * kBandsPerThread, std::max(1, rows / minRows));
    Job job(fn, rows, tasks, threads);
    Pool::instance().run(job);
    for (auto& e : job.errors)
        if (e) std::rethrow_exception(e);
}

}  // namespace halvex
