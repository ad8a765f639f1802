// The one parallel helper used by every per-pixel operation.
#pragma once

#include <functional>
#include <stdexcept>

namespace halvex {

// Runs fn(rowBegin, rowEnd) over [0, rows) in contiguous bands (a few per core),
// each band at least minRowsPerTask rows. Runs on the calling thread alone
// when the work is small, when called from inside another parallelRows task,
// or inside a SingleThreadScope. Results must not depend on the split.
void parallelRows(int rows, int minRowsPerTask, const std::function<void(int, int)>& fn);

// Number of threads parallelRows would use for a large job right now.
int parallelThreadCount();

// Forces parallelRows on this thread to run serially while alive (used when
// the caller already runs one job per core, and by tests).
class SingleThreadScope {
public:
    SingleThreadScope();
    ~SingleThreadScope();
    SingleThreadScope(const SingleThreadScope&) = delete;
    SingleThreadScope& operator=(const SingleThreadScope&) = delete;

private:
    bool previous_;
};

// Thrown by parallelRows for a cancelled job (see CancelScope).
struct Cancelled : std::runtime_error {
    Cancelled() : std::runtime_error("cancelled") {}
};

// While alive, parallelRows calls made on this thread read `*flag`
// (atomically) before each band and throw Cancelled instead of running it
// once the flag is non-zero; bands already running finish. A null flag
// checks nothing. Another thread may set the flag at any time.
class CancelScope {
public:
    explicit CancelScope(const int* flag);
    ~CancelScope();
    CancelScope(const CancelScope&) = delete;
    CancelScope& operator=(const CancelScope&) = delete;

    // Throws Cancelled when this thread's flag is set.
    static void check();

private:
    const int* previous_;
};

// Overrides the core count (0 restores the hardware count). For benchmarks.
void setParallelThreadLimit(int threads);

}  // namespace halvex
