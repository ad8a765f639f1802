// halvex: with no arguments opens the window; with a subcommand runs headless.
#include "cli/cli.h"

int main(int argc, char** argv) { return halvex::cli::main(argc, argv); }
