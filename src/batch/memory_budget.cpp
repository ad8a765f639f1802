/*
 * Sizes the memory a picture needs and grants it from a shared budget. defaultMemoryBudget takes
 * the smaller of MemAvailable and the cgroup room, falls back to 4 GiB, then keeps three quarters
 * with a 256 MiB floor. acquire blocks until the bytes fit or nobody holds any, and release
 * returns them and wakes the waiters.
 */
#include "batch/memory_budget.h"

#include <algorithm>
#include <fstream>
#include <limits>
#include <sstream>

#include "io/image_codec.h"

namespace halvex {

size_t pictureMemoryBytes(long long pixels, int exportScale) {
    const auto p = static_cast<size_t>(std::max(1LL, pixels));
    // Pixel counts and scales at or below zero or one count as 1. At 1000 x 1000 and scale 2, the
    // extra is 1e6 * 4 * 8 = 32,000,000 bytes.
    const auto s = static_cast<size_t>(std::max(1, exportScale));
    // The enlarged copy and its encoded bytes come on top of the working set.
    return p * kBytesPerPixel + (s > 1 ? p * s * s * 8 : 0);
}

size_t pictureMemoryBytes(const std::string& path, int exportScale) {
    const auto size = readImageSize(path);
    // An unreadable size counts as 6000 x 4000 = 24,000,000 pixels.
    const long long pixels = size ? static_cast<long long>(size->width) * size->height : 6000LL * 4000;
    return pictureMemoryBytes(pixels, exportScale);
}

namespace {

// MemAvailable from /proc/meminfo, in bytes; 0 when unknown.
size_t availableMemory() {
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    size_t kib = 0;
    while (meminfo >> key >> kib) {
        if (key == "MemAvailable:") return kib * 1024;
        // After the key and the number, the rest of the line (such as "kB") is skipped. A missing
        // file skips the loop and returns 0.
        meminfo.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return 0;
}

// Room left under the control group's memory limit (cgroup v2); 0 when none.
size_t cgroupRoom() {
    std::ifstream maxFile("/sys/fs/cgroup/memory.max"), currentFile("/sys/fs/cgroup/memory.current");
    std::string max;
    size_t current = 0;
    if (!(maxFile >> max) || max == "max" || !(currentFile >> current)) return 0;
    const size_t limit = std::stoull(max);
    // At or over the limit this returns 1, not 0, so the value still reads as a limit: the budget
    // then falls to the 256 MiB floor.
    return limit > current ? limit - current : 1;
}

}  // namespace

size_t defaultMemoryBudget() {
    size_t available = availableMemory();
    if (const size_t room = cgroupRoom(); room && (!available || room < available)) available = room;
    if (!available) available = size_t{4} << 30;
    // Dividing before multiplying avoids overflow. 8 GiB gives 6 GiB; 200 MiB gives 150 MiB, which
    // is raised to 256 MiB.
    return std::max(available / 4 * 3, size_t{256} << 20);
}

MemoryBudget::Lease MemoryBudget::acquire(size_t bytes) {
    std::unique_lock lock(mutex_);
    ++waiting_;
    // holders_ == 0 lets a request larger than the total run alone instead of waiting forever.
    freed_.wait(lock, [&] { return holders_ == 0 || used_ + bytes <= total_; });
    --waiting_;
    used_ += bytes;
    ++holders_;
    return Lease(*this, bytes);
}

void MemoryBudget::release(size_t bytes) {
    {
        std::lock_guard lock(mutex_);
        used_ -= bytes;
        --holders_;
    }
    // Every waiter is woken, because each one waits for a different size.
    freed_.notify_all();
}

size_t MemoryBudget::inUse() const {
    std::lock_guard lock(mutex_);
    return used_;
}

int MemoryBudget::waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
}

}  // namespace halvex
