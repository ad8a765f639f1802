// Numeric helpers shared by every engine module: the engine's rounding, the
// clamped 8-bit store, luminance and the seeded generator.
#pragma once

#include <cmath>
#include <cstdint>

namespace halvex {

// Nearest integer with halves toward +inf (2.5 -> 3, -2.5 -> -2).
// floor(x + 0.5) is not this: it gives 1 for 0.49999999999999994.
inline double roundHalfUp(double x) {
    const double f = std::floor(x);
    return (x - f >= 0.5) ? f + 1.0 : f;
}

// Store into an 8-bit channel: clamp to 0..255, round half to even, NaN -> 0.
inline uint8_t store8(double v) {
    if (!(v == v)) return 0;
    if (v <= 0.0) return 0;
    if (v >= 255.0) return 255;
    return static_cast<uint8_t>(std::nearbyint(v));
}

// Store into a 32-bit float buffer: round to single precision.
// The empty asm makes the rounded float an opaque register value, so the
// optimiser cannot carry the wider double past the conversion (GCC 12's SLP
// vectoriser did exactly that in error diffusion at -O2). It emits no code.
inline float storeF32(double v) {
    float f = static_cast<float>(v);
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__)
    asm("" : "+x"(f));
#elif defined(__GNUC__) && defined(__aarch64__)
    asm("" : "+w"(f));
#else
    volatile float stored = f;
    f = stored;
#endif
    return f;
}

inline double clampValue(double v, double lo, double hi) {
    if (v < lo) return lo;
    if (v > hi) return hi;
    return v;
}

// ITU-R BT.601 luma weights.
inline constexpr double kLumaRed = 0.299;
inline constexpr double kLumaGreen = 0.587;
inline constexpr double kLumaBlue = 0.114;

// Luma with the weights above, summed in this order; neither rounded nor clamped.
inline double luminance(double r, double g, double b) { return kLumaRed * r + kLumaGreen * g + kLumaBlue * b; }

// Seeded 32-bit generator; next() returns a double in [0, 1).
class Mulberry32 {
public:
    static constexpr uint32_t kIncrement = 0x6D2B79F5u;
    // A draw is the mixed 32-bit state over this.
    static constexpr double kRange = 4294967296.0;  // 2^32

    explicit Mulberry32(uint32_t seed) : state_(seed) {}

    double next() {
        state_ += kIncrement;
        uint32_t t = (state_ ^ (state_ >> 15)) * (state_ | 1u);
        t = (t + ((t ^ (t >> 7)) * (t | 61u))) ^ t;
        return static_cast<double>(t ^ (t >> 14)) / kRange;
    }

    // Jumps over n draws: the state after n draws is seed + n * increment.
    void skip(uint64_t n) { state_ += static_cast<uint32_t>(n * kIncrement); }
    uint32_t state() const { return state_; }

private:
    uint32_t state_;
};

// Seeds given as doubles are taken modulo 2^32.
inline uint32_t seedFromDouble(double seed) {
    double m = std::fmod(std::trunc(seed), 4294967296.0);
    if (m < 0) m += 4294967296.0;
    return static_cast<uint32_t>(m);
}

}  // namespace halvex
