// The halvex command line: `dither`, `list`, `--help`, `--version`.
#pragma once

namespace halvex::cli {

// Entry point of the binary. With no arguments opens the window (when built
// with it), otherwise runs a subcommand headless. Returns the exit status.
int main(int argc, char** argv);

}  // namespace halvex::cli
