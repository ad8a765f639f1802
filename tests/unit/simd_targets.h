// Runs a check once on every SIMD level this binary has and this processor
// runs, so each dispatch target is held to the same exact outputs.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "common/simd.h"

namespace halvex::testing {

template <class Body>
void forEachSimdTarget(Body&& body) {
    for (const std::string& target : simdTargetsAvailable()) {
        SCOPED_TRACE("SIMD level " + target);
        ASSERT_TRUE(pinSimdTarget(target));
        body(target);
    }
    pinSimdTarget("");
}

}  // namespace halvex::testing
