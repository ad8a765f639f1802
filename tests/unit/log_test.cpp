// The diagnostic log file: each line stamped with the local time, and a line
// that repeats the one before it counted on that line instead of written
// again, also when the repeat comes from a later run.
#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/log.h"
#include "scratch.h"

namespace halvex {
namespace {

using test::slurp;
using test::spit;

// Stamps as logStamp writes them, one per minute from 12:00.
std::string at(int minute) { return "2025-03-01 12:" + std::string(minute < 10 ? "0" : "") + std::to_string(minute) + ":00.000"; }

class LogFile : public test::ScratchTest {
protected:
    std::string log() const { return path("halvex.log"); }
    void add(const std::string& message, int minute) { ASSERT_TRUE(appendToLogFile(log(), message, at(minute))); }
};

TEST_F(LogFile, RepeatsAreCountedOnTheirFirstLine) {
    add("GPU mode auto: no hardware GPU, dithering on the processor", 0);
    add("GPU mode auto: no hardware GPU, dithering on the processor", 1);
    add("GPU mode auto: no hardware GPU, dithering on the processor", 2);
    add("Failed to load file: Cannot read /a.png: no such file", 3);
    add("GPU mode auto: no hardware GPU, dithering on the processor", 4);
    add("GPU mode auto: no hardware GPU, dithering on the processor", 5);
    EXPECT_EQ(slurp(log()),
              "2025-03-01 12:00:00.000  GPU mode auto: no hardware GPU, dithering on the processor  (3 times, last "
              "2025-03-01 12:02:00.000)\n"
              "2025-03-01 12:03:00.000  Failed to load file: Cannot read /a.png: no such file\n"
              "2025-03-01 12:04:00.000  GPU mode auto: no hardware GPU, dithering on the processor  (2 times, last "
              "2025-03-01 12:05:00.000)\n");
}

// The count lives in the file, so a later run (another process, or the same
// one after a restart) continues it; text the log did not write is left alone.
TEST_F(LogFile, ContinuesWhatTheFileHolds) {
    struct Case {
        const char* name;
        std::string before;
        std::string after;
    };
    const std::string m = "GPU mode off: dithering on the processor";
    const std::vector<Case> cases = {
        {"an empty file", "", at(9) + "  " + m + "\n"},
        {"a counted line", at(1) + "  " + m + "  (41 times, last " + at(7) + ")\n",
         at(1) + "  " + m + "  (42 times, last " + at(9) + ")\n"},
        {"a line without a stamp", m + "\n", m + "\n" + at(9) + "  " + m + "\n"},
        {"a line cut short", at(1) + "  " + m, at(1) + "  " + m + "\n" + at(9) + "  " + m + "\n"},
        {"a message that ends like a count", at(1) + "  " + m + "  (x times, last " + at(7) + ")\n",
         at(1) + "  " + m + "  (x times, last " + at(7) + ")\n" + at(9) + "  " + m + "\n"},
        {"an earlier line of the same message", at(1) + "  " + m + "\nother\n", at(1) + "  " + m + "\nother\n" + at(9) + "  " + m + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        spit(log(), c.before);
        add(m, 9);
        EXPECT_EQ(slurp(log()), c.after);
    }
}

TEST_F(LogFile, AMessageStaysOnOneLine) {
    add("Worker error: first\nsecond\r\nthird", 0);
    add("Worker error: first\nsecond\r\nthird", 1);
    EXPECT_EQ(slurp(log()), at(0) + "  Worker error: first second  third  (2 times, last " + at(1) + ")\n");
}

TEST_F(LogFile, AFolderThatIsNotThereIsAFailure) {
    EXPECT_FALSE(appendToLogFile(path("missing/halvex.log"), "x", at(0)));
}

TEST(LogStamp, LocalTimeToTheMillisecond) {
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    using namespace std::chrono;
    const sys_days day = year(2025) / March / 1;
    EXPECT_EQ(logStamp(system_clock::time_point(day + hours(14) + minutes(2) + seconds(33) + milliseconds(120))),
              "2025-03-01 14:02:33.120");
    EXPECT_EQ(logStamp(system_clock::time_point(day + milliseconds(7))), "2025-03-01 00:00:00.007");
    if (old) ::setenv("TZ", saved.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
}

}  // namespace
}  // namespace halvex
