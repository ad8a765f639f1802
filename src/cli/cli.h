// The halvex command line: `dither`, `list`, `--help`, `--version`.
#pragma once

#include <optional>
#include <string>

namespace halvex::cli {

// Whether a command-line word names a file rather than a command: commands
// are bare words, so a word with a '/' or a '.' in it (and not an option) is
// a path.
bool namesPath(const std::string& word);

// Why the file at `path` cannot be opened for reading as a file ("No such
// file or directory", "Is a directory", ...); nothing when it can.
std::optional<std::string> openFailure(const std::string& path);

// Entry point of the binary. With no arguments opens the window (when built
// with it), otherwise runs a subcommand headless. Returns the exit status.
int main(int argc, char** argv);

}  // namespace halvex::cli
