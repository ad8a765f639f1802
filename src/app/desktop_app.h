// Entry of the desktop program: opens the window "Halvex".
#pragma once

namespace halvex {

// Runs the window until it is closed; returns the exit code.
int runDesktopApp(int argc, char** argv);

}  // namespace halvex
