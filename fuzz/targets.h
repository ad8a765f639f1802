// The fuzz targets: each takes arbitrary bytes and must return without a
// crash, a hang, undefined behaviour or a leak, whatever the bytes. The same
// functions back the libFuzzer binaries (fuzz/fuzz_main.cpp) and the unit
// test that replays the seed corpora and every input that once failed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace halvex::fuzz {

struct Target {
    std::string_view name;
    void (*run)(const uint8_t* data, size_t size);
};

// Every target, by name.
std::span<const Target> targets();
const Target* findTarget(std::string_view name);

}  // namespace halvex::fuzz
