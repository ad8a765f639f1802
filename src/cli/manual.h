// The halvex(1) manual page, generated from the same option tables as the
// parser and the usage text, so the three cannot drift apart.
#pragma once

#include <string>

namespace halvex::cli {

// The page in man(7) roff.
std::string manualPage();

}  // namespace halvex::cli
