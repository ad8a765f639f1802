// Whole-file writes that never leave a half-written file behind.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace halvex {

// Writes the bytes to a temporary file beside the file, then renames it over
// the file. When `path` is a symbolic link (or a chain of them) the file it
// names is written and the link stays a link; a file that already exists
// keeps its permission bits, a new one gets 0666 less the umask (applied by
// the kernel when the file is created: the process-wide umask is never
// changed, so files other threads create meanwhile keep to it). On any
// failure the temporary file is removed, an existing file is left as it was,
// and std::runtime_error says why.
void writeFileAtomic(const std::string& path, const void* bytes, size_t size);
inline void writeFileAtomic(const std::string& path, const std::vector<uint8_t>& bytes) {
    writeFileAtomic(path, bytes.data(), bytes.size());
}
inline void writeFileAtomic(const std::string& path, std::string_view text) {
    writeFileAtomic(path, text.data(), text.size());
}

// The same, for a file written in pieces: the temporary file is made at
// once, written as the pieces come, and renamed over the file by commit().
// Destroyed without commit() (a failure anywhere, in the writer or in what
// feeds it), the temporary file is removed and the file is left as it was.
class AtomicFileWriter {
public:
    // Throws std::runtime_error when the temporary file cannot be made.
    explicit AtomicFileWriter(const std::string& path);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    // Throw std::runtime_error saying why, and remove the temporary file.
    void write(const void* bytes, size_t size);
    // Writes at `offset` from the file's start, leaving the position of
    // write() where it is (formats that patch their headers and indexes).
    void writeAt(uint64_t offset, const void* bytes, size_t size);
    void commit();

private:
    [[noreturn]] void fail(const char* what);

    std::string path_, target_, tmpPath_;
    int fd_ = -1;
    bool committed_ = false;
};

// Reads a whole file; throws std::runtime_error when it cannot be read.
std::vector<uint8_t> readFileBytes(const std::string& path);

}  // namespace halvex
