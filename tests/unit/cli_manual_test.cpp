// The manual page: generated from the option tables, valid roff, and it
// lists everything the parser accepts.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "cli/dither_command.h"
#include "cli/manual.h"
#include "cli/render_command.h"
#include "presets/numeric_settings.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;

// Runs a shell command; its standard output and error, and whether it exited 0.
std::pair<std::string, bool> shell(const std::string& command) {
    std::string out;
    // Appending 2>&1 merges stderr into the pipe, so callers see warnings and output as one
    // string.
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    // A failed popen reports empty output and failure.
    if (!pipe) return {"", false};
    char buffer[4096];
    // Reads in 4 KiB chunks until fread returns 0 at end of stream.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    const int status = ::pclose(pipe);
    // pclose gives the wait status; success means a normal exit with code 0, so a command ended by
    // a signal counts as failed.
    return {out, WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

TEST(CliManual, RendersWithoutWarningsAndListsEveryOption) {
    // Named with the process id so parallel test processes sharing the temp folder do not collide.
    const fs::path page = fs::temp_directory_path() / ("halvex-" + std::to_string(::getpid()) + ".1");
    std::ofstream(page) << cli::manualPage();
    if (!shell("command -v man && command -v groff").second) GTEST_SKIP() << "man or groff is not installed";

    // -ww turns on all warnings and -z discards the formatted output, so anything printed is a
    // warning or error; the page must produce none.
    const auto [warnings, groffOk] = shell("groff -man -Tutf8 -ww -z '" + page.string() + "'");
    EXPECT_TRUE(groffOk);
    EXPECT_EQ(warnings, "") << "roff warnings";

    // col -b removes the backspace overstriking man uses for bold, leaving plain text to search;
    // MANWIDTH fixes the line width.
    const auto [text, manOk] = shell("MANWIDTH=100 man -l '" + page.string() + "' | col -b");
    ASSERT_TRUE(manOk) << text;
    EXPECT_NE(text.find("halvex - dither pictures and videos"), std::string::npos) << text;
    for (const auto& lines : {cli::optionLines(cli::ditherOptions()), cli::optionLines(cli::renderOptions())})
        for (const cli::OptionLine& o : lines) {
            // Table entries without a name are skipped.
            if (!o.name) continue;
            EXPECT_NE(text.find(o.name), std::string::npos) << o.name;
        }
    for (const NumericSetting& s : numericSettings()) {
        EXPECT_NE(text.find(s.flag()), std::string::npos) << s.flag();
        EXPECT_NE(text.find(std::string(s.hint)), std::string::npos) << s.hint;
    }
    fs::remove(page);
}

TEST(CliManual, TheBinaryWritesTheSamePage) {
    // HALVEX_BINARY is pasted into the string literal; the binary's page must match manualPage()
    // byte for byte.
    const auto [page, ok] = shell("'" HALVEX_BINARY "' __manual");
    ASSERT_TRUE(ok);
    EXPECT_EQ(page, cli::manualPage());
}

}  // namespace
}  // namespace halvex
