// Work that must not hold up the thread that starts it: ending a video whose
// decoder is in the middle of a frame, a cancelled render finishing its last
// frame, opening a video. Each runs on a thread of its own that nobody joins;
// at exit the program gives them a moment to end (waitForDetached) and then
// leaves without them.
#pragma once

#include <chrono>
#include <functional>

namespace halvex {

// Runs `work` on a new thread. Exceptions it throws are dropped (the work
// reports its own failures). When no thread can be started, runs it here.
void runDetached(std::function<void()> work);

// Waits until every detached task has ended or `timeout` has passed; true
// when none is left.
bool waitForDetached(std::chrono::milliseconds timeout);

// Detached tasks still running.
int detachedRunning();

}  // namespace halvex
