// The batch memory budget: estimates from headers, and how many pictures run
// at once under a given budget.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "batch/memory_budget.h"
#include "io/image_codec.h"

namespace halvex {
namespace {

TEST(MemoryBudget, EstimatesComeFromThePictureHeader) {
    const std::string dir = HALVEX_TEST_DATA_DIR;
    struct Case {
        const char* file;
        int width, height;
    };
    for (const Case& c : {Case{"samples/astronaut.png", 512, 512}, Case{"samples/baboon.jpg", 512, 512},
                          Case{"samples/chelsea.webp", 451, 300}, Case{"samples/tiny-anim.gif", 14, 25},
                          Case{"codec/orient6.jpg", 37, 23}}) {
        const auto size = readImageSize(dir + "/" + c.file);
        ASSERT_TRUE(size) << c.file;
        EXPECT_EQ(size->width, c.width) << c.file;
        EXPECT_EQ(size->height, c.height) << c.file;
        EXPECT_EQ(pictureMemoryBytes(dir + "/" + c.file), size_t(c.width) * c.height * kBytesPerPixel) << c.file;
    }
    EXPECT_FALSE(readImageSize(dir + "/samples/README.md"));
    EXPECT_FALSE(readImageSize("/no/such/file.png"));
    // An unreadable header counts as a 24-megapixel photo.
    EXPECT_EQ(pictureMemoryBytes("/no/such/file.png"), 24'000'000 * kBytesPerPixel);
    EXPECT_EQ(pictureMemoryBytes(100, 3), 100 * kBytesPerPixel + 100 * 9 * 8);
}

TEST(MemoryBudget, DefaultLeavesARoomAndHasAFloor) {
    EXPECT_GE(defaultMemoryBudget(), size_t{256} << 20);
}

// Eight workers each take one picture of `bytes` at a time; returns the
// largest number that ran together.
int peakConcurrency(size_t budgetBytes, size_t bytes) {
    MemoryBudget budget(budgetBytes);
    std::atomic<int> running{0}, peak{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 8; ++t)
        workers.emplace_back([&] {
            for (int i = 0; i < 3; ++i) {
                auto lease = budget.acquire(bytes);
                const int now = ++running;
                int seen = peak.load();
                while (now > seen && !peak.compare_exchange_weak(seen, now)) {
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                --running;
            }
        });
    for (auto& w : workers) w.join();
    EXPECT_EQ(budget.inUse(), 0u);
    return peak.load();
}

TEST(MemoryBudget, BoundsHowManyPicturesRunTogether) {
    EXPECT_LE(peakConcurrency(1000, 300), 3);   // three fit, a fourth waits
    EXPECT_EQ(peakConcurrency(1000, 5000), 1);  // larger than the budget: one at a time, never stuck
}

// Starts acquire(bytes) on another thread, waits until it is either blocked
// in acquire or through it, checks that it is blocked, runs `release`, and
// checks it then got its lease.
void expectWaitsUntil(MemoryBudget& budget, size_t bytes, const std::function<void()>& release) {
    std::atomic<bool> got{false};
    std::thread waiter([&] {
        auto lease = budget.acquire(bytes);
        got = true;
    });
    while (budget.waiting() == 0 && !got) std::this_thread::yield();
    EXPECT_FALSE(got) << bytes;
    EXPECT_EQ(budget.waiting(), 1) << bytes;
    release();
    waiter.join();
    EXPECT_TRUE(got) << bytes;
}

TEST(MemoryBudget, WaitsOnlyWhileThePictureDoesNotFit) {
    MemoryBudget budget(1000);
    std::optional<MemoryBudget::Lease> a(budget.acquire(300)), b(budget.acquire(300)), c(budget.acquire(300));
    EXPECT_EQ(budget.inUse(), 900u);  // three fit at once
    expectWaitsUntil(budget, 300, [&] { a.reset(); });
    // Larger than the whole budget: runs once nothing else does.
    expectWaitsUntil(budget, 5000, [&] { b.reset(), c.reset(); });
    EXPECT_EQ(budget.inUse(), 0u);
}

}  // namespace
}  // namespace halvex
