// Test support: a scratch folder per test, file helpers, and runs of the
// built halvex binary with its own empty settings and state (so no user
// preset, palette or log of the machine takes part).
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace halvex::test {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void spit(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

inline std::string sample(const std::string& name) { return std::string(HALVEX_SAMPLES_DIR) + "/" + name; }

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

// A fresh folder named after the running test (with config/ inside), removed
// when the test ends.
class ScratchTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("halvex-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_suite()->name() + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "config");
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    // The shell command that runs the binary with `args`, from `cwd` when given
    // (on the processor unless `--gpu` says otherwise: outputs are the same,
    // and no note about the machine's GPU reaches stderr).
    std::string command(const std::string& args, const fs::path& cwd = {}) const {
        const std::string cd = cwd.empty() ? "" : "cd '" + cwd.string() + "' && ";
        return cd + "HALVEX_CONFIG_DIR='" + (dir_ / "config").string() + "' HALVEX_STATE_DIR='" +
               (dir_ / "state").string() + "' QT_QPA_PLATFORM=offscreen HALVEX_GPU=off '" HALVEX_BINARY "' " + args;
    }

    // Runs the binary (`args` may hold a "< file" redirection); standard
    // output and error each go through a file.
    RunResult run(const std::string& args, const fs::path& cwd = {}) const {
        const fs::path out = dir_ / "stdout.bin", err = dir_ / "stderr.txt";
        const std::string cmd = command(args, cwd) + " >'" + out.string() + "' 2>'" + err.string() + "'";
        const int raw = std::system(cmd.c_str());
        RunResult r;
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = slurp(out);
        r.err = slurp(err);
        return r;
    }

    fs::path dir_;
};

}  // namespace halvex::test
