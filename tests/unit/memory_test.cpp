// Large blocks from huge-page mappings: reuse, the table-full fallback and
// the kept-memory limit, through ordinary new/delete.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "common/memory.h"

namespace halvex {
namespace {

TEST(LargeBlocks, AreAlignedReusedAndFallBackWhenTheTableIsFull) {
    tuneAllocatorForLargeBuffers();
    const size_t before = largeBlockAllocations();
    auto first = std::make_unique<std::vector<uint8_t>>(9u << 20, 7);
    if (largeBlockAllocations() == before) GTEST_SKIP() << "plain allocator in this build";
    const auto* address = first->data();
    EXPECT_EQ(reinterpret_cast<uintptr_t>(address) % (2u << 20), 0u);
    first.reset();
    // A kept block of the same rounded size is handed out again, untouched by the kernel.
    std::vector<uint8_t> again(9u << 20, 1);
    EXPECT_EQ(again.data(), address);
    EXPECT_EQ(again.back(), 1);

    // More live blocks than the table holds, then more kept bytes than the
    // limit: every block stays usable and distinct.
    std::vector<std::vector<uint8_t>> many;
    for (int i = 0; i < 160; ++i) many.emplace_back((4u << 20) + i * 4096, static_cast<uint8_t>(i));
    for (int i = 0; i < 160; ++i) {
        ASSERT_EQ(many[i].front(), static_cast<uint8_t>(i));
        ASSERT_EQ(many[i].back(), static_cast<uint8_t>(i));
    }
    many.clear();
    std::vector<uint8_t> after(5u << 20, 3);
    EXPECT_EQ(after[12345], 3);
}

}  // namespace
}  // namespace halvex
