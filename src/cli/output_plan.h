// Where each result of `halvex dither` goes, worked out before any work
// starts, with the guard that keeps a run from writing over its own inputs.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace halvex::cli {

struct OutputJob {
    std::string input;
    std::string output;
};

// A plan that would lose data or cannot be carried out (exit status 1).
struct OutputPlanError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One input and an `output` that is not a directory: the result goes to
// `output`. Otherwise `output` must be an existing directory and each input's
// result goes there as <stem>.<format> (png by default).
//
// Refused, naming the files: two inputs that would write the same output, and
// any output that is the same file as one of the inputs (same device and
// inode, so "a.png", "./a.png", a symlink or a hard link all count). The one
// exception is an explicit single output file that is its own input, allowed
// when `overwrite` is set.
std::vector<OutputJob> planOutputs(const std::vector<std::string>& inputs, const std::string& output,
                                   const std::optional<std::string>& format, bool overwrite);

}  // namespace halvex::cli
