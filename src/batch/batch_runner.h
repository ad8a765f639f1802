// The one batch runner: a list of pictures dithered with one job and written
// where the plan says (`halvex dither`, the window's "Export folder…"). It
// decides how the cores are used, keeps the pictures in flight within a
// memory budget, and reports each picture as it goes.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "batch/output_plan.h"
#include "batch/processing_job.h"

namespace halvex {

// How results are written: raster outputs at `quality` (JPEG and WebP),
// enlarged `exportScale` times (1, 2 or 4; nearest neighbour); an output
// ending in .svg as an SVG document of merged cells. An output of "-" is
// standard output, in the format of a file named `stdoutName`.
struct BatchOutput {
    int quality = 92;
    int exportScale = 1;
    std::string stdoutName = "out.png";
};

struct BatchOptions {
    // Pictures processed at once at the most; 0: one per core.
    int threads = 0;
    // The memory the pictures in flight may take together; 0: the default
    // budget (three quarters of the memory available now).
    size_t memoryBytes = 0;
    // Set from anywhere to start no further picture.
    const std::atomic<bool>* cancel = nullptr;
};

// What the runner tells its caller, one call at a time (never two at once),
// from the threads that process the pictures. A handler that throws stops the
// run (see runBatch).
struct BatchEvents {
    std::function<void(const OutputJob& picture)> started;
    std::function<void(const OutputJob& picture)> wrote;
    // The picture produced nothing: it could not be read, dithered or written.
    std::function<void(const OutputJob& picture, const std::string& message)> failed;
    // Something worth saying about an output that was written (a large SVG).
    std::function<void(const OutputJob& picture, const std::string& text)> note;
};

struct BatchResult {
    size_t written = 0;
    size_t failed = 0;
    size_t notStarted = 0;  // left when the run was cancelled
};

// Dithers every picture and writes its result atomically: a failed picture
// leaves no output and the run goes on with the next. A job that runs
// serially (runsSerially) takes one picture per core; one that runs in bands
// takes one picture at a time on all cores when there are fewer pictures than
// cores. "-" as an input is standard input.
//
// Blocks until the run is over, then returns the counts. A failure outside a
// picture (an event handler that throws) starts no further picture and is
// rethrown here once every thread has ended.
BatchResult runBatch(const std::vector<OutputJob>& pictures, const ProcessingJob& job, const BatchOutput& output,
                     const BatchOptions& options, const BatchEvents& events);

// Whether an output name asks for an SVG document (.svg in any case).
bool isSvgPath(const std::string& path);

}  // namespace halvex
