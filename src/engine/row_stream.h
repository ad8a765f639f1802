// Pictures as a stream of rows: a processor takes the rows of a picture in
// order, top to bottom, and hands its result rows on in the same order, so a
// picture need not be held whole. What each algorithm and pipeline step can
// do this way is a fact of its table entry (StreamKind).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace halvex {

struct AlgorithmOptions;

// How a step can run on a picture that arrives in bands of rows.
enum class StreamKind {
    Whole,  // needs the whole picture (a walk over all of it, a look at any pixel)
    Rows,   // row by row in order, carrying state from row to row (error diffusion)
    Bands,  // any band on its own, given its absolute position (per-pixel maps and rules)
};

// Receives `count` result rows of RGBA (width × 4 bytes each), in order. The
// bytes are valid only during the call.
using RowSink = std::function<void(const uint8_t* rgba, int count)>;

class RowProcessor {
public:
    virtual ~RowProcessor() = default;
    // The next `count` rows of the picture (RGBA, width × 4 bytes each).
    // Result rows that are ready go to `sink` before the call returns.
    virtual void push(const uint8_t* rgba, int count, const RowSink& sink) = 0;
    // After the last row: every result row still held goes to `sink`.
    virtual void finish(const RowSink& sink) = 0;
};

// The first of two reads of a picture, for a step that needs a figure of the
// whole picture (Otsu's level) before its first result row: it takes every
// row in order, then sets what it found in the options of the second read.
class RowSurvey {
public:
    virtual ~RowSurvey() = default;
    virtual void push(const uint8_t* rgba, int count) = 0;
    virtual void finish(AlgorithmOptions& options) = 0;
};

}  // namespace halvex
