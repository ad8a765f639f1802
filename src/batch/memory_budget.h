// Pictures processed in parallel share a memory budget, so a folder of huge
// pictures runs a few at a time instead of exhausting the machine.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>

namespace halvex {

// Peak memory while one picture is processed, per pixel: measured over every
// algorithm with tone steps and effects on a 3840 x 2160 photo (riemersma
// with an SVG result is the largest at about 46 bytes), rounded up.
constexpr size_t kBytesPerPixel = 48;

// Bytes one picture of `pixels` needs, with its output enlarged by `exportScale`.
size_t pictureMemoryBytes(long long pixels, int exportScale = 1);

// Estimate for a picture file from its header; a 24-megapixel picture when
// the header cannot be read (the decoder reports the real problem later).
size_t pictureMemoryBytes(const std::string& path, int exportScale = 1);

// Three quarters of the memory available now (MemAvailable, and the control
// group's limit when one is set), at least 256 MiB.
size_t defaultMemoryBudget();

class MemoryBudget {
public:
    explicit MemoryBudget(size_t bytes) : total_(bytes) {}

    class Lease {
    public:
        Lease(MemoryBudget& budget, size_t bytes) : budget_(&budget), bytes_(bytes) {}
        Lease(Lease&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) { other.budget_ = nullptr; }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        Lease& operator=(Lease&&) = delete;
        ~Lease() {
            if (budget_) budget_->release(bytes_);
        }

    private:
        MemoryBudget* budget_;
        size_t bytes_;
    };

    // Waits until `bytes` fit beside the leases held. A picture larger than
    // the whole budget waits until it can run alone.
    Lease acquire(size_t bytes);

    size_t inUse() const;
    // Callers of acquire() waiting for room now.
    int waiting() const;

private:
    void release(size_t bytes);

    const size_t total_;
    size_t used_ = 0;
    int holders_ = 0;
    int waiting_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable freed_;
};

}  // namespace halvex
