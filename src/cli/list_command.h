// `halvex list categories|algorithms|palettes|presets [--json]`.
#pragma once

#include <string>
#include <vector>

namespace halvex::cli {

// Prints the list to stdout; returns the exit status.
int runList(const std::vector<std::string>& args);

}  // namespace halvex::cli
