// The command line's help, pipes, batch progress and folder inputs, through
// the built binary (and the option table the parser and the help share).
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/dither_command.h"
#include "cli/list_command.h"
#include "cli/progress.h"
#include "scratch.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;
using test::RunResult;
using test::sample;
using test::slurp;

// Substring test behind most text checks here; an empty part always matches, which is why
// HelpOfEachCommand skips the negative check when notShown is empty.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Adds two helpers to the scratch fixture: a run whose output goes to a terminal, so the binary's
// terminal-only behaviour (progress redraws, the summary's line endings) can be observed, and a
// listing of the files a run wrote.
class CliBatch : public test::ScratchTest {
protected:
    // Runs the binary on a pseudo-terminal of 120 columns; everything it
    // writes comes back in `out`.
    RunResult runOnTerminal(const std::string& args, const fs::path& cwd = {}) {
        // Built before the fork so the child does nothing but exec the shell.
        const std::string cmd = command(args, cwd);
        // The pseudo-terminal gets a definite 40 by 120 size, wide enough for the progress lines
        // the tests match.
        winsize size{};
        size.ws_row = 40;
        size.ws_col = 120;
        int master = -1;
        // forkpty makes the pseudo-terminal the child's standard input, output and error, so both
        // streams arrive mixed on `master`; that is why callers read everything from r.out and
        // r.err stays empty.
        const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
        // In the child: run the command through the shell; _exit(127) if exec fails, so the forked
        // copy never returns into the test runner or runs its exit handlers.
        if (pid == 0) {
            ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        RunResult r;
        // Fork failed: the result carries no output.
        if (pid < 0) return r;
        char buffer[4096];
        // Drain the terminal until the read fails; reading before waitpid keeps the child from
        // blocking on a full terminal buffer while the parent waits.
        for (;;) {
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0) break;  // EIO once the child's side is closed
            r.out.append(buffer, static_cast<size_t>(n));
        }
        int raw = 0;
        ::waitpid(pid, &raw, 0);
        ::close(master);
        // A child ended by a signal gets -1, which no exit code can equal.
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        return r;
    }

    // Every regular file under `folder`, as relative paths.
    static std::set<std::string> filesUnder(const fs::path& folder) {
        // Paths come out relative to `folder` (out/sub/c.png becomes "sub/c.png") in a set, so
        // comparisons ignore directory order.
        std::set<std::string> files;
        for (const auto& e : fs::recursive_directory_iterator(folder))
            if (e.is_regular_file()) files.insert(e.path().lexically_relative(folder).string());
        return files;
    }
};

// ---- help ---------------------------------------------------------------

TEST_F(CliBatch, HelpOfEachCommand) {
    struct HelpCase {
        std::string args;
        std::string shows;    // on stdout
        std::string notShown; // a line of another command's help
    };
    // Each route to help (help, --help, help X, X --help, X -h, and --help after other arguments)
    // must print that command's own help and not another's; an empty notShown skips the negative
    // check.
    const std::vector<HelpCase> cases = {
        {"help", "halvex dither INPUT... -o OUTPUT", ""},
        {"--help", "--threshold-map FILE.json", ""},
        {"help dither", "Usage: halvex dither", "--json"},
        {"dither --help", "Usage: halvex dither", "--json"},
        {"dither -h", "-r, --recursive", "--json"},
        {"dither a.png --scale 3 --help", "--suffix TEXT", "--json"},
        {"help list", "Usage: halvex list", "--threshold-map"},
        {"list --help", "--json", "--threshold-map"},
        {"list -h", "categories", "--threshold-map"},
        {"help completion", "halvex completion bash|zsh|fish", "--threshold-map"},
        {"completion --help", "source <(halvex completion bash)", "--threshold-map"},
    };
    for (const auto& c : cases) {
        const RunResult r = run(c.args);
        // Help is a success: exit 0 and nothing on standard error.
        EXPECT_EQ(r.status, 0) << c.args << ": " << r.err;
        EXPECT_EQ(r.err, "") << c.args;
        EXPECT_TRUE(contains(r.out, c.shows)) << c.args << ":\n" << r.out;
        if (!c.notShown.empty()) {
            EXPECT_FALSE(contains(r.out, c.notShown)) << c.args << ":\n" << r.out;
        }
    }
}

TEST_F(CliBatch, MalformedCommandsPointToTheirHelp) {
    struct UsageCase {
        std::string args;
        std::string message;
    };
    // Usage mistakes, from unknown options to reading standard input twice or an out-of-range
    // --jobs, name the problem, and for unknown options, the command's help.
    const std::vector<UsageCase> cases = {
        {"dither a.png --frobnicate -o out.png", "unknown option --frobnicate (see: halvex dither --help)"},
        {"list --frobnicate", "halvex list --help"},
        {"help frobnicate", "unknown command 'frobnicate'"},
        {"dither - -o -", "needs --format"},
        {"dither - - -o out.png", "standard input (-) can be read only once"},
        {"dither a.png -o out.png --jobs 0", "--jobs must be a whole number between 1 and 1024"},
    };
    for (const auto& c : cases) {
        const RunResult r = run(c.args);
        // Usage errors exit 2, apart from the 1 that failed runs give elsewhere in this file; the
        // message is exactly one line and stdout stays empty.
        EXPECT_EQ(r.status, 2) << c.args << ": " << r.err;
        EXPECT_TRUE(contains(r.err, c.message)) << c.args << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.args << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.args;
    }
}

// Every option the dither help names is one the parser takes, and every
// option of the table and every numeric setting is in the help.
TEST(CliHelpText, NamesExactlyWhatTheParserTakes) {
    const std::string usage = cli::ditherUsage();
    std::istringstream lines(usage);
    std::vector<std::pair<std::string, std::string>> named;  // flag, value name
    // An entry line is two spaces, an optional "-x, " short form, the long flag, an optional value
    // name, then two spaces or line end; "  -r, --recursive  ..." yields --recursive and -r with
    // no value, and "  --quality N  ..." yields value "N".
    const std::regex entry(R"(^  (-[a-z], )?(--[a-z-]+)( [^ ]+)?(  |$))");
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (!std::regex_search(line, m, entry)) continue;
        // m[3] keeps its leading space, hence substr(1); m[1] is "-r, " and its first two
        // characters are the short flag.
        named.emplace_back(m[2].str(), m[3].matched ? m[3].str().substr(1) : "");
        if (m[1].matched) named.emplace_back(m[1].str().substr(0, 2), m[3].matched ? m[3].str().substr(1) : "");
    }
    // More than 30 entries guards against the pattern silently matching nothing, which would let
    // every check below pass vacuously.
    ASSERT_GT(named.size(), 30u) << usage;
    std::set<std::string> helpFlags;
    for (const auto& [flag, valueName] : named) {
        helpFlags.insert(flag);
        if (flag == "--gpu") continue;  // taken before any command
        std::vector<std::string> args = {"in.png", "-o", "out.png", flag};
        // The placeholder names X and N get "2"; every other value name gets "v", which many
        // options refuse, hence the catch below.
        if (!valueName.empty()) args.push_back(valueName == "X" || valueName == "N" ? "2" : "v");
        try {
            cli::parseDitherArgs(args);
        } catch (const cli::UsageError& e) {
            // A value the option refuses is fine; an option it does not know is not.
            EXPECT_FALSE(contains(e.what(), "unknown option")) << flag << ": " << e.what();
            // A refusal must name the flag given, so the error belongs to that option.
            EXPECT_TRUE(contains(e.what(), flag)) << flag << ": " << e.what();
        }
    }
    // The other direction: every option of the table, long and short, must appear in the help;
    // table entries with no long name are skipped.
    for (const cli::OptionLine& o : cli::optionLines(cli::ditherOptions())) {
        if (!o.name) continue;
        EXPECT_TRUE(helpFlags.count(o.name)) << o.name;
        if (o.shortName) {
            EXPECT_TRUE(helpFlags.count(o.shortName)) << o.shortName;
        }
    }
    // Each numeric setting's flag must be in the help too.
    for (const NumericSetting& s : numericSettings()) EXPECT_TRUE(helpFlags.count(s.flag())) << s.flag();
}

// ---- pipes --------------------------------------------------------------

TEST_F(CliBatch, StandardInputToStandardOutputEqualsTheFileRun) {
    struct PipeCase {
        std::string format;
        std::string options;
    };
    // One case per output format, each with options of its own; the piped run needs --format
    // because "-" as output has no extension.
    const std::vector<PipeCase> cases = {
        {"png", "--colors '#000000,#ffffff'"},
        {"jpg", "--category ordered --algorithm bayer-4x4 --quality 70"},
        {"webp", "--palette retro/gameboy --scale 2"},
        {"svg", "--category ordered --algorithm bayer-4x4 --scale 8"},
    };
    for (const auto& c : cases) {
        const std::string file = path("file." + c.format);
        // Reference run from a file to a file; the piped run below must produce the same bytes on
        // stdout.
        const RunResult byPath = run("dither '" + sample("camera-gray.png") + "' " + c.options + " -o '" + file + "'");
        ASSERT_EQ(byPath.status, 0) << c.format << ": " << byPath.err;
        const RunResult piped =
            run("dither - " + c.options + " -o - --format " + c.format + " < '" + sample("camera-gray.png") + "'");
        ASSERT_EQ(piped.status, 0) << c.format << ": " << piped.err;
        EXPECT_EQ(piped.err, "") << c.format;
        ASSERT_FALSE(piped.out.empty()) << c.format;
        // Compared with == inside EXPECT_TRUE, so a failure prints the message rather than the
        // picture's bytes.
        EXPECT_TRUE(piped.out == slurp(file)) << c.format << ": standard output differs from the file run";
    }
}

TEST_F(CliBatch, StandardStreamsFailClearly) {
    struct FailCase {
        std::string name;
        std::string args;
        std::string message;
    };
    // Bad input on stdin (a text file, or nothing) and a batch sent to one stdout are run
    // failures, not usage errors.
    const std::vector<FailCase> cases = {
        {"not a picture on stdin", "dither - -o '" + path("out.png") + "' < /etc/hostname", "standard input"},
        {"empty stdin", "dither - -o '" + path("out.png") + "' < /dev/null", "standard input"},
        {"two pictures to stdout",
         "dither '" + sample("chelsea.png") + "' '" + sample("camera-gray.png") + "' -o - --format png",
         "takes exactly one picture"},
    };
    for (const auto& c : cases) {
        const RunResult r = run(c.args);
        // Exit 1, the message on stderr, nothing on stdout, and no out.png left behind.
        EXPECT_EQ(r.status, 1) << c.name << ": " << r.err;
        EXPECT_TRUE(contains(r.err, c.message)) << c.name << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_FALSE(fs::exists(path("out.png"))) << c.name;
    }
}

// "-" is never a file: a file of that name (even a link to the input) is
// neither written nor taken as the input.
TEST_F(CliBatch, DashIsNeverAFile) {
    fs::copy_file(sample("camera-gray.png"), path("a.png"));
    // A hard link named "-" shares a.png's data, so any write to a file called "-" would show up
    // as a change to a.png.
    fs::create_hard_link(path("a.png"), path("-"));
    const std::string before = slurp(path("a.png"));
    const RunResult toStdout = run("dither a.png --colors '#000000,#ffffff' -o - --format png", dir_);
    ASSERT_EQ(toStdout.status, 0) << toStdout.err;
    EXPECT_FALSE(toStdout.out.empty());
    // The file "-" still holds the original bytes: the output went only to stdout.
    EXPECT_EQ(slurp(path("-")), before);

    // "-" as input reads the redirected stdin, not the file "-"; its output equals the stdout
    // run's, since both start from the same picture.
    const RunResult fromStdin = run("dither - --colors '#000000,#ffffff' -o out.png < a.png", dir_);
    ASSERT_EQ(fromStdin.status, 0) << fromStdin.err;
    EXPECT_TRUE(slurp(path("out.png")) == toStdout.out);
    EXPECT_EQ(slurp(path("a.png")), before);
}

// Standard input redirected from a file is that file: the guard against
// replacing an input holds for it.
TEST_F(CliBatch, StandardInputFromAFileIsGuarded) {
    fs::copy_file(sample("camera-gray.png"), path("a.png"));
    // link.png is a symbolic link to a.png, so writing it would replace the input through the
    // link.
    fs::create_symlink("a.png", path("link.png"));
    const std::string before = slurp(path("a.png"));
    struct GuardCase {
        std::string args;
        int status;
        std::string message;
    };
    // Writing straight to the redirected input is refused by name; through the link it is refused
    // unless --overwrite is given.
    const std::vector<GuardCase> cases = {
        {"dither - -o a.png < a.png", 1, "a.png is the input on standard input"},
        {"dither - -o link.png < a.png", 1, "give --overwrite"},
    };
    for (const auto& c : cases) {
        const RunResult r = run(c.args, dir_);
        EXPECT_EQ(r.status, c.status) << c.args << ": " << r.err;
        EXPECT_TRUE(contains(r.err, c.message)) << c.args << ": " << r.err;
        EXPECT_EQ(slurp(path("a.png")), before) << c.args;
    }
    // An output folder with input from stdin gets a file named stdin.png.
    const RunResult intoFolder = run("dither - -o . < a.png", dir_);
    EXPECT_EQ(intoFolder.status, 0) << intoFolder.err;
    EXPECT_TRUE(fs::exists(path("stdin.png")));
    // With --overwrite the input is replaced; two-colour dithering changes the bytes of the grey
    // sample.
    const RunResult overwrite = run("dither - --colors '#000000,#ffffff' -o a.png --overwrite < a.png", dir_);
    EXPECT_EQ(overwrite.status, 0) << overwrite.err;
    EXPECT_NE(slurp(path("a.png")), before);
}

// ---- progress -------------------------------------------------------------

TEST(CliProgressLine, ShowsCountRateTimeLeftAndFile) {
    struct LineCase {
        size_t done, total;
        double elapsed;
        std::string current;
        size_t width;
        std::string expected;
    };
    // Worked cases: 5 of 10 in 10 s is 0.5 files/s and 5 left / 0.5 = 10 s, "0:10"; 1 of 341 in 12
    // s shows 0.1 files/s and 340 × 12 = 4080 s, "1:08:00"; with none done no rate is shown; width
    // 20 cuts the line to "[5/10] 0.5 files/s, " while width 0 cuts nothing.
    const std::vector<LineCase> cases = {
        {0, 10, 0.5, "a.png", 0, "[0/10]  a.png"},
        {5, 10, 10.0, "b.png", 0, "[5/10] 0.5 files/s, 0:10 left  b.png"},
        {1, 341, 12.0, "c.png", 0, "[1/341] 0.1 files/s, 1:08:00 left  c.png"},
        {10, 10, 2.0, "", 0, "[10/10] 5.0 files/s, 0:00 left"},
        {5, 10, 10.0, "a/very/long/name.png", 20, "[5/10] 0.5 files/s, "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cli::progressLine(c.done, c.total, c.elapsed, c.current, c.width), c.expected);
    // No failures, no summary; otherwise "F of T failed".
    EXPECT_EQ(cli::failureSummary(0, 340), "");
    EXPECT_EQ(cli::failureSummary(2, 340), "2 of 340 failed");
}

// Three inputs into out, where b.png (the bad-cut sample) fails and the other two are written, so
// each run exits 1 with "1 of 3 failed".
class CliBatchProgress : public CliBatch {
protected:
    void SetUp() override {
        CliBatch::SetUp();
        fs::create_directories(dir_ / "in");
        fs::create_directories(dir_ / "out");
        fs::copy_file(sample("camera-gray.png"), dir_ / "in/a.png");
        fs::copy_file(sample("bad-cut.png"), dir_ / "in/b.png");
        fs::copy_file(sample("chelsea.png"), dir_ / "in/c.png");
    }
    const std::string batch = "dither in/a.png in/b.png in/c.png --colors '#000000,#ffffff' -o out";
};

TEST_F(CliBatchProgress, TerminalShowsProgressAndSummary) {
    const RunResult r = runOnTerminal(batch, dir_);
    EXPECT_EQ(r.status, 1) << r.out;
    // On a terminal the progress line is redrawn in place with carriage returns; the pattern
    // catches a line taken after one or two of the three files.
    EXPECT_TRUE(contains(r.out, "\r")) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(\[[12]/3\] [0-9.]+ files/s, [0-9:]+ left  in/)"))) << r.out;
    EXPECT_TRUE(contains(r.out, "in/b.png")) << r.out;
    // The summary ends in "\r\n" because the terminal turns each newline the binary writes into a
    // carriage return and newline.
    EXPECT_TRUE(contains(r.out, "halvex: 1 of 3 failed\r\n")) << r.out;
    // The failure does not stop the batch: the other two pictures are still written.
    EXPECT_EQ(filesUnder(dir_ / "out"), (std::set<std::string>{"a.png", "c.png"}));
}

TEST_F(CliBatchProgress, WithoutTerminalOnlyTheErrorAndSummary) {
    const RunResult r = run(batch, dir_);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    std::istringstream lines(r.err);
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);) got.push_back(line);
    // Without a terminal stderr holds exactly two lines, the failed file's error and the summary,
    // and no carriage returns.
    ASSERT_EQ(got.size(), 2u) << r.err;
    EXPECT_TRUE(contains(got[0], "in/b.png")) << r.err;
    EXPECT_EQ(got[1], "halvex: 1 of 3 failed");
    EXPECT_FALSE(contains(r.err, "\r"));
}

TEST_F(CliBatchProgress, QuietAndVerbose) {
    struct VerbosityCase {
        std::string flag;
        bool terminal;
        std::vector<std::string> shown;
        std::vector<std::string> hidden;
    };
    // Quiet hides rate and redraw ("\r\033[K[" is carriage return, erase line, then the count) but
    // keeps the error and summary; verbose adds a "wrote" line per output, ending "\r\n" on a
    // terminal.
    const std::vector<VerbosityCase> cases = {
        {"--quiet", true, {"in/b.png", "1 of 3 failed"}, {"files/s", "\r\033[K["}},
        {"-q", false, {"in/b.png", "1 of 3 failed"}, {"wrote"}},
        {"--verbose", false, {"wrote out/a.png\n", "wrote out/c.png\n", "1 of 3 failed"}, {"files/s"}},
        {"-v", true, {"wrote out/a.png\r\n", "files/s", "1 of 3 failed"}, {}},
    };
    for (const auto& c : cases) {
        // Each case starts from an empty out folder, so files from the previous run are not
        // already there when this one writes.
        fs::remove_all(dir_ / "out");
        fs::create_directories(dir_ / "out");
        const RunResult r = c.terminal ? runOnTerminal(batch + " " + c.flag, dir_) : run(batch + " " + c.flag, dir_);
        // On a terminal both streams arrive in r.out; otherwise the messages are on stderr.
        const std::string& text = c.terminal ? r.out : r.err;
        EXPECT_EQ(r.status, 1) << c.flag;
        for (const auto& s : c.shown) EXPECT_TRUE(contains(text, s)) << c.flag << " should show " << s << ":\n" << text;
        for (const auto& s : c.hidden) EXPECT_FALSE(contains(text, s)) << c.flag << " should hide " << s << ":\n" << text;
    }
}

TEST_F(CliBatchProgress, AllGoodExitsZeroWithoutSummary) {
    fs::remove(dir_ / "in/b.png");
    // With the bad input removed every file succeeds: exit 0, nothing on stderr, no summary.
    const RunResult r = run("dither in/a.png in/c.png --colors '#000000,#ffffff' -o out -j 1", dir_);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(filesUnder(dir_ / "out"), (std::set<std::string>{"a.png", "c.png"}));
}

// ---- folders ----------------------------------------------------------------

class CliFolders : public CliBatch {
protected:
    void SetUp() override {
        CliBatch::SetUp();
        photos = dir_ / "photos";
        // The tree mixes cases: an upper-case .JPG extension, a text file, and pictures one and
        // two folders down.
        fs::create_directories(photos / "sub/deeper");
        fs::create_directories(dir_ / "out");
        fs::copy_file(sample("camera-gray.png"), photos / "a.png");
        fs::copy_file(sample("baboon.jpg"), photos / "b.JPG");
        std::ofstream(photos / "notes.txt") << "not a picture";
        fs::copy_file(sample("chelsea.webp"), photos / "sub/c.webp");
        fs::copy_file(sample("tiny-anim.gif"), photos / "sub/deeper/d.gif");
    }
    fs::path photos;
};

TEST_F(CliFolders, PicturesInsideAndOptionallyBelow) {
    struct FolderCase {
        std::string options;
        std::set<std::string> outputs;
    };
    // Without -r only top-level pictures are taken, notes.txt is passed over and the upper-case
    // .JPG counts; -r keeps the subfolder layout; --suffix goes before the extension, and the
    // extension follows --format, png by default.
    const std::vector<FolderCase> cases = {
        {"", {"a.png", "b.png"}},
        {"-r", {"a.png", "b.png", "sub/c.png", "sub/deeper/d.png"}},
        {"--recursive --suffix -dithered --format jpg",
         {"a-dithered.jpg", "b-dithered.jpg", "sub/c-dithered.jpg", "sub/deeper/d-dithered.jpg"}},
        {"--suffix _1 -j 1", {"a_1.png", "b_1.png"}},
    };
    for (const auto& c : cases) {
        fs::remove_all(dir_ / "out");
        fs::create_directories(dir_ / "out");
        const RunResult r = run("dither photos -o out --colors '#000000,#ffffff' " + c.options, dir_);
        EXPECT_EQ(r.status, 0) << c.options << ": " << r.err;
        EXPECT_EQ(r.err, "") << c.options;
        EXPECT_EQ(filesUnder(dir_ / "out"), c.outputs) << c.options;
    }
}

TEST_F(CliFolders, VerboseNotesSkippedFiles) {
    // No --colors here; the run still succeeds.
    const RunResult r = run("dither photos -o out --verbose", dir_);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "skipping photos/notes.txt (not a picture)")) << r.err;
    EXPECT_TRUE(contains(r.err, "wrote out/a.png")) << r.err;
}

// The guard against replacing inputs and against two inputs sharing an
// output holds for pictures found in folders too.
TEST_F(CliFolders, OverwriteGuardsCoverFolders) {
    // A second "a" picture under sub, so its output name clashes with a.png's in the cases below.
    fs::copy_file(sample("chelsea.png"), photos / "sub/a.jpg");
    struct GuardCase {
        std::string args;
        std::string message;
    };
    // Each case must be refused before anything is written: output into the input folder, two
    // inputs mapped to one output, an output path equal to its input once --format jpg applies, an
    // output folder that does not exist, and a folder of several pictures sent to stdout.
    const std::vector<GuardCase> cases = {
        {"dither photos -o photos", "refusing to write over inputs"},
        {"dither photos/sub photos -r -o out", "two inputs would both be written to out/a.png"},
        {"dither photos -r -o photos --format jpg", "photos/sub/a.jpg is the input photos/sub/a.jpg"},
        {"dither photos/sub -o photos/sub --format jpg", "photos/sub/a.jpg is the input photos/sub/a.jpg"},
        {"dither photos photos/a.png -o out", "two inputs would both be written to out/a.png"},
        {"dither photos/a.png photos/sub/a.jpg -o out/missing", "does not exist (end it with / to have it made)"},
        {"dither photos/sub/deeper/.. -o - --format png", "takes exactly one picture"},
    };
    // Modification times of every file below dir_'s subfolders; an equal map after a run means no
    // file was written, replaced or added there.
    auto snapshot = [&] {
        std::map<std::string, fs::file_time_type> files;
        for (const auto& e : fs::recursive_directory_iterator(dir_))
            if (e.is_regular_file() && e.path().parent_path() != dir_) files[e.path().string()] = e.last_write_time();
        return files;
    };
    const auto before = snapshot();
    for (const auto& c : cases) {
        const RunResult r = run(c.args, dir_);
        EXPECT_EQ(r.status, 1) << c.args << ": " << r.err;
        EXPECT_TRUE(contains(r.err, c.message)) << c.args << ": " << r.err;
        // Each refusal is a single line on stderr with exit 1 and nothing on stdout.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.args << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.args;
        EXPECT_TRUE(snapshot() == before) << c.args << ": a file changed";
    }
}

TEST_F(CliFolders, EmptyFolderFails) {
    fs::create_directories(dir_ / "empty");
    // A folder with no pictures in it is a failed run (exit 1), not a usage error.
    const RunResult r = run("dither empty -o out", dir_);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "no pictures")) << r.err;
}

}  // namespace
}  // namespace halvex
