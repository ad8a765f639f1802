// DitherEngine::process as a row stream: the same steps, the same bits, for
// pictures that arrive (and leave) in bands of rows, so that memory follows
// the width of a picture and not its height.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/custom_dither.h"
#include "engine/options.h"
#include "engine/registry.h"
#include "engine/row_stream.h"

namespace halvex {

// One step of the pipeline around the algorithm: the setting that switches
// it on (its label in the window), how it runs on bands of rows, and whether
// the parameters switch it on.
struct PipelineStepStreaming {
    std::string_view setting;
    StreamKind streaming;
    bool (*active)(const ProcessingParams& params);
    // For a step that reads the rows around a row (Rows): how many rows
    // below a row it reads before the row can go on, or nothing when these
    // parameters need the whole picture after all.
    std::optional<int> (*reach)(const ProcessingParams& params) = nullptr;
};

// The steps in pipeline order. The tone adjustments, linear light and blend
// are rules of one pixel; blur, smoothing and depth read a neighbourhood of
// rows in order (reach rows ahead); pixel scale samples rows by their
// absolute position.
std::span<const PipelineStepStreaming> pipelineStepStreaming();

// Nothing when the parameters run as a row stream; otherwise the setting
// that needs the whole picture, in the window's words ("Blur", "Scale", the
// algorithm's name). An unknown algorithm needs the whole picture.
std::optional<std::string> wholePictureSetting(const ProcessingParams& params);

// The pipeline over a picture width × height, for parameters that stream
// (wholePictureSetting is empty; throws std::invalid_argument otherwise, and
// what process() throws for bad parameters). Result rows come in bands of
// `bandRows` (the last may be shorter), bit for bit process()'s. Besides a
// band, it holds the rows the blurs read ahead and, with pixel scale and a
// blend, the rows the algorithm's band covers. Throws std::logic_error when
// it gets more than `height` rows or finish comes before them. An algorithm
// that reads the picture twice needs `firstRead`, pipelineSurvey's
// (stream_two_pass.h) after every row of the picture (std::invalid_argument
// without it).
std::unique_ptr<RowProcessor> pipelineRows(const ProcessingParams& params, int width, int height, int bandRows,
                                           RowSurvey* firstRead = nullptr);

// The rows of the picture's width that pipelineRows holds besides its bands
// of `bandRows`: the blurs' windows, depth's rows waiting for their blur and,
// with pixel scale and a blend, the rows under the algorithm's band.
int pipelineHeldRows(const ProcessingParams& params, int bandRows);

// applyCustomDither as a row stream over pictures `width` pixels wide: the
// matrix's error diffusion carried from row to row, the threshold map on
// bands aligned to its height; bit for bit applyCustomDither's. Throws what
// applyCustomDither throws for a bad record.
std::unique_ptr<RowProcessor> customDitherRows(const Palette& palette, const CustomDither& custom, MatchOptions match,
                                               int width, int bandRows);

// The algorithm alone as a row stream: the record's row processor, or its
// function run on bands of at least `bandRows` rows aligned to its band
// period. nullptr for an algorithm that needs the whole picture. The palette
// and the options' lookup must outlive it.
std::unique_ptr<RowProcessor> algorithmRows(const AlgorithmRecord& record, int width, const Palette& palette,
                                            const AlgorithmOptions& options, int bandRows);

}  // namespace halvex
