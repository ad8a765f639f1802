#include <gtest/gtest.h>

#include "common/simd.h"

namespace halvex {
namespace {

TEST(SimdLevels, PinningChoosesALevelAndAnEmptyNameRestoresTheBest) {
    const std::vector<std::string> levels = simdTargetsAvailable();
    ASSERT_FALSE(levels.empty());
    EXPECT_EQ(simdTargetName(), levels.front());
    for (const std::string& level : levels) {
        ASSERT_TRUE(pinSimdTarget(level));
        EXPECT_EQ(simdTargetName(), level);
    }
    EXPECT_FALSE(pinSimdTarget("NEON-on-x86"));
    EXPECT_EQ(simdTargetName(), levels.back());  // an unknown name changes nothing
    ASSERT_TRUE(pinSimdTarget(""));
    EXPECT_EQ(simdTargetName(), levels.front());
}

}  // namespace
}  // namespace halvex
