// Pictures read twice: an algorithm that needs a figure of the whole
// picture before its first result row (Otsu's level) has a first read of
// every row, and the row stream (pipelineRows) runs on a second read.
#pragma once

#include <memory>

#include "engine/options.h"
#include "engine/row_stream.h"

namespace halvex {

// The first read of a picture `width` pixels wide, for parameters that
// stream (wholePictureSetting is empty) and whose algorithm reads the
// picture twice: the rows the algorithm would get (the tone steps, linear
// light) into its survey. nullptr when one read is enough. Give it every row
// in order, then hand it to pipelineRows for the second read. Throws
// std::invalid_argument for parameters that need the whole picture.
std::unique_ptr<RowSurvey> pipelineSurvey(const ProcessingParams& params, int width);

}  // namespace halvex
