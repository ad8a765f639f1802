// Window latency on a 6000 × 4000 picture, on Qt's offscreen platform:
// from a settings change to the new result drawn (worker round trip, effects,
// display conversion, one paint), and from an effect change to the redraw.
// Run: QT_QPA_PLATFORM=offscreen build/halvex_gui_bench
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <memory>

#include "bench_photo.h"
#include "app/canvas_view.h"
#include "app/desktop_session.h"
#include "app/halvex_canvas.h"
#include "app/halvex_ui.h"
#include "app/main_window.h"
#include "engine/registry.h"
#include "io/settings_qt.h"

namespace halvex {
namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

QApplication& application() {
    static int argc = 1;
    static char name[] = "halvex_gui_bench";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

Image photo() { return bench::photo24mp(); }

struct Rig {
    QTemporaryDir dir;
    std::unique_ptr<DesktopSession> session;
    Rig() {
        application();
        session = std::make_unique<DesktopSession>(openPersistentSettings(dir.filePath("settings.ini").toStdString()));
        session->window().show();
        session->canvas().loadImageData(photo());
        waitIdle();
    }
    void waitIdle() {
        while (session->canvas().isProcessing()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    // Draws the current picture now, as the next frame would.
    void paint() { session->window().view()->repaint(); }
};

void settingsChangeToScreen(benchmark::State& state, const char* category, const char* algorithm) {
    if (!algorithmRegistry().find(category, algorithm)) {
        state.SkipWithError("algorithm not registered in this build");
        return;
    }
    static Rig rig;
    ProcessingParams params = rig.session->ui().getProcessingParams();
    params.category = category;
    params.algorithm = algorithm;
    bool invert = false;
    for (auto _ : state) {
        params.invert = invert = !invert;  // a real change every time
        rig.session->canvas().processImage(params);
        rig.waitIdle();
        rig.paint();
    }
}
BENCHMARK_CAPTURE(settingsChangeToScreen, floyd_steinberg, "error-diffusion", "floyd-steinberg")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();
BENCHMARK_CAPTURE(settingsChangeToScreen, bayer_8x8, "ordered", "bayer-8x8")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

// An effect slider's notification (after its 80 ms debounce) to the redraw.
void effectChangeToScreen(benchmark::State& state) {
    static Rig rig;
    EffectParams fx = HalvexEffects::getDefaults();
    fx.enabled = true;
    fx.grainEnabled = true;
    double amount = 30;
    for (auto _ : state) {
        fx.grainAmount = amount = amount == 30 ? 31 : 30;
        rig.session->canvas().setEffectParams(fx);
        rig.paint();
    }
}
BENCHMARK(effectChangeToScreen)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// Panning a 24-megapixel result: one paint at fit zoom and at 4x.
void panRedraw(benchmark::State& state) {
    static Rig rig;
    CanvasView* view = rig.session->window().view();
    if (state.range(0) == 1) view->zoomFit(kWidth, kHeight); else { view->zoomReset(); view->zoomIn(); }
    for (auto _ : state) rig.paint();
}
BENCHMARK(panRedraw)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace halvex
