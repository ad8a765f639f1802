// parallelRows over the persistent pool: every row exactly once, whatever the
// split; failures reach the caller; nested and concurrent callers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/parallel.h"

namespace halvex {
namespace {

// Runs parallelRows and returns how many times each row was visited.
std::vector<int> visits(int rows, int minRows) {
    std::vector<std::atomic<int>> seen(static_cast<size_t>(rows));
    parallelRows(rows, minRows, [&](int y0, int y1) {
        ASSERT_LE(0, y0);
        ASSERT_LE(y0, y1);
        ASSERT_LE(y1, rows);
        for (int y = y0; y < y1; ++y) ++seen[static_cast<size_t>(y)];
    });
    std::vector<int> out;
    for (auto& s : seen) out.push_back(s.load());
    return out;
}

TEST(Parallel, EveryRowOnceForEveryThreadCountAndSplit) {
    for (int threads : {1, 2, 3, 8, 64}) {
        setParallelThreadLimit(threads);
        for (int rows : {1, 2, 7, 64, 1000})
            for (int minRows : {1, 3, 16})
                EXPECT_EQ(visits(rows, minRows), std::vector<int>(static_cast<size_t>(rows), 1))
                    << threads << " threads, " << rows << " rows, min " << minRows;
    }
    setParallelThreadLimit(0);
    EXPECT_TRUE(visits(0, 1).empty());
}

TEST(Parallel, AFailingBandReachesTheCallerAfterEveryBandEnded) {
    setParallelThreadLimit(4);
    std::atomic<int> started{0}, finished{0};
    EXPECT_THROW(parallelRows(400, 1,
                              [&](int y0, int) {
                                  ++started;
                                  if (y0 == 0) throw std::runtime_error("band failed");
                                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
                                  ++finished;
                              }),
                 std::runtime_error);
    EXPECT_GE(started.load(), 4);
    EXPECT_EQ(finished.load(), started.load() - 1);  // every other band had ended
    setParallelThreadLimit(0);
}

TEST(Parallel, ACancelledJobStopsBeforeItsNextBand) {
    int flag = 1;
    {
        // Set before the call: nothing runs, on the serial path or in bands.
        const CancelScope scope(&flag);
        for (int threads : {1, 4}) {
            setParallelThreadLimit(threads);
            bool ran = false;
            EXPECT_THROW(parallelRows(400, 1, [&](int, int) { ran = true; }), Cancelled) << threads;
            EXPECT_FALSE(ran);
        }
    }
    // Set by the first band to start: every thread can have passed at most
    // one check before that, so at most one band per thread runs.
    flag = 0;
    setParallelThreadLimit(2);
    std::atomic<int> ran{0};
    {
        const CancelScope scope(&flag);
        EXPECT_THROW(parallelRows(400, 1,
                                  [&](int, int) {
                                      __atomic_store_n(&flag, 1, __ATOMIC_RELAXED);
                                      ++ran;
                                  }),
                     Cancelled);
    }
    EXPECT_GE(ran.load(), 1);
    EXPECT_LE(ran.load(), 2);
    // Out of the scope (and with a clear flag) the same call runs whole.
    EXPECT_EQ(visits(400, 1), std::vector<int>(400, 1));
    flag = 0;
    {
        const CancelScope scope(&flag);
        EXPECT_EQ(visits(400, 1), std::vector<int>(400, 1));
        EXPECT_NO_THROW(CancelScope::check());
    }
    setParallelThreadLimit(0);
}

TEST(Parallel, NestedCallsRunInTheirBandAndCallersShareThePool) {
    setParallelThreadLimit(4);
    // Nested: inside a band, parallelRows runs serially on that thread.
    std::atomic<int> inner{0};
    parallelRows(8, 1, [&](int y0, int y1) {
        const auto outer = std::this_thread::get_id();
        for (int y = y0; y < y1; ++y)
            parallelRows(10, 1, [&](int a, int b) {
                EXPECT_EQ(std::this_thread::get_id(), outer);
                inner += b - a;
            });
    });
    EXPECT_EQ(inner.load(), 80);
    // Several threads calling at once, many small calls each.
    std::vector<std::thread> callers;
    std::atomic<long> total{0};
    for (int t = 0; t < 4; ++t)
        callers.emplace_back([&] {
            for (int i = 0; i < 300; ++i) {
                std::atomic<int> rows{0};
                parallelRows(64, 1, [&](int y0, int y1) { rows += y1 - y0; });
                total += rows.load();
            }
        });
    for (auto& c : callers) c.join();
    EXPECT_EQ(total.load(), 4L * 300 * 64);
    setParallelThreadLimit(0);
}

}  // namespace
}  // namespace halvex
