// halvex: with no arguments opens the window; with one file opens the window
// with that picture; with a subcommand runs headless.
#include "cli/cli.h"
#include "common/memory.h"

// The window library can hold parts (such as the export's save dialog)
// before the window itself is built into it.
#if defined(HALVEX_HAVE_GUI) && __has_include("app/desktop_app.h")
#define HALVEX_HAVE_WINDOW 1
#include "app/desktop_app.h"
#endif

int main(int argc, char** argv) {
#ifdef HALVEX_HAVE_WINDOW
    const bool opensFile = argc > 1 && halvex::isOpenFileCommandLine(argc, argv);
    if (argc == 1 || opensFile) {
        // The window lives long and reuses its picture buffers: huge pages.
        halvex::tuneAllocatorForLargeBuffers(true);
        return opensFile ? halvex::runDesktopApp(1, argv, argv[1]) : halvex::runDesktopApp(argc, argv);
    }
#endif
    // A command touches its buffers once, where ordinary pages come sooner.
    halvex::tuneAllocatorForLargeBuffers(false);
    return halvex::cli::main(argc, argv);
}
