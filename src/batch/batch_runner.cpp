#include "batch/batch_runner.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "batch/memory_budget.h"
#include "batch/stream_run.h"
#include "engine/stream_pipeline.h"
#include "common/atomic_file.h"
#include "common/parallel.h"
#include "export/raster.h"
#include "export/svg.h"
#include "io/image_codec.h"

namespace halvex {
namespace {

// The estimate for a picture read from standard input, whose size is not
// known before it is read: a 24-megapixel photo.
constexpr long long kUnknownPicturePixels = 6000LL * 4000;

void writeStdout(const void* bytes, size_t size) {
    const char* p = static_cast<const char*>(bytes);
    while (size > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error(std::string("cannot write to standard output: ") + std::strerror(errno));
        p += n;
        size -= static_cast<size_t>(n);
    }
}

void writeBytes(const std::string& path, const void* bytes, size_t size) {
    if (path == kStdStream) writeStdout(bytes, size);
    else writeFileAtomic(path, bytes, size);
}

void writeResult(const Image& result, const std::optional<Resolution>& resolution, const std::string& path,
                 const BatchOutput& output, const std::function<void(const std::string&)>& note) {
    const std::string& formatPath = path == kStdStream ? output.stdoutName : path;
    if (isSvgPath(formatPath)) {
        const SvgInfo info = getSVGInfo(result);
        if (isLargeSvg(info)) note(svgNoteText(info, groupDigits(info.cellCount)));
        const std::string svg = buildSvgDocument(result, info);
        writeBytes(path, svg.data(), svg.size());
        return;
    }
    const ImageFormat format = imageFormatForPath(formatPath);
    // The source's resolution goes with the result; an enlarged result keeps
    // the printed size.
    EncodeOptions options{output.quality, resolution, {}};
    if (resolution && output.exportScale > 1) options.resolution = scaledResolution(*resolution, output.exportScale);
    const std::vector<uint8_t> bytes = output.exportScale > 1
                                           ? encodePicture(scaleNearest(result, output.exportScale), format, options)
                                           : encodePicture(result, format, options);
    writeBytes(path, bytes.data(), bytes.size());
}

// The picture of an input: a file, or standard input for "-".
DecodedPicture readPicture(const std::string& input) {
    if (input != kStdStream) return decodePictureFile(input);
    std::vector<uint8_t> bytes;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw std::runtime_error(std::string("cannot read standard input: ") + std::strerror(errno));
        if (n == 0) break;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    try {
        return decodePictureBytes(bytes);
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("standard input: ") + e.what());
    }
}

// The state the threads of one run share.
class Run {
public:
    Run(const std::vector<OutputJob>& pictures, const ProcessingJob& job, const BatchOutput& output,
        const BatchOptions& options, const BatchEvents& events)
        : pictures_(pictures),
          job_(job),
          output_(output),
          cancel_(options.cancel),
          events_(events),
          memory_(options.memoryBytes > 0 ? options.memoryBytes : defaultMemoryBudget()) {}

    // One thread's share of the pictures. Nothing escapes: a failure outside
    // a picture stops the run and is kept for the caller.
    void work(bool singleThreaded) noexcept {
        try {
            std::optional<SingleThreadScope> serial;
            if (singleThreaded) serial.emplace();
            PictureDitherer dither(job_);
            for (;;) {
                const size_t i = next_++;
                if (i >= pictures_.size()) break;
                if (stopping()) {
                    ++notStarted_;
                    continue;
                }
                process(pictures_[i], dither);
            }
        } catch (...) {
            const std::lock_guard lock(mutex_);
            if (!error_) error_ = std::current_exception();
            aborted_ = true;
        }
    }

    BatchResult finish() {
        if (error_) std::rethrow_exception(error_);
        return {written_, failures_, notStarted_.load()};
    }

private:
    bool stopping() const { return aborted_.load() || (cancel_ && cancel_->load()); }

    // Reports to the caller, one report at a time.
    template <class Report>
    void report(Report&& call) {
        const std::lock_guard lock(mutex_);
        call();
    }

    void process(const OutputJob& picture, PictureDitherer& dither) {
        // A picture that can stream is counted by its bands (and the result
        // its encoder holds), any other by its pixels.
        const std::optional<std::string> wholeReason = wholePictureReason(picture, job_, output_);
        const std::optional<ImageSize> size =
            picture.input == kStdStream ? std::nullopt : readImageSize(picture.input);
        const bool streams = !wholeReason && size && streamingPays(job_, size->width, size->height);
        const ImageSize known = size.value_or(ImageSize{});
        const long long pixels = picture.input == kStdStream ? kUnknownPicturePixels
                                 : size                      ? static_cast<long long>(known.width) * known.height
                                                             : 6000LL * 4000;
        const MemoryBudget::Lease lease = memory_.acquire(
            streams ? streamMemoryBytes(known.width, known.height,
                                        job_.custom ? 0 : pipelineHeldRows(job_.params, streamBandRows(known.width)))
                    : pictureMemoryBytes(pixels, output_.exportScale));
        if (events_.started) report([&] { events_.started(picture); });
        try {
            if (!streams || !streamPicture(picture, job_, output_, cancel_)) {
                if (wholeReason && size && pixels > kMaxDecodePixels)
                    throw std::runtime_error("Cannot process " + picture.input + ": " + std::to_string(known.width) +
                                             " x " + std::to_string(known.height) +
                                             " is larger than the 16384 x 16384 pixels of a picture processed whole; " +
                                             *wholeReason + " needs the whole picture");
                const DecodedPicture source = readPicture(picture.input);
                Image result;
                try {
                    result = dither(source.image);
                } catch (const std::exception& e) {
                    throw std::runtime_error("processing " + picture.input + " failed: " + e.what());
                }
                writeResult(result, source.resolution, picture.output, output_, [&](const std::string& text) {
                    if (events_.note) report([&] { events_.note(picture, text); });
                });
            }
        } catch (const PictureCancelled&) {
            // Stopped between two bands: it leaves nothing, as a picture
            // never started.
            ++notStarted_;
            return;
        } catch (const std::exception& e) {
            report([&] {
                ++failures_;
                if (events_.failed) events_.failed(picture, e.what());
            });
            return;
        }
        report([&] {
            ++written_;
            if (events_.wrote) events_.wrote(picture);
        });
    }

    const std::vector<OutputJob>& pictures_;
    const ProcessingJob& job_;
    const BatchOutput& output_;
    const std::atomic<bool>* cancel_;
    const BatchEvents& events_;
    MemoryBudget memory_;
    std::atomic<size_t> next_{0};
    std::atomic<size_t> notStarted_{0};
    std::atomic<bool> aborted_{false};
    std::mutex mutex_;  // the reports, and below
    size_t written_ = 0;
    size_t failures_ = 0;
    std::exception_ptr error_;
};

}  // namespace

bool isSvgPath(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".svg";
}

BatchResult runBatch(const std::vector<OutputJob>& pictures, const ProcessingJob& job, const BatchOutput& output,
                     const BatchOptions& options, const BatchEvents& events) {
    Run run(pictures, job, output, options, events);
    const size_t cores = options.threads > 0 ? static_cast<size_t>(options.threads)
                                             : static_cast<size_t>(std::max(1, parallelThreadCount()));
    // A job that runs in bands takes all cores on one picture when there are
    // fewer pictures than cores; otherwise every thread takes whole pictures,
    // each on one core.
    const size_t threads = !runsSerially(job) && pictures.size() < cores ? 1 : std::min(pictures.size(), cores);
    if (threads <= 1) {
        run.work(false);
        return run.finish();
    }
    {
        // The calling thread is one of them. A thread that cannot be started
        // leaves its share to the others; those started are joined when this
        // scope ends, however it ends.
        std::vector<std::jthread> helpers;
        try {
            helpers.reserve(threads - 1);
            for (size_t t = 1; t < threads; ++t) helpers.emplace_back([&run] { run.work(true); });
        } catch (const std::exception&) {  // no thread (std::system_error) or no memory for one
        }
        run.work(true);
    }
    return run.finish();
}

}  // namespace halvex
