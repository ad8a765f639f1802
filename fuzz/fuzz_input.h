// Reads a fuzzer's bytes as a stream of small choices. Running out of bytes
// yields zeros, so every input, however short, is a complete case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace halvex::fuzz {

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }

    // A whole number in [lo, hi] (hi - lo below 2^16).
    int range(int lo, int hi) {
        const unsigned span = static_cast<unsigned>(hi - lo) + 1;
        const unsigned v = (static_cast<unsigned>(byte()) << 8) | byte();
        return lo + static_cast<int>(v % span);
    }

    // A number in [lo, hi]: one in eight draws lands on an edge exactly.
    double number(double lo, double hi) {
        const uint8_t pick = byte();
        if (pick % 8 == 0) return (pick & 8) ? hi : lo;
        const unsigned v = (static_cast<unsigned>(byte()) << 8) | byte();
        return lo + (hi - lo) * (v / 65535.0);
    }

    bool flag() { return byte() & 1; }

    // Everything not read yet.
    std::string_view rest() const {
        return {reinterpret_cast<const char*>(data_ + (pos_ < size_ ? pos_ : size_)), pos_ < size_ ? size_ - pos_ : 0};
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

}  // namespace halvex::fuzz
