// A small direct-mapped memo keyed by an 8-bit RGB triple, for per-pixel work
// that depends on the colour alone (nearest-colour matching of integer
// queries above all). Photos repeat colours locally, so most pixels hit.
// One instance per thread: it is not shared.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/image.h"
#include "engine/palette_lookup.h"

namespace halvex {

template <class Value>
class ColourMemo {
public:
    // 2^bits slots: 12 (4096) suits locally repeating colours; error diffusion,
    // which spreads colours, wants more.
    explicit ColourMemo(int bits = 12) : shift_(32 - bits), keys_(size_t{1} << bits, kEmpty), values_(size_t{1} << bits) {}

    // The value for (r, g, b), each 0..255, computed by compute(r, g, b) on a miss.
    template <class Compute>
    const Value& get(int r, int g, int b, Compute&& compute) {
        const uint32_t key = (static_cast<uint32_t>(r) << 16) | (static_cast<uint32_t>(g) << 8) | static_cast<uint32_t>(b);
        const uint32_t slot = (key * kHashMultiplier) >> shift_;
        if (keys_[slot] != key) {
            keys_[slot] = key;
            values_[slot] = compute(r, g, b);
        }
        return values_[slot];
    }

private:
    static constexpr uint32_t kEmpty = 0xFFFFFFFFu;          // no 24-bit key has the top bits set
    static constexpr uint32_t kHashMultiplier = 2654435761u;  // Knuth's multiplicative hash
    int shift_;
    std::vector<uint32_t> keys_;
    std::vector<Value> values_;
};

// Nearest colour of integer queries 0..255 through a memo; same answers as the lookup.
class MemoMatcher {
public:
    explicit MemoMatcher(const PaletteLookup& lookup, int bits = 12) : lookup_(lookup), memo_(bits) {}
    Color operator()(int r, int g, int b) {
        return memo_.get(r, g, b, [this](int qr, int qg, int qb) { return lookup_(qr, qg, qb); });
    }

private:
    const PaletteLookup& lookup_;
    ColourMemo<Color> memo_;
};

}  // namespace halvex
