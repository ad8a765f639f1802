// Whole-file writes that never leave a half-written file behind.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace halvex {

// Writes the bytes to a temporary file beside `path`, then renames it over
// `path`. On any failure the temporary file is removed, an existing file at
// `path` is left as it was, and std::runtime_error says why.
void writeFileAtomic(const std::string& path, const void* bytes, size_t size);
inline void writeFileAtomic(const std::string& path, const std::vector<uint8_t>& bytes) {
    writeFileAtomic(path, bytes.data(), bytes.size());
}
inline void writeFileAtomic(const std::string& path, std::string_view text) {
    writeFileAtomic(path, text.data(), text.size());
}

// Reads a whole file; throws std::runtime_error when it cannot be read.
std::vector<uint8_t> readFileBytes(const std::string& path);

}  // namespace halvex
