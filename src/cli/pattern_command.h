// `halvex pattern shape|wave|paint`: a threshold map built by the studio's
// pattern designer, printed as JSON rows that `--threshold-map` reads.
#pragma once

#include <string>
#include <vector>

namespace halvex::cli {

// The usage text of `halvex pattern`.
std::string patternUsage();

// Prints the map to stdout; returns the exit status (2 for a malformed
// command line).
int runPattern(const std::vector<std::string>& args);

}  // namespace halvex::cli
