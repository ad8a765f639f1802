// `halvex render`: a video dithered frame by frame into WebM, MP4, an
// animated GIF or a PNG sequence.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/processing_options.h"
#include "cli/progress.h"

namespace halvex::cli {

// Where a render's frames go.
enum class RenderOutputKind { WebM, Mp4, Gif, PngSequence };

struct RenderArgs {
    ProcessingArgs processing;  // what shapes each frame, as `halvex dither` takes it
    std::string input;
    std::string output;
    int fps = 24;
    int quality = 8;  // Mbit/s
    bool audioCopy = false;
    bool overwrite = false;
    bool help = false;
    Verbosity verbosity = Verbosity::Normal;
};

using RenderOption = CommandOption<RenderArgs>;

// The options of `halvex render` that shape its output and how the run goes;
// it takes the processing options too (optionLines(renderOptions()) lists
// them all).
const std::vector<RenderOption>& renderOptions();

std::string renderUsage();

// Parses the arguments after "render"; throws UsageError.
RenderArgs parseRenderArgs(const std::vector<std::string>& args);

// The kind of output a path names: .webm, .mp4, .gif, or a PNG sequence for a
// folder (an existing one, or a path ending in '/') or a name holding a
// printf pattern such as frames/%05d.png. Throws UsageError for anything else.
RenderOutputKind renderOutputKind(const std::string& output);

// The file of frame `index` of a PNG sequence: the pattern with the index in
// it, or <folder>/<index, five digits>.png.
std::string sequenceFramePath(const std::string& output, int index);

// The progress bar of a render on a terminal:
// "[#####---------------] 18/72 frames  12.3 fps  0:04 left" (rate and time
// left once a frame is done).
std::string renderProgressLine(int done, int total, double elapsedSeconds);

// The line a finished render leaves on stderr:
// "halvex: wrote out.webm: 72 frames in 3.2 s (22.5 fps)".
std::string renderSummaryLine(const std::string& output, int frames, double seconds);

// Runs the command; returns the exit status (0, 1 for failures and for a
// cut-short input, whose frames that exist are written, 2 for usage, 130 when
// interrupted).
int runRender(const std::vector<std::string>& args);

}  // namespace halvex::cli
