/*
 * Runs `halvex render`: each frame of a video is decoded, dithered with the processing job `halvex
 * dither` would use, and written as WebM, MP4, GIF or a PNG sequence. runRender checks the command
 * line (status 2 when malformed), then resolves the job and opens the decoder (status 1 on
 * failure). It then builds a writer and hands read, dither and write stages to the render
 * pipeline. A SIGINT or SIGTERM during the pipeline sets the flag given to it as its cancel
 * control, and progress goes to stderr. PNG frames are staged and moved into place only at the
 * end.
 */
#include "cli/render_command.h"
#include "batch/output_plan.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>

#include "batch/processing_job.h"
#include "common/atomic_file.h"
#include "common/log.h"
#include "common/parallel.h"
#include "io/image_codec.h"
#include "presets/numeric_settings.h"
#include "video/render_pipeline.h"
#include "video/video_decoder.h"
#include "video/video_encoder.h"
#include "video/video_timing.h"

namespace halvex::cli {
namespace {

namespace fs = std::filesystem;

// Exit status of a run stopped by Ctrl-C (128 + SIGINT), as shells report it.
constexpr int kInterruptedStatus = 130;
// The render reads frame i at i / fps; a read within this of the decoder's
// position takes the current frame.
constexpr double kRenderReadTolerance = 0.01;

// Set only by the signal handler and cleared by InterruptScope; its address is the pipeline's
// cancel control.
std::atomic<bool> gInterrupted{false};

// Only sets the flag; the render notices it through RenderControl::cancel.
extern "C" void onInterrupt(int) { gInterrupted.store(true); }

// SIGINT and SIGTERM ask the render to stop while this is alive.
class InterruptScope {
public:
    // Clears a flag left by an earlier scope, then sends both signals to the handler, keeping the
    // previous actions for the destructor to restore.
    InterruptScope() {
        gInterrupted.store(false);
        struct sigaction action {};
        action.sa_handler = onInterrupt;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &oldInt_);
        sigaction(SIGTERM, &action, &oldTerm_);
    }
    ~InterruptScope() {
        sigaction(SIGINT, &oldInt_, nullptr);
        sigaction(SIGTERM, &oldTerm_, nullptr);
    }

private:
    struct sigaction oldInt_ {};
    struct sigaction oldTerm_ {};
};

using R = RenderArgs;
using S = const std::string&;

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Where the index goes in a sequence pattern: the position of the one
// "%d" / "%0Nd" conversion and its width. False when the name has none;
// throws UsageError for any other use of '%'.
bool parsePattern(const std::string& name, size_t& at, size_t& length, int& width) {
    // "%05d.png" gives at 0, length 4 and width 5; "%d" gives width 0; "%5d" gives width 5. A
    // three-digit width, a second '%', or anything but 'd' after the digits is an error, which
    // keeps std::stoi on at most two digits.
    const size_t first = name.find('%');
    if (first == std::string::npos) return false;
    size_t i = first + 1;
    if (i < name.size() && name[i] == '0') ++i;
    const size_t digits = i;
    while (i < name.size() && std::isdigit(static_cast<unsigned char>(name[i]))) ++i;
    if (i >= name.size() || name[i] != 'd' || name.find('%', i) != std::string::npos || i - digits > 2)
        throw UsageError("a frame pattern takes one %d or %0Nd, got '" + name + "'");
    at = first;
    length = i + 1 - first;
    width = i > digits ? std::stoi(name.substr(digits, i - digits)) : 0;
    return true;
}

// The frames of a PNG sequence are written into a hidden folder inside the
// target folder and moved into place when the last one is written; a
// cancelled or failed render removes them (and a folder it created).
class PngSequenceWriter {
public:
    explicit PngSequenceWriter(const std::string& output) : output_(output) {
        size_t at = 0, length = 0;
        int width = 0;
        // A pattern writes into its parent folder; anything else names the folder itself. A bare
        // pattern such as "%03d.png" has an empty parent, taken as the current folder.
        fs::path folder = parsePattern(fs::path(output).filename().string(), at, length, width)
                              ? fs::path(output).parent_path()
                              : fs::path(output);
        if (folder.empty()) folder = ".";
        std::error_code ec;
        if (!fs::exists(folder, ec)) {
            if (!fs::create_directories(folder, ec) || ec)
                throw std::runtime_error("cannot create the folder " + folder.string() + ": " + ec.message());
            // Remembered so that a render which does not finish removes the folder it made.
            created_ = folder;
        } else if (!fs::is_directory(folder, ec)) {
            throw std::runtime_error(folder.string() + " is not a folder");
        }
        // Staged inside the target folder, so each finished frame needs only a rename within it.
        // The name carries the process id, and a leftover of that name is removed first.
        staging_ = folder / (".halvex-render-" + std::to_string(::getpid()) + ".part");
        fs::remove_all(staging_, ec);
        if (!fs::create_directory(staging_, ec) || ec)
            throw std::runtime_error("cannot write in " + folder.string() + ": " + ec.message());
    }
    ~PngSequenceWriter() {
        std::error_code ec;
        fs::remove_all(staging_, ec);
        // The staging folder goes whatever happens; once finish has moved every frame, it holds
        // nothing of the result.
        if (!done_ && !created_.empty()) fs::remove_all(created_, ec);
    }

    void addFrame(const Image& frame, int index) {
        const std::string target = sequenceFramePath(output_, index);
        // The staged file keeps the target's file name, so finish only moves it up one folder.
        const fs::path staged = staging_ / fs::path(target).filename();
        writeFileAtomic(staged.string(), encodeImage(frame, ImageFormat::Png));
        frames_.emplace_back(staged, target);
    }

    void finish() {
        // Frames move in the order written. A failed rename throws with done_ still false, so the
        // destructor removes a folder this writer created, moved frames included; in a folder that
        // already existed, frames moved before the failure stay.
        for (const auto& [staged, target] : frames_) {
            std::error_code ec;
            fs::rename(staged, target, ec);
            if (ec) throw std::runtime_error("cannot put " + target.string() + " in place: " + ec.message());
        }
        done_ = true;
    }

private:
    std::string output_;
    fs::path staging_;
    fs::path created_;
    std::vector<std::pair<fs::path, fs::path>> frames_;
    bool done_ = false;
};

// The progress of a render on stderr: a bar redrawn in place on a terminal,
// a line every 10 % otherwise, nothing under --quiet.
class RenderProgress {
public:
    RenderProgress(bool terminal, Verbosity verbosity, int total)
        : terminal_(terminal), quiet_(verbosity == Verbosity::Quiet), total_(total) {}

    void update(int done) {
        if (quiet_) return;
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        if (!terminal_) {
            // Without a terminal, a line goes out each time a new tenth is reached, and at the
            // end. Of 240 frames, 24 done is 10 % (tenth 1) and prints; 30 done is 12 % and does
            // not.
            const int percent = static_cast<int>(static_cast<long long>(done) * 100 / total_);
            if (percent / 10 > lastTenth_ || done == total_) {
                lastTenth_ = percent / 10;
                std::fprintf(stderr, "halvex: render %d%% (%d/%d frames)\n", percent, done, total_);
            }
            return;
        }
        // On a terminal every update redraws the bar in place.
        std::fprintf(stderr, "\r\033[K%s", renderProgressLine(done, total_, elapsed).c_str());
        std::fflush(stderr);
        shown_ = true;
    }
    void clear() {
        if (shown_) std::fputs("\r\033[K", stderr);
        shown_ = false;
    }
    double elapsedSeconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }

private:
    bool terminal_;
    bool quiet_;
    int total_;
    int lastTenth_ = 0;
    bool shown_ = false;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace

std::string renderProgressLine(int done, int total, double elapsedSeconds) {
    constexpr int kBarWidth = 20;
    // Computed in long long so that done times the width cannot overflow int. With 60 of 240
    // frames done, 5 of the 20 places are filled: 5 '#' and 15 '-'.
    const int filled = total > 0 ? static_cast<int>(static_cast<long long>(done) * kBarWidth / total) : 0;
    std::string line = "[";  // appended, not "[" + ...: GCC 12 warns wrongly (-Wrestrict) on that form
    line.append(static_cast<size_t>(filled), '#').append(static_cast<size_t>(kBarWidth - filled), '-') += "] ";
    line += std::to_string(done) + "/" + std::to_string(total) + " frames";
    if (done > 0 && elapsedSeconds > 0) {
        const double fps = done / elapsedSeconds;
        // Seconds left at the rate so far, shown as minutes and seconds; minutes are not wrapped
        // into hours, so 3725 s reads "62:05".
        const long long left = std::llround((total - done) / fps);
        char text[64];
        std::snprintf(text, sizeof text, "  %.1f fps  %lld:%02lld left", fps, left / 60, left % 60);
        line += text;
    }
    return line;
}

std::string renderSummaryLine(const std::string& output, int frames, double seconds) {
    char text[96];
    // 240 frames in 12 s reads "240 frames in 12.0 s (20.0 fps)"; with no time measured the rate
    // is left out.
    if (seconds > 0) std::snprintf(text, sizeof text, ": %d frames in %.1f s (%.1f fps)", frames, seconds, frames / seconds);
    else std::snprintf(text, sizeof text, ": %d frames", frames);
    return "halvex: wrote " + output + text;
}

const std::vector<RenderOption>& renderOptions() {
    static const std::vector<RenderOption> options = {
        {"--output", "-o", "PATH",
         "the video: .webm (VP9), .mp4 (H.264), .gif (animated; a frame of at\n"
         "most 256 colours keeps them exactly), or PNG frames: a folder or a\n"
         "name with a number pattern such as frames/%05d.png (frame 0 first)",
         [](R& r, S, S v) { r.output = v; }},
        {"--fps", nullptr, "N",
         "frames per second of the output: 12, 15, 24 (default) or 30;\nframe i is the source at i / N s",
         [](R& r, S f, S v) {
             parseNumber(f, v);  // not a number: says so
             // readWholeNumber refuses values outside 1..1000; after that, only the four listed
             // rates pass.
             const std::optional<int> fps = readWholeNumber(v, 1, 1000);
             if (!fps || !isRenderFps(*fps)) throw UsageError("--fps takes 12, 15, 24 or 30, got '" + v + "'");
             r.fps = *fps;
         }},
        {"--quality", nullptr, "N", "target bit rate in Mbit/s, 1..20 (default 8; WebM and MP4)",
         [](R& r, S f, S v) { r.quality = parseWholeNumber(f, v, kMinRenderQuality, kMaxRenderQuality); }},
        {"--audio", nullptr, "copy|none",
         "copy: carry the input's audio over as it is (WebM: Opus or Vorbis,\nMP4: AAC, MP3 or Opus); none "
         "(default): no audio track",
         [](R& r, S, S v) {
             if (v != "copy" && v != "none") throw UsageError("--audio takes copy or none, got '" + v + "'");
             r.audioCopy = v == "copy";
         }},
        {"--overwrite", nullptr, nullptr, "allow -o to name the input itself (see Outputs below)",
         [](R& r, S, S) { r.overwrite = true; }},
        {"--quiet", "-q", nullptr, "nothing but errors on stderr", [](R& r, S, S) { r.verbosity = Verbosity::Quiet; }},
        {"--verbose", "-v", nullptr, "name the output when it is written",
         [](R& r, S, S) { r.verbosity = Verbosity::Verbose; }},
    };
    return options;
}

std::string renderUsage() {
    std::string text =
        "Usage: halvex render INPUT -o OUTPUT [options]\n\n"
        "  INPUT                 a video (MP4, WebM, QuickTime, animated GIF, ...); its rotation\n"
        "                        is applied; each frame is dithered as `halvex dither` would\n\n";
    return text + optionsUsage(optionLines(renderOptions())) +
           "\n" + kOutputsRule +
           "  Effects apply only when --effects or --fx is given.\n"
           "  Ctrl-C stops the render and removes what it wrote.\n"
           "  --gpu auto|on|off     GPU mode for this run (also HALVEX_GPU)\n\n"
           "Exit status: 0 on success, 1 when something failed, 2 for a malformed command line,\n"
           "130 when interrupted. A video whose frames end more than half a second before its\n"
           "stated length (a cut file) gives the frames it has, a warning with the time where\n"
           "its frames end, and status 1.\n";
}

RenderArgs parseRenderArgs(const std::vector<std::string>& args) {
    RenderArgs r;
    std::vector<std::string> inputs;
    if (!readCommandLine(args, renderOptions(), r, r.processing, inputs, "render")) {
        r.help = true;
        return r;
    }
    if (inputs.empty()) throw UsageError("render needs an input video");
    if (inputs.size() > 1) throw UsageError("render takes one input video, got " + std::to_string(inputs.size()));
    if (r.output.empty()) throw UsageError("render needs an output: -o OUTPUT");
    r.input = inputs[0];
    checkProcessingArgs(r.processing);
    // Also checks the output name, throwing UsageError for standard output or an unsupported name,
    // so these errors give status 2.
    const RenderOutputKind kind = renderOutputKind(r.output);
    if (r.audioCopy && kind != RenderOutputKind::WebM && kind != RenderOutputKind::Mp4)
        throw UsageError("--audio copy needs a .webm or .mp4 output");
    return r;
}

RenderOutputKind renderOutputKind(const std::string& output) {
    // Checks run in order: a video extension first, then a number pattern (which must end in
    // .png), then a folder, existing or written with a trailing '/'. A name like "out.png" with no
    // pattern is refused. parseRenderArgs has already required a non-empty -o.
    if (output == "-") throw UsageError("render writes files: standard output is not supported");
    VideoContainer container{};
    if (videoContainerForPath(output, container)) {
        switch (container) {
            case VideoContainer::WebM: return RenderOutputKind::WebM;
            case VideoContainer::Mp4: return RenderOutputKind::Mp4;
            case VideoContainer::Gif: return RenderOutputKind::Gif;
        }
    }
    size_t at = 0, length = 0;
    int width = 0;
    const std::string name = fs::path(output).filename().string();
    if (parsePattern(name, at, length, width)) {
        if (lower(fs::path(output).extension().string()) != ".png")
            throw UsageError("a frame pattern names PNG files: frames/%05d.png");
        return RenderOutputKind::PngSequence;
    }
    std::error_code ec;
    if (output.back() == '/' || fs::is_directory(output, ec)) return RenderOutputKind::PngSequence;
    throw UsageError("unsupported output '" + output +
                     "': .webm, .mp4, .gif, a folder, or a PNG pattern such as frames/%05d.png");
}

std::string sequenceFramePath(const std::string& output, int index) {
    size_t at = 0, length = 0;
    int width = 0;
    const fs::path path(output);
    const std::string name = path.filename().string();
    if (parsePattern(name, at, length, width)) {
        std::string number = std::to_string(index);
        // Zero-padded to the pattern's width but never cut: in "frames/%05d.png", 42 gives
        // "frames/00042.png" and 123456 gives "frames/123456.png". A folder output gets five-digit
        // names inside it.
        if (static_cast<int>(number.size()) < width) number.insert(0, width - number.size(), '0');
        return (path.parent_path() / (name.substr(0, at) + number + name.substr(at + length))).string();
    }
    char number[16];
    std::snprintf(number, sizeof number, "%05d.png", index);
    return (path / number).string();
}

int runRender(const std::vector<std::string>& argList) {
    RenderArgs args;
    RenderOutputKind kind{};
    try {
        args = parseRenderArgs(argList);
        if (args.help) {
            std::cout << renderUsage();
            return 0;
        }
        kind = renderOutputKind(args.output);
    } catch (const UsageError& e) {
        std::cerr << "halvex: " << e.what() << "\n";
        return 2;
    }

    std::unique_ptr<VideoDecoder> decoder;
    ProcessingJob job;
    try {
        // The outputs rule every command keeps: never an input (unless --overwrite), replaced whole.
        if (kind != RenderOutputKind::PngSequence)
            planOutputs({args.input}, args.output, PlanOptions{std::nullopt, args.overwrite, false, {}});
        job = resolveProcessingJob(args.processing);
        decoder = std::make_unique<VideoDecoder>(args.input);
    } catch (const std::exception& e) {
        std::cerr << "halvex: " << e.what() << "\n";
        return 1;
    }

    // Under --quiet the diagnostic log (a GPU notice, say) stays in its file.
    if (args.verbosity == Verbosity::Quiet) setLogToStderr(false);
    const int fps = args.fps;
    const int total = videoFrameCount(decoder->duration(), fps);
    // Installed only now, after the job and decoder are ready, and kept for the whole pipeline;
    // leaving runRender restores the previous handlers.
    InterruptScope interrupts;
    RenderProgress progress(::isatty(STDERR_FILENO) != 0, args.verbosity, total);
    try {
        std::unique_ptr<VideoFileWriter> video;
        std::unique_ptr<PngSequenceWriter> frames;
        if (kind == RenderOutputKind::PngSequence) {
            frames = std::make_unique<PngSequenceWriter>(args.output);
        } else {
            VideoEncoderOptions options;
            options.width = decoder->width();
            options.height = decoder->height();
            options.fps = fps;
            options.bitRate = renderBitRate(args.quality);
            options.container = kind == RenderOutputKind::WebM  ? VideoContainer::WebM
                                : kind == RenderOutputKind::Mp4 ? VideoContainer::Mp4
                                                                : VideoContainer::Gif;
            if (args.audioCopy) options.audioFrom = args.input;
            video = std::make_unique<VideoFileWriter>(args.output, options);
        }

        // Into a PNG sequence, an algorithm that runs row by row on one core
        // dithers several frames at once (one that splits its rows over the
        // cores gets them all). Into a video the encoder's threads need the
        // other cores. Measured on 2 busy cores, 240 frames of 720p, Atkinson
        // to EGA (hyperfine, 3 runs): WebM with one dithering thread
        // 17.7 ± 3.2 s, with two 20.3 ± 2.3 s; PNG frames 7.8 s with two
        // threads against 13.8 s with one (single runs).
        int threads = runsSerially(job) && kind == RenderOutputKind::PngSequence ? std::max(1, parallelThreadCount()) : 1;
        // An environment override, clamped to 1..64; text that is not a number reads as 0 and
        // becomes 1.
        if (const char* env = std::getenv("HALVEX_RENDER_DITHER_THREADS")) threads = std::clamp(std::atoi(env), 1, 64);

        RenderStages stages;
        stages.readFrame = [&](int i) -> std::optional<Image> {
            const double t = frameTime(i, fps);
            Image frame = decoder->frameAt(t, kRenderReadTolerance);
            // The frame is read before the check. A time past the end of a cut file returns
            // nothing, which the pipeline receives as no frame at index i.
            if (isPastCutShortEnd(*decoder, t)) return std::nullopt;  // a cut file: no frame here
            return frame;
        };
        stages.makeDitherer = [&job, threads] {
            struct Ditherer {
                std::optional<SingleThreadScope> scope;
                PictureDitherer dither;
                explicit Ditherer(const ProcessingJob& j, bool single) : dither(j) {
                    if (single) scope.emplace();
                }
            };
            // Each call makes a separate ditherer, held by shared_ptr in the returned function so
            // it lives as long as any copy of that function. With more than one dithering thread,
            // each ditherer also holds a SingleThreadScope for its lifetime.
            auto d = std::make_shared<Ditherer>(job, threads > 1);
            return std::function<Image(const Image&)>([d](const Image& frame) { return d->dither(frame); });
        };
        int written = 0;
        stages.writeFrame = [&](const Image& frame, int index) {
            if (frames) frames->addFrame(frame, index);
            else video->addFrame(frame);
            // The count follows the last index written, so it reports frames 0 to index as
            // written.
            written = index + 1;
        };
        RenderControl control;
        control.cancel = &gInterrupted;
        control.ditherThreads = threads;
        control.progress = [&](int done, int) { progress.update(done); };
        progress.update(0);
        const RenderOutcome outcome = runRenderPipeline(total, stages, control);
        progress.clear();
        // A cancelled run returns before either writer's finish; a PNG sequence's destructor then
        // removes its staging folder and any folder it created.
        if (outcome == RenderOutcome::Cancelled) {
            std::cerr << "halvex: interrupted; nothing was written\n";
            return kInterruptedStatus;
        }
        if (frames) frames->finish();
        else video->finish();
        const double seconds = progress.elapsedSeconds();
        if (args.verbosity != Verbosity::Quiet) std::cerr << renderSummaryLine(args.output, written, seconds) << "\n";
        // Ended means the decoder's frames stopped short. The summary still counts what was
        // written, then the warning gives where the frames end and the status is 1.
        if (outcome == RenderOutcome::Ended) {
            // The frames that exist are written; the missing ones are not made up.
            const double end = decoder->framesEnd().value_or(0);
            std::cerr << "halvex: warning: " << cutShortText(args.input, end, decoder->duration()) << "; wrote "
                      << written << " of " << total << " frames\n";
            return 1;
        }
    } catch (const std::exception& e) {
        // Clears the bar first so the error starts on a clean line.
        progress.clear();
        std::cerr << "halvex: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

}  // namespace halvex::cli
