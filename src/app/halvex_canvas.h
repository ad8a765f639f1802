// HalvexCanvas: the picture the user works on. Holds the source, the last
// dithered result and the result after effects; sends processing requests to
// the worker (one in flight, only the newest waiting); runs the effects chain
// over each result; flips and rotates the source; drives the preview view.
// Lives on the window's thread; worker replies arrive as events.
#pragma once

#include <QObject>
#include <QString>
#include <QThreadPool>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "effects/effects.h"
#include "engine/engine.h"
#include "engine/image.h"
#include "engine/options.h"
#include "engine/custom_dither.h"
#include "worker/processing_worker.h"

namespace halvex {

class CanvasView;

struct ImageInfo {
    int width = 0;
    int height = 0;
    QString name;
};

class HalvexCanvas : public QObject {
    Q_OBJECT
public:
    struct Callbacks {
        std::function<void()> onProcessingStart;
        std::function<void()> onProcessingEnd;
        std::function<void(const ImageInfo&)> onImageLoaded;
        std::function<void(double)> onZoomChanged;
    };
    // Completion of loadImage: empty on success, else the failure's message.
    using LoadDone = std::function<void(const std::optional<std::string>& error)>;

    // `container` is the widget the view fills (canvas-container).
    HalvexCanvas(CanvasView* view, QWidget* container, QObject* parent = nullptr);
    ~HalvexCanvas() override;

    // The worker's backends (GPU module, processor); set before init. Tests
    // replace them to make the worker fail.
    void setWorkerBackends(ProcessingWorker::Backends backends) { workerBackends_ = std::move(backends); }
    // Keeps the callbacks, starts the worker, sizes the view.
    void init(Callbacks callbacks);
    // Ends the worker; later requests run on the window's thread.
    void destroy();

    // Decodes the file away from the window's thread; `done` runs on the
    // window's thread. On failure nothing changes and `done` gets "Failed to load image".
    void loadImage(const QString& path, LoadDone done);
    // A copy of the bytes becomes the source; fits, draws and reports "generated".
    void loadImageData(const Image& image);
    // A copy of the bytes becomes the source; no fit, no draw, no report.
    void updateSourceData(const Image& image);

    // Processes the source with `params`, or with the custom dither when one
    // is set (see setCustomDither). Each request keeps the dither it was made
    // with, whenever it runs.
    void processImage(const ProcessingParams& params);
    // A user-made dither that every later request runs in place of the
    // params' algorithm (with their palette, colour matching and linear
    // light); none: the algorithm again. Processes nothing by itself.
    void setCustomDither(std::optional<CustomDither> custom) { custom_ = std::move(custom); }
    const std::optional<CustomDither>& customDither() const { return custom_; }

    // The shown result, else the source, else null.
    std::shared_ptr<const Image> getResultImageData() const;
    void setResultImageData(const Image& image);
    std::shared_ptr<const Image> getSourceImageData() const { return source_; }
    bool hasImage() const { return source_ != nullptr; }

    void render();
    void resize();
    void zoomIn();
    void zoomOut();
    void zoomReset();
    void zoomFit();
    double getZoom() const;
    void updateThemeColor();
    void resetToOriginal();
    void setEffectParams(const EffectParams& params);
    void flipHorizontal();
    void flipVertical();
    void rotateCW();

    // Compare: while on, the view shows the source in place of the result, at
    // the same zoom and pan; results arriving meanwhile are kept for later.
    void setShowSource(bool on);
    bool isShowingSource() const { return showSource_; }
    // Split view: the source left of a draggable divider, the result right of it.
    void setSplitView(bool on);
    bool isSplitView() const { return splitView_; }

    bool isProcessing() const { return isProcessing_; }
    bool hasPendingRequest() const { return pending_.has_value(); }
    bool hasWorker() const { return worker_ != nullptr; }

protected:
    void customEvent(QEvent* event) override;

private:
    struct WorkerReplyEvent;
    struct WorkerFailedEvent;
    struct LoadedEvent;

    // What one request processes with.
    struct Request {
        ProcessingParams params;
        std::optional<CustomDither> custom;
    };

    void startWorker();
    void startRequest(Request request);
    void runRequest(const Request& request);
    void handleWorkerReply(WorkerReply reply);
    void handleWorkerFailure(const std::string& message);
    void onResult(Image result);
    void onRequestFailed();
    void finishRequest();
    void applyEffectsAndDraw();
    void setSource(Image image);
    void showCurrent();

    CanvasView* view_;
    QWidget* container_;
    Callbacks callbacks_;
    std::shared_ptr<const Image> source_;
    std::shared_ptr<const Image> dithered_;
    std::shared_ptr<const Image> result_;
    std::optional<EffectParams> effectParams_;
    bool isProcessing_ = false;
    bool showSource_ = false;
    bool splitView_ = false;
    std::optional<CustomDither> custom_;
    std::optional<Request> pending_;
    ProcessingWorker::Backends workerBackends_;
    // Shared with the loader tasks that hand it requests, so a worker dropped
    // after a failure stays alive until the last of them has run.
    std::shared_ptr<ProcessingWorker> worker_;
    QThreadPool loader_;   // decodes files off the window's thread
};

}  // namespace halvex
