// Every writer against a read-only folder, a full disk and a vanished folder:
// the previous file stays whole, nothing half-written is left, and the error
// says what happened. Each case runs in a child process with a private mount
// namespace and a small tmpfs, so even root meets a real EROFS or ENOSPC.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "common/log.h"
#include "common/settings_store.h"
#include "export/raster.h"
#include "io/settings_qt.h"
#include "export/halvex_export.h"
#include "scratch.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;

enum class Fault { ReadOnly, Full, Vanished };
const char* name(Fault f) { return f == Fault::ReadOnly ? "read-only" : f == Fault::Full ? "full" : "vanished"; }
const char* reason(Fault f) {
    return f == Fault::ReadOnly ? "Read-only file system" : f == Fault::Full ? "No space left on device" : "No such file or directory";
}

constexpr int kSkip = 77;
const std::string kPrevious(4096, 'p');

bool writeMap(const char* file, const std::string& text) {
    const int fd = ::open(file, O_WRONLY);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

// In the child: a private mount namespace (in a user namespace when not
// root), with `dir` a fresh tmpfs holding `file` = kPrevious, then the fault.
bool prepare(Fault fault, const fs::path& dir, const fs::path& file) {
    if (fault != Fault::Vanished) {
        const uid_t uid = ::geteuid();
        const gid_t gid = ::getegid();
        if (::unshare(uid == 0 ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
        if (uid != 0 && !(writeMap("/proc/self/setgroups", "deny") &&
                          writeMap("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
                          writeMap("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")))
            return false;
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
        if (::mount("halvex-faults", dir.c_str(), "tmpfs", 0, "size=512k") != 0) return false;
    }
    test::spit(file, kPrevious);
    switch (fault) {
        case Fault::ReadOnly:
            return ::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, "size=512k") == 0;
        case Fault::Full: {
            std::ofstream filler(dir / "filler", std::ios::binary);
            const std::string block(4096, 'f');
            while (filler.write(block.data(), block.size())) {
            }
            return true;
        }
        case Fault::Vanished:
            fs::remove_all(dir);
            return true;
    }
    return false;
}

// Files in `dir` other than the previous file and the filler (temporaries).
int strayFiles(const fs::path& dir, const fs::path& keep) {
    int n = 0;
    std::error_code ec;
    if (fs::exists(dir, ec))
        for (const auto& e : fs::directory_iterator(dir, ec))
            n += e.path() != keep && e.path().filename() != "filler";
    return n;
}

class WriteFaults : public test::ScratchTest, public ::testing::WithParamInterface<Fault> {
protected:
    // Runs `check` in a child whose `target` folder has the fault; the check
    // writes what went wrong to `report` and returns whether all held.
    void inFaultyFolder(const std::function<bool(const fs::path& dir, std::ostream& report)>& check,
                        const std::string& file = "out.png") {
        const fs::path dir = dir_ / "target";
        fs::create_directories(dir);
        const fs::path reportFile = dir_ / "report.txt";
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::ofstream report(reportFile);
            if (!prepare(GetParam(), dir, dir / file)) {
                report << "no private mount here: " << std::strerror(errno);
                report.close();
                ::_exit(kSkip);
            }
            const bool ok = check(dir, report);
            report.close();
            ::_exit(ok ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        const std::string report = test::slurp(reportFile);
        if (WIFEXITED(status) && WEXITSTATUS(status) == kSkip) GTEST_SKIP() << report;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << name(GetParam()) << ": " << report;
    }

    // The previous file is whole (where the folder still exists) and no
    // temporary is left beside it.
    static bool previousKept(const fs::path& dir, std::ostream& report, const std::string& file = "out.png") {
        bool ok = true;
        if (GetParam() != Fault::Vanished && test::slurp(dir / file) != kPrevious)
            report << "previous file changed; ", ok = false;
        if (const int stray = strayFiles(dir, dir / file)) report << stray << " stray files; ", ok = false;
        if (GetParam() == Fault::Vanished && fs::exists(dir)) report << "folder recreated; ", ok = false;
        return ok;
    }
};

TEST_P(WriteFaults, CommandLineFailsWithTheReason) {
    const std::string input = test::sample("chelsea.png");
    const std::string errFile = path("err.txt");
    // PNG, and TIFF through libtiff's writer.
    for (const char* file : {"out.png", "out.tif"}) {
        SCOPED_TRACE(file);
        inFaultyFolder(
            [&](const fs::path& dir, std::ostream& report) {
                const std::string cmd =
                    command("dither '" + input + "' -o '" + (dir / file).string() + "' 2> '" + errFile + "'");
                const int status = std::system(cmd.c_str());
                const std::string err = test::slurp(errFile);
                bool ok = previousKept(dir, report, file);
                if (!WIFEXITED(status) || WEXITSTATUS(status) != 1) report << "exit " << status << "; ", ok = false;
                if (err.find(reason(GetParam())) == std::string::npos) report << "message: " << err, ok = false;
                return ok;
            },
            file);
    }
}

TEST_P(WriteFaults, ExportFallsBackToDownloadsAndSaysWhy) {
    const fs::path downloads = dir_ / "Downloads";
    inFaultyFolder([&](const fs::path& dir, std::ostream& report) {
        struct Fixed : SaveDialog {
            std::string path;
            std::optional<std::string> chooseSavePath(const std::string&, const std::vector<SaveFilter>&) override { return path; }
        } dialog;
        dialog.path = (dir / "out.png").string();
        HalvexExport exporter(&dialog, downloads.string());
        LogCapture log;
        const std::string bytes(64 * 1024, 'n');  // more than the full disk has room for
        const SaveResult r = exporter.saveBlobAs(bytes, "out.png", {rasterSaveFilter("png")});
        bool ok = previousKept(dir, report);
        if (r.status != SaveStatus::Downloaded || test::slurp(downloads / "out.png") != bytes)
            report << "not downloaded; ", ok = false;
        if (!log.contains("Native save failed, using download fallback") || !log.contains(reason(GetParam())))
            report << "log does not say why; ", ok = false;
        return ok;
    });
}

TEST_P(WriteFaults, SettingsStoreRefusesAndKeepsTheFile) {
    inFaultyFolder([&](const fs::path& dir, std::ostream& report) {
        // The settings file is the previous file here.
        const fs::path file = dir / "out.png";
        bool ok = true;
        try {
            auto store = openPersistentSettings(file.string());
            store->set("presets", std::string(64 * 1024, 'x'));
            if (GetParam() != Fault::Vanished) report << "write reported as done; ", ok = false;
        } catch (const std::exception& e) {
            if (GetParam() == Fault::Vanished) report << "vanished folder: " << e.what() << "; ", ok = false;
            else if (std::string(e.what()).find("cannot be written") == std::string::npos)
                report << "message: " << e.what() << "; ", ok = false;
        }
        if (GetParam() == Fault::Vanished) {
            // The settings folder is made again, as on a first start.
            if (!fs::exists(file)) report << "settings not written; ", ok = false;
            return ok;
        }
        return previousKept(dir, report) && ok;
    });
}

INSTANTIATE_TEST_SUITE_P(Faults, WriteFaults, ::testing::Values(Fault::ReadOnly, Fault::Full, Fault::Vanished),
                         [](const auto& info) { return std::string(info.param == Fault::ReadOnly ? "ReadOnly" : info.param == Fault::Full ? "Full" : "Vanished"); });

}  // namespace
}  // namespace halvex
