// halvex: with no arguments opens the window; with a subcommand runs headless.
#include "cli/cli.h"

#ifdef HALVEX_HAVE_GUI
#include "app/desktop_app.h"
#endif

int main(int argc, char** argv) {
#ifdef HALVEX_HAVE_GUI
    if (argc == 1) return halvex::runDesktopApp(argc, argv);
#endif
    return halvex::cli::main(argc, argv);
}
