// The window's longest stall while typing into the studio's matrix on a
// 6000 × 4000 picture: one digit every 250 ms (each edit's preview fires
// 150 ms after it), the event loop's longest gap between two ticks of a 1 ms
// timer reported as stall_ms. Arg 0: previews on the window's thread; 1: on
// the studio's background thread.
// Run: QT_QPA_PLATFORM=offscreen build/halvex_gui_bench --benchmark_filter=studio
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QKeyEvent>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <memory>

#include "bench_photo.h"
#include "app/desktop_session.h"
#include "app/halvex_canvas.h"
#include "app/main_window.h"
#include "io/settings_qt.h"
#include "app/studio/halvex_studio.h"
#include "app/studio/studio_preview.h"

namespace halvex {
namespace {

constexpr int kKeystrokes = 8;
constexpr int kTypingIntervalMs = 250;

// Creates the QApplication only once per process; argc and argv are static because QApplication
// keeps referring to them while it lives.
void ensureApplication() {
    static int argc = 1;
    static char name[] = "halvex_gui_bench";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
}

Image photo() { return bench::photo24mp(); }

// Spins the event loop, blocking up to 50 ms per round for events, until done returns true; there
// is no timeout, so a condition that never holds hangs the run.
void waitFor(const std::function<bool()>& done) {
    while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

void studioTypingStall(benchmark::State& state) {
    ensureApplication();
    QTemporaryDir dir;
    DesktopSession session(openPersistentSettings(dir.filePath("settings.ini").toStdString()));
    session.window().show();
    session.canvas().loadImageData(photo());
    // Lets the first processing of the loaded picture finish, so its work falls outside the
    // measured stall.
    waitFor([&] { return !session.canvas().isProcessing(); });
    HalvexStudio& studio = session.studio();
    // Arg 1 runs previews on the studio's background thread; any other value keeps them on the
    // window's thread.
    studio.setPreviewThreaded(state.range(0) == 1);
    studio.open();
    waitFor([&] { return studio.preview()->hasPicture(); });
    auto* cell = session.window().findChild<QLineEdit*>(QStringLiteral("studio-matrix-cell-2-0"));

    double worst = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        qint64 last = 0;
        qint64 longest = 0;
        QTimer ticker;
        ticker.setInterval(1);
        // Each tick records the gap since the previous one; last starts at 0, so the first gap
        // counts from clock start. A 180 ms block of the loop yields longest ≈ 180.
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const qint64 now = clock.elapsed();
            longest = std::max(longest, now - last);
            last = now;
        });
        ticker.start();
        int typed = 0;
        QTimer typist;
        typist.setInterval(kTypingIntervalMs);
        QObject::connect(&typist, &QTimer::timeout, [&] {
            // Selecting all first makes each keystroke replace the cell's text instead of
            // appending; typed 0..7 sends digits 1..8.
            cell->selectAll();
            const QString digit = QString::number(1 + typed % 9);
            QKeyEvent press(QEvent::KeyPress, Qt::Key_0 + digit.toInt(), Qt::NoModifier, digit);
            QCoreApplication::sendEvent(cell, &press);
            // After eight digits typing stops: the first fires at 250 ms and the last at 2000 ms.
            if (++typed == kKeystrokes) typist.stop();
        });
        typist.start();
        // Returns only when all digits are sent, the preview debounce timer is idle and no preview
        // is running, so the last preview's stall is counted.
        waitFor([&] {
            return typed == kKeystrokes && !studio.previewTimer().isActive() && !studio.previewBusy();
        });
        ticker.stop();
        // worst keeps the largest stall over all iterations, in milliseconds.
        worst = std::max(worst, static_cast<double>(longest));
    }
    state.counters["stall_ms"] = worst;
}
BENCHMARK(studioTypingStall)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace halvex
