#include "app/video/halvex_video.h"

#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "app/halvex_canvas.h"
#include "app/mailbox.h"
#include "app/video/filmstrip.h"
#include "common/atomic_file.h"
#include "common/detached.h"
#include "common/log.h"
#include "common/private_folder.h"
#include "video/render_pipeline.h"
#include "video/video_decoder.h"
#include "video/video_encoder.h"
#include "video/video_frame_queue.h"
#include "video/video_timing.h"
#include "worker/processing_worker.h"

namespace halvex {
namespace {

// Readers of the frame queue, so that each can drop its own waiting reads.
constexpr int kPreviewReads = 0;
constexpr int kThumbnailReads = 1;
constexpr int kRenderReads = 2;
// A preview read within half a frame of the decoder's position needs no seek;
// a render read within 10 ms.
constexpr double kPreviewTolerance = 0.5 / kNavigationFps;
constexpr double kRenderTolerance = 0.01;
// The filmstrip gives the window's thread a turn after every fifth thumbnail.
constexpr size_t kThumbnailsPerTurn = 5;
// While playing, frames after the current one are read ahead so that a tick
// finds its frame ready; at most this many are held.
constexpr int kReadAheadFrames = 2;
constexpr size_t kMaxReadAhead = 4;

QImage toQImage(const Image& image) {
    return QImage(image.data.data(), image.width, image.height, image.width * 4, QImage::Format_RGBA8888).copy();
}

// A queue is ended on a thread of its own: ending it waits for the read in
// progress, which may be a long one (a 4K frame, a slow disk).
std::shared_ptr<VideoFrameQueue> makeQueue(std::unique_ptr<FrameSource> source) {
    return std::shared_ptr<VideoFrameQueue>(new VideoFrameQueue(std::move(source)), [](VideoFrameQueue* q) {
        runDetached([q] { delete q; });
    });
}

// A render's dithering: each frame goes to a processing worker of the render's own.
std::function<Image(const Image&)> renderDitherer(const ProcessingParams& params) {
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
    return [r, params](const Image& frame) {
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
    };
}

}  // namespace

HalvexVideo::HalvexVideo(HalvexCanvas& canvas, Filmstrip& filmstrip, QObject* parent)
    : QObject(parent),
      canvas_(canvas),
      filmstrip_(filmstrip),
      opener_([](const std::string& path) -> std::unique_ptr<FrameSource> { return std::make_unique<VideoDecoder>(path); }),
      mailbox_(std::make_shared<Mailbox>(this)) {
    playTimer_.setInterval(kPlaybackTickMs);
    connect(&playTimer_, &QTimer::timeout, this, &HalvexVideo::playbackTick);
}

HalvexVideo::~HalvexVideo() {
    // Nothing that runs on is waited for: reads, opens and a render end on
    // their own threads, and their answers no longer reach this object.
    mailbox_->close();
    if (cancelRender_) *cancelRender_ = true;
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

void HalvexVideo::loadVideo(const QString& path, LoadDone done) {
    const unsigned ticket = ++loadTicket_;
    ++opening_;
    std::shared_ptr<Mailbox> mailbox = mailbox_;
    runDetached([this, mailbox, opener = opener_, path, ticket, done = std::move(done)]() mutable {
        std::shared_ptr<VideoFrameQueue> queue;
        std::string error;
        try {
            queue = makeQueue(opener(path.toStdString()));
        } catch (const std::exception& e) {
            error = e.what();
        }
        mailbox->post([this, path, ticket, queue = std::move(queue), error = std::move(error),
                       done = std::move(done)]() mutable {
            --opening_;
            if (ticket != loadTicket_) return;  // a newer load, or a still picture, came first
            if (!queue) {
                if (done) done("Failed to load video: " + error);
                return;
            }
            enter(path, std::move(queue));
            if (done) done(std::nullopt);
        });
    });
}

void HalvexVideo::enter(const QString& path, std::shared_ptr<VideoFrameQueue> queue) {
    const unsigned ticket = loadTicket_;
    if (isVideoMode_) exitVideoMode();
    loadTicket_ = ticket;  // leaving the old video does not drop this load
    ++session_;
    queue_ = std::move(queue);
    fileName_ = QFileInfo(path).fileName();
    duration_ = queue_->duration();
    width_ = queue_->width();
    height_ = queue_->height();
    totalFrames_ = videoFrameCount(duration_, kNavigationFps);
    isVideoMode_ = true;
    currentFrameIndex_ = 0;
    shownFrameIndex_ = -1;
    firstFrameShown_ = false;
    cutShortSeen_ = false;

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
}

void HalvexVideo::fillNextThumbnail(int session, size_t position) {
    if (session != session_ || !isVideoMode_) return;
    if (position >= thumbnailFrames_.size()) {
        emit thumbnailsFilled();
        return;
    }
    const double t = frameTime(thumbnailFrames_[position], kNavigationFps);
    std::shared_ptr<Mailbox> mailbox = mailbox_;
    // Thumbnails are read when the preview and a render do not need the decoder.
    queue_->request(
        t, kPreviewTolerance,
        [this, mailbox, session, position](Image frame, std::string) {
            mailbox->post([this, session, position, frame = std::move(frame)] {
                if (session != session_ || !isVideoMode_) return;
                checkCutShort();
                // A frame that could not be read keeps its placeholder.
                if (!frame.data.empty()) filmstrip_.setThumbnail(static_cast<int>(position), toQImage(frame));
                const size_t next = position + 1;
                if (next % kThumbnailsPerTurn == 0)
                    QMetaObject::invokeMethod(this, [this, session, next] { fillNextThumbnail(session, next); },
                                              Qt::QueuedConnection);
                else
                    fillNextThumbnail(session, next);
            });
        },
        kThumbnailReads, ReadUrgency::Background);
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
    dropStaleReads();
    if (auto it = cache_.find(currentFrameIndex_); it != cache_.end()) {
        shownOrder_ = ++readOrder_;
        shownFrameIndex_ = currentFrameIndex_;
        canvas_.setResultImageData(*it->second);
        shownFromCache_ = canvas_.getResultImageData();
        emit frameShown(currentFrameIndex_);
        topUpReadAhead();
        return;
    }
    if (auto ahead = readAhead_.find(currentFrameIndex_); ahead != readAhead_.end()) {
        Image frame = std::move(ahead->second);
        readAhead_.erase(ahead);
        showFrame(currentFrameIndex_, ++readOrder_, std::move(frame));
        topUpReadAhead();
        return;
    }
    requestFrame(currentFrameIndex_);
    topUpReadAhead();
}

void HalvexVideo::dropStaleReads() {
    // The newest request wins: waiting reads the user has moved past are
    // dropped (while playing, the reads ahead of the current frame stay).
    queue_->cancelPending(kPreviewReads, [this](int tag) {
        const bool stale = playing_ ? tag < currentFrameIndex_ : tag != currentFrameIndex_;
        if (stale) readsWaiting_.erase(tag);
        return stale;
    });
}

void HalvexVideo::requestFrame(int index) {
    if (readsWaiting_.count(index)) return;
    readsWaiting_.insert(index);
    const unsigned long long order = ++readOrder_;
    const int session = session_;
    std::shared_ptr<Mailbox> mailbox = mailbox_;
    queue_->request(
        frameTime(index, kNavigationFps), kPreviewTolerance,
        [this, mailbox, session, index, order](Image frame, std::string error) {
            mailbox->post([this, session, index, order, frame = std::move(frame), error = std::move(error)]() mutable {
                onFrameRead(session, index, order, std::move(frame), error);
            });
        },
        kPreviewReads, ReadUrgency::Interactive, index);
}

void HalvexVideo::topUpReadAhead() {
    for (auto it = readAhead_.begin(); it != readAhead_.end();)
        it = it->first <= currentFrameIndex_ ? readAhead_.erase(it) : std::next(it);
    if (!playing_) return;
    for (int k = 1; k <= kReadAheadFrames; ++k) {
        const int frame = currentFrameIndex_ + k;
        if (frame >= totalFrames_) break;
        if (!cache_.count(frame) && !readAhead_.count(frame)) requestFrame(frame);
    }
}

void HalvexVideo::onFrameRead(int session, int index, unsigned long long order, Image frame, const std::string& error) {
    if (session != session_ || !isVideoMode_) return;
    readsWaiting_.erase(index);
    checkCutShort();
    if (!error.empty()) {
        logLine("Failed to read video frame " + std::to_string(index) + ": " + error);
        return;
    }
    if (index >= totalFrames_) return;  // past the end of a cut-short file
    if (index > currentFrameIndex_) {
        // Read ahead: kept for its tick (the nearest frames when there are too many).
        readAhead_[index] = std::move(frame);
        while (readAhead_.size() > kMaxReadAhead) readAhead_.erase(std::prev(readAhead_.end()));
        return;
    }
    // Each finished frame is shown unless one asked for later is on screen:
    // when reading is slower than playback, the picture still moves on.
    if (order < shownOrder_) return;
    showFrame(index, order, std::move(frame));
}

void HalvexVideo::showFrame(int index, unsigned long long order, Image frame) {
    shownOrder_ = order;
    shownFrameIndex_ = index;
    currentFrame_ = std::make_shared<const Image>(std::move(frame));
    noteRequest(index);
    if (!firstFrameShown_) {
        // The canvas fits the first frame and the controller processes it.
        firstFrameShown_ = true;
        canvas_.loadImageData(*currentFrame_);
    } else {
        canvas_.updateSourceData(*currentFrame_);
        if (options_.processingParams) canvas_.processImage(options_.processingParams());
    }
    emit frameShown(index);
}

void HalvexVideo::noteRequest(int index) {
    const Request request{index, generation_};
    if (canvas_.isProcessing()) {
        pending_ = request;
    } else {
        inFlight_ = request;
        inFlightBaseline_ = canvas_.getResultImageData();
    }
}

void HalvexVideo::checkCutShort() {
    if (cutShortSeen_ || !queue_) return;
    const std::optional<double> end = queue_->cutShortAt();
    if (!end) return;
    cutShortSeen_ = true;
    const int frames = framesBefore(*end, kNavigationFps);
    if (frames < totalFrames_) {
        // Frames past the end would all repeat the last one: they are not offered.
        totalFrames_ = frames;
        const auto kept = std::lower_bound(thumbnailFrames_.begin(), thumbnailFrames_.end(), frames);
        thumbnailFrames_.erase(kept, thumbnailFrames_.end());
        filmstrip_.truncateThumbnails(static_cast<int>(thumbnailFrames_.size()));
        {
            const QSignalBlocker block(filmstrip_.scrubber);
            filmstrip_.scrubber->setRange(0, totalFrames_ - 1);
        }
        for (auto it = cache_.begin(); it != cache_.end();) it = it->first >= frames ? cache_.erase(it) : std::next(it);
        cacheOrder_.erase(std::remove_if(cacheOrder_.begin(), cacheOrder_.end(), [frames](int i) { return i >= frames; }),
                          cacheOrder_.end());
        if (currentFrameIndex_ >= totalFrames_) goToFrame(totalFrames_ - 1);
        else updateFrameDisplay();
    }
    const std::string warning = cutShortText(fileName_.toStdString(), *end, duration_);
    logLine(warning);
    emit cutShort(QString::fromStdString(warning));
}

void HalvexVideo::cacheCurrentFrame(std::shared_ptr<const Image> result) {
    // The canvas answered its request in flight; the pending one (if any) is next.
    const std::optional<Request> answered = inFlight_;
    const std::shared_ptr<const Image> baseline = inFlightBaseline_;
    inFlight_ = pending_;
    pending_.reset();
    inFlightBaseline_ = result;
    // A failed request leaves the previous picture, or the unprocessed frame
    // when the source was replaced: nothing new to store. A result of settings
    // changed since is never stored.
    if (!isVideoMode_ || !result || !answered || answered->generation != generation_ ||
        answered->index >= totalFrames_ || result == canvas_.getSourceImageData() || result == lastCachedResult_ ||
        result == shownFromCache_ || result == baseline)
        return;
    const int index = answered->index;
    lastCachedResult_ = result;
    cache_[index] = std::make_shared<const Image>(*result);
    cacheOrder_.erase(std::remove(cacheOrder_.begin(), cacheOrder_.end(), index), cacheOrder_.end());
    cacheOrder_.push_back(index);
    while (static_cast<int>(cacheOrder_.size()) > kMaxCachedFrames) {
        cache_.erase(cacheOrder_.front());
        cacheOrder_.pop_front();
    }
    // A late result for a frame the user has left: show the current one again
    // when it is ready.
    if (index != currentFrameIndex_)
        if (auto it = cache_.find(currentFrameIndex_); it != cache_.end()) {
            canvas_.setResultImageData(*it->second);
            shownFromCache_ = canvas_.getResultImageData();
        }
}

void HalvexVideo::reprocessCurrentFrame() {
    if (!isVideoMode_) return;
    ++generation_;
    cache_.clear();
    cacheOrder_.clear();
    // The frame on screen is processed again from its pixels, without reading it anew.
    if (currentFrame_ && shownFrameIndex_ == currentFrameIndex_) {
        updateFrameDisplay();
        showFrame(currentFrameIndex_, ++readOrder_, Image(*currentFrame_));
        return;
    }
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
    filmstrip_.setPlaying(true);
    if (currentFrameIndex_ >= totalFrames_ - 1) currentFrameIndex_ = 0;  // shown at the first tick
    topUpReadAhead();
    playTimer_.start();
}

void HalvexVideo::stopPlayback() {
    playing_ = false;
    playTimer_.stop();
    filmstrip_.setPlaying(false);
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
        if (done) done({});
        return;
    }
    isRendering_ = true;
    const unsigned ticket = ++renderTicket_;
    cancelRender_ = std::make_shared<std::atomic<bool>>(false);
    renderDone_ = std::move(done);
    const int fps = isRenderFps(options.fps) ? options.fps : kDefaultRenderFps;
    const int quality = std::clamp(options.quality, kMinRenderQuality, kMaxRenderQuality);
    const int total = videoFrameCount(duration_, fps);
    // The panel's settings once: changes during the render do not affect it.
    const ProcessingParams params = options_.processingParams ? options_.processingParams() : ProcessingParams{};
    VideoEncoderOptions encoder;
    encoder.width = width_;
    encoder.height = height_;
    encoder.fps = fps;
    encoder.bitRate = renderBitRate(quality);
    encoder.container = VideoContainer::WebM;

    runDetached([this, mailbox = mailbox_, queue = queue_, cancel = cancelRender_, ticket, total, fps, params, encoder,
                 name = fileName_.toStdString(), duration = duration_, progress = std::move(progress)] {
        VideoRenderResult result;
        result.framesAsked = total;
        try {
            // The file is made in a folder only this user can enter, so no
            // one can plant a link where it is written.
            const PrivateFolder folder("halvex-render-");
            const std::string path = folder.file("render.webm");
            VideoFileWriter writer(path, encoder);
            RenderStages stages;
            stages.readFrame = [queue, fps](int i) -> std::optional<Image> {
                const double t = frameTime(i, fps);
                Image frame = queue->request(t, kRenderTolerance, kRenderReads, ReadUrgency::Normal).get();
                const std::optional<double> end = queue->cutShortAt();
                if (end && t >= *end - 1e-6) return std::nullopt;  // a cut file: no frame here
                return frame;
            };
            stages.makeDitherer = [params] { return renderDitherer(params); };
            stages.writeFrame = [&](const Image& frame, int index) {
                writer.addFrame(frame);
                result.framesWritten = index + 1;
            };
            RenderControl control;
            control.cancel = cancel.get();
            control.progress = [this, mailbox, ticket, progress](int doneFrames, int totalFrames) {
                const double fraction = static_cast<double>(doneFrames) / totalFrames;
                mailbox->post([this, ticket, progress, fraction] {
                    if (ticket == renderTicket_ && isRendering_ && progress) progress(fraction);
                });
            };
            const RenderOutcome outcome = runRenderPipeline(total, stages, control);
            if (outcome != RenderOutcome::Cancelled) {
                writer.finish();
                result.file = readFileBytes(path);
                if (outcome == RenderOutcome::Ended)
                    result.cutShort = cutShortText(name, queue->framesEnd().value_or(0), duration);
            }
        } catch (const std::exception& e) {
            logLine(std::string("Video render failed: ") + e.what());
            result.file.reset();
            result.error = e.what();
        }
        mailbox->post([this, ticket, result = std::move(result)]() mutable {
            if (ticket != renderTicket_ || !isRendering_) return;  // already ended (video mode was left)
            if (*cancelRender_) {
                result.file.reset();
                result.error.clear();
            }
            isRendering_ = false;
            RenderDone done = std::move(renderDone_);
            if (done) done(std::move(result));
        });
    });
}

void HalvexVideo::cancelRender() {
    if (isRendering_) *cancelRender_ = true;
}

void HalvexVideo::endRender() {
    if (!isRendering_) return;
    *cancelRender_ = true;  // the render's thread stops after its frame in progress
    isRendering_ = false;
    RenderDone done = std::move(renderDone_);
    if (done) done({});
}

void HalvexVideo::exitVideoMode() {
    stopPlayback();
    ++loadTicket_;  // a video still opening does not enter video mode afterwards
    endRender();
    ++session_;
    queue_.reset();
    currentFrame_.reset();
    cache_.clear();
    cacheOrder_.clear();
    readAhead_.clear();
    readsWaiting_.clear();
    inFlight_.reset();
    pending_.reset();
    lastCachedResult_.reset();
    shownFromCache_.reset();
    inFlightBaseline_.reset();
    thumbnailFrames_.clear();
    fileName_.clear();
    const bool wasActive = isVideoMode_;
    isVideoMode_ = false;
    currentFrameIndex_ = 0;
    shownFrameIndex_ = -1;
    totalFrames_ = 0;
    firstFrameShown_ = false;
    filmstrip_.clearThumbnails();
    filmstrip_.counter->setText(QString::fromStdString(frameCounterText(0, 0)));
    filmstrip_.time->setText(QString::fromStdString(frameTimeText(0)));
    filmstrip_.hide();
    if (wasActive && options_.onModeChanged) options_.onModeChanged(false);
}

}  // namespace halvex
