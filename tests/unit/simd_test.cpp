#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "common/simd.h"
#include "simd_targets.h"

namespace halvex {
namespace {

TEST(SimdLevels, PinningChoosesALevelAndAnEmptyNameRestoresTheBest) {
    const testing::PinnedSimdLevel bestAfterwards;  // whatever fails below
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

// A check that leaves early on some level (a failed ASSERT, an exception)
// still goes back to the best level, so no later test runs pinned.
TEST(SimdLevels, LeavingAPerLevelCheckEarlyRestoresTheBestLevel) {
    const std::vector<std::string> levels = simdTargetsAvailable();
    ASSERT_FALSE(levels.empty());
    EXPECT_THROW(testing::forEachSimdTarget([&](const std::string& level) {
                     if (level == levels.back()) throw std::runtime_error("stopped on " + level);
                 }),
                 std::runtime_error);
    EXPECT_EQ(simdTargetName(), levels.front());
}

}  // namespace
}  // namespace halvex
