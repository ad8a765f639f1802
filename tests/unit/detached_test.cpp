// Work left to finish on its own threads, and the private temporary folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>

#include "common/detached.h"
#include "common/private_folder.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;

// The task holds its own copy of the shared future and blocks on it. While it is blocked, a zero
// timeout makes waitForDetached return false, and detachedRunning counts the task.
TEST(Detached, RunsOnAnotherThreadAndIsWaitedForAtTheEnd) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> ran{false};
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<bool> elsewhere{false};
    runDetached([&, released] {
        released.wait();
        elsewhere = std::this_thread::get_id() != caller;
        ran = true;
    });
    // Still held: the wait gives up and says so.
    EXPECT_FALSE(waitForDetached(std::chrono::milliseconds(0)));
    EXPECT_GE(detachedRunning(), 1);
    // The promise has to be released before the long wait; otherwise the task stays blocked and
    // the 30-second wait times out.
    release.set_value();
    EXPECT_TRUE(waitForDetached(std::chrono::seconds(30)));
    EXPECT_TRUE(ran);
    EXPECT_TRUE(elsewhere);
    // A task that throws still counts as ended.
    runDetached([] { throw std::runtime_error("dropped"); });
    EXPECT_TRUE(waitForDetached(std::chrono::seconds(30)));
    EXPECT_EQ(detachedRunning(), 0);
}

// The folder is created as a directory with mode 0700, and its name begins with the given prefix.
// Leaving the scope removes it along with a nested file and subfolder.
TEST(PrivateFolder, OnlyTheUserEntersItAndItGoesWithEverythingInIt) {
    std::string where;
    {
        const PrivateFolder folder("halvex-test-");
        where = folder.path();
        struct stat st {};
        ASSERT_EQ(::stat(where.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(fs::path(where).filename().string().rfind("halvex-test-", 0), 0u);
        // folder.file gives a path inside the folder, including a nested path such as "sub/x".
        std::ofstream(folder.file("render.webm")) << "bytes";
        fs::create_directory(folder.file("sub"));
        std::ofstream(folder.file("sub/x")) << "x";
    }
    EXPECT_FALSE(fs::exists(where));
}

}  // namespace
}  // namespace halvex
