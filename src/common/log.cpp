#include "common/log.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>

namespace halvex {
namespace {

struct LogState {
    std::mutex mutex;
    bool toStderr = true;
    bool fileTried = false;
    std::ofstream file;
    int nextCaptureId = 0;
    std::map<int, std::vector<std::string>> captures;
};

LogState& state() {
    static LogState s;
    return s;
}

std::string stateDir() {
    if (const char* d = std::getenv("HALVEX_STATE_DIR"); d && *d) return d;
    if (const char* d = std::getenv("XDG_STATE_HOME"); d && *d) return std::string(d) + "/halvex";
    if (const char* h = std::getenv("HOME"); h && *h) return std::string(h) + "/.local/state/halvex";
    return (std::filesystem::temp_directory_path() / "halvex").string();
}

}  // namespace

std::string logFilePath() { return stateDir() + "/halvex.log"; }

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
    if (!s.fileTried) {
        s.fileTried = true;
        std::error_code ec;
        std::filesystem::create_directories(stateDir(), ec);
        s.file.open(logFilePath(), std::ios::app);
    }
    if (s.file.is_open()) {
        s.file << line << '\n';
        s.file.flush();
    }
}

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
