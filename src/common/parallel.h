// The one parallel helper used by every per-pixel operation.
#pragma once

#include <functional>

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

// Overrides the core count (0 restores the hardware count). For benchmarks.
void setParallelThreadLimit(int threads);

}  // namespace halvex
