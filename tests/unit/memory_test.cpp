// Large blocks from huge-page mappings: reuse, the table-full fallback and
// the kept-memory limit, through ordinary new/delete.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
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

// Kibibytes of transparent huge pages in the mapping that holds `address`,
// from /proc/self/smaps; -1 when it cannot be read.
long hugePageKiBAt(const void* address) {
    std::ifstream smaps("/proc/self/smaps");
    const auto at = reinterpret_cast<uintptr_t>(address);
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        uintptr_t begin = 0, end = 0;
        char dash = 0;
        std::istringstream head(line);
        if (head >> std::hex >> begin >> dash >> end && dash == '-') {
            inside = begin <= at && at < end;
        } else if (inside && line.rfind("AnonHugePages:", 0) == 0) {
            return std::stol(line.substr(14));
        }
    }
    return -1;
}

// Commands map their blocks without the huge-page advice (their first touch
// is cheaper on ordinary pages); the window keeps it.
TEST(LargeBlocks, HugePageAdviceFollowsTheSetting) {
    std::ifstream modeFile("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string mode;
    std::getline(modeFile, mode);
    if (mode.find("[madvise]") == std::string::npos) GTEST_SKIP() << "huge pages are not on advice here: " << mode;
    for (const bool huge : {false, true}) {
        tuneAllocatorForLargeBuffers(huge);
        const size_t before = largeBlockAllocations();
        // A size no kept block can serve, so the mapping is new.
        std::vector<uint8_t> block((huge ? 96u : 64u) << 20, 1);
        if (largeBlockAllocations() == before) GTEST_SKIP() << "plain allocator in this build";
        const long kib = hugePageKiBAt(block.data());
        ASSERT_GE(kib, 0);
        // With the advice the kernel may still decline (no free 2 MiB blocks).
        if (!huge) {
            EXPECT_EQ(kib, 0);
        }
    }
    tuneAllocatorForLargeBuffers(true);
}

}  // namespace
}  // namespace halvex
