#include "common/parallel.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace halvex {
namespace {

thread_local bool tlSerial = false;
std::atomic<int> threadLimit{0};

int hardwareThreads() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(n);
}

}  // namespace

int parallelThreadCount() {
    if (tlSerial) return 1;
    const int limit = threadLimit.load();
    return limit > 0 ? limit : hardwareThreads();
}

void setParallelThreadLimit(int threads) { threadLimit.store(std::max(0, threads)); }

SingleThreadScope::SingleThreadScope() : previous_(tlSerial) { tlSerial = true; }
SingleThreadScope::~SingleThreadScope() { tlSerial = previous_; }

void parallelRows(int rows, int minRowsPerTask, const std::function<void(int, int)>& fn) {
    if (rows <= 0) return;
    const int minRows = std::max(1, minRowsPerTask);
    const int tasks = std::min(parallelThreadCount(), std::max(1, rows / minRows));
    if (tasks <= 1) {
        fn(0, rows);
        return;
    }
    std::vector<std::thread> threads;
    threads.reserve(tasks - 1);
    auto band = [&](int t) {
        const int begin = static_cast<int>(static_cast<long long>(rows) * t / tasks);
        const int end = static_cast<int>(static_cast<long long>(rows) * (t + 1) / tasks);
        return std::pair{begin, end};
    };
    std::vector<std::exception_ptr> errors(tasks);
    for (int t = 1; t < tasks; ++t) {
        threads.emplace_back([&, t] {
            tlSerial = true;
            try {
                auto [b, e] = band(t);
                fn(b, e);
            } catch (...) {
                errors[t] = std::current_exception();
            }
        });
    }
    {
        const bool previous = tlSerial;
        tlSerial = true;
        try {
            auto [b, e] = band(0);
            fn(b, e);
        } catch (...) {
            errors[0] = std::current_exception();
        }
        tlSerial = previous;
    }
    for (auto& th : threads) th.join();
    for (auto& e : errors)
        if (e) std::rethrow_exception(e);
}

}  // namespace halvex
