// The diagnostic log: the one place where failures the user is not told about
// are written, one line each, to stderr and to a log file in the user's state
// directory.
#pragma once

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
