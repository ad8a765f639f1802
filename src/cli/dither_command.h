// `halvex dither`: decode, process, encode.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "batch/processing_job.h"
#include "cli/progress.h"
#include "effects/effects.h"
#include "engine/options.h"
#include "presets/numeric_settings.h"

namespace halvex {
class HalvexPalettes;
class HalvexPresets;
}

namespace halvex::cli {

// Thrown for a malformed command line (exit status 2).
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The dither command as typed, before anything is resolved.
struct DitherArgs {
    std::vector<std::string> inputs;
    std::string output;
    std::optional<std::string> preset;
    std::optional<std::string> paramsFile;
    std::optional<std::string> category;
    std::optional<std::string> algorithm;
    bool noDither = false;
    std::optional<std::string> palette;  // CATEGORY/ID
    std::optional<std::string> colors;   // "#000000,#ffffff"
    std::optional<std::string> paletteFile;  // a palette file: .gpl .txt .pal .hex .ase
    std::optional<std::string> paletteFrom;  // IMAGE:N, the palette extracted from a picture
    std::optional<std::string> match;        // srgb, oklab or ciede2000
    bool linear = false;                     // dither in linear light
    std::vector<std::pair<const NumericSetting*, double>> numbers;  // in typed order, checked when resolved
    bool invert = false;
    int quality = 92;
    std::optional<std::string> format;  // for a directory output: png, jpg, webp
    std::optional<std::string> matrixFile;        // a custom error-diffusion matrix record
    std::optional<std::string> thresholdMapFile;  // a custom threshold map
    std::optional<std::string> effectsFile;       // an effect parameters record
    std::vector<std::string> fx;                  // KEY=VALUE effect settings, in typed order
    int exportScale = 1;                          // 1, 2 or 4: nearest-neighbour enlargement of raster outputs
    bool overwrite = false;                       // a single output may replace its own input
    bool help = false;                            // --help: print the usage, nothing else
    bool recursive = false;                       // folder inputs: descend into subfolders
    std::string suffix;                           // added before the extension of generated output names
    std::optional<int> jobs;                      // pictures processed at once (default: cores)
    Verbosity verbosity = Verbosity::Normal;
};

// One option of `halvex dither`: the parser and the usage text both read
// this table, so the help cannot name an option the parser does not take.
struct DitherOption {
    const char* name;       // "--output"; nullptr marks where the numeric settings' lines go
    const char* shortName;  // "-o", or nullptr
    const char* valueName;  // "PATH", or nullptr for a switch
    const char* help;       // first line of help; further lines after '\n'
    void (*apply)(DitherArgs& args, const std::string& flag, const std::string& value);
};

// A number typed for `flag` ("8", "8.0", "1e1"); throws UsageError naming the
// flag for anything else, infinities and NaN included.
double parseNumber(const std::string& flag, const std::string& text);
// The same, for settings that take whole numbers in lo..hi ("8.0" is 8).
int parseWholeNumber(const std::string& flag, const std::string& text, int lo, int hi);

// Every option of `halvex dither` except the numeric settings (which come
// from numericSettings()), in the order the usage lists them.
const std::vector<DitherOption>& ditherOptions();

// The usage text of `halvex dither`, generated from ditherOptions() and the
// numeric settings table.
std::string ditherUsage();

// Parses the arguments after "dither"; throws UsageError. With --help
// anywhere, returns at once with `help` set and nothing checked.
DitherArgs parseDitherArgs(const std::vector<std::string>& args);

// Resolves defaults < preset < params file < single flags into one processing
// parameters record. Throws std::invalid_argument with a one-line message for
// unknown ids and values outside their range.
ProcessingParams resolveDitherParams(const DitherArgs& args, const HalvexPalettes& palettes,
                                     const HalvexPresets& presets);

// The effect parameters of the run: defaults < --effects file < --fx settings.
// Giving either switches the master `enabled` on unless it is set to false
// explicitly. Nothing when neither is given. Throws std::invalid_argument.
std::optional<EffectParams> resolveEffects(const DitherArgs& args);

// The checks shared by every command that takes the processing options:
// conflicting palette, dither and custom-dither choices. Throws UsageError.
void checkProcessingArgs(const DitherArgs& args);

// One usage line: the flag column, then the help lines (as in ditherUsage()).
std::string usageEntry(const std::string& flags, const std::string& help);
// "-o, --output PATH" of an option.
std::string optionFlags(const DitherOption& option);
// The usage lines of the numeric settings (--contrast N ...), one per setting.
std::string numericSettingsUsage();

// Resolves the processing options against the settings store (presets and
// palettes, the user's included): the job every picture of the run gets.
// Throws std::invalid_argument.
ProcessingJob resolveProcessingJob(const DitherArgs& args);

// Runs the command; returns the exit status (0, 1 for failures, 2 for usage).
int runDither(const std::vector<std::string>& args);

}  // namespace halvex::cli
