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

void writeFileAtomic(const std::string& path, const void* bytes, size_t size) {
    namespace fs = std::filesystem;
    const fs::path target = linkTarget(path);
    fs::path dir = target.parent_path();
    if (dir.empty()) dir = ".";
    std::string tmpl;
    const int fd = createTemporary(dir, target, tmpl);
    if (fd < 0) throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
    auto fail = [&](const char* what) {
        const int err = errno;
        ::close(fd);
        ::unlink(tmpl.c_str());
        throw std::runtime_error("cannot write " + path + ": " + what + (err ? std::string(": ") + std::strerror(err) : ""));
    };
    const char* p = static_cast<const char*>(bytes);
    size_t left = size;
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("write failed");
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    // A file that is replaced passes its permission bits on; a new one keeps
    // the mode it was created with.
    struct stat existing {};
    if (::stat(target.c_str(), &existing) == 0 && ::fchmod(fd, existing.st_mode & 07777) != 0)
        fail("cannot set the permissions");
    if (::fsync(fd) != 0 && errno != EINVAL) fail("sync failed");
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(tmpl.c_str());
        throw std::runtime_error("cannot write " + path + ": " + std::strerror(err));
    }
    if (std::rename(tmpl.c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmpl.c_str());
        throw std::runtime_error("cannot write " + path + ": " + std::strerror(err));
    }
}

std::vector<uint8_t> readFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::runtime_error("cannot read " + path);
    return bytes;
}

}  // namespace halvex
