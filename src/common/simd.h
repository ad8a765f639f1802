// The SIMD instruction set of the per-pixel kernels. The kernels are built
// with Highway for several x86 levels (SSE4 upward) and the best one this
// processor runs is chosen on first use; every level gives the same bytes.
#pragma once

#include <string>
#include <vector>

namespace halvex {

// The level in use, for example "AVX2" or "AVX3" (AVX-512).
std::string simdTargetName();

// Every level built into this binary that this processor runs, best first.
std::vector<std::string> simdTargetsAvailable();

// Pins the kernels to one level of simdTargetsAvailable(), so tests can hold
// each against the scalar code; an empty name goes back to the best level.
// Returns false, changing nothing, for a level that is not available.
bool pinSimdTarget(const std::string& name);

}  // namespace halvex
