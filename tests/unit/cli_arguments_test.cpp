// The one reading of the numbers typed on a command line, and every command
// taking a whole number written with a decimal point.
#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>

#include "cli/arguments.h"
#include "cli/dither_command.h"
#include "scratch.h"

namespace halvex {
namespace {

TEST(CliNumbers, ReadsDecimalTextAndWholeNumbersWrittenAsDecimals) {
    const struct {
        const char* text;
        std::optional<double> number;
    } numbers[] = {
        {"8", 8},    {"8.0", 8},         {"-0.5", -0.5},         {"1e1", 10},           {"0.2", 0.2},
        {"", {}},    {"8x", {}},         {"nan", {}},            {"inf", {}},           {"-inf", {}},
        {"+1", 1},   {"+.5", 0.5},       {"+-1", {}},            {"++1", {}},           {"+", {}},
        {" 8", {}},  {"8 ", {}},         {"0x10", {}},           {"1e400", {}},
    };
    for (const auto& c : numbers) EXPECT_EQ(readNumber(c.text), c.number) << "'" << c.text << "'";

    const struct {
        const char* text;
        int lo, hi;
        std::optional<int> whole;
    } wholes[] = {
        {"8", 1, 100, 8},     {"8.0", 1, 100, 8},   {"1e2", 1, 100, 100}, {"1", 1, 100, 1},
        {"8.5", 1, 100, {}},  {"0", 1, 100, {}},    {"101", 1, 100, {}},  {"-0", 0, 5, 0},
        {"2147483648", 0, INT_MAX, {}},             {"x", 1, 100, {}},  {"+8.0", 1, 100, 8},
    };
    for (const auto& c : wholes) EXPECT_EQ(readWholeNumber(c.text, c.lo, c.hi), c.whole) << "'" << c.text << "'";

    EXPECT_THROW(cli::parseNumber("--contrast", "6O"), cli::UsageError);
    try {
        cli::parseWholeNumber("--quality", "92.5", 1, 100);
        ADD_FAILURE() << "92.5 taken";
    } catch (const cli::UsageError& e) {
        EXPECT_STREQ(e.what(), "--quality must be a whole number between 1 and 100");
    }
}

class CliWholeNumbers : public test::ScratchTest {};

// "8.0" is 8 for every command: dither, pattern and palette read it as
// render does.
TEST_F(CliWholeNumbers, EveryCommandTakesAWholeNumberWrittenWithADecimalPoint) {
    const cli::DitherArgs d = cli::parseDitherArgs({"in.png", "-o", "out.png", "--quality", "85.0", "-j", "2.0"});
    EXPECT_EQ(d.quality, 85);
    EXPECT_EQ(d.jobs, 2);
    // A setting typed with a '+' reads as an effect setting given with --fx does.
    const cli::DitherArgs plus = cli::parseDitherArgs({"in.png", "-o", "out.png", "--contrast", "+60"});
    ASSERT_EQ(plus.processing.numbers.size(), 1u);
    EXPECT_EQ(plus.processing.numbers[0].second, 60);
    EXPECT_EQ(run("pattern shape --shape circle --size 4.0").out, run("pattern shape --shape circle --size 4").out);
    const test::RunResult extract = run("palette extract '" + test::sample("chelsea.png") + "' -n 4.0");
    ASSERT_EQ(extract.status, 0) << extract.err;
    EXPECT_EQ(extract.out, run("palette extract '" + test::sample("chelsea.png") + "' -n 4").out);
}

}  // namespace
}  // namespace halvex
