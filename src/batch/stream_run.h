// A picture dithered as a row stream, from its file to its output: a reader,
// the pipeline and a writer run at the same time on bands of rows, passed on
// through short queues, so memory follows the picture's width, not its
// height. The batch runner takes this road for every picture it can.
#pragma once

#include <atomic>
#include <cstddef>
#include <stdexcept>
#include <optional>
#include <string>

#include "batch/batch_runner.h"
#include "batch/output_plan.h"
#include "batch/processing_job.h"

namespace halvex {

// Rows in a band of a picture `width` pixels wide: about 4 MiB of RGBA, 16 to
// 1024 rows. HALVEX_STREAM_ROWS (a whole number from 1) sets it instead: tests
// use bands of a few rows on small pictures.
int streamBandRows(int width);

// The memory one streamed picture takes: its bands in flight and, when the
// picture is within the bounds of whole pictures, the result held for the
// encoder (whose bytes then are exactly those of the whole-picture run;
// larger pictures go into the file as they come, their layout chosen ahead).
// `heldRows` more rows are held by the pipeline's steps (pipelineHeldRows).
size_t streamMemoryBytes(int width, int height, int heldRows = 0);

// Nothing when `picture` can be streamed with `job` and `output` (a PNG or
// TIFF file in, a PNG or TIFF file out at export scale 1, and a job that
// streams); otherwise what needs the whole picture, in the user's words.
// Looks at names and the job only, not at the file's bytes.
std::optional<std::string> wholePictureReason(const OutputJob& picture, const ProcessingJob& job,
                                              const BatchOutput& output);

// Whether streaming a picture that can stream is worth it: always beyond the
// whole-picture bounds; within them only for a job that runs serially (error
// diffusion, a custom dither: reading and writing then overlap the one core
// that dithers), since a job that runs in bands already has every core and
// would only gain the copies between the stages (measured on 3840 x 2160:
// Bayer and no dithering 14 to 16 % slower streamed, Floyd-Steinberg as fast
// or faster). HALVEX_STREAM_ROWS (tests) streams every picture.
bool streamingPays(const ProcessingJob& job, int width, int height);

// Dithers `picture` as a row stream and writes its output atomically (a
// failure in any stage stops the others and leaves no output file). False,
// with nothing written, when the file's bytes turn out not to be readable as
// a stream (another format under the name, a PNG the row reader leaves to
// libspng, damage the whole-picture decoder may forgive) and the picture is
// within the bounds of whole pictures: the caller then decodes it whole.
// Throws std::exception with the reason otherwise. Call only when
// wholePictureReason is empty.
// `cancel`, when set from anywhere, stops the picture between two bands:
// nothing is written and PictureCancelled is thrown.
struct PictureCancelled : std::runtime_error {
    PictureCancelled() : std::runtime_error("cancelled") {}
};
bool streamPicture(const OutputJob& picture, const ProcessingJob& job, const BatchOutput& output,
                   const std::atomic<bool>* cancel = nullptr);

}  // namespace halvex
