// `halvex dither`: decode, process, encode.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/processing_options.h"
#include "cli/progress.h"

namespace halvex::cli {

// The dither command as typed, before anything is resolved.
struct DitherArgs {
    ProcessingArgs processing;  // what shapes the picture
    std::vector<std::string> inputs;
    std::string output;
    int quality = 92;
    std::optional<std::string> format;  // for a directory output: png, jpg, webp
    int exportScale = 1;                // 1, 2 or 4: nearest-neighbour enlargement of raster outputs
    bool overwrite = false;             // a single output may replace its own input
    bool help = false;                  // --help: print the usage, nothing else
    bool recursive = false;             // folder inputs: descend into subfolders
    std::string suffix;                 // added before the extension of generated output names
    std::optional<int> jobs;            // pictures processed at once (default: cores)
    Verbosity verbosity = Verbosity::Normal;
};

using DitherOption = CommandOption<DitherArgs>;

// The options of `halvex dither` that shape its outputs and how the run goes,
// in the order the usage lists them; it takes the processing options too
// (optionLines(ditherOptions()) lists them all).
const std::vector<DitherOption>& ditherOptions();

// The usage text of `halvex dither`, generated from its option lines.
std::string ditherUsage();

// Parses the arguments after "dither"; throws UsageError. With --help
// anywhere, returns at once with `help` set and nothing checked.
DitherArgs parseDitherArgs(const std::vector<std::string>& args);

// Runs the command; returns the exit status (0, 1 for failures, 2 for usage).
int runDither(const std::vector<std::string>& args);

}  // namespace halvex::cli
