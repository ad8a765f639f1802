// Small helpers shared by the FFmpeg-backed video sources.
#include "video/libav_util.h"

#include <cstdlib>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

namespace halvex::libav {

std::string errorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

void quietLogs() {
    static std::once_flag once;
    std::call_once(once, [] {
        const char* env = std::getenv("HALVEX_AV_LOG");
        av_log_set_level(env && *env && *env != '0' ? AV_LOG_INFO : AV_LOG_QUIET);
    });
}

}  // namespace halvex::libav
