// The diagnostic log: the one place where failures the user is not told about
// are written, one line each, to stderr and to a log file in the user's state
// directory. In the file each line starts with the local time it was written
// ("2025-03-01 14:02:33.120  ..."), and a line that repeats the one before it
// is not written again: the earlier line is rewritten with a count and the
// time of the latest repeat ("...  (12 times, last 2025-03-01 14:09:10.004)"),
// also across runs of the program.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace halvex {

// Writes one line. Thread-safe.
void logLine(std::string_view line);

// Where the log file lives: $HALVEX_STATE_DIR, else $XDG_STATE_HOME/halvex,
// else ~/.local/state/halvex; the file is halvex.log inside.
std::string logFilePath();

// The local time as the log file stamps it: "YYYY-MM-DD HH:MM:SS.mmm".
std::string logStamp(std::chrono::system_clock::time_point time);

// Adds `message` to the log file at `path` at time `stamp` (as logStamp
// writes it): a new line, or, when the file's last line holds the same
// message, that line rewritten with its count raised. The file is locked
// meanwhile, so programs writing the same log take turns. False when the file
// cannot be opened or written.
bool appendToLogFile(const std::string& path, std::string_view message, std::string_view stamp);

// Turns writing to stderr on or off (the file is always written when it can be).
void setLogToStderr(bool on);

// Collects every line logged while alive (tests).
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const;
    bool contains(std::string_view fragment) const;

private:
    int id_;
};

}  // namespace halvex
