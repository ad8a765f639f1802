/*
 * Logging: each logLine call copies its line into every live LogCapture, echoes it to stderr
 * unless turned off, and appends it to a log file under the state folder. All of it runs under one
 * mutex in a shared LogState, so lines from different threads never interleave. Each file line is
 * a timestamp, two spaces and the message. A message logged again right after itself rewrites the
 * last line as "message  (N times, last STAMP)" instead of adding a new one.
 */
#include "common/log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>

namespace halvex {
namespace {

// "YYYY-MM-DD HH:MM:SS.mmm" and the two spaces after it.
constexpr size_t kStampSize = 23;
constexpr std::string_view kStampGap = "  ";
// How far back from the end the last line is looked for; a longer last line
// is never taken as a repeat.
constexpr off_t kTailBytes = 64 * 1024;

// Every public function shares this state under its mutex. fileTried makes the log file get set up
// on the first logLine only. captures holds one list of lines per live LogCapture, keyed by its
// id.
struct LogState {
    std::mutex mutex;
    bool toStderr = true;
    bool fileTried = false;
    bool fileUsable = false;
    std::string filePath;
    int nextCaptureId = 0;
    std::map<int, std::vector<std::string>> captures;
};

LogState& state() {
    static LogState s;
    return s;
}

// Tried in order, skipping unset or empty variables: HALVEX_STATE_DIR as given, then
// XDG_STATE_HOME/halvex, then HOME/.local/state/halvex, then the temp folder.
std::string stateDir() {
    if (const char* d = std::getenv("HALVEX_STATE_DIR"); d && *d) return d;
    if (const char* d = std::getenv("XDG_STATE_HOME"); d && *d) return std::string(d) + "/halvex";
    if (const char* h = std::getenv("HOME"); h && *h) return std::string(h) + "/.local/state/halvex";
    return (std::filesystem::temp_directory_path() / "halvex").string();
}

// One line of the log file, taken apart: when it was first written, the
// message, and how many times in a row it was logged.
struct Entry {
    std::string firstStamp;
    std::string message;
    long long count = 1;
};

// Only the separator positions are checked, not the digits.
bool looksLikeStamp(std::string_view text) {
    return text.size() == kStampSize && text[4] == '-' && text[7] == '-' && text[10] == ' ' && text[13] == ':' &&
           text[19] == '.';
}

// Lines without the stamp and gap prefix give nullopt. A repeat suffix that fails any check stays
// part of the message with count 1. For example, "X  (3 times, last S)" with S a valid stamp
// yields message "X" and count 3.
std::optional<Entry> parseEntry(std::string_view line) {
    if (line.size() < kStampSize + kStampGap.size() || !looksLikeStamp(line.substr(0, kStampSize)) ||
        line.substr(kStampSize, kStampGap.size()) != kStampGap)
        return std::nullopt;
    Entry entry{std::string(line.substr(0, kStampSize)), std::string(line.substr(kStampSize + kStampGap.size())), 1};
    // "message  (N times, last STAMP)"
    constexpr std::string_view kOpen = "  (", kTimes = " times, last ";
    const size_t open = entry.message.rfind(kOpen);
    if (open == std::string::npos || entry.message.back() != ')') return entry;
    const std::string_view suffix = std::string_view(entry.message).substr(open + kOpen.size());
    long long count = 0;
    const auto [end, ec] = std::from_chars(suffix.data(), suffix.data() + suffix.size(), count);
    const std::string_view rest(end, static_cast<size_t>(suffix.data() + suffix.size() - end));
    // What follows the count must be exactly " times, last ", a stamp and ")". A count below 2 is
    // never written, so it is not accepted either.
    if (ec != std::errc() || count < 2 || rest.size() != kTimes.size() + kStampSize + 1 ||
        rest.substr(0, kTimes.size()) != kTimes || !looksLikeStamp(rest.substr(kTimes.size(), kStampSize)))
        return entry;
    entry.message.resize(open);
    entry.count = count;
    return entry;
}

// Retries after EINTR and after short writes until all of the text is out.
bool writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// A message stays on one line of the file.
std::string oneLine(std::string_view message) {
    std::string text(message);
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\r', ' ');
    return text;
}

}  // namespace

std::string logFilePath() { return stateDir() + "/halvex.log"; }

std::string logStamp(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count() % 1000;
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char text[40];
    const size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    // Times before the epoch give a negative remainder, which is moved into 0..999.
    std::snprintf(text + n, sizeof text - n, ".%03d", static_cast<int>(millis < 0 ? millis + 1000 : millis));
    return text;
}

bool appendToLogFile(const std::string& path, std::string_view rawMessage, std::string_view stamp) {
    const std::string message = oneLine(rawMessage);
    // O_RDWR is needed for pread. O_APPEND keeps every write at the end, including the one after
    // ftruncate.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    ::flock(fd, LOCK_EX);  // released by close; without locks the write goes ahead alone
    bool ok = true;
    const off_t end = ::lseek(fd, 0, SEEK_END);
    const off_t from = std::max<off_t>(0, end - kTailBytes);
    std::string tail(static_cast<size_t>(end - from), '\0');
    const ssize_t got = end > 0 ? ::pread(fd, tail.data(), tail.size(), from) : 0;
    // On a short read the tail is dropped, so the line is neither merged with the last one nor
    // preceded by a newline.
    if (got != static_cast<ssize_t>(tail.size())) tail.clear();
    // The last whole line, when the tail holds all of it.
    std::optional<Entry> last;
    off_t lastStart = end;
    if (tail.size() >= 2 && tail.back() == '\n') {
        const size_t prev = tail.rfind('\n', tail.size() - 2);
        // A last line with no newline before it counts as whole only when the tail starts at the
        // beginning of the file.
        if (prev != std::string::npos || from == 0) {
            const size_t start = prev == std::string::npos ? 0 : prev + 1;
            last = parseEntry(std::string_view(tail).substr(start, tail.size() - 1 - start));
            lastStart = from + static_cast<off_t>(start);
        }
    }
    // A repeat cuts the file back to where the last line starts and writes it again with its first
    // stamp kept. With a count of 3 it becomes "(4 times, last <new stamp>)".
    if (last && last->message == message) {
        const std::string line = last->firstStamp + std::string(kStampGap) + message + "  (" +
                                 std::to_string(last->count + 1) + " times, last " + std::string(stamp) + ")\n";
        ok = ::ftruncate(fd, lastStart) == 0 && writeAll(fd, line);
    } else {
        const bool unfinished = !tail.empty() && tail.back() != '\n';  // a line cut short stays apart
        ok = writeAll(fd, (unfinished ? "\n" : "") + std::string(stamp) + std::string(kStampGap) + message + "\n");
    }
    ::close(fd);
    return ok;
}

void setLogToStderr(bool on) {
    std::lock_guard lock(state().mutex);
    state().toStderr = on;
}

void logLine(std::string_view line) {
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    for (auto& [id, lines] : s.captures) lines.emplace_back(line);
    if (s.toStderr) {
        std::cerr << line << '\n';
        std::cerr.flush();
    }
    // Errors from create_directories are ignored. A folder that cannot be made shows up as a
    // failed open, which turns the file off.
    if (!s.fileTried) {
        s.fileTried = true;
        std::error_code ec;
        std::filesystem::create_directories(stateDir(), ec);
        s.filePath = logFilePath();
        s.fileUsable = true;
    }
    // A log that cannot be written is given up for the rest of the run.
    if (s.fileUsable) s.fileUsable = appendToLogFile(s.filePath, line, logStamp(std::chrono::system_clock::now()));
}

// The empty list is created here, so the capture receives only lines logged after it exists.
LogCapture::LogCapture() {
    std::lock_guard lock(state().mutex);
    id_ = state().nextCaptureId++;
    state().captures[id_];
}

LogCapture::~LogCapture() {
    std::lock_guard lock(state().mutex);
    state().captures.erase(id_);
}

std::vector<std::string> LogCapture::lines() const {
    std::lock_guard lock(state().mutex);
    return state().captures.at(id_);
}

bool LogCapture::contains(std::string_view fragment) const {
    for (const auto& l : lines())
        if (l.find(fragment) != std::string::npos) return true;
    return false;
}

}  // namespace halvex
