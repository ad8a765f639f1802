// The preview canvas: request queueing, effects on results, zoom, transforms.
#include <QObject>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "app/canvas_view.h"
#include "app/halvex_canvas.h"
#include "common/log.h"
#include "engine/engine.h"
#include "gui_test_util.h"

namespace halvex {
namespace {

// A canvas in a sized container, counting its callbacks.
struct CanvasRig {
    // Sized parent for the view, so fitting and wheel zoom work from a known viewport size rather
    // than a default widget size.
    QWidget container;
    CanvasView* view;
    HalvexCanvas* canvas;
    // Counters bumped by the four callbacks handed to init, in that order: run started, run ended,
    // image loaded, zoom changed (the last stores the value).
    int starts = 0, ends = 0, loads = 0;
    double lastZoom = 0;

    // Backends default to an empty set; the worker-failure test passes ones that throw, to drive
    // the canvas's fallback path.
    explicit CanvasRig(int w = 840, int h = 640, ProcessingWorker::Backends backends = {}) {
        container.resize(w, h);
        auto* layout = new QVBoxLayout(&container);
        layout->setContentsMargins(0, 0, 0, 0);
        view = new CanvasView(&container);
        layout->addWidget(view);
        container.show();
        canvas = new HalvexCanvas(view, &container, &container);
        canvas->setWorkerBackends(std::move(backends));
        // A failed run still calls the end callback, so the tests below can count ends to wait for
        // both successful and failed runs.
        canvas->init({[this] { ++starts; }, [this] { ++ends; }, [this](const ImageInfo&) { ++loads; },
                      [this](double z) { lastZoom = z; }});
        // QVERIFY returns early from this void constructor if the window never shows, leaving the
        // rig unusable, and the test then fails.
        QVERIFY(QTest::qWaitForWindowExposed(&container));
    }
};

// Two-colour black/white passthrough; contrast and invert change the output, so each request gives
// a result that can be told apart from the others.
ProcessingParams passthrough(double contrast, bool invert = false) {
    ProcessingParams p;
    p.category = "none";
    p.algorithm = "passthrough";
    p.palette = {{0, 0, 0}, {255, 255, 255}};
    p.contrast = contrast;
    p.invert = invert;
    return p;
}

// Each channel varies with position, so moved or processed pixels differ; values wrap through the
// cast, e.g. x = 100, y = 0 gives red 300 mod 256 = 44.
Image ramp(int w, int h) {
    Image img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = img.pixel(x, y);
            p[0] = static_cast<uint8_t>(x * 3 + y);
            p[1] = static_cast<uint8_t>(x * 5);
            p[2] = static_cast<uint8_t>(y * 7);
            p[3] = 255;
        }
    return img;
}

}  // namespace

class CanvasTest : public QObject {
    Q_OBJECT
private slots:
    void fiveRequestsWhileOneIsInFlightGiveOneMoreRun() {
        CanvasRig rig;
        QVERIFY(rig.canvas->hasWorker());
        const Image source = ramp(64, 48);
        rig.canvas->loadImageData(source);
        // Replies arrive as events, so nothing can finish before the event loop runs.
        rig.canvas->processImage(passthrough(50));
        for (int i = 1; i <= 5; ++i) rig.canvas->processImage(passthrough(50 + i * 5, i == 5));
        // Only the first request starts a run; the five later ones each replace the single pending
        // request instead of queueing.
        QCOMPARE(rig.starts, 1);
        QVERIFY(rig.canvas->hasPendingRequest());
        // QTRY spins the event loop, which delivers the worker replies; the pending request starts
        // when the first reply arrives.
        QTRY_COMPARE(rig.ends, 2);
        QCOMPARE(rig.starts, 2);
        // Nothing in flight and nothing waiting: no further run can start.
        QVERIFY(!rig.canvas->isProcessing());
        QVERIFY(!rig.canvas->hasPendingRequest());
        DitherEngine engine;
        // The result matches the last request alone (contrast 50 + 5·5 = 75, inverted), so
        // requests 1 to 4 were dropped without ever running.
        QCOMPARE(*rig.canvas->getResultImageData(), engine.process(source, passthrough(75, true)));
    }

    void errorReplyStillRunsThePendingRequest() {
        CanvasRig rig;
        const Image source = ramp(8, 8);
        rig.canvas->loadImageData(source);
        LogCapture log;
        ProcessingParams broken = passthrough(50);
        // The broken request still counts as one run that starts and ends.
        broken.palette.clear();  // an empty palette fails in the pipeline
        rig.canvas->processImage(broken);
        rig.canvas->processImage(passthrough(60));
        // Two ends: the failed reply, then the pending request that ran after it.
        QTRY_COMPARE(rig.ends, 2);
        QVERIFY(log.contains("Worker processing error:"));
        DitherEngine engine;
        // The error reply does not block or discard the request that was waiting behind it.
        QCOMPARE(*rig.canvas->getResultImageData(), engine.process(source, passthrough(60)));
    }

    // A worker that fails on its own (outside the replies) is dropped: the
    // request it was serving counts as failed, the pending one and every later
    // request run on the window's thread.
    void workerFailureFallsBackToTheWindowThread_data() {
        QTest::addColumn<bool>("whileServing");
        QTest::newRow("while serving a request") << true;
        QTest::newRow("before serving any") << false;
    }
    void workerFailureFallsBackToTheWindowThread() {
        QFETCH(bool, whileServing);
        const std::string reason = "the GPU context was lost";
        ProcessingWorker::Backends backends;
        // One row makes the processor throw on the first request; the other makes GPU setup throw
        // when the worker starts, before any request.
        if (whileServing)
            backends.processor = [reason](const Image&, const ProcessingParams&) -> Image {
                throw WorkerFailure(reason);
            };
        else
            backends.gpuFactory = [reason]() -> std::unique_ptr<GpuDither> { throw WorkerFailure(reason); };
        LogCapture log;
        CanvasRig rig(840, 640, std::move(backends));
        // Wait for the worker to be dropped, so both requests in this row run on the window
        // thread.
        if (!whileServing) QTRY_VERIFY(!rig.canvas->hasWorker());
        const Image source = ramp(12, 10);
        rig.canvas->loadImageData(source);
        rig.canvas->processImage(passthrough(40));
        rig.canvas->processImage(passthrough(70));  // pending while the first is in flight
        QTRY_COMPARE(rig.ends, 2);
        // Both requests start in both rows; in the first row, the failed one is reported as ended
        // rather than retried.
        QCOMPARE(rig.starts, 2);
        QVERIFY(!rig.canvas->hasWorker());
        QVERIFY(log.contains("Worker error, falling back to main thread: " + reason));
        // A worker failure logs the fallback message only, not the message used for error replies.
        QVERIFY(!log.contains("Worker processing error"));
        DitherEngine engine;
        QCOMPARE(*rig.canvas->getResultImageData(), engine.process(source, passthrough(70)));
        // Later requests run here at once.
        rig.canvas->processImage(passthrough(20, true));
        // No QTRY: without a worker the run finishes inside processImage.
        QCOMPARE(rig.ends, 3);
        QCOMPARE(*rig.canvas->getResultImageData(), engine.process(source, passthrough(20, true)));
    }

    void resultBeforeAnyRequestIsTheSource() {
        CanvasRig rig;
        // Null until an image is loaded.
        QVERIFY(!rig.canvas->getResultImageData());
        rig.canvas->processImage(passthrough(50));  // without a source: nothing
        QCOMPARE(rig.starts, 0);
        const Image source = ramp(5, 4);
        rig.canvas->loadImageData(source);
        QCOMPARE(rig.loads, 1);
        // After loading, the result is the untouched source.
        QCOMPARE(*rig.canvas->getResultImageData(), source);
        rig.canvas->processImage(passthrough(80));
        QTRY_COMPARE(rig.ends, 1);
        // Contrast 80 must alter the ramp, or the reset check below proves nothing.
        QVERIFY(*rig.canvas->getResultImageData() != source);
        rig.canvas->resetToOriginal();
        QCOMPARE(*rig.canvas->getResultImageData(), source);
    }

    void effectsRunOnTheDitheredResultOnly() {
        CanvasRig rig;
        rig.canvas->loadImageData(ramp(16, 16));
        rig.canvas->processImage(passthrough(50));
        QTRY_COMPARE(rig.ends, 1);
        const auto dithered = rig.canvas->getResultImageData();
        EffectParams fx = HalvexEffects::getDefaults();
        fx.enabled = true;
        fx.vignetteEnabled = true;
        rig.canvas->setEffectParams(fx);
        // Effects are applied to the stored dithered image, without a new dithering run.
        QCOMPARE(rig.starts, 1);  // no new dithering
        const auto withEffects = rig.canvas->getResultImageData();
        QCOMPARE(*withEffects, HalvexEffects::applyChain(*dithered, fx));
        // All effects off: the dithered result itself is shown, not a copy.
        rig.canvas->setEffectParams(HalvexEffects::getDefaults());
        // Pointer identity, not pixel equality: no copy is made when effects are disabled.
        QCOMPARE(rig.canvas->getResultImageData().get(), dithered.get());
    }

    void zoomFitLeavesTwentyPixelMargins() {
        CanvasRig rig(840, 640);
        rig.canvas->loadImageData(guitest::solidImage(4000, 3000, 1, 2, 3));
        // Fit uses 800×600 (the view less 20 px on each side): 800/4000 = 600/3000 = 0.2.
        QCOMPARE(rig.canvas->getZoom(), 0.2);
        rig.canvas->loadImageData(guitest::solidImage(100, 80, 1, 2, 3));
        // A 100×80 image would fit at 8×, but fitting never enlarges past 1.0.
        QCOMPARE(rig.canvas->getZoom(), 1.0);
        QCOMPARE(rig.lastZoom, 1.0);
    }

    void zoomLimits() {
        CanvasRig rig;
        CanvasView& view = *rig.view;
        // Negative wheel steps zoom in by 1.1 each; 1.1^60 ≈ 304 is clamped to 32.
        for (int i = 0; i < 60; ++i) view.wheelZoom(-1, 10, 10);
        QCOMPARE(view.zoom(), 32.0);
        // 32 · 0.9^80 ≈ 0.007 is clamped to the 0.1 floor.
        for (int i = 0; i < 80; ++i) view.wheelZoom(1, 10, 10);
        QCOMPARE(view.zoom(), 0.1);
        view.zoomOut();
        QCOMPARE(view.zoom(), 0.1);
        view.zoomReset();
        view.zoomIn();
        // The buttons step by 1.25, unlike the wheel's 1.1.
        QCOMPARE(view.zoom(), 1.25);
        view.wheelZoom(0, 0, 0);  // a movement of 0 zooms in
        QCOMPARE(view.zoom(), 1.25 * 1.1);
    }

    void wheelKeepsThePointUnderThePointer() {
        CanvasRig rig(400, 300);
        CanvasView& view = *rig.view;
        // Pointer at (300, 100): 100 right of and 50 above the centre.
        view.wheelZoom(-1, 300, 100);
        // Pan moves against the pointer offset by (factor − 1): −100 · 0.1 = −10 and 50 · 0.1 = 5,
        // which keeps the point under the pointer fixed on screen.
        QCOMPARE(view.panX(), -100 * (1.1 - 1));
        QCOMPARE(view.panY(), 50 * (1.1 - 1));
        // A negative vertical angle delta is a scroll down, giving one 0.9 step.
        QWheelEvent wheel(QPointF(200, 150), view.mapToGlobal(QPointF(200, 150)), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&view, &wheel);  // scrolling down zooms out
        QCOMPARE(view.zoom(), 1.1 * 0.9);
    }

    void transformsMoveSourcePixels() {
        CanvasRig rig;
        Image src(3, 2);
        // Only red is set, in row order: (0,0)=10, (1,0)=11, (2,0)=12, (0,1)=13, (1,1)=14,
        // (2,1)=15.
        for (int i = 0; i < 6; ++i) src.data[static_cast<size_t>(i) * 4] = static_cast<uint8_t>(10 + i);
        rig.canvas->loadImageData(src);
        // Clockwise rotation turns 3×2 into 2×3; old (x, y) lands at (1 − y, x).
        rig.canvas->rotateCW();
        auto r = rig.canvas->getSourceImageData();
        QCOMPARE(r->width, 2);
        QCOMPARE(r->height, 3);
        QCOMPARE(int(r->pixel(1, 0)[0]), 10);  // old (0, 0)
        QCOMPARE(int(r->pixel(0, 0)[0]), 13);  // old (0, 1)
        rig.canvas->flipHorizontal();
        // The mirror moves 10 from (1,0) to (0,0).
        QCOMPARE(int(rig.canvas->getSourceImageData()->pixel(0, 0)[0]), 10);
        rig.canvas->flipVertical();
        // The vertical flip moves row 0 to row 2 of the three rows.
        QCOMPARE(int(rig.canvas->getSourceImageData()->pixel(0, 2)[0]), 10);
    }
};

HALVEX_GUI_TEST(CanvasTest);

}  // namespace halvex

#include "canvas_test.moc"
