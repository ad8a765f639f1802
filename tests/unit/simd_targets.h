// Runs a check once on every SIMD level this binary has and this processor
// runs, so each dispatch target is held to the same exact outputs.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "common/simd.h"

namespace halvex::testing {

// Pins the kernels to `level` while alive (an empty name: the best level)
// and goes back to the best level when it ends, however the scope is left:
// a failed ASSERT or an exception leaves no later test pinned.
class PinnedSimdLevel {
public:
    explicit PinnedSimdLevel(const std::string& level = "") : pinned_(pinSimdTarget(level)) {}
    ~PinnedSimdLevel() { pinSimdTarget(""); }
    PinnedSimdLevel(const PinnedSimdLevel&) = delete;
    PinnedSimdLevel& operator=(const PinnedSimdLevel&) = delete;
    // False when the level is not available (nothing was changed).
    bool pinned() const { return pinned_; }

private:
    bool pinned_;
};

template <class Body>
void forEachSimdTarget(Body&& body) {
    for (const std::string& target : simdTargetsAvailable()) {
        SCOPED_TRACE("SIMD level " + target);
        const PinnedSimdLevel pin(target);
        ASSERT_TRUE(pin.pinned());
        body(target);
    }
}

}  // namespace halvex::testing
