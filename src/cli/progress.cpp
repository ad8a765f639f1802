/*
 * Reports a batch on one file descriptor from several threads. Each public call takes the mutex
 * and writes any message as a whole line above the progress line, first clearing that line with a
 * carriage return and erase-line. It then redraws the line when drawing is on. finish clears the
 * line for good and adds the failure count.
 */
#include "cli/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>

namespace halvex::cli {
namespace {

// Rounded to whole seconds: 125 gives "2:05" and 3725 gives "1:02:05".
std::string formatDuration(double seconds) {
    const long long s = std::llround(seconds);
    char text[32];
    if (s >= 3600) std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    else std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
    return text;
}

size_t terminalWidth(int fd) {
    winsize ws{};
    // Falls back to 80 columns when the descriptor is not a terminal or reports zero width.
    if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
}

}  // namespace

std::string progressLine(size_t done, size_t total, double elapsedSeconds, const std::string& current, size_t width) {
    std::string line = "[" + std::to_string(done) + "/" + std::to_string(total) + "]";
    if (done > 0 && elapsedSeconds > 0) {
        // Time left assumes the rate so far. With 12 done in 3.75 s the rate is 3.2 files/s, so
        // the 328 of 340 still left take 102.5 s, shown as 1:43.
        const double rate = static_cast<double>(done) / elapsedSeconds;
        char text[32];
        std::snprintf(text, sizeof text, " %.1f files/s, ", rate);
        line += text + formatDuration(static_cast<double>(total - done) / rate) + " left";
    }
    if (!current.empty()) line += "  " + current;
    if (width > 0 && line.size() > width) line.resize(width);
    return line;
}

std::string failureSummary(size_t failed, size_t total) {
    if (failed == 0) return {};
    return std::to_string(failed) + " of " + std::to_string(total) + " failed";
}

Progress::Progress(int fd, bool terminal, Verbosity verbosity, size_t total)
    : fd_(fd), drawProgress_(terminal && total > 1 && verbosity != Verbosity::Quiet), verbosity_(verbosity),
      total_(total) {}

void Progress::started(const std::string& input) {
    std::lock_guard lock(mutex_);
    current_ = input;
    redraw();
}

void Progress::wrote(const std::string& output) {
    std::lock_guard lock(mutex_);
    ++done_;
    if (verbosity_ == Verbosity::Verbose) writeLine("wrote " + output);
    redraw();
}

void Progress::failed(const std::string& message) {
    std::lock_guard lock(mutex_);
    ++done_;
    ++failures_;
    // Failures are written at every verbosity, --quiet included.
    writeLine("halvex: " + message);
    redraw();
}

void Progress::note(const std::string& message) {
    std::lock_guard lock(mutex_);
    if (verbosity_ == Verbosity::Quiet) return;
    writeLine("halvex: " + message);
    redraw();
}

void Progress::finish() {
    std::lock_guard lock(mutex_);
    if (lineShown_) write("\r\033[K");
    lineShown_ = false;
    // Written only for a batch; with a single picture its error line is enough.
    if (total_ > 1 && failures_ > 0) write("halvex: " + failureSummary(failures_, total_) + "\n");
}

size_t Progress::failures() const {
    std::lock_guard lock(mutex_);
    return failures_;
}

void Progress::writeLine(const std::string& text) {
    write((lineShown_ ? "\r\033[K" : "") + text + "\n");
    lineShown_ = false;
}

void Progress::redraw() {
    if (!drawProgress_) return;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    // One column short of the terminal, so the line stays clear of the terminal's last column.
    write("\r\033[K" + progressLine(done_, total_, elapsed, current_, terminalWidth(fd_) - 1));
    lineShown_ = true;
}

void Progress::write(const std::string& text) const {
    for (size_t at = 0; at < text.size();) {
        const ssize_t n = ::write(fd_, text.data() + at, text.size() - at);
        // A failed or zero-length write drops the rest of the text silently.
        if (n <= 0) return;
        at += static_cast<size_t>(n);
    }
}

}  // namespace halvex::cli
