// A small direct-mapped memo keyed by an 8-bit RGB triple, for per-pixel work
// that depends on the colour alone (nearest-colour matching of whole-number
// queries above all: MemoMatcher in palette_lookup.h). Photos repeat colours
// locally, so most pixels hit. One instance per thread: it is not shared.
#pragma once

#include <cstdint>
#include <vector>

namespace halvex {

template <class Value>
class ColourMemo {
public:
    // 2^bits slots: 12 (4096) suits locally repeating colours; error diffusion,
    // which spreads colours, wants more.
    static constexpr int kDefaultBits = 12;

    explicit ColourMemo(int bits = kDefaultBits) : shift_(32 - bits), slots_(size_t{1} << bits) {}

    // The value for (r, g, b), each 0..255, computed by compute(r, g, b) on a miss.
    template <class Compute>
    const Value& get(int r, int g, int b, Compute&& compute) {
        const uint32_t key =
            (static_cast<uint32_t>(r) << 16) | (static_cast<uint32_t>(g) << 8) | static_cast<uint32_t>(b);
        Slot& slot = slots_[(key * kHashMultiplier) >> shift_];
        if (slot.key != key) {
            slot.value = compute(r, g, b);
            slot.key = key;  // after compute: a throwing compute leaves no stale entry
        }
        return slot.value;
    }

private:
    static constexpr uint32_t kEmpty = 0xFFFFFFFFu;          // no 24-bit key has the top bits set
    static constexpr uint32_t kHashMultiplier = 2654435761u;  // Knuth's multiplicative hash

    // Key and value side by side: one cache line per lookup.
    struct Slot {
        uint32_t key = kEmpty;
        Value value{};
    };

    int shift_;
    std::vector<Slot> slots_;
};

}  // namespace halvex
