// libFuzzer entry point; HALVEX_FUZZ_TARGET names the target (fuzz/targets.cpp).
#include <cstdlib>

#include "common/log.h"
#include "fuzz/targets.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Millions of runs would fill the diagnostic log; /dev/null is no folder,
    // so the log file is never opened, and nothing goes to stderr either.
    setenv("HALVEX_STATE_DIR", "/dev/null/halvex", 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    halvex::setLogToStderr(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const halvex::fuzz::Target* target = halvex::fuzz::findTarget(HALVEX_FUZZ_TARGET);
    if (!target) std::abort();
    target->run(data, size);
    return 0;
}
