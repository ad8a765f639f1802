#include "common/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

namespace halvex {

namespace {

// Links followed before a path counts as a loop (as the kernel's ELOOP limit).
constexpr int kMaxLinkHops = 40;

// The file that `path` names once its symbolic links are followed; the file
// itself need not exist. Only the last component is resolved: the folders on
// the way are used as given, as open() would use them.
std::filesystem::path linkTarget(const std::string& path) {
    namespace fs = std::filesystem;
    fs::path p(path);
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(p, ec))) return p;
        const fs::path next = fs::read_symlink(p, ec);
        if (ec) throw std::runtime_error("cannot write " + path + ": " + ec.message());
        p = next.is_absolute() ? next : p.parent_path() / next;
    }
    throw std::runtime_error("cannot write " + path + ": " + std::strerror(ELOOP));
}

// Creates a new file named after `target` in `dir` (".name.XXXXXX") for
// writing, with the mode a new file gets from the process: 0666 less the
// umask (and a folder's default ACL), applied by the kernel itself, so the
// process-wide umask is never read or changed. Returns the descriptor and
// fills `tmpPath`; -1 with errno on failure.
int createTemporary(const std::filesystem::path& dir, const std::filesystem::path& target, std::string& tmpPath) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937_64 random{std::random_device{}() ^ static_cast<uint64_t>(::getpid())};
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string suffix(6, 'x');
        for (char& c : suffix) c = kLetters[random() % (sizeof kLetters - 1)];
        tmpPath = (dir / ("." + target.filename().string() + "." + suffix)).string();
        const int fd = ::open(tmpPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

}  // namespace

AtomicFileWriter::AtomicFileWriter(const std::string& path) : path_(path) {
    namespace fs = std::filesystem;
    const fs::path target = linkTarget(path);
    target_ = target.string();
    fs::path dir = target.parent_path();
    if (dir.empty()) dir = ".";
    fd_ = createTemporary(dir, target, tmpPath_);
    if (fd_ < 0) throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
}

AtomicFileWriter::~AtomicFileWriter() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_ && !tmpPath_.empty()) ::unlink(tmpPath_.c_str());
}

void AtomicFileWriter::fail(const char* what) {
    const int err = errno;
    ::close(fd_);
    fd_ = -1;
    ::unlink(tmpPath_.c_str());
    tmpPath_.clear();
    throw std::runtime_error("cannot write " + path_ + ": " + what + (err ? std::string(": ") + std::strerror(err) : ""));
}

void AtomicFileWriter::write(const void* bytes, size_t size) {
    if (fd_ < 0) throw std::logic_error("AtomicFileWriter: write after the end");
    const char* p = static_cast<const char*>(bytes);
    size_t left = size;
    while (left > 0) {
        const ssize_t n = ::write(fd_, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("write failed");
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
}

void AtomicFileWriter::writeAt(uint64_t offset, const void* bytes, size_t size) {
    if (fd_ < 0) throw std::logic_error("AtomicFileWriter: write after the end");
    const char* p = static_cast<const char*>(bytes);
    size_t left = size;
    while (left > 0) {
        const ssize_t n = ::pwrite(fd_, p, left, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("write failed");
        }
        p += n;
        offset += static_cast<uint64_t>(n);
        left -= static_cast<size_t>(n);
    }
}

void AtomicFileWriter::commit() {
    if (fd_ < 0) throw std::logic_error("AtomicFileWriter: commit after the end");
    // A file that is replaced passes its permission bits on; a new one keeps
    // the mode it was created with.
    struct stat existing {};
    if (::stat(target_.c_str(), &existing) == 0 && ::fchmod(fd_, existing.st_mode & 07777) != 0)
        fail("cannot set the permissions");
    if (::fsync(fd_) != 0 && errno != EINVAL) fail("sync failed");
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(tmpPath_.c_str());
        tmpPath_.clear();
        throw std::runtime_error("cannot write " + path_ + ": " + std::strerror(err));
    }
    if (std::rename(tmpPath_.c_str(), target_.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmpPath_.c_str());
        tmpPath_.clear();
        throw std::runtime_error("cannot write " + path_ + ": " + std::strerror(err));
    }
    committed_ = true;
}

void writeFileAtomic(const std::string& path, const void* bytes, size_t size) {
    AtomicFileWriter file(path);
    file.write(bytes, size);
    file.commit();
}

std::vector<uint8_t> readFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::runtime_error("cannot read " + path);
    return bytes;
}

}  // namespace halvex
