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
    halvex::tuneAllocatorForLargeBuffers();
#ifdef HALVEX_HAVE_WINDOW
    if (argc == 1) return halvex::runDesktopApp(argc, argv);
    if (halvex::isOpenFileCommandLine(argc, argv)) return halvex::runDesktopApp(1, argv, argv[1]);
#endif
    return halvex::cli::main(argc, argv);
}
