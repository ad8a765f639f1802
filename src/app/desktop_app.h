// Entry of the desktop program: opens the window "Halvex".
#pragma once

class QString;

namespace halvex {

class DesktopSession;
class SingleInstance;

// Runs the window until it is closed; returns the exit code. With `file`, the
// window opens that picture; when a window of this user is already open, the
// file is handed to it and this process ends at once.
int runDesktopApp(int argc, char** argv, const char* file = nullptr);

// Whether the command line is `halvex FILE`: one argument naming a file that
// can be opened for reading. Commands are bare words, so only an argument
// with a '/' or a '.' in it counts (a file manager passes absolute paths);
// `halvex list` stays a command even beside a file called "list". Any other
// path goes to the command line, which says why it cannot be opened.
bool isOpenFileCommandLine(int argc, char** argv);

// Makes the session's window take the files that later launches hand to
// `instance` (loaded, the window raised), then loads `file` when not empty.
void openInSession(DesktopSession& session, SingleInstance& instance, const QString& file);

}  // namespace halvex
