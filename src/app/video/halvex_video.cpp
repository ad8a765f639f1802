#include "app/video/halvex_video.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <cmath>
#include <cstdio>
#include <condition_variable>
#include <future>
#include <mutex>

#include "app/halvex_canvas.h"
#include "app/video/filmstrip.h"
#include "common/atomic_file.h"
#include "common/log.h"
#include "video/render_pipeline.h"
#include "video/video_decoder.h"
#include "video/video_encoder.h"
#include "video/video_frame_queue.h"
#include "video/video_timing.h"
#include "worker/processing_worker.h"

namespace halvex {
namespace {

// Readers of the decoder queue, so that each can drop its own waiting reads.
constexpr int kPreviewReads = 0;
constexpr int kThumbnailReads = 1;
constexpr int kRenderReads = 2;
// A preview read within half a frame of the decoder's position needs no seek;
// a render read within 10 ms.
constexpr double kPreviewTolerance = 0.5 / kNavigationFps;
constexpr double kRenderTolerance = 0.01;
// The filmstrip gives the window's thread a turn after every fifth thumbnail.
constexpr size_t kThumbnailsPerTurn = 5;

QImage toQImage(const Image& image) {
    return QImage(image.data.data(), image.width, image.height, image.width * 4, QImage::Format_RGBA8888).copy();
}

}  // namespace

HalvexVideo::HalvexVideo(HalvexCanvas& canvas, Filmstrip& filmstrip, QObject* parent)
    : QObject(parent), canvas_(canvas), filmstrip_(filmstrip) {
    playTimer_.setInterval(kPlaybackTickMs);
    connect(&playTimer_, &QTimer::timeout, this, &HalvexVideo::playbackTick);
}

HalvexVideo::~HalvexVideo() {
    cancelRender_ = true;
    if (renderThread_.joinable()) renderThread_.join();
    queue_.reset();
}

void HalvexVideo::init(Options options) {
    options_ = std::move(options);
    connect(filmstrip_.prevButton, &QPushButton::clicked, this, &HalvexVideo::prevFrame);
    connect(filmstrip_.nextButton, &QPushButton::clicked, this, &HalvexVideo::nextFrame);
    connect(filmstrip_.playButton, &QPushButton::clicked, this, &HalvexVideo::togglePlayback);
    connect(filmstrip_.scrubber, &QSlider::valueChanged, this, [this](int value) {
        if (isVideoMode_ && value != currentFrameIndex_) goToFrame(value);
    });
    filmstrip_.hide();
}

std::optional<std::string> HalvexVideo::loadVideo(const QString& path) {
    if (isVideoMode_) exitVideoMode();
    std::unique_ptr<VideoDecoder> decoder;
    try {
        decoder = std::make_unique<VideoDecoder>(path.toStdString());
    } catch (const std::exception& e) {
        return std::string("Failed to load video: ") + e.what();
    }
    ++session_;
    fileName_ = QFileInfo(path).fileName();
    duration_ = decoder->duration();
    width_ = decoder->width();
    height_ = decoder->height();
    totalFrames_ = videoFrameCount(duration_, kNavigationFps);
    queue_ = std::make_unique<VideoFrameQueue>(std::move(decoder));
    isVideoMode_ = true;
    currentFrameIndex_ = 0;
    firstFrameShown_ = false;
    latestRequested_ = -1;

    {
        const QSignalBlocker block(filmstrip_.scrubber);
        filmstrip_.scrubber->setRange(0, totalFrames_ - 1);
        filmstrip_.scrubber->setValue(0);
    }
    thumbnailFrames_ = thumbnailFrames(totalFrames_);
    filmstrip_.buildThumbnails(thumbnailFrames_, thumbnailWidth(width_, height_), [this](int frame) { goToFrame(frame); });
    filmstrip_.show();
    if (options_.onModeChanged) options_.onModeChanged(true);
    fillNextThumbnail(session_, 0);
    goToFrame(0);
    return std::nullopt;
}

void HalvexVideo::fillNextThumbnail(int session, size_t position) {
    if (session != session_ || !isVideoMode_) return;
    if (position >= thumbnailFrames_.size()) {
        emit thumbnailsFilled();
        return;
    }
    const double t = frameTime(thumbnailFrames_[position], kNavigationFps);
    queue_->request(
        t, kPreviewTolerance,
        [this, session, position](Image frame, std::string) {
            QMetaObject::invokeMethod(
                this,
                [this, session, position, frame = std::move(frame)] {
                    if (session != session_ || !isVideoMode_) return;
                    // A frame that could not be read keeps its placeholder.
                    if (!frame.data.empty()) filmstrip_.setThumbnail(static_cast<int>(position), toQImage(frame));
                    const size_t next = position + 1;
                    if (next % kThumbnailsPerTurn == 0)
                        QMetaObject::invokeMethod(this, [this, session, next] { fillNextThumbnail(session, next); },
                                                  Qt::QueuedConnection);
                    else
                        fillNextThumbnail(session, next);
                },
                Qt::QueuedConnection);
        },
        kThumbnailReads);
}

void HalvexVideo::updateFrameDisplay() {
    filmstrip_.counter->setText(QString::fromStdString(frameCounterText(currentFrameIndex_, totalFrames_)));
    {
        const QSignalBlocker block(filmstrip_.scrubber);
        filmstrip_.scrubber->setValue(currentFrameIndex_);
    }
    filmstrip_.time->setText(QString::fromStdString(frameTimeText(currentFrameIndex_)));
    filmstrip_.setActive(nearestThumbnail(thumbnailFrames_, currentFrameIndex_));
}

void HalvexVideo::goToFrame(int index) {
    if (!isVideoMode_) return;
    currentFrameIndex_ = std::clamp(index, 0, totalFrames_ - 1);
    updateFrameDisplay();
    if (auto it = cache_.find(currentFrameIndex_); it != cache_.end()) {
        latestRequested_ = -1;  // a read still under way for another frame is now stale
        canvas_.setResultImageData(*it->second);
        shownFromCache_ = canvas_.getResultImageData();
        emit frameShown(currentFrameIndex_);
        return;
    }
    requestFrame(currentFrameIndex_);
}

void HalvexVideo::requestFrame(int index) {
    latestRequested_ = index;
    const int session = session_;
    queue_->cancelPending(kPreviewReads);  // the newest request wins
    queue_->request(
        frameTime(index, kNavigationFps), kPreviewTolerance,
        [this, session, index](Image frame, std::string error) {
            QMetaObject::invokeMethod(
                this,
                [this, session, index, frame = std::move(frame), error = std::move(error)]() mutable {
                    if (!error.empty()) {
                        if (session == session_) logLine("Failed to read video frame " + std::to_string(index) + ": " + error);
                        return;
                    }
                    onFrameExtracted(session, index, std::move(frame));
                },
                Qt::QueuedConnection);
        },
        kPreviewReads);
}

void HalvexVideo::noteRequest(int index) {
    if (canvas_.isProcessing()) {
        pendingIndex_ = index;
    } else {
        inFlightIndex_ = index;
        inFlightBaseline_ = canvas_.getResultImageData();
    }
}

void HalvexVideo::onFrameExtracted(int session, int index, Image frame) {
    if (session != session_ || !isVideoMode_ || index != latestRequested_) return;
    latestRequested_ = -1;
    currentFrame_ = std::make_shared<const Image>(frame);
    noteRequest(index);
    if (!firstFrameShown_) {
        // The canvas fits the first frame and the controller processes it.
        firstFrameShown_ = true;
        canvas_.loadImageData(frame);
    } else {
        canvas_.updateSourceData(frame);
        if (options_.processingParams) canvas_.processImage(options_.processingParams());
    }
    emit frameShown(index);
}

void HalvexVideo::cacheCurrentFrame(std::shared_ptr<const Image> result) {
    // The canvas answered its request in flight; the pending one (if any) is next.
    const std::optional<int> index = inFlightIndex_;
    const std::shared_ptr<const Image> baseline = inFlightBaseline_;
    inFlightIndex_ = pendingIndex_;
    pendingIndex_.reset();
    inFlightBaseline_ = result;
    // A failed request leaves the previous picture, or the unprocessed frame
    // when the source was replaced: nothing new to store.
    if (!isVideoMode_ || !result || !index || result == canvas_.getSourceImageData() || result == lastCachedResult_ ||
        result == shownFromCache_ || result == baseline)
        return;
    lastCachedResult_ = result;
    cache_[*index] = std::make_shared<const Image>(*result);
    cacheOrder_.erase(std::remove(cacheOrder_.begin(), cacheOrder_.end(), *index), cacheOrder_.end());
    cacheOrder_.push_back(*index);
    while (static_cast<int>(cacheOrder_.size()) > kMaxCachedFrames) {
        cache_.erase(cacheOrder_.front());
        cacheOrder_.pop_front();
    }
    // A late result for a frame the user has left: show the current one again
    // when it is ready.
    if (*index != currentFrameIndex_)
        if (auto it = cache_.find(currentFrameIndex_); it != cache_.end()) {
            canvas_.setResultImageData(*it->second);
            shownFromCache_ = canvas_.getResultImageData();
        }
}

void HalvexVideo::reprocessCurrentFrame() {
    if (!isVideoMode_) return;
    cache_.clear();
    cacheOrder_.clear();
    goToFrame(currentFrameIndex_);
}

void HalvexVideo::nextFrame() {
    if (isVideoMode_) goToFrame(currentFrameIndex_ + 1);
}

void HalvexVideo::prevFrame() {
    if (isVideoMode_) goToFrame(currentFrameIndex_ - 1);
}

void HalvexVideo::togglePlayback() {
    if (!isVideoMode_) return;
    if (playing_) {
        stopPlayback();
        return;
    }
    playing_ = true;
    filmstrip_.playButton->setText(QStringLiteral("Pause"));
    if (currentFrameIndex_ >= totalFrames_ - 1) currentFrameIndex_ = 0;  // shown at the first tick
    playTimer_.start();
}

void HalvexVideo::stopPlayback() {
    playing_ = false;
    playTimer_.stop();
    filmstrip_.playButton->setText(QStringLiteral("Play"));
}

void HalvexVideo::playbackTick() {
    if (currentFrameIndex_ >= totalFrames_ - 1) {
        stopPlayback();
        return;
    }
    goToFrame(currentFrameIndex_ + 1);
}

bool HalvexVideo::handleKey(int key) {
    if (!isVideoMode_) return false;
    switch (key) {
        case Qt::Key_Left: prevFrame(); return true;
        case Qt::Key_Right: nextFrame(); return true;
        case Qt::Key_Space: togglePlayback(); return true;
        case Qt::Key_Home: goToFrame(0); return true;
        case Qt::Key_End: goToFrame(totalFrames_ - 1); return true;
        default: return false;
    }
}

void HalvexVideo::renderVideo(VideoRenderOptions options, RenderProgress progress, RenderDone done) {
    if (!isVideoMode_ || isRendering_) {
        if (done) done(std::nullopt);
        return;
    }
    isRendering_ = true;
    cancelRender_ = false;
    const int fps = isRenderFps(options.fps) ? options.fps : kDefaultRenderFps;
    const int quality = std::clamp(options.quality, kMinRenderQuality, kMaxRenderQuality);
    const int total = videoFrameCount(duration_, fps);
    // The panel's settings once: changes during the render do not affect it.
    const ProcessingParams params = options_.processingParams ? options_.processingParams() : ProcessingParams{};
    static std::atomic<int> renderCount{0};
    const std::string path = QDir(QDir::tempPath())
                                 .filePath(QStringLiteral("halvex-render-%1-%2.webm")
                                               .arg(QCoreApplication::applicationPid())
                                               .arg(renderCount++))
                                 .toStdString();
    VideoEncoderOptions encoder;
    encoder.width = width_;
    encoder.height = height_;
    encoder.fps = fps;
    encoder.bitRate = renderBitRate(quality);
    encoder.container = VideoContainer::WebM;
    VideoFrameQueue* queue = queue_.get();
    QPointer<HalvexVideo> self(this);
    const int session = session_;

    renderThread_ = std::thread([=, this, progress = std::move(progress), done = std::move(done)]() mutable {
        std::optional<std::vector<uint8_t>> file;
        try {
            VideoFileWriter writer(path, encoder);
            RenderStages stages;
            stages.readFrame = [queue, fps](int i) { return queue->request(frameTime(i, fps), kRenderTolerance, kRenderReads).get(); };
            // Each frame goes to a processing worker of the render's own.
            stages.makeDitherer = [params] {
                struct Render {
                    std::mutex m;
                    std::condition_variable cv;
                    std::optional<WorkerReply> reply;
                    std::unique_ptr<ProcessingWorker> worker;
                };
                auto r = std::make_shared<Render>();
                Render* rp = r.get();
                auto answer = [rp](WorkerReply reply) {
                    std::lock_guard lock(rp->m);
                    rp->reply = std::move(reply);
                    rp->cv.notify_all();
                };
                r->worker = std::make_unique<ProcessingWorker>(
                    [answer](WorkerReply reply) {
                        if (reply.type != kGpuStatusReply) answer(std::move(reply));
                    },
                    ProcessingWorker::Backends{},
                    // A worker that stops serving answers the frame in progress with its failure.
                    [answer](std::string message) {
                        WorkerReply failed;
                        failed.type = std::string(kErrorReply);
                        failed.error = std::move(message);
                        answer(std::move(failed));
                    });
                return std::function<Image(const Image&)>([r, params](const Image& frame) {
                    WorkerRequest request;
                    request.imageData = frame;
                    request.params = params;
                    r->worker->post(std::move(request));
                    std::unique_lock lock(r->m);
                    r->cv.wait(lock, [&] { return r->reply.has_value(); });
                    WorkerReply reply = std::move(*r->reply);
                    r->reply.reset();
                    if (reply.type != kResultReply) throw std::runtime_error("processing failed: " + reply.error);
                    return std::move(reply.data);
                });
            };
            stages.writeFrame = [&writer](const Image& frame, int) { writer.addFrame(frame); };
            RenderControl control;
            control.cancel = &cancelRender_;
            control.progress = [self, progress](int doneFrames, int totalFrames) {
                const double fraction = static_cast<double>(doneFrames) / totalFrames;
                QMetaObject::invokeMethod(
                    self.data(), [self, progress, fraction] { if (self && progress) progress(fraction); },
                    Qt::QueuedConnection);
            };
            if (runRenderPipeline(total, stages, control) == RenderOutcome::Completed) {
                writer.finish();
                file = readFileBytes(path);
                std::remove(path.c_str());
            }
        } catch (const std::exception& e) {
            logLine(std::string("Video render failed: ") + e.what());
            file.reset();
        }
        QMetaObject::invokeMethod(
            self.data(),
            [self, session, file = std::move(file), done = std::move(done)]() mutable {
                if (!self) return;
                if (self->renderThread_.joinable()) self->renderThread_.join();
                if (!self->isRendering_) return;  // already ended by exitVideoMode
                self->isRendering_ = false;
                if (self->cancelRender_ || session != self->session_) file.reset();
                if (done) done(std::move(file));
            },
            Qt::QueuedConnection);
    });
}

void HalvexVideo::cancelRender() {
    if (isRendering_) cancelRender_ = true;
}

void HalvexVideo::exitVideoMode() {
    stopPlayback();
    if (isRendering_) {
        cancelRender_ = true;
        if (renderThread_.joinable()) renderThread_.join();
    }
    ++session_;
    queue_.reset();
    currentFrame_.reset();
    cache_.clear();
    cacheOrder_.clear();
    inFlightIndex_.reset();
    pendingIndex_.reset();
    lastCachedResult_.reset();
    shownFromCache_.reset();
    inFlightBaseline_.reset();
    thumbnailFrames_.clear();
    fileName_.clear();
    const bool wasActive = isVideoMode_;
    isVideoMode_ = false;
    currentFrameIndex_ = 0;
    totalFrames_ = 0;
    firstFrameShown_ = false;
    latestRequested_ = -1;
    filmstrip_.clearThumbnails();
    filmstrip_.counter->setText(QString::fromStdString(frameCounterText(0, 0)));
    filmstrip_.time->setText(QString::fromStdString(frameTimeText(0)));
    filmstrip_.hide();
    if (wasActive && options_.onModeChanged) options_.onModeChanged(false);
}

}  // namespace halvex
