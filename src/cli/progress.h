// What `halvex dither` tells the user while it runs: errors always, a
// progress line redrawn in place on a terminal, the outputs under --verbose,
// and a summary when something failed.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>

namespace halvex::cli {

enum class Verbosity { Quiet, Normal, Verbose };

// The progress line of a batch: "[12/340] 3.2 files/s, 1:40 left  photo.png",
// cut to `width` characters (0: no limit). Rate and time left are left out
// until a file is done.
std::string progressLine(size_t done, size_t total, double elapsedSeconds, const std::string& current, size_t width);

// The summary of a run: "2 of 340 failed"; empty when nothing failed.
std::string failureSummary(size_t failed, size_t total);

// Reports a run of `total` pictures on the file descriptor `fd`. Thread-safe.
// The progress line is drawn only when `terminal` is set, the run is a batch
// (more than one picture) and the verbosity is not Quiet.
class Progress {
public:
    Progress(int fd, bool terminal, Verbosity verbosity, size_t total);

    void started(const std::string& input);
    void wrote(const std::string& output);
    void failed(const std::string& message);
    void note(const std::string& message);  // not shown under --quiet
    // Clears the progress line and writes the summary when something failed.
    void finish();

    size_t failures() const;

private:
    void writeLine(const std::string& text);  // a line above the progress line
    void redraw();
    void write(const std::string& text) const;

    int fd_;
    bool drawProgress_;
    Verbosity verbosity_;
    size_t total_;
    size_t done_ = 0;
    size_t failures_ = 0;
    std::string current_;
    bool lineShown_ = false;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    mutable std::mutex mutex_;
};

}  // namespace halvex::cli
