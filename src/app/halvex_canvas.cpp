/*
 * Holds the source picture, its dithered image and the shown result, and hands the picture to show
 * to a CanvasView. File decoding and the handoff of processing requests both run on a one-thread
 * loader pool. Decoded files, worker replies and worker failures come back as posted custom
 * events, which customEvent handles on this object's thread. Only one request is in flight at a
 * time, and a request made meanwhile waits as the single pending one until finishRequest starts
 * it. If the worker cannot start or later fails, requests are processed directly on the calling
 * thread. init must run first, since it stores the callbacks and starts the worker.
 */
#include "app/halvex_canvas.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFileInfo>
#include <exception>

#include "app/canvas_view.h"
#include "app/theme.h"
#include "common/log.h"
#include "io/image_codec.h"
#include "worker/processing_worker.h"

namespace halvex {
namespace {

// Each registration yields a distinct type id, which is how customEvent tells the three posted
// events apart.
const QEvent::Type kWorkerReplyEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
const QEvent::Type kWorkerFailedEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
const QEvent::Type kLoadedEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// Each 4-byte pixel moves to the mirrored column; with width 5, the pixel at x=1 lands at x=3.
Image flippedHorizontally(const Image& src) {
    Image out(src.width, src.height);
    for (int y = 0; y < src.height; ++y)
        for (int x = 0; x < src.width; ++x)
            std::copy_n(src.pixel(x, y), 4, out.pixel(src.width - 1 - x, y));
    return out;
}

// A vertical flip keeps each row intact, so whole rows of width*4 bytes are copied at once: row y
// goes to row height-1-y.
Image flippedVertically(const Image& src) {
    Image out(src.width, src.height);
    const size_t row = static_cast<size_t>(src.width) * 4;
    for (int y = 0; y < src.height; ++y) std::copy_n(src.pixel(0, y), row, out.pixel(0, src.height - 1 - y));
    return out;
}

// 90 degrees clockwise: (x, y) moves to (oldHeight - 1 - y, x).
Image rotatedClockwise(const Image& src) {
    // Width and height swap, so a 4x2 source gives a 2x4 result, and its pixel (0,0) lands at
    // (1,0).
    Image out(src.height, src.width);
    for (int y = 0; y < src.height; ++y)
        for (int x = 0; x < src.width; ++x) std::copy_n(src.pixel(x, y), 4, out.pixel(src.height - 1 - y, x));
    return out;
}

}  // namespace

// A decoded file (or its failure) coming back from the loader thread.
struct HalvexCanvas::LoadedEvent : QEvent {
    // `done` receives std::nullopt on success, or the error message on failure.
    LoadedEvent(std::optional<Image> image, std::string error, QString name, LoadDone done)
        : QEvent(kLoadedEvent),
          image(std::move(image)),
          error(std::move(error)),
          name(std::move(name)),
          done(std::move(done)) {}
    std::optional<Image> image;
    std::string error;  // the decoder's reason, path included, when `image` is empty
    QString name;
    LoadDone done;
};

// A worker reply, posted from the worker's thread into the window's event loop.
struct HalvexCanvas::WorkerReplyEvent : QEvent {
    explicit WorkerReplyEvent(WorkerReply reply) : QEvent(kWorkerReplyEvent), reply(std::move(reply)) {}
    WorkerReply reply;
};

// A failure of the worker itself, outside the requests' replies.
struct HalvexCanvas::WorkerFailedEvent : QEvent {
    explicit WorkerFailedEvent(std::string message) : QEvent(kWorkerFailedEvent), message(std::move(message)) {}
    std::string message;
};

HalvexCanvas::HalvexCanvas(CanvasView* view, QWidget* container, QObject* parent)
    : QObject(parent), view_(view), container_(container) {
    // A single thread runs tasks in the order they were started, and runRequest relies on this to
    // keep requests in order.
    loader_.setMaxThreadCount(1);
}

HalvexCanvas::~HalvexCanvas() {
    // Drains the loader before members go away, because loader tasks capture `this` and post
    // events to it.
    destroy();
    loader_.waitForDone();
}

void HalvexCanvas::init(Callbacks callbacks) {
    callbacks_ = std::move(callbacks);
    connect(view_, &CanvasView::zoomChanged, this, [this](double zoom) {
        if (callbacks_.onZoomChanged) callbacks_.onZoomChanged(zoom);
    });
    connect(view_, &CanvasView::panningChanged, this, [this](bool panning) {
        container_->setProperty("grabbing", panning);
    });
    // Runs after callbacks_ is set; no request can start before init because the worker does not
    // yet exist.
    startWorker();
    resize();
}

void HalvexCanvas::startWorker() {
    try {
        // Both callbacks run on the worker's thread, so they only post events. If construction
        // throws, worker_ stays null and runRequest processes in place.
        worker_ = std::make_shared<ProcessingWorker>(
            [this](WorkerReply reply) { QCoreApplication::postEvent(this, new WorkerReplyEvent(std::move(reply))); },
            workerBackends_,
            [this](std::string message) { QCoreApplication::postEvent(this, new WorkerFailedEvent(std::move(message))); });
    } catch (const std::exception& e) {
        logLine(std::string("Failed to start the processing worker, processing on the main thread: ") + e.what());
        worker_.reset();
    }
}

void HalvexCanvas::destroy() {
    // Requests still waiting on the loader would reach the worker: drop them first.
    loader_.clear();
    loader_.waitForDone();
    worker_.reset();
}

void HalvexCanvas::runRequest(const Request& request) {
    if (worker_) {
        // The worker gets its own copy of the source, made on the loader thread
        // so the window's thread never copies picture bytes; the loader runs
        // one task at a time, so requests reach the worker in order.
        loader_.start([worker = worker_, source = source_, request] {
            // The task captured its own shared pointer to the source, so a setSource made after
            // queuing does not change what this request processes.
            worker->post({std::string(kProcessRequest), Image(*source), request.params, request.custom});
        });
        return;
    }
    try {
        const ProcessingParams& p = request.params;
        // A request carrying a custom matrix uses it; otherwise the engine runs with the full
        // parameters.
        Image result = request.custom ? applyCustomDither(*source_, p.palette, *request.custom, {p.match, p.linear})
                                      : DitherEngine().process(*source_, p);
        dithered_ = std::make_shared<const Image>(std::move(result));
        applyEffectsAndDraw();
    } catch (const std::exception& e) {
        logLine(std::string("Dither processing error: ") + e.what());
    }
    // This also runs after an error, so isProcessing_ clears and the pending request can start.
    // pending_ is reset before the restart, so this in-place recursion ends.
    finishRequest();
}

void HalvexCanvas::handleWorkerReply(WorkerReply reply) {
    // For example, a reply from a worker whose failure was already handled while no request was in
    // flight.
    if (!isProcessing_) return;  // a reply that outlived its worker
    if (reply.type == kResultReply) {
        onResult(std::move(reply.data));
    } else if (reply.type == kErrorReply) {
        logLine("Worker processing error: " + reply.error);
        onRequestFailed();
    }
    // "gpu-status" needs nothing here.
}

// The worker is dropped for good; the request it was serving counts as failed
// and every later request runs here.
void HalvexCanvas::handleWorkerFailure(const std::string& message) {
    // Once worker_ is null, later failure messages are ignored.
    if (!worker_) return;
    logLine("Worker error, falling back to main thread: " + message);
    worker_.reset();
    // Ending the in-flight request lets the pending one start, now processed in place.
    if (isProcessing_) onRequestFailed();
}

void HalvexCanvas::loadImage(const QString& path, LoadDone done) {
    // Falls back to "image" when the path has no file-name part, such as a path ending in a
    // separator.
    const QString name = QFileInfo(path).fileName().isEmpty() ? QStringLiteral("image") : QFileInfo(path).fileName();
    // Runs on the loader thread, queued behind any request handoffs that are already waiting.
    loader_.start([this, path, name, done = std::move(done)]() mutable {
        std::optional<Image> image;
        std::string error;
        try {
            image = decodeImageFile(path.toStdString());
        } catch (const std::exception& e) {
            image.reset();
            error = e.what();
        }
        // Posted on both success and failure, so `done` is called once either way, on this
        // object's thread.
        QCoreApplication::postEvent(this, new LoadedEvent(std::move(image), std::move(error), name, std::move(done)));
    });
}

void HalvexCanvas::setSource(Image image) {
    // A new source invalidates both the dithered image and the result. Tasks still holding the old
    // shared pointer keep their copy.
    source_ = std::make_shared<const Image>(std::move(image));
    dithered_.reset();
    result_.reset();
    view_->setPanEnabled(true);
}

void HalvexCanvas::loadImageData(const Image& image) {
    setSource(image);
    zoomFit();
    showCurrent();
    if (callbacks_.onImageLoaded) callbacks_.onImageLoaded({source_->width, source_->height, QStringLiteral("generated")});
}

// Unlike loadImageData, this neither rezooms nor redraws; the view keeps its previous picture
// until the next showCurrent.
void HalvexCanvas::updateSourceData(const Image& image) { setSource(image); }

void HalvexCanvas::processImage(const ProcessingParams& params) {
    if (!source_) return;
    Request request{params, custom_};
    if (isProcessing_) {
        // A newer call replaces an older waiting one: three calls during one run leave only the
        // third to start.
        pending_ = std::move(request);  // only the newest waits
        return;
    }
    startRequest(std::move(request));
}

void HalvexCanvas::startRequest(Request request) {
    isProcessing_ = true;
    if (callbacks_.onProcessingStart) callbacks_.onProcessingStart();
    runRequest(request);
}

void HalvexCanvas::onResult(Image result) {
    dithered_ = std::make_shared<const Image>(std::move(result));
    applyEffectsAndDraw();
    finishRequest();
}

void HalvexCanvas::onRequestFailed() { finishRequest(); }

void HalvexCanvas::finishRequest() {
    isProcessing_ = false;
    if (callbacks_.onProcessingEnd) callbacks_.onProcessingEnd();
    if (pending_) {
        Request next = std::move(*pending_);
        pending_.reset();
        // The waiting request starts only if a source exists.
        if (source_) startRequest(std::move(next));
    }
}

void HalvexCanvas::applyEffectsAndDraw() {
    if (!dithered_) {
        result_.reset();
    } else if (effectParams_ && HalvexEffects::hasActiveEffects(*effectParams_)) {
        result_ = HalvexEffects::apply(dithered_, *effectParams_);
    } else {
        result_ = dithered_;
    }
    showCurrent();
}

// Hands the shown picture (the result, else the source; the source while
// comparing) to the view.
void HalvexCanvas::showCurrent() {
    // The split side shows the source only in split view, and only while the main picture is not
    // already the source.
    view_->setSplitPicture(splitView_ && !showSource_ ? source_ : nullptr);
    view_->setPicture(showSource_ ? source_ : getResultImageData());
}

void HalvexCanvas::setSplitView(bool on) {
    if (splitView_ == on) return;
    splitView_ = on;
    showCurrent();
}

void HalvexCanvas::setShowSource(bool on) {
    if (showSource_ == on) return;
    showSource_ = on;
    showCurrent();
}

// Before any result exists, the source is what gets shown and exported.
std::shared_ptr<const Image> HalvexCanvas::getResultImageData() const { return result_ ? result_ : source_; }

void HalvexCanvas::setResultImageData(const Image& image) {
    result_ = std::make_shared<const Image>(image);
    showCurrent();
}

void HalvexCanvas::render() { view_->update(); }

void HalvexCanvas::resize() {
    // The view follows its container through the layout; the display's scale
    // factor is applied by the paint device, drawing stays in logical pixels.
    view_->update();
}

void HalvexCanvas::zoomIn() { view_->zoomIn(); }
void HalvexCanvas::zoomOut() { view_->zoomOut(); }
void HalvexCanvas::zoomReset() { view_->zoomReset(); }

void HalvexCanvas::zoomFit() {
    if (source_) view_->zoomFit(source_->width, source_->height);
}

double HalvexCanvas::getZoom() const { return view_->zoom(); }

void HalvexCanvas::updateThemeColor() {
    const QColor bg = roleColor(QStringLiteral("bg-primary"));
    // This dark colour is used when the theme gives no valid colour for the role.
    view_->setBackground(bg.isValid() ? bg : QColor(0x0e, 0x0e, 0x10));
}

// The source stays; showCurrent falls back to it through getResultImageData.
void HalvexCanvas::resetToOriginal() {
    dithered_.reset();
    result_.reset();
    showCurrent();
}

void HalvexCanvas::setEffectParams(const EffectParams& params) {
    effectParams_ = params;
    // Without a dithered image the parameters are only stored; the next applyEffectsAndDraw uses
    // them.
    if (dithered_) applyEffectsAndDraw();
}

void HalvexCanvas::flipHorizontal() {
    if (!source_) return;
    // This drops any processed result and starts no new processing. The zoom stays, since the
    // dimensions do not change.
    setSource(flippedHorizontally(*source_));
    showCurrent();
}

void HalvexCanvas::flipVertical() {
    if (!source_) return;
    setSource(flippedVertically(*source_));
    showCurrent();
}

void HalvexCanvas::rotateCW() {
    if (!source_) return;
    setSource(rotatedClockwise(*source_));
    // Rotation swaps the dimensions, so the fit is recomputed here, unlike for the flips.
    zoomFit();
    showCurrent();
}

void HalvexCanvas::customEvent(QEvent* event) {
    if (event->type() == kLoadedEvent) {
        auto* loaded = static_cast<LoadedEvent*>(event);
        // On failure the current source is left untouched, and the decoder's reason reaches `done`
        // with a prefix.
        if (!loaded->image) {
            if (loaded->done) loaded->done("Failed to load image: " + loaded->error);
            return;
        }
        setSource(std::move(*loaded->image));
        zoomFit();
        showCurrent();
        // onImageLoaded runs before `done`, so the image information is already updated when the
        // caller's continuation runs.
        if (callbacks_.onImageLoaded) callbacks_.onImageLoaded({source_->width, source_->height, loaded->name});
        if (loaded->done) loaded->done(std::nullopt);
        return;
    }
    if (event->type() == kWorkerReplyEvent) handleWorkerReply(std::move(static_cast<WorkerReplyEvent*>(event)->reply));
    if (event->type() == kWorkerFailedEvent) handleWorkerFailure(static_cast<WorkerFailedEvent*>(event)->message);
}

}  // namespace halvex
