/*
 * Implements `halvex dither` in stages whose failures map to exit statuses: parse the words into
 * DitherArgs (2 on a usage error), check the output side (2), resolve the processing settings into
 * a job (1), plan each input's output path (1), then run the batch with progress reported on the
 * real stderr while the process's stderr is silenced. The option table drives both parsing and the
 * usage text; each entry pairs flag, short name, value name and help with a lambda that stores its
 * value into DitherArgs. The run ends with 1 if any picture failed.
 */
#include "cli/dither_command.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "batch/batch_runner.h"
#include "batch/output_plan.h"
#include "io/image_codec.h"

namespace halvex::cli {
namespace {

namespace fs = std::filesystem;

// Throws for an output name whose format is not supported.
void checkOutputFormat(const std::string& path) {
    // SVG names skip the raster format lookup.
    if (!isSvgPath(path)) imageFormatForPath(path);
}

// Decoder libraries print their own complaints straight to stderr (libpng's
// "Read Error"). While pictures are processed, stderr is pointed at /dev/null
// and the command's own one-line messages go to the real stderr.
class QuietStderr {
public:
    QuietStderr() {
        // Flushing first sends anything already buffered to the real stderr before the descriptor
        // is swapped; dup2 runs only when both the copy and /dev/null opened, so on failure output
        // stays on the real stderr.
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        const int devNull = ::open("/dev/null", O_WRONLY);
        if (saved_ >= 0 && devNull >= 0) ::dup2(devNull, STDERR_FILENO);
        if (devNull >= 0) ::close(devNull);
    }
    ~QuietStderr() {
        // Flushed again so text buffered while silenced goes to /dev/null and does not appear
        // after the restore.
        std::fflush(stderr);
        if (saved_ >= 0) {
            ::dup2(saved_, STDERR_FILENO);
            ::close(saved_);
        }
    }
    // The real stderr.
    int fd() const { return saved_ >= 0 ? saved_ : STDERR_FILENO; }

private:
    // -1 means nothing was redirected, and fd() then answers STDERR_FILENO.
    int saved_ = -1;
};

using A = DitherArgs;
using S = const std::string&;

}  // namespace

const std::vector<DitherOption>& ditherOptions() {
    // A function-local static built once; each lambda gets the args, the flag as typed and its
    // value, and the value-less switches ignore both strings.
    static const std::vector<DitherOption> options = {
        {"--output", "-o", "PATH",
         "output file; format from the extension: .png .jpg .jpeg .webp\n"
         ".tif .tiff, or .svg for a vector document of merged cell runs; with\n"
         "several inputs or a folder, a folder (made when missing if named\n"
         "with a trailing / or the inputs hold a folder); - for standard output",
         [](A& d, S, S v) { d.output = v; }},
        {"--format", nullptr, "EXT",
         "png (default), jpg, webp, tiff or svg: for a directory output,\nand needed with -o -",
         [](A& d, S, S v) { d.format = v; }},
        {"--suffix", nullptr, "TEXT", "added before the extension of each name made in a directory\noutput",
         [](A& d, S, S v) { d.suffix = v; }},
        {"--recursive", "-r", nullptr, "folder inputs: read subfolders too, mirrored under the output",
         [](A& d, S, S) { d.recursive = true; }},
        {"--jobs", "-j", "N", "pictures processed at once (default: all cores, fewer when memory is short)",
         [](A& d, S f, S v) { d.jobs = parseWholeNumber(f, v, 1, 1024); }},
        {"--overwrite", nullptr, nullptr,
         "allow -o to name the single input itself (never allowed for\na folder output: a batch never replaces "
         "an input; see Outputs below)",
         [](A& d, S, S) { d.overwrite = true; }},
        {"--quiet", "-q", nullptr, "nothing but errors on stderr", [](A& d, S, S) { d.verbosity = Verbosity::Quiet; }},
        {"--verbose", "-v", nullptr, "name each output as it is written, and skipped files",
         [](A& d, S, S) { d.verbosity = Verbosity::Verbose; }},
        {"--export-scale", nullptr, "N", "enlarge raster outputs 1, 2 or 4 times (nearest neighbour)",
         [](A& d, S, S v) {
             if (v != "1" && v != "2" && v != "4") throw UsageError("--export-scale takes 1, 2 or 4, got '" + v + "'");
             // The check above leaves a single digit, so "4" becomes 4.
             d.exportScale = v[0] - '0';
         }},
        {"--quality", nullptr, "N", "JPEG and WebP quality 1..100 (default 92)",
         [](A& d, S f, S v) { d.quality = parseWholeNumber(f, v, 1, 100); }},
    };
    return options;
}

std::string ditherUsage() {
    std::string text =
        "Usage: halvex dither INPUT... -o OUTPUT [options]\n\n"
        "  INPUT                 PNG, JPEG, WebP, TIFF or GIF (first frame); EXIF orientation\n"
        "                        applied; the resolution (dpi) is written into PNG and TIFF outputs;\n"
        "                        - reads standard input; a folder takes the pictures inside it;\n"
        "                        several pictures are processed in parallel, as many as fit in\n"
        "                        three quarters of the free memory: one picture needs about\n"
        "                        48 bytes per pixel (a 24-megapixel photo about 1.2 GB); PNG or\n"
        "                        TIFF into PNG or TIFF is streamed in bands of rows when the\n"
        "                        settings allow (up to 131072 x 131072 pixels)\n\n";
    return text + optionsUsage(optionLines(ditherOptions())) +
           "\n" + kOutputsRule +
           "  Settings are layered: defaults < --preset < --params < single flags.\n"
           "  --gpu auto|on|off     GPU mode for this run (also HALVEX_GPU)\n\n"
           "Exit status: 0 on success, 1 when something failed, 2 for a malformed command line.\n";
}

DitherArgs parseDitherArgs(const std::vector<std::string>& args) {
    DitherArgs d;
    // Processing options fill d.processing and the remaining bare words become d.inputs; a false
    // result is taken as a help request.
    if (!readCommandLine(args, ditherOptions(), d, d.processing, d.inputs, "dither")) {
        d.help = true;
        return d;
    }
    if (d.inputs.empty()) throw UsageError("dither needs at least one input picture");
    if (d.output.empty()) throw UsageError("dither needs an output: -o OUTPUT");
    // Processing options are checked only after the required input and output are known to be
    // present.
    checkProcessingArgs(d.processing);
    return d;
}

int runDither(const std::vector<std::string>& argList) {
    DitherArgs args;
    try {
        args = parseDitherArgs(argList);
    } catch (const UsageError& e) {
        std::cerr << "halvex: " << e.what() << "\n";
        return 2;
    }
    if (args.help) {
        std::cout << ditherUsage();
        return 0;
    }

    const bool toStdout = args.output == kStdStream;
    try {
        if (std::count(args.inputs.begin(), args.inputs.end(), kStdStream) > 1)
            throw UsageError("standard input (-) can be read only once");
        if (toStdout && !args.format)
            throw UsageError("-o - writes to standard output and needs --format png, jpg, webp, tiff or svg");
        std::error_code ec;
        // Names are generated when writing into a folder: several inputs, an existing directory, a
        // path ending in '/', or any folder input; "dither a.png -o out/" generates names, "dither
        // a.png -o b.jpg" does not.
        const bool generatedNames =
            !toStdout && (args.inputs.size() > 1 || fs::is_directory(args.output, ec) ||
                          (!args.output.empty() && args.output.back() == '/') ||  // a folder to be made
                          std::any_of(args.inputs.begin(), args.inputs.end(), [](const std::string& in) {
                              std::error_code e;
                              return in != kStdStream && fs::is_directory(in, e);
                          }));
        const std::string outName =
            toStdout || generatedNames ? "out." + args.format.value_or("png") : args.output;
        checkOutputFormat(outName);
        if (isSvgPath(outName) && args.exportScale > 1)
            throw UsageError("--export-scale applies to PNG, JPEG, WebP and TIFF outputs, not SVG");
    } catch (const std::exception& e) {
        std::cerr << "halvex: " << e.what() << "\n";
        return 2;
    }

    ProcessingJob job;
    try {
        // Failures here return 1, unlike the command-line checks above.
        job = resolveProcessingJob(args.processing);
    } catch (const std::exception& e) {
        std::cerr << "halvex: " << e.what() << "\n";
        return 1;
    }

    // Work out where each result goes before any work is done.
    std::vector<OutputJob> pictures;
    std::vector<std::string> skipped;
    try {
        // planOutputs fills `skipped` with inputs that are not pictures; an empty plan is reported
        // as an error rather than a successful run with nothing done.
        pictures = planOutputs(args.inputs, args.output,
                               PlanOptions{args.format, args.overwrite, args.recursive, args.suffix}, &skipped);
        if (pictures.empty()) throw OutputPlanError("no pictures to process (.png .jpg .jpeg .webp .gif .tif .tiff)");
        // Mirrored subfolders exist before any result is written into them.
        std::error_code ec;
        // Applies only with --recursive and an output that is an existing directory;
        // create_directories does nothing for folders already present.
        if (args.recursive && fs::is_directory(args.output, ec))
            for (const OutputJob& p : pictures) fs::create_directories(fs::path(p.output).parent_path());
    } catch (const std::exception& e) {
        std::cerr << "halvex: " << e.what() << "\n";
        return 1;
    }

    // stderr stays silenced until the function returns; every message from here on goes through
    // errFd.
    const QuietStderr quiet;
    const int errFd = quiet.fd();
    // Progress is told whether the real stderr is a terminal and how many pictures are planned.
    Progress progress(errFd, ::isatty(errFd) != 0, args.verbosity, pictures.size());
    if (args.verbosity == Verbosity::Verbose)
        for (const std::string& file : skipped) progress.note("skipping " + file + " (not a picture)");
    BatchEvents events;
    events.started = [&](const OutputJob& p) { progress.started(p.input == kStdStream ? "standard input" : p.input); };
    events.wrote = [&](const OutputJob& p) { progress.wrote(p.output == kStdStream ? "standard output" : p.output); };
    events.failed = [&](const OutputJob&, const std::string& message) { progress.failed(message); };
    events.note = [&](const OutputJob& p, const std::string& text) { progress.note(p.output + ": " + text); };
    BatchOptions options;
    // Without -j, threads is 0.
    options.threads = args.jobs.value_or(0);
    try {
        // The name built from --format (png when absent) is passed along with quality and export
        // scale.
        runBatch(pictures, job, BatchOutput{args.quality, args.exportScale, "out." + args.format.value_or("png")},
                 options, events);
    } catch (const std::exception& e) {
        // The progress display is finished before the error line, which dprintf writes to the real
        // stderr because stderr itself goes to /dev/null.
        progress.finish();
        dprintf(errFd, "halvex: %s\n", e.what());
        return 1;
    }
    progress.finish();
    // Any failure counted by progress makes the status 1, even when other pictures were written.
    return progress.failures() > 0 ? 1 : 0;
}

}  // namespace halvex::cli
