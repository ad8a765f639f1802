// Shell completion through the built binary: the candidates `__complete`
// offers, and the bash script that asks for them.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "scratch.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;

using test::slurp;

// Splits on newlines with getline, so a final newline adds no empty entry and empty output gives
// an empty vector; the no-candidates check in CandidatesForEachPosition relies on that.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Exact whole-line match by linear search, so a candidate such as --category does not count as a
// match for --cat.
bool has(const std::vector<std::string>& items, const std::string& item) {
    return std::find(items.begin(), items.end(), item) != items.end();
}

// Gives every test a bin folder in its scratch directory whose only entry is a symlink called
// halvex pointing at the built binary, so scripts can call it by that name through PATH.
class CliCompletion : public test::ScratchTest {
protected:
    void SetUp() override {
        ScratchTest::SetUp();
        fs::create_directories(dir_ / "bin");
        fs::create_symlink(HALVEX_BINARY, dir_ / "bin/halvex");
    }

    // Runs `script` in bash with the binary on the PATH as `halvex`; returns stdout.
    std::string bash(const std::string& script, int* status = nullptr) {
        // The script is written to a file that bash runs; stdout and stderr both land in
        // stdout.txt, so an error message from the binary shows up among the returned lines too.
        const fs::path file = dir_ / "script.sh", out = dir_ / "stdout.txt";
        std::ofstream(file) << script;
        // The scratch bin folder comes first on PATH so halvex resolves to the symlink; the config
        // and state variables point into the scratch directory, and QT_QPA_PLATFORM=offscreen
        // selects Qt's windowless platform plugin. Each path sits in single quotes so spaces in it
        // survive the shell.
        const std::string cmd = "PATH='" + (dir_ / "bin").string() + "':\"$PATH\" HALVEX_CONFIG_DIR='" +
                                (dir_ / "config").string() + "' HALVEX_STATE_DIR='" + (dir_ / "state").string() +
                                "' QT_QPA_PLATFORM=offscreen bash '" + file.string() + "' >'" + out.string() +
                                "' 2>&1";
        // std::system returns a wait status: a normal exit is decoded to its exit code, and a run
        // ended by a signal is reported as -1.
        const int raw = std::system(cmd.c_str());
        if (status) *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        return slurp(out);
    }

    // The candidates for the last word (after "halvex").
    std::vector<std::string> complete(const std::string& words) { return linesOf(bash("halvex __complete " + words)); }
};

// Each case names candidates that must appear and ones that must not; '' passes an empty last
// word, meaning completion at the start of a new word, while a partial word such as di must be
// narrowed by its prefix.
TEST_F(CliCompletion, CandidatesForEachPosition) {
    struct CompleteCase {
        std::string words;
        std::vector<std::string> offered;
        std::vector<std::string> notOffered;
    };
    // An empty offered list demands no candidates at all, as after -o, where file names are left
    // to bash, or after --scale.
    const std::vector<CompleteCase> cases = {
        {"''", {"dither", "list", "help", "completion", "palette"}, {}},
        {"palette ''", {"extract", "convert", "import"}, {"dither"}},
        {"dither --match ''", {"srgb", "oklab", "ciede2000"}, {}},
        {"di", {"dither"}, {"list"}},
        {"help ''", {"dither", "list"}, {}},
        {"completion ''", {"bash", "zsh", "fish"}, {}},
        {"list ''", {"categories", "algorithms", "palettes", "presets", "--json"}, {}},
        {"dither a.png --cat", {"--category"}, {"--algorithm"}},
        {"dither a.png -", {"--output", "-o", "--recursive", "--suffix", "--scale", "--line-scale", "--gpu"}, {}},
        {"dither a.png --category ''", {"error-diffusion", "ordered", "none"}, {"floyd-steinberg"}},
        {"dither --category ordered --algorithm ''", {"bayer-4x4", "bayer-8x8"}, {"floyd-steinberg"}},
        {"dither --algorithm ''", {"floyd-steinberg", "bayer-4x4"}, {}},
        {"dither --palette retro/", {"retro/gameboy", "retro/ega"}, {"default/bw"}},
        {"dither --preset ''", {"retro-gameboy", "newspaper", "comic-book"}, {}},
        {"dither --format ''", {"png", "jpg", "webp", "svg"}, {}},
        {"dither --gpu ''", {"auto", "on", "off"}, {}},
        {"dither -o ''", {}, {"--output", "dither"}},  // file names: left to the shell
        {"dither --scale ''", {}, {"--output"}},
    };
    for (const auto& c : cases) {
        const std::vector<std::string> got = complete(c.words);
        for (const auto& o : c.offered) EXPECT_TRUE(has(got, o)) << c.words << " should offer " << o;
        for (const auto& o : c.notOffered) EXPECT_FALSE(has(got, o)) << c.words << " should not offer " << o;
        // Only cases with nothing to offer demand an empty result; cases that name candidates
        // accept extra ones beyond those listed.
        if (c.offered.empty()) {
            EXPECT_TRUE(got.empty()) << c.words << ": " << got.size() << " candidates";
        }
    }
}

// Drives the generated bash script as bash would: COMP_WORDS and COMP_CWORD are set by hand,
// _halvex fills COMPREPLY, and sections split by --- hold the candidates for an empty word, for
// flo, and the complete -p registration. COMP_CWORD 6 is the index of the last word counting
// halvex as 0, and the second call keeps it.
TEST_F(CliCompletion, BashOffersTheAlgorithmsOfTheChosenCategory) {
    int status = -1;
    const std::string out = bash(R"(
source <(halvex completion bash)
COMP_WORDS=(halvex dither photo.jpg --category error-diffusion --algorithm '')
COMP_CWORD=6
_halvex
printf '%s\n' "${COMPREPLY[@]}"
echo ---
COMP_WORDS=(halvex dither photo.jpg --category error-diffusion --algorithm flo)
_halvex
printf '%s\n' "${COMPREPLY[@]}"
echo ---
complete -p halvex
)",
                                 &status);
    // The exit status is that of the script's last command, complete -p, which fails if sourcing
    // did not register halvex.
    ASSERT_EQ(status, 0) << out;
    const std::vector<std::string> lines = linesOf(out);
    // The first section runs up to the first ---; the category given earlier on the line must
    // narrow --algorithm to its own algorithms, so bayer-4x4 is absent.
    const auto split = std::find(lines.begin(), lines.end(), "---");
    const std::vector<std::string> all(lines.begin(), split);
    EXPECT_TRUE(has(all, "floyd-steinberg")) << out;
    EXPECT_TRUE(has(all, "atkinson")) << out;
    EXPECT_FALSE(has(all, "bayer-4x4")) << out;
    // The second section must be exactly floyd-steinberg: the prefix flo leaves one of the
    // category's algorithms.
    const auto split2 = std::find(split + 1, lines.end(), "---");
    EXPECT_EQ(std::vector<std::string>(split + 1, split2), std::vector<std::string>{"floyd-steinberg"}) << out;
    // -o default in the registration makes bash fall back to its own file-name completion whenever
    // _halvex offers nothing.
    EXPECT_NE(out.find("-o default"), std::string::npos) << "file names are the fallback: " << out;
}

// Each generated script must carry its shell's registration line and call back halvex __complete,
// so candidates come from the binary at completion time.
TEST_F(CliCompletion, ScriptsForEachShell) {
    struct ShellCase {
        std::string shell;
        std::string mark;
    };
    for (const ShellCase& c : std::vector<ShellCase>{{"bash", "complete -o default -F _halvex halvex"},
                                                     {"zsh", "#compdef halvex"},
                                                     {"fish", "complete -c halvex"}}) {
        int status = -1;
        const std::string script = bash("halvex completion " + c.shell, &status);
        EXPECT_EQ(status, 0) << c.shell;
        EXPECT_NE(script.find(c.mark), std::string::npos) << c.shell << ":\n" << script;
        EXPECT_NE(script.find("halvex __complete"), std::string::npos) << c.shell;
    }
    // An unsupported shell is a usage error, exit 2, and the message lists the three supported
    // names.
    int status = -1;
    const std::string out = bash("halvex completion tcsh", &status);
    EXPECT_EQ(status, 2);
    EXPECT_NE(out.find("bash|zsh|fish"), std::string::npos) << out;
}

}  // namespace
}  // namespace halvex
