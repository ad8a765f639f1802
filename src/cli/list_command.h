// `halvex list categories|algorithms|palettes|presets [--json]`.
#pragma once

#include <string>
#include <vector>

namespace halvex::cli {

// The usage text of `halvex list`.
std::string listUsage();

// Prints the list to stdout; returns the exit status.
int runList(const std::vector<std::string>& args);

}  // namespace halvex::cli
