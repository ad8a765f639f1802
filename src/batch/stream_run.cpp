#include "batch/stream_run.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/atomic_file.h"
#include "effects/effects.h"
#include "engine/registry.h"
#include "engine/stream_pipeline.h"
#include "engine/stream_two_pass.h"
#include "gpu/gpu_dither.h"
#include "io/codec_formats.h"
#include "io/image_codec.h"
#include "io/png_reader.h"
#include "io/png_writer.h"
#include "io/tiff_codec.h"

namespace halvex {
namespace {

// Bands waiting between two stages, at most this many.
constexpr size_t kQueuedBands = 3;
// About this many bytes of RGBA a band.
constexpr size_t kBandBytes = size_t{4} << 20;
// zlib's level for streamed PNG files: 1-bit dithered rows gain little past it.
constexpr int kStreamZlibLevel = 6;

std::string lowerExtension(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

bool isPngOrTiffName(const std::string& path) {
    const std::string ext = lowerExtension(path);
    return ext == ".png" || ext == ".tif" || ext == ".tiff";
}

// Whether the GPU would dither for this job (PictureDitherer would take it):
// asked once per GPU mode, since asking makes a context.
bool gpuWouldDither(const ProcessingParams& params) {
    const AlgorithmRecord* record = algorithmRegistry().find(params.category, params.algorithm);
    if (!record || !record->hasGpuVersion() || !MatchOptions{params.match, params.linear}.isDefault()) return false;
    const GpuMode mode = gpuMode();
    if (mode == GpuMode::Off) return false;
    static std::mutex mutex;
    static std::map<GpuMode, bool> known;
    const std::lock_guard lock(mutex);
    const auto it = known.find(mode);
    if (it != known.end()) return it->second;
    return known[mode] = gpuRenderer().has_value();
}

// Bands of rows between two stages: a bounded queue that either end can
// stop. After stop(), push and pop return at once with false / nothing.
class BandQueue {
public:
    bool push(std::vector<uint8_t> band) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopped_ || bands_.size() < kQueuedBands; });
        if (stopped_) return false;
        bands_.push_back(std::move(band));
        changed_.notify_all();
        return true;
    }
    // The next band; nothing after the last one (close) or once stopped.
    std::optional<std::vector<uint8_t>> pop() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopped_ || closed_ || !bands_.empty(); });
        if (stopped_ || bands_.empty()) return std::nullopt;
        std::vector<uint8_t> band = std::move(bands_.front());
        bands_.pop_front();
        changed_.notify_all();
        return band;
    }
    void close() {
        const std::lock_guard lock(mutex_);
        closed_ = true;
        changed_.notify_all();
    }
    void stop() {
        const std::lock_guard lock(mutex_);
        stopped_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::vector<uint8_t>> bands_;
    bool closed_ = false, stopped_ = false;
};

// Thrown inside a stage that finds the run stopped by another.
struct Stopped {};

// A file mapped for reading; pages already read can be let go, so the
// mapped file does not add its size to the process's memory.
class MappedFile {
public:
    explicit MappedFile(const std::string& path) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) throw ImageCodecError("Cannot read " + path + ": " + std::strerror(errno));
        struct stat st {};
        if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd_);
            throw ImageCodecError("Cannot read " + path + ": not a file");
        }
        size_ = static_cast<size_t>(st.st_size);
        if (size_ > 0) {
            void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
            if (p == MAP_FAILED) {
                ::close(fd_);
                throw ImageCodecError("Cannot read " + path + ": " + std::strerror(errno));
            }
            data_ = static_cast<const uint8_t*>(p);
            ::madvise(p, size_, MADV_SEQUENTIAL);
        }
    }
    ~MappedFile() {
        if (data_) ::munmap(const_cast<uint8_t*>(data_), size_);
        ::close(fd_);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    codec::Bytes bytes() const { return {data_, size_}; }
    // The first `bytes` will not be read again.
    void release(size_t bytes) {
        static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
        const size_t end = std::min(bytes, size_) / page * page;
        if (end > released_) {
            ::madvise(const_cast<uint8_t*>(data_) + released_, end - released_, MADV_DONTNEED);
            released_ = end;
        }
    }
    // The file is read again from its start.
    void rewind() { released_ = 0; }

private:
    int fd_ = -1;
    const uint8_t* data_ = nullptr;
    size_t size_ = 0, released_ = 0;
};

bool startsWith(codec::Bytes file, const char* magic, size_t n) {
    return file.size >= n && std::memcmp(file.data, magic, n) == 0;
}

bool isTiffBytes(codec::Bytes file) {
    return startsWith(file, "II*\0", 4) || startsWith(file, "MM\0*", 4) || startsWith(file, "II+\0", 4) ||
           startsWith(file, "MM\0+", 4);
}

bool fitsWhole(long long width, long long height) {
    return width <= 16384 * 16384LL && height <= 16384 * 16384LL && width * height <= kMaxDecodePixels;
}

// Whether the result is held for the whole-picture encoder: within the
// bounds of whole pictures, or below HALVEX_STREAM_HOLD_PIXELS when set (0:
// never), which tests use to stream small pictures into the file.
bool holdsResult(int width, int height) {
    if (const char* knob = std::getenv("HALVEX_STREAM_HOLD_PIXELS"))
        return static_cast<long long>(width) * height <= std::atoll(knob) && std::atoll(knob) > 0;
    return fitsWhole(width, height);
}

// The colours every result pixel is drawn from, when the job says so ahead:
// an algorithm that writes palette colours, with no blend.
std::optional<std::vector<Color>> resultColours(const ProcessingJob& job) {
    const ProcessingParams& params = job.params;
    const AlgorithmRecord* record = algorithmRegistry().find(params.category, params.algorithm);
    if (!job.custom && (!record || !record->matchesColours || params.blend / 100 < 1)) return std::nullopt;
    if (HalvexEffects::hasActiveEffects(job.effects)) return std::nullopt;  // the effects change colours
    std::vector<Color> colours;
    for (const Color& c : params.palette)
        if (std::find(colours.begin(), colours.end(), c) == colours.end()) colours.push_back(c);
    if (colours.empty() || colours.size() > 256) return std::nullopt;
    return colours;
}

// What receives the result bands and makes the output file.
class ResultWriter {
public:
    virtual ~ResultWriter() = default;
    virtual void write(const uint8_t* rgba, int rows) = 0;
    virtual void finish() = 0;
};

// Within the bounds of whole pictures: the result is held and encoded as
// the whole-picture run encodes it, so the file is the same to the byte.
class HeldResult final : public ResultWriter {
public:
    HeldResult(int width, int height, std::string path, ImageFormat format, EncodeOptions options)
        : image_(width, height), path_(std::move(path)), format_(format), options_(std::move(options)) {}
    void write(const uint8_t* rgba, int rows) override {
        std::memcpy(image_.pixel(0, rows_), rgba, static_cast<size_t>(rows) * image_.width * 4);
        rows_ += rows;
    }
    void finish() override {
        const std::vector<uint8_t> bytes = encodePicture(image_, format_, options_);
        image_ = Image();
        writeFileAtomic(path_, bytes);
    }

private:
    Image image_;
    int rows_ = 0;
    std::string path_;
    ImageFormat format_;
    EncodeOptions options_;
};

// Beyond them: a PNG streamed into the temporary file as rows come, its
// layout chosen ahead from the job (indexed by the palette when the result
// is drawn from it and the picture is opaque).
class StreamedPng final : public ResultWriter {
public:
    StreamedPng(int width, int height, const std::string& path, const std::optional<Resolution>& resolution,
                const std::optional<std::vector<Color>>& colours, bool opaque)
        : file_(path) {
        codec::PngLayout layout;
        layout.width = width, layout.height = height;
        if (colours && opaque) {
            layout.kind = codec::PngLayout::Kind::Indexed;
            for (const Color& c : *colours) layout.colours.push_back({c.r, c.g, c.b, 255});
        } else {
            layout.kind = opaque ? codec::PngLayout::Kind::Rgb : codec::PngLayout::Kind::Rgba;
        }
        writer_ = std::make_unique<codec::PngWriter>(layout, resolution, codec::defaultPngTuning(layout.kind));
        writer_->streamTo([this](const uint8_t* bytes, size_t size) { file_.write(bytes, size); }, kStreamZlibLevel);
    }
    void write(const uint8_t* rgba, int rows) override { writer_->writeRows(rgba, rows); }
    void finish() override {
        writer_->finish();
        file_.commit();
    }

private:
    AtomicFileWriter file_;
    std::unique_ptr<codec::PngWriter> writer_;
};

// A TIFF beyond the bounds of whole pictures: the layout chosen ahead, the
// strips written into the temporary file as rows come.
class StreamedTiff final : public ResultWriter {
public:
    StreamedTiff(int width, int height, const std::string& path, const std::optional<Resolution>& resolution,
                 const std::optional<std::vector<Color>>& colours, bool opaque)
        : file_(path) {
        codec::TiffLayout layout;
        layout.width = width, layout.height = height;
        if (!opaque) {
            layout.kind = codec::TiffLayout::Kind::Rgba;
        } else if (!colours) {
            layout.kind = codec::TiffLayout::Kind::Rgb;
        } else if (std::all_of(colours->begin(), colours->end(), [](const Color& c) {
                       return c == Color{0, 0, 0} || c == Color{255, 255, 255};
                   })) {
            layout.kind = codec::TiffLayout::Kind::Bilevel;
        } else {
            // tiffLayoutFor's order: by RGB value.
            std::vector<Color> sorted = *colours;
            std::sort(sorted.begin(), sorted.end(), [](const Color& a, const Color& b) {
                return std::array{a.r, a.g, a.b} < std::array{b.r, b.g, b.b};
            });
            layout.kind = codec::TiffLayout::Kind::Palette;
            for (const Color& c : sorted) layout.colours.push_back({c.r, c.g, c.b, 255});
        }
        writer_ = codec::openTiffWriter(layout, resolution, [this](uint64_t offset, const void* bytes, size_t size) {
            file_.writeAt(offset, bytes, size);
        });
    }
    void write(const uint8_t* rgba, int rows) override { writer_->writeRows(rgba, rows); }
    void finish() override {
        writer_->finish();
        file_.commit();
    }

private:
    AtomicFileWriter file_;
    std::unique_ptr<codec::PictureRowWriter> writer_;
};

// The first failure of any stage, kept for the caller; the queues are
// stopped so the other stages end.
class Failure {
public:
    Failure(BandQueue& a, BandQueue& b) : a_(a), b_(b) {}
    void set(std::exception_ptr e, bool decoding) {
        {
            const std::lock_guard lock(mutex_);
            if (!error_) error_ = std::move(e), decoding_ = decoding;
        }
        a_.stop();
        b_.stop();
    }
    std::exception_ptr error() {
        const std::lock_guard lock(mutex_);
        return error_;
    }
    bool decoding() {
        const std::lock_guard lock(mutex_);
        return decoding_;
    }

private:
    BandQueue &a_, &b_;
    std::mutex mutex_;
    std::exception_ptr error_;
    bool decoding_ = false;
};

}  // namespace

int streamBandRows(int width) {
    if (const char* knob = std::getenv("HALVEX_STREAM_ROWS")) {
        const int rows = std::atoi(knob);
        if (rows >= 1) return rows;
    }
    const size_t rowBytes = static_cast<size_t>(std::max(1, width)) * 4;
    return static_cast<int>(std::clamp<size_t>(kBandBytes / rowBytes, 16, 1024));
}

size_t streamMemoryBytes(int width, int height, int heldRows) {
    const size_t w = static_cast<size_t>(std::max(1, width)), h = static_cast<size_t>(std::max(1, height));
    const size_t band = w * 4 * static_cast<size_t>(streamBandRows(width));
    // Two queues and the band each stage works on, the pipeline's copies of
    // a band (adjusted, linear, result, blend), and the encoder's buffers.
    const size_t bands = band * (2 * kQueuedBands + 3 + 4) + w * 4 * static_cast<size_t>(std::max(0, heldRows)) +
                         (size_t{16} << 20);
    // A held result: its RGBA and the encoder's indices and filtered rows.
    return bands + (holdsResult(width, height) ? w * h * 6 : 0);
}

bool streamingPays(const ProcessingJob& job, int width, int height) {
    return !fitsWhole(width, height) || runsSerially(job) || std::getenv("HALVEX_STREAM_ROWS") != nullptr;
}

std::optional<std::string> wholePictureReason(const OutputJob& picture, const ProcessingJob& job,
                                              const BatchOutput& output) {
    if (std::optional<std::string> setting = wholePictureSetting(job)) return setting;
    if (picture.input == kStdStream) return std::string("reading standard input");
    if (!isPngOrTiffName(picture.input)) return "reading " + lowerExtension(picture.input) + " files";
    if (picture.output == kStdStream) return std::string("writing to standard output");
    if (!isPngOrTiffName(picture.output)) return "writing " + lowerExtension(picture.output) + " files";
    if (output.exportScale > 1) return std::string("--export-scale");
    if (!job.custom && gpuWouldDither(job.params)) return std::string("the GPU (--gpu off)");
    return std::nullopt;
}

bool streamPicture(const OutputJob& picture, const ProcessingJob& job, const BatchOutput& output,
                   const std::atomic<bool>* cancel) {
    MappedFile file(picture.input);
    const codec::Bytes bytes = file.bytes();
    // A picture the whole-picture decoder may read: it decides when the row
    // readers cannot start.
    const auto decoderDecides = [&] {
        const std::optional<ImageSize> size = readImageSize(picture.input);
        return !size || fitsWhole(size->width, size->height);
    };
    std::unique_ptr<codec::PictureRowReader> reader;
    codec::PngRowReader* png = nullptr;
    const auto openReader = [&] {
        png = nullptr;
        reader.reset();
        if (startsWith(bytes, "\x89PNG\r\n\x1a\n", 8)) {
            auto opened = codec::PngRowReader::open(bytes, picture.input, true);
            png = opened.get();
            reader = std::move(opened);
        } else if (isTiffBytes(bytes)) {
            reader = codec::openTiffReader(bytes, picture.input, true);
        }
    };
    try {
        openReader();
    } catch (const ImageCodecError&) {
        if (decoderDecides()) return false;
        throw;
    }
    if (!reader) {
        // Interlaced or 16-bit PNG, or another format under the name.
        if (decoderDecides()) return false;
        throw ImageCodecError("Cannot decode " + picture.input +
                              ": interlaced and 16-bit PNG pictures are read whole, within 16384 x 16384 pixels");
    }
    const int width = reader->width(), height = reader->height();
    const bool whole = fitsWhole(width, height);
    const int bandRows = streamBandRows(width);
    const size_t rowBytes = static_cast<size_t>(width) * 4;

    // An algorithm that reads the picture twice (Otsu's level) has its first
    // read here, band by band, and a second reader from the file's start.
    std::unique_ptr<RowSurvey> survey;
    try {
        if (!job.custom) survey = pipelineSurvey(job.params, width);
    } catch (const std::exception& e) {
        throw std::runtime_error("processing " + picture.input + " failed: " + e.what());
    }
    if (survey) {
        try {
            std::vector<uint8_t> band(static_cast<size_t>(std::min(bandRows, height)) * rowBytes);
            for (int y = 0; y < height; y += bandRows) {
                if (cancel && cancel->load()) throw PictureCancelled();
                const int rows = std::min(bandRows, height - y);
                reader->readRows(band.data(), rows);
                file.release(reader->bytesDone());
                survey->push(band.data(), rows);
            }
            file.rewind();
            openReader();
        } catch (const ImageCodecError&) {
            // Damage the whole-picture decoder may read past: it decides.
            if (whole) return false;
            throw;
        }
    }

    std::unique_ptr<RowProcessor> pipeline;
    try {
        pipeline = job.custom ? customDitherRows(job.params.palette, *job.custom,
                                                 MatchOptions{job.params.match, job.params.linear}, width, bandRows)
                              : pipelineRows(job.params, width, height, bandRows, survey.get());
    } catch (const std::exception& e) {
        throw std::runtime_error("processing " + picture.input + " failed: " + e.what());
    }

    const ImageFormat format = imageFormatForPath(picture.output);
    const std::optional<Resolution> resolution = reader->resolution();
    std::unique_ptr<ResultWriter> writer;
    if (holdsResult(width, height))
        writer = std::make_unique<HeldResult>(width, height, picture.output, format,
                                              EncodeOptions{output.quality, resolution, {}});
    else if (format == ImageFormat::Png)
        writer = std::make_unique<StreamedPng>(width, height, picture.output, resolution, resultColours(job),
                                               reader->opaque());
    else
        writer = std::make_unique<StreamedTiff>(width, height, picture.output, resolution, resultColours(job),
                                                reader->opaque());
    BandQueue read, done;
    Failure failure(read, done);
    {
        // The reader's and the pipeline's threads; the caller's writes.
        std::jthread reading([&] {
            try {
                for (int y = 0; y < height; y += bandRows) {
                    if (cancel && cancel->load()) throw PictureCancelled();
                    const int rows = std::min(bandRows, height - y);
                    std::vector<uint8_t> band(rows * rowBytes);
                    reader->readRows(band.data(), rows);
                    file.release(reader->bytesDone());
                    if (!read.push(std::move(band))) return;
                }
                if (png && whole && !png->endsCleanly())
                    throw ImageCodecError("Cannot decode " + picture.input + ": the image data does not end cleanly");
                read.close();
            } catch (const ImageCodecError&) {
                failure.set(std::current_exception(), true);
            } catch (...) {
                failure.set(std::current_exception(), false);
            }
        });
        std::jthread processing([&] {
            try {
                // The effects run on each result band at its place in the picture.
                int effectsRow = 0;
                const RowSink sink = [&](const uint8_t* rgba, int rows) {
                    std::vector<uint8_t> out(rgba, rgba + rows * rowBytes);
                    if (job.effects) {
                        Image band(std::move(out), width, rows);
                        HalvexEffects::applyBand(band, *job.effects, height, effectsRow);
                        effectsRow += rows;
                        out = std::move(band.data);
                    }
                    if (!done.push(std::move(out))) throw Stopped{};
                };
                while (std::optional<std::vector<uint8_t>> band = read.pop())
                    pipeline->push(band->data(), static_cast<int>(band->size() / rowBytes), sink);
                if (failure.error()) return;
                pipeline->finish(sink);
                done.close();
            } catch (const Stopped&) {
            } catch (const std::exception& e) {
                failure.set(std::make_exception_ptr(std::runtime_error("processing " + picture.input +
                                                                       " failed: " + e.what())),
                            false);
            } catch (...) {
                failure.set(std::current_exception(), false);
            }
        });
        try {
            int rows = 0;
            while (std::optional<std::vector<uint8_t>> band = done.pop()) {
                const int n = static_cast<int>(band->size() / rowBytes);
                writer->write(band->data(), n);
                rows += n;
            }
            if (!failure.error()) {
                if (rows != height) throw std::logic_error("the row stream ended early");
                writer->finish();
            }
        } catch (...) {
            failure.set(std::current_exception(), false);
        }
    }
    if (std::exception_ptr error = failure.error()) {
        // Damage the whole-picture decoder may read past: it decides.
        if (failure.decoding() && whole) return false;
        std::rethrow_exception(error);
    }
    return true;
}

}  // namespace halvex
