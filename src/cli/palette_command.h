// `halvex palette extract|convert|import`: palettes from pictures and files.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace halvex::cli {

// The usage text of `halvex palette`.
std::string paletteUsage();

// Runs the command; returns the exit status (0, 1 for failures, 2 for a
// malformed command line).
int runPalette(const std::vector<std::string>& args);

// "--palette-from IMAGE:N" split at its last ':' into the picture and a count
// of 2..256. Throws std::invalid_argument naming what is wrong.
std::pair<std::string, int> parsePaletteFrom(const std::string& text);

}  // namespace halvex::cli
