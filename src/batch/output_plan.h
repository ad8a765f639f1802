// Where each result of a batch goes (`halvex dither`, the window's "Export
// folder…"), worked out before any work starts, with the guard that keeps a
// run from writing over its own inputs.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace halvex {

// The name that stands for standard input (as an input) or standard output
// (as the output). It never names a file.
inline constexpr const char* kStdStream = "-";

struct OutputJob {
    std::string input;
    std::string output;
};

// The outputs rule of every command, as their help states it.
inline constexpr const char* kOutputsRule =
    "  Outputs: an existing output file is replaced, always by a complete new file (written\n"
    "  to a temporary file, then renamed); an output is never one of the inputs, by any path\n"
    "  or link, unless --overwrite is given for a single output. -o with a trailing / (or a\n"
    "  folder input) names an output folder, made when missing.\n";

// A plan that would lose data or cannot be carried out (exit status 1).
struct OutputPlanError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct PlanOptions {
    std::optional<std::string> format;  // extension of generated output names (png by default)
    bool overwrite = false;             // a single explicit output may be its own input
    bool recursive = false;             // folder inputs: descend into subfolders
    std::string suffix;                 // added before the extension of generated output names
};

// Whether a file name ends in an extension the decoder reads
// (.png .jpg .jpeg .webp .gif, any case).
bool isPictureName(const std::string& path);

// Works out each input's output.
//
// Folder inputs are replaced by the pictures inside them (sorted by name);
// other files in them are skipped and reported through `skipped`. With
// `recursive`, subfolders are read too (except the output folder itself) and
// their structure is mirrored under the output folder.
//
// One file input and an `output` that is not a directory: the result goes to
// `output`. Otherwise (several inputs, a folder input, `output` an existing
// directory or a name ending in '/') each picture's result goes into the
// `output` folder as <subfolder>/<stem><suffix>.<format>; the folder is made
// (with its parents) once the plan holds, when it is missing and was named
// with a trailing '/' or the inputs hold a folder (several file inputs need an
// existing folder, so that a mistyped file name makes none). "-" as input (standard
// input) is named "stdin" there; "-" as output (standard output) takes
// exactly one picture.
//
// Refused, naming the files: two inputs that would write the same output, and
// any output that is the same file as one of the inputs (same device and
// inode, so "a.png", "./a.png", a symlink or a hard link all count; "-" is
// never a file of that name, but standard input redirected from a file is
// that file). The one exception is an explicit single output file that is
// its own input, allowed when `overwrite` is set.
std::vector<OutputJob> planOutputs(const std::vector<std::string>& inputs, const std::string& output,
                                   const PlanOptions& options, std::vector<std::string>* skipped = nullptr);

inline std::vector<OutputJob> planOutputs(const std::vector<std::string>& inputs, const std::string& output,
                                          const std::optional<std::string>& format, bool overwrite) {
    return planOutputs(inputs, output, PlanOptions{format, overwrite, false, {}});
}

}  // namespace halvex
