// Whole-file writes: through symbolic links to the file they name, keeping
// the file's permission bits, and never leaving a half-written file; the
// settings store writes the same way.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/atomic_file.h"
#include "io/settings_qt.h"
#include "scratch.h"

// Every umask() call of this program goes through here, so a test can see
// whether a write touched the process-wide mask. It does what the C
// library's own does.
namespace {
std::atomic<int> g_umaskCalls{0};
}
extern "C" mode_t umask(mode_t mask) noexcept {
    ++g_umaskCalls;
    return static_cast<mode_t>(::syscall(SYS_umask, mask));
}

namespace halvex {
namespace {

namespace fs = std::filesystem;

using test::slurp;
using test::spit;

mode_t modeOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// The files a folder holds besides `except` (left-over temporary files).
std::vector<std::string> strays(const fs::path& dir, std::initializer_list<std::string> except) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (std::find(except.begin(), except.end(), name) == except.end()) out.push_back(name);
    }
    return out;
}

class AtomicWrite : public test::ScratchTest {
protected:
    void SetUp() override {
        ScratchTest::SetUp();
        fs::create_directories(dir_ / "real");
        fs::create_directories(dir_ / "links");
    }
};

// Saving through a link writes the file the link names, beside it, and
// leaves the link a link; the file keeps its permission bits.
TEST_F(AtomicWrite, WritesThroughSymbolicLinks) {
    struct Case {
        const char* name;
        fs::path linkTarget;  // as stored in the first link, relative to links/ when relative
        bool chained;         // a second link in front of the first
        bool targetExists;
    };
    const Case cases[] = {
        {"absolute link", dir_ / "real" / "out.png", false, true},
        {"relative link", fs::path("..") / "real" / "out.png", false, true},
        {"link to a link", dir_ / "real" / "out.png", true, true},
        {"link to a file not yet there", dir_ / "real" / "out.png", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path target = dir_ / "real" / "out.png";
        const fs::path link = dir_ / "links" / "out.png";
        const fs::path front = dir_ / "links" / "front.png";
        fs::remove(target);
        fs::remove(link);
        fs::remove(front);
        if (c.targetExists) {
            spit(target, "old");
            fs::permissions(target, fs::perms(0640));
        }
        fs::create_symlink(c.linkTarget, link);
        if (c.chained) fs::create_symlink(link, front);

        writeFileAtomic((c.chained ? front : link).string(), std::string_view("new contents"));

        EXPECT_TRUE(fs::is_symlink(link));
        if (c.chained) {
            EXPECT_TRUE(fs::is_symlink(front));
        }
        EXPECT_EQ(slurp(target), "new contents");
        if (c.targetExists) {
            EXPECT_EQ(modeOf(target), 0640u);
        }
        EXPECT_EQ(strays(dir_ / "real", {"out.png"}), std::vector<std::string>{});
        EXPECT_EQ(strays(dir_ / "links", {"out.png", "front.png"}), std::vector<std::string>{});
    }
}

TEST_F(AtomicWrite, ReplacingAFileKeepsItsPermissionBits) {
    for (const mode_t mode : {0600u, 0640u, 0664u, 0755u}) {
        SCOPED_TRACE(mode);
        const fs::path target = dir_ / "real" / "kept.txt";
        spit(target, "old");
        ::chmod(target.c_str(), mode);
        writeFileAtomic(target.string(), std::string_view("new"));
        EXPECT_EQ(slurp(target), "new");
        EXPECT_EQ(modeOf(target), mode);
    }
}

// The mask is a property of the whole process: changing it, even for a
// moment, would give files that other threads create meanwhile the wrong
// mode. A new file still gets 0666 less the mask.
TEST_F(AtomicWrite, NeverChangesTheUmask) {
    const mode_t saved = umask(027);
    for (const bool exists : {false, true}) {
        SCOPED_TRACE(exists ? "replacing a file" : "a new file");
        const fs::path target = dir_ / "real" / "masked.txt";
        fs::remove(target);
        if (exists) {
            spit(target, "old");
            ::chmod(target.c_str(), 0604);
        }
        const int before = g_umaskCalls.load();
        writeFileAtomic(target.string(), std::string_view("new"));
        EXPECT_EQ(g_umaskCalls.load(), before);
        EXPECT_EQ(slurp(target), "new");
        EXPECT_EQ(modeOf(target), exists ? 0604u : 0640u);
        EXPECT_EQ(strays(dir_ / "real", {"masked.txt"}), std::vector<std::string>{});
    }
    umask(saved);
}

TEST_F(AtomicWrite, AFailedWriteLeavesTheOldFileAndNoTemporary) {
    // The link names a folder: the rename over it fails after the bytes were written.
    const fs::path folder = dir_ / "real" / "a-folder";
    fs::create_directories(folder / "inside");
    const fs::path link = dir_ / "links" / "to-folder";
    fs::create_symlink(folder, link);
    EXPECT_THROW(writeFileAtomic(link.string(), std::string_view("x")), std::runtime_error);
    EXPECT_TRUE(fs::is_directory(folder / "inside"));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(strays(dir_ / "real", {"a-folder"}), std::vector<std::string>{});
}

// The settings store keeps to the same rules (its file goes through Qt's
// QSaveFile, which also resolves links and keeps the permission bits).
TEST_F(AtomicWrite, SettingsStoreWritesThroughALink) {
    const fs::path target = dir_ / "real" / "settings.ini";
    const fs::path link = dir_ / "links" / "settings.ini";
    spit(target, "[General]\nhalvex-theme=light\n");
    fs::permissions(target, fs::perms(0600));
    fs::create_symlink(target, link);
    {
        auto store = openPersistentSettings(link.string());
        EXPECT_EQ(store->get("halvex-theme"), "light");
        store->set("halvex-panel-width", "420");
    }
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(modeOf(target), 0600u);
    const auto reopened = openPersistentSettings(target.string());
    EXPECT_EQ(reopened->get("halvex-theme"), "light");
    EXPECT_EQ(reopened->get("halvex-panel-width"), "420");
    EXPECT_EQ(strays(dir_ / "real", {"settings.ini"}), std::vector<std::string>{});
}

}  // namespace
}  // namespace halvex
