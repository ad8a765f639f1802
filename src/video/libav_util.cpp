// Small helpers shared by the FFmpeg-backed video sources.
#include "video/libav_util.h"

#include <dlfcn.h>

#include <cstdlib>
#include <iterator>
#include <mutex>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "video/video_decoder.h"

namespace halvex {
namespace {

// Two macro levels make the version macros expand to their numbers before # turns them into text,
// so the result is "libavutil.so." followed by the major number.
#define HALVEX_SONAME(base, major) HALVEX_SONAME_TEXT(base, major)
#define HALVEX_SONAME_TEXT(base, major) "lib" #base ".so." #major

// The libraries of the FFmpeg the program was built against, dependencies first.
constexpr const char* kLibraries[] = {
    HALVEX_SONAME(avutil, LIBAVUTIL_VERSION_MAJOR),
    HALVEX_SONAME(swscale, LIBSWSCALE_VERSION_MAJOR),
    HALVEX_SONAME(avcodec, LIBAVCODEC_VERSION_MAJOR),
    HALVEX_SONAME(avformat, LIBAVFORMAT_VERSION_MAJOR),
};

libav::Functions load() {
    std::vector<void*> handles;
    for (const char* name : kLibraries) {
        // Kept open for the life of the process.
        void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = dlerror();
            throw VideoError("video needs FFmpeg's " + std::string(name) + ": " + (why ? why : "cannot be loaded"));
        }
        handles.push_back(handle);
    }
    // Looks for the symbol in each library in kLibraries order and returns the first address
    // found; it throws if none of them has it.
    auto find = [&](const char* symbol) {
        for (void* handle : handles)
            if (void* address = dlsym(handle, symbol)) return address;
        throw VideoError(std::string("video needs FFmpeg's ") + symbol + ", which its libraries lack");
    };
    libav::Functions f;
// Looks up each listed function by name and casts it to its pointer type in Functions; a missing
// one throws before f is returned.
#define HALVEX_FFMPEG_FIND(name) f.name = reinterpret_cast<decltype(f.name)>(find(#name));
    HALVEX_FFMPEG_FUNCTIONS(HALVEX_FFMPEG_FIND)
#undef HALVEX_FFMPEG_FIND
    return f;
}

}  // namespace

std::vector<std::string> ffmpegLibraryNames() { return {std::begin(kLibraries), std::end(kLibraries)}; }

const libav::Functions& ffmpeg() {
    static const libav::Functions functions = load();  // an exception leaves it for the next call
    return functions;
}

namespace libav {

std::string errorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    ffmpeg().av_strerror(code, text, sizeof text);
    return text;
}

void quietLogs() {
    static std::once_flag once;
    // Sets the level only once per process; a throw from ffmpeg() inside leaves the flag unset, so
    // a later call tries again.
    std::call_once(once, [] {
        const char* env = std::getenv("HALVEX_AV_LOG");
        // Only the first character is checked: "10" lets messages through, while "01", "0", empty
        // or unset keeps FFmpeg quiet.
        ffmpeg().av_log_set_level(env && *env && *env != '0' ? AV_LOG_INFO : AV_LOG_QUIET);
    });
}

}  // namespace libav
}  // namespace halvex
