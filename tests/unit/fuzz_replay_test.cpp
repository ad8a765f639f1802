// Replays every fuzz target's seed corpus and every input that once made a
// target fail (fuzz/regressions/<target>/), so the ordinary suite keeps
// those cases fixed without a fuzzing build.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/targets.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class FuzzReplay : public ::testing::TestWithParam<fuzz::Target> {};

TEST_P(FuzzReplay, SeedsAndPastFailuresRunCleanly) {
    const fuzz::Target& target = GetParam();
    size_t seeds = 0;
    for (const char* folder : {"corpus", "regressions"}) {
        const fs::path dir = fs::path(HALVEX_FUZZ_DIR) / folder / target.name;
        if (!fs::is_directory(dir)) continue;
        for (const auto& entry : fs::directory_iterator(dir)) {
            SCOPED_TRACE(entry.path().string());
            const std::vector<uint8_t> bytes = readBytes(entry.path());
            target.run(bytes.data(), bytes.size());
            seeds += folder == std::string("corpus");
        }
    }
    EXPECT_GT(seeds, 0u) << "every target has a seed corpus";
    // The empty input is a case every target must take.
    target.run(nullptr, 0);
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, ::testing::ValuesIn(fuzz::targets().begin(), fuzz::targets().end()),
                         [](const auto& info) {
                             std::string name(info.param.name);
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

}  // namespace
}  // namespace halvex
