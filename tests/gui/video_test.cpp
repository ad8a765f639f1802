// Video mode in the window: loading a clip, stepping, the processed-frame
// cache, playback, keys, leaving video mode, and rendering a WebM that is
// read back with FFmpeg.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QDropEvent>
#include <QUrl>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>

#include "app/halvex_app.h"
#include "app/halvex_canvas.h"
#include "app/header_bar.h"
#include "app/halvex_ui.h"
#include "app/notice_bar.h"
#include "app/processing_indicator.h"
#include "app/progress_track.h"
#include "app/side_panel.h"
#include "app/video/filmstrip.h"
#include "app/video/halvex_video.h"
#include "app/video/render_dialog.h"
#include "app/video/video_feature.h"
#include "common/log.h"
#include "export/halvex_export.h"
#include "gui_test_util.h"
#include "../unit/video_fixtures.h"
#include "video/video_decoder.h"
#include "engine/engine.h"
#include "worker/processing_worker.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <thread>

namespace halvex {
namespace {

QString clip(const char* name) { return QStringLiteral(HALVEX_SAMPLES_DIR "/../video/") + QLatin1String(name); }

// Answers the save dialog with a fixed path (or a cancel).
class FixedSaveDialog : public SaveDialog {
public:
    // The preset reply to chooseSavePath: a path string to save at, or nullopt to behave like the
    // user cancelling. Tests set it before the render ends and may change it between saves.
    std::optional<std::string> answer;
    // The suggested file name from the latest call. It stays empty when the dialog was never
    // asked, which cancellingARenderSavesNothing relies on.
    std::string lastName;
    std::vector<SaveFilter> lastFilters;
    // Records the name and filters it was asked with, so tests can compare them after the render,
    // then returns the preset answer as it is.
    std::optional<std::string> chooseSavePath(const std::string& name, const std::vector<SaveFilter>& filters) override {
        lastName = name;
        lastFilters = filters;
        return answer;
    }
};

// Frames of flat colour, frame k at k / 24 s with red k: each read can hold
// the reading thread (a slow decoder) or wait at a gate the test opens.
class ScriptedSource : public FrameSource {
public:
    // Per-source behaviour. The tests' designated initialisers set only the fields they need; the
    // rest keep these defaults: 48 frames (2 s at 24 a second), no delays and no gate.
    struct Script {
        int frames = 48;
        std::chrono::milliseconds perRead{0};
        // Spent in the constructor, so whichever thread builds the source is the one held while
        // the file "opens".
        std::chrono::milliseconds toOpen{0};
        // A default-constructed shared_future is not valid(), so reads skip the wait unless a test
        // supplies a gate's future.
        std::shared_future<void> readGate = {};  // reads wait here when set
    };
    // Sleeps for toOpen before returning. With the default zero it returns at once.
    explicit ScriptedSource(Script script) : script_(std::move(script)) {
        std::this_thread::sleep_for(script_.toOpen);
    }
    // Seconds from the frame count at 24 a second: 48 frames give 2.0 s and 96 give 4.0 s.
    double duration() const override { return script_.frames / 24.0; }
    int width() const override { return 32; }
    int height() const override { return 24; }
    // The second argument is ignored. Order per read: wait at the gate if one is set, then sleep
    // perRead, then build the frame, so a gated read also pays the delay once released.
    Image frameAt(double seconds, double) override {
        if (script_.readGate.valid()) script_.readGate.wait();
        std::this_thread::sleep_for(script_.perRead);
        // Index from time. The 1e-6 absorbs floating error, so a product such as 2.9999999 still
        // lands on frame 3. The clamp keeps times outside the clip in 0..frames-1: 2.5 s with 48
        // frames gives 60, which becomes 47.
        const int k = std::clamp(static_cast<int>(seconds * 24 + 1e-6), 0, script_.frames - 1);
        // Red carries the index, so later checks can read which frame reached the canvas from the
        // first byte of its source image. Green and blue are fixed at 128 and 64.
        return guitest::solidImage(32, 24, static_cast<uint8_t>(k), 128, 64);
    }
    // Always nullopt: this source never reports an end of frames short of its duration.
    std::optional<double> framesEnd() const override { return std::nullopt; }

private:
    Script script_;
};

// A gate a test opens; if the test never does (a wait it did not expect),
// it opens by itself after 20 s, and `timedOut()` says so.
class Gate {
public:
    // The shared future is taken before the timer thread starts, so future() is usable at once.
    // The thread waits up to 20 s for opened_. wait_for with a predicate returns false only if
    // time ran out with the gate still shut; the thread then marks the timeout and fulfils the
    // promise itself, releasing every waiter.
    Gate() : future_(promise_.get_future().share()) {
        timer_ = std::thread([this] {
            std::unique_lock lock(m_);
            // The predicate covers spurious wakeups. It also covers open() having run before this
            // thread began waiting, in which case it returns true without blocking.
            if (!cv_.wait_for(lock, std::chrono::seconds(20), [this] { return opened_; })) {
                timedOut_ = true;
                opened_ = true;
                // The promise is set under the same mutex that open() checks opened_ under, so
                // set_value runs exactly once; a second call on a std::promise would throw.
                promise_.set_value();
            }
        });
    }
    // Opens the gate (a no-op if already open) so the timer thread's wait ends, then joins it.
    // Without the open the join would block for up to 20 s.
    ~Gate() {
        open();
        timer_.join();
    }
    // Idempotent: later calls, or a call after the timeout has fired, return at the check.
    void open() {
        std::lock_guard lock(m_);
        if (opened_) return;
        opened_ = true;
        promise_.set_value();
        // Wakes the timer thread so it exits now rather than at the 20 s mark.
        cv_.notify_all();
    }
    // Returns a copy of the shared future; any number of reader threads may wait on their copies
    // at once.
    std::shared_future<void> future() const { return future_; }
    // True only when the 20 s elapsed before open(). Tests assert it false to show the test
    // released the waiters itself.
    bool timedOut() const { return timedOut_; }

private:
    std::promise<void> promise_;
    std::shared_future<void> future_;
    std::mutex m_;
    std::condition_variable cv_;
    bool opened_ = false;
    // Atomic because the timer thread writes it while the test thread reads it without taking the
    // mutex.
    std::atomic<bool> timedOut_{false};
    // Started in the constructor body, after every other member has been initialised, because the
    // thread's lambda uses them all.
    std::thread timer_;
};

// Per-test fixture. session is declared after sandbox, so it is opened on an existing sandbox and
// destroyed before it.
struct VideoRig {
    guitest::Sandbox sandbox;
    std::unique_ptr<DesktopSession> session = guitest::openSession(sandbox);

    MainWindow& w() { return session->window(); }
    HalvexApp& app() { return session->app(); }
    HalvexVideo& video() { return app().videoFeature()->video(); }
    Filmstrip& strip() { return app().videoFeature()->filmstrip(); }
    // Text of the QLabel in the window found by that object name.
    QString text(const char* id) { return guitest::byId<QLabel>(w(), id)->text(); }

    // Succeeds or fails with the first fileLoadFinished signal's first argument.
    bool load(const QString& path) {
        QSignalSpy done(&app(), &HalvexApp::fileLoadFinished);
        app().loadFile(path);
        // The spy may already hold the signal if loadFile emitted it before returning; then
        // nothing is waited for. Otherwise it waits up to 10 s and returns false on timeout,
        // before first() could be read from an empty spy.
        if (done.isEmpty() && !done.wait(10000)) return false;  // a video loads at once, a picture later
        return done.first().first().toBool();
    }
    // Replaces the decoder. Every later open builds a ScriptedSource from a copy of this script,
    // whatever path is given, which is why the tests load made-up names such as "slow.webm".
    void useSource(ScriptedSource::Script script) {
        video().setSourceOpener([script](const std::string&) { return std::make_unique<ScriptedSource>(script); });
    }
    // Waits until the current frame has been processed and cached.
    bool settled() {
        // Polls for up to 10 s until the current frame is both cached and no longer being
        // processed. It returns false on timeout so callers can QVERIFY it.
        return QTest::qWaitFor(
            [&] { return video().isCached(video().currentFrameIndex()) && !session->canvas().isProcessing(); }, 10000);
    }
};

// Drives video mode through the window. Each slot builds its own session, so no state carries from
// one test to the next.
class VideoTest : public QObject {
    Q_OBJECT
private slots:
    void loadingAClipEntersVideoMode() {
        VideoRig rig;
        QVERIFY(!rig.strip().isVisible());
        // Before any load the counter shows "0 / 0", with no frames.
        QCOMPARE(rig.text("frame-counter"), QStringLiteral("0 / 0"));
        // Made before loading so the thumbnail fill started by the load cannot be missed.
        QSignalSpy filled(&rig.video(), &HalvexVideo::thumbnailsFilled);
        QVERIFY(rig.load(clip("tree-3s.mp4")));
        QCOMPARE(rig.app().sourceMode(), QStringLiteral("video"));
        QVERIFY(rig.video().isActive());
        QVERIFY(rig.strip().isVisible());
        QVERIFY(rig.w().header()->renderButton->isVisible());
        QCOMPARE(rig.video().totalFrames(), 72);  // 3.001 s at 24 steps a second
        QCOMPARE(rig.text("frame-counter"), QStringLiteral("1 / 72"));
        QCOMPARE(rig.text("frame-time"), QStringLiteral("0:00"));
        QCOMPARE(rig.strip().scrubber->maximum(), 71);
        QCOMPARE(rig.strip().thumbnailCount(), 72);
        QCOMPARE(rig.strip().thumbnail(5)->toolTip(), QStringLiteral("Frame 5"));
        QCOMPARE(rig.strip().thumbnail(0)->pixmap().width(), 101);  // 320 / 240 × 76
        QVERIFY(rig.settled());
        QVERIFY(rig.session->canvas().hasImage());
        QCOMPARE(rig.video().getCurrentFrameData()->width, 320);
        QVERIFY(rig.text("image-info").contains(QStringLiteral("tree-3s.mp4")));
        // Thumbnails fill in the background after the load, so this waits up to 20 s.
        QTRY_COMPARE_WITH_TIMEOUT(filled.count(), 1, 20000);
        // The last thumbnail's pixel at (10, 10) must differ from this one fixed colour once the
        // fill has run.
        QVERIFY(!rig.strip().thumbnail(71)->pixmap().toImage().pixelColor(10, 10).operator==(QColor(0x1A, 0x1A, 0x1E)));
    }

    void keysStepAndJump() {
        VideoRig rig;
        QVERIFY(rig.load(clip("tree-3s.mov")));
        QVERIFY(rig.settled());
        // Key and expected counter after it. Right at the last frame stays at 72 and Left at the
        // first stays at 1: stepping stops at both ends.
        const struct {
            int key;
            const char* counter;
        } steps[] = {{Qt::Key_Right, "2 / 72"}, {Qt::Key_Right, "3 / 72"}, {Qt::Key_Left, "2 / 72"},
                     {Qt::Key_End, "72 / 72"},  {Qt::Key_Right, "72 / 72"}, {Qt::Key_Home, "1 / 72"},
                     {Qt::Key_Left, "1 / 72"}};
        for (const auto& s : steps) {
            // handleKey returns true when it took the key.
            QVERIFY(rig.video().handleKey(s.key));
            QCOMPARE(rig.text("frame-counter"), QLatin1String(s.counter));
            // Each step waits until its frame is processed, so the next key starts from an idle
            // canvas.
            QVERIFY(rig.settled());
        }
        // goToFrame is zero-based: index 71 is the counter's 72.
        rig.video().goToFrame(71);
        // Frame 71 at 24 a second lies at 2.96 s and shows as 0:02, so the time is cut to whole
        // seconds, not rounded.
        QCOMPARE(rig.text("frame-time"), QStringLiteral("0:02"));
        QCOMPARE(rig.strip().activePosition(), 71);
        QCOMPARE(rig.strip().scrubber->value(), 71);
        // Moving the scrubber alone changes the video's current frame.
        rig.strip().scrubber->setValue(30);  // the scrubber shows its frame
        QCOMPARE(rig.video().currentFrameIndex(), 30);
    }

    void theCacheEvictsInStoringOrderAndEmptiesOnASettingChange() {
        VideoRig rig;
        QVERIFY(rig.load(clip("tree-3s.mp4")));
        QVERIFY(rig.settled());
        // Visits frames 1..49. With frame 0 stored by the load, that makes 50 distinct frames, the
        // count the cache holds.
        for (int i = 1; i < 50; ++i) {
            rig.video().goToFrame(i);
            QVERIFY(rig.settled());
        }
        QCOMPARE(rig.video().cachedFrameCount(), 50);
        rig.video().goToFrame(0);  // viewing the first stored frame does not move it
        QCOMPARE(rig.video().cacheOrder().front(), 0);
        rig.video().goToFrame(50);  // the 51st distinct frame
        QVERIFY(rig.settled());
        QCOMPARE(rig.video().cachedFrameCount(), 50);
        // The oldest stored frame, 0, is dropped even though it was viewed last before 50.
        // Eviction follows storing order, not viewing order.
        QVERIFY(!rig.video().isCached(0));
        QVERIFY(rig.video().isCached(1));
        QCOMPARE(rig.video().cacheOrder().back(), 50);

        // Any processing setting empties the cache; the current frame is processed again.
        guitest::byId<QCheckBox>(rig.w(), "toggle-invert")->click();
        // Checked at once after the click: at most one entry, since the current frame may or may
        // not already be stored again.
        QVERIFY(rig.video().cachedFrameCount() <= 1);
        QVERIFY(rig.settled());
        // After settling, only frame 50, the one on screen, is back in the cache.
        QCOMPARE(rig.video().cacheOrder(), std::deque<int>{50});
        rig.video().goToFrame(49);  // visited before, processed again
        // Checked straight after the jump: a frame cached before the setting change is not served
        // from the emptied cache.
        QVERIFY(!rig.video().isCached(49));
        QVERIFY(rig.settled());
    }

    void aFailedFrameIsNotCached() {
        // Here the test calls the app's init itself, after replacing the worker's backends.
        guitest::Sandbox sandbox;
        auto session = guitest::openSession(sandbox, false);
        // Shared so the processor, which runs on the worker, and the test both keep the flag
        // alive; atomic because they use it from different threads.
        auto failing = std::make_shared<std::atomic<bool>>(false);
        ProcessingWorker::Backends backends;
        // Throws while failing is set, otherwise processes with a fresh DitherEngine, so only
        // frames requested during the failure are affected.
        backends.processor = [failing](const Image& source, const ProcessingParams& params) {
            if (failing->load()) throw std::runtime_error("processing failed");
            return DitherEngine().process(source, params);
        };
        session->canvas().setWorkerBackends(std::move(backends));
        session->app().init();
        HalvexVideo& video = session->app().videoFeature()->video();
        auto settled = [&] { return !session->canvas().isProcessing(); };
        session->app().loadFile(clip("tree-3s.mp4"));
        // The load is not waited for through the spy here, so this polls until frame 0 is cached
        // and the canvas idle.
        QTRY_VERIFY(video.isCached(0) && settled());
        failing->store(true);
        // Made before goToFrame so the frameShown for frame 3 is caught.
        QSignalSpy shown(&video, &HalvexVideo::frameShown);
        video.goToFrame(3);
        QTRY_VERIFY(!shown.isEmpty());  // frame 3 went to the canvas
        QTRY_VERIFY(settled());
        QVERIFY(!video.isCached(3));  // the failure left frame 0's result on screen: not stored as frame 3
        // Only frame 0, stored before the failure, remains.
        QCOMPARE(video.cachedFrameCount(), 1);
        failing->store(false);
        video.goToFrame(4);
        QTRY_VERIFY(video.isCached(4) && settled());
        // A later success for frame 4 does not store frame 3 after the fact.
        QVERIFY(!video.isCached(3));
    }

    void playbackFromTheLastFrameStartsOver() {
        VideoRig rig;
        QVERIFY(rig.load(clip("tree-3s.mp4")));
        QVERIFY(rig.settled());
        QVERIFY(rig.video().handleKey(Qt::Key_End));
        QVERIFY(rig.settled());
        // The play control is found by its object name; its text switches between Play and Pause.
        auto* play = guitest::byId<QPushButton>(rig.w(), "btn-frame-play");
        play->click();
        QCOMPARE(play->text(), QStringLiteral("Pause"));
        QVERIFY(rig.video().isPlaying());
        QCOMPARE(rig.video().currentFrameIndex(), 0);            // jumped without showing frame 0
        QCOMPARE(rig.text("frame-counter"), QStringLiteral("72 / 72"));
        QSignalSpy shown(&rig.video(), &HalvexVideo::frameShown);
        QTRY_VERIFY(!shown.isEmpty());
        QCOMPARE(shown.first().first().toInt(), 1);  // the first tick shows frame 1
        play->click();
        QCOMPARE(play->text(), QStringLiteral("Play"));
        QVERIFY(!rig.video().isPlaying());
    }

    void aStillPictureOrAFailedLoadLeavesOrKeepsTheState() {
        VideoRig rig;
        // Text content under a video extension, so the video loader is tried and fails.
        const QString notVideo = rig.sandbox.writeText(QStringLiteral("notes.mp4"), "not a video");
        // Collects log lines while it exists; the next check reads the failure message from it.
        LogCapture log;
        QVERIFY(!rig.load(notVideo));
        QVERIFY(log.contains("Failed to load file: Failed to load video"));
        QVERIFY(!rig.video().isActive());
        // A failed load leaves no source at all, not a half-open video.
        QCOMPARE(rig.app().sourceMode(), QStringLiteral("none"));

        // A clip dropped on the preview loads like an opened one; loading another replaces it.
        QSignalSpy loaded(&rig.app(), &HalvexApp::fileLoadFinished);
        // Builds a drag and drop by hand. The enter event is sent before the drop, both
        // synchronously, at the container's centre.
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(clip("megamind-2.5s.webm"))});
        QWidget* container = rig.w().canvasContainer();
        const QPoint at(container->width() / 2, container->height() / 2);
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(container, &enter);
        QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(container, &drop);
        // Polled because the drop is delivered as an event, not through the rig's load().
        QTRY_COMPARE(loaded.count(), 1);
        QVERIFY(rig.video().isActive());
        // 60 frames for the 2.5 s clip at 24 a second.
        QCOMPARE(rig.text("frame-counter"), QStringLiteral("1 / 60"));
        QVERIFY(rig.settled());
        QVERIFY(rig.load(clip("tree-3s.mp4")));
        QCOMPARE(rig.text("frame-counter"), QStringLiteral("1 / 72"));
        QCOMPARE(rig.strip().thumbnailCount(), 72);
        QVERIFY(rig.settled());
        // A still picture leaves video mode: strip and Render hidden, counter back to "0 / 0",
        // thumbnails cleared.
        QVERIFY(rig.load(rig.sandbox.writePicture(QStringLiteral("still.png"), 40, 30)));
        QCOMPARE(rig.app().sourceMode(), QStringLiteral("image"));
        QVERIFY(!rig.video().isActive());
        QVERIFY(!rig.strip().isVisible());
        QVERIFY(!rig.w().header()->renderButton->isVisible());
        QCOMPARE(rig.text("frame-counter"), QStringLiteral("0 / 0"));
        QCOMPARE(rig.strip().thumbnailCount(), 0);
    }

    void renderWritesAWebmThroughTheSaveDialog() {
        VideoRig rig;
        // Local to the test; every save request of this render goes to it.
        FixedSaveDialog save;
        rig.session->exporter().setSaveDialog(&save);
        QVERIFY(rig.load(clip("tree-3s.mp4")));
        QVERIFY(rig.settled());
        RenderDialog& dialog = rig.app().videoFeature()->renderDialog();
        rig.w().header()->renderButton->click();
        QVERIFY(dialog.isVisible());
        // The dialog opens with 24 fps and quality 8, and the quality label mirrors the slider.
        QCOMPARE(dialog.fps(), 24);
        QCOMPARE(dialog.quality(), 8);
        QCOMPARE(rig.text("val-render-quality"), QStringLiteral("8"));
        // findData(12) selects the entry whose item data is 12 fps.
        dialog.fpsBox->setCurrentIndex(dialog.fpsBox->findData(12));
        dialog.qualitySlider->setValue(2);
        QCOMPARE(rig.text("val-render-quality"), QStringLiteral("2"));
        // The name field is emptied; the dialog is then offered "halvex-video.webm", checked
        // below.
        dialog.fileNameEdit->setText(QString());
        const QString out = rig.sandbox.path(QStringLiteral("clip.webm"));
        save.answer = out.toStdString();

        QSignalSpy finished(rig.app().videoFeature(), &VideoFeature::renderFinished);
        guitest::byId<QPushButton>(rig.w(), "btn-do-render")->click();
        QVERIFY(dialog.progressArea->isVisible());
        // Render is disabled while a render runs, so it cannot be started twice.
        QVERIFY(!dialog.renderButton->isEnabled());
        QVERIFY(rig.video().isCurrentlyRendering());
        // The preview stays usable while the render runs.
        rig.video().nextFrame();
        QCOMPARE(rig.text("frame-counter"), QStringLiteral("2 / 72"));
        // Up to 60 s for the encode; the first argument reports success.
        QVERIFY(finished.wait(60000));
        QCOMPARE(finished.first().first().toBool(), true);
        QCOMPARE(save.lastName, std::string("halvex-video.webm"));
        // Exactly one filter: WebM with the single extension "webm".
        QCOMPARE(save.lastFilters, (std::vector<SaveFilter>{{"WebM Video", {"webm"}}}));
        QVERIFY(!dialog.isVisible());
        QVERIFY(!dialog.progressArea->isVisible());
        QVERIFY(dialog.renderButton->isEnabled());
        QCOMPARE(rig.text("render-progress-text"), QStringLiteral("100%"));

        // Reads the written file back to check codec, frame count, duration, width and audio.
        const VideoFileInfo info = probeVideoFile(out.toStdString());
        QCOMPARE(info.codec, std::string("vp9"));
        QCOMPARE(info.frames, 36);  // 3.001 s at 12 fps
        QVERIFY(std::abs(info.duration - 3.0) < 0.1);
        QCOMPARE(info.width, 320);
        QVERIFY(!info.hasAudio);
    }

    void cancellingARenderSavesNothing() {
        VideoRig rig;
        FixedSaveDialog save;
        rig.session->exporter().setSaveDialog(&save);
        // A valid path is preset so that, if a save dialog were asked, it would write; the test
        // then shows the file never appears.
        save.answer = rig.sandbox.path(QStringLiteral("never.webm")).toStdString();
        QVERIFY(rig.load(clip("megamind-2.5s.webm")));
        QVERIFY(rig.settled());
        RenderDialog& dialog = rig.app().videoFeature()->renderDialog();
        rig.app().videoFeature()->openRenderDialog();
        // Temporary folder entries with the render prefix before the run, compared after the
        // cancel to show none were added.
        const QStringList before = QDir::temp().entryList({QStringLiteral("halvex-render-*")});
        QSignalSpy finished(rig.app().videoFeature(), &VideoFeature::renderFinished);
        dialog.renderButton->click();
        // Cancel is clicked straight after starting.
        guitest::byId<QPushButton>(rig.w(), "btn-render-cancel")->click();
        QVERIFY(finished.wait(30000));
        QCOMPARE(finished.first().first().toBool(), false);
        // lastName is still empty: chooseSavePath was never called.
        QVERIFY(save.lastName.empty());  // no save dialog
        QVERIFY(dialog.isVisible());      // the modal stays open
        QVERIFY(dialog.renderButton->isEnabled());
        QVERIFY(!QFile::exists(rig.sandbox.path(QStringLiteral("never.webm"))));
        QCOMPARE(QDir::temp().entryList({QStringLiteral("halvex-render-*"), QStringLiteral(".halvex-render-*")}), before);

        // Leaving video mode during a render ends it first.
        dialog.renderButton->click();
        QVERIFY(rig.video().isCurrentlyRendering());
        rig.video().exitVideoMode();
        // A second renderFinished, this one from leaving video mode, again with false.
        QTRY_COMPARE(finished.count(), 2);
        QCOMPARE(finished.last().first().toBool(), false);
    }

    // The bar moves over 200 ms toward each new value from where it is drawn,
    // so updates faster than that never hold it back; during a real render
    // it keeps up with the percentage.
    void theProgressBarFollowsTheValue() {
        // First the bar alone, 200 px wide, fed values faster than it moves.
        ProgressTrack track;
        track.resize(200, ProgressTrack::kHeight);
        track.show();
        double last = 0;
        QElapsedTimer steps;
        steps.start();
        std::vector<std::pair<qint64, int>> set;
        // Twenty values, 5 to 100, about 50 ms apart, much faster than kMoveMs.
        for (int p = 5; p <= 100; p += 5) {
            track.setValue(p);
            set.emplace_back(steps.elapsed(), p);
            QTest::qWait(50);
            const double shown = track.shownFraction() * 100;
            QVERIFY(shown >= last);    // never back
            QVERIFY(shown <= p + 0.5);  // never past the value
            // Every value set at least kMoveMs + 50 ms ago must be reached within 0.5. With 200
            // ms, a value set at 100 ms must show by 350 ms.
            for (const auto& [t, v] : set)
                if (t <= steps.elapsed() - ProgressTrack::kMoveMs - 50)
                    QVERIFY2(shown >= v - 0.5, qPrintable(QStringLiteral("%1 behind %2").arg(shown).arg(v)));
            last = shown;
        }
        // It ends at the full 200 px.
        QTRY_COMPARE(track.barWidth(), 200);

        VideoRig rig;
        FixedSaveDialog save;
        rig.session->exporter().setSaveDialog(&save);
        save.answer = rig.sandbox.path(QStringLiteral("bar.webm")).toStdString();
        QVERIFY(rig.load(clip("megamind-2.5s.webm")));
        QVERIFY(rig.settled());
        RenderDialog& dialog = rig.app().videoFeature()->renderDialog();
        rig.app().videoFeature()->openRenderDialog();
        // 30 fps so the render has more frames and lasts longer to sample.
        dialog.fpsBox->setCurrentIndex(dialog.fpsBox->findData(30));
        QSignalSpy finished(rig.app().videoFeature(), &VideoFeature::renderFinished);
        // Sampled as it runs: the bar is never past the text, and never
        // behind what the text said a little more than 200 ms before.
        std::vector<std::pair<qint64, int>> said;  // (time, percent the text showed)
        QElapsedTimer clock;
        clock.start();
        int checks = 0;
        dialog.renderButton->click();
        // Samples every 10 ms until the render ends or 120 s pass.
        while (finished.isEmpty() && clock.elapsed() < 120000) {
            QTest::qWait(10);
            // Samples before the progress area shows are skipped.
            if (!dialog.progressArea->isVisible()) continue;
            const qint64 now = clock.elapsed();
            // chopped(1) drops the trailing "%" before parsing the percentage.
            said.emplace_back(now, dialog.progressText->text().chopped(1).toInt());
            const double bar = dialog.progressBar->shownFraction() * 100;
            QVERIFY2(bar <= said.back().second + 0.5, qPrintable(QStringLiteral("bar %1 past %2").arg(bar).arg(said.back().second)));
            int before = -1;  // the text at now − 250 ms
            for (const auto& [t, p] : said)
                if (t <= now - ProgressTrack::kMoveMs - 50) before = p;
            if (before < 0) continue;
            QVERIFY2(bar >= before - 0.5, qPrintable(QStringLiteral("bar %1 behind %2").arg(bar).arg(before)));
            ++checks;
        }
        // At least two samples were compared, so the check did run during the render.
        QVERIFY(checks >= 2);
    }

    // A decoder slower than the 125 ms tick: every finished frame that is
    // not older than the one on screen is shown, so the picture moves on.
    void playbackMovesOnWithASlowDecoder() {
        VideoRig rig;
        // 300 ms a read, longer than the 125 ms tick; 96 frames make a 4 s clip, so 2.5 s of play
        // cannot reach its end.
        rig.useSource({.frames = 96, .perRead = std::chrono::milliseconds(300)});
        QVERIFY(rig.load(QStringLiteral("slow.webm")));
        QVERIFY(rig.settled());
        QSignalSpy shown(&rig.video(), &HalvexVideo::frameShown);
        rig.video().togglePlayback();
        QTest::qWait(2500);
        rig.video().togglePlayback();
        std::set<int> frames;
        // A set counts each shown frame once, even if shown repeatedly.
        for (const QList<QVariant>& args : shown) frames.insert(args.first().toInt());
        QVERIFY2(frames.size() >= 4, qPrintable(QStringLiteral("%1 frames shown").arg(frames.size())));
        // And the shown frames reached the canvas: its source is a later frame.
        QVERIFY(rig.video().shownFrameIndex() > 3);
        // The frame's red equals its index, so the canvas's first source byte names the frame that
        // reached it.
        QCOMPARE(rig.session->canvas().getSourceImageData()->data[0], static_cast<uint8_t>(rig.video().shownFrameIndex()));
    }

    // A request in flight when the settings change comes back with the old
    // settings: it is not stored, so coming back to its frame processes it anew.
    void aResultOfOldSettingsIsNeverCached() {
        guitest::Sandbox sandbox;
        auto session = guitest::openSession(sandbox, false);
        // Gate and flag are shared with the processor, which runs on the worker thread.
        auto gate = std::make_shared<Gate>();
        auto holding = std::make_shared<std::atomic<bool>>(false);
        ProcessingWorker::Backends backends;
        backends.processor = [gate, holding](const Image& source, const ProcessingParams& params) {
            // While holding is set, the processor blocks until the gate opens, or until the gate
            // opens itself after 20 s.
            if (holding->load()) gate->future().wait();
            return DitherEngine().process(source, params);
        };
        session->canvas().setWorkerBackends(std::move(backends));
        session->app().init();
        HalvexVideo& video = session->app().videoFeature()->video();
        // The default script: 48 frames, no delays, no gate.
        video.setSourceOpener([](const std::string&) { return std::make_unique<ScriptedSource>(ScriptedSource::Script{}); });
        QSignalSpy loaded(&session->app(), &HalvexApp::fileLoadFinished);
        session->app().loadFile(QStringLiteral("gated.webm"));
        // Frame 0 is processed with holding off, so it is cached before the test starts holding.
        QTRY_VERIFY(video.isCached(0) && !session->canvas().isProcessing());
        holding->store(true);
        video.goToFrame(1);  // processed with the old settings, held in flight
        // The worker is now blocked inside the processor with frame 1 and the old settings.
        QTRY_VERIFY(session->canvas().isProcessing());
        guitest::byId<QCheckBox>(session->window(), "toggle-invert")->click();  // new settings
        video.goToFrame(2);  // leave frame 1 before its old result comes back
        // Cleared before opening the gate so the requests that follow do not block.
        holding->store(false);
        gate->open();
        QTRY_VERIFY(video.isCached(2) && !session->canvas().isProcessing());
        // Frame 1's old-settings result came back but was not stored.
        QVERIFY(!video.isCached(1));
        // Frame 2's result is the new settings' result.
        DitherEngine engine;
        // Recomputes frame 2 with the current settings from the same flat frame: red 2, green 128,
        // blue 64.
        const Image expected =
            engine.process(guitest::solidImage(32, 24, 2, 128, 64), session->ui().getProcessingParams());
        QVERIFY(*video.cachedFrame(2) == expected);
        // Returning to frame 1 processes it anew, now with the new settings.
        video.goToFrame(1);
        QTRY_VERIFY(video.isCached(1) && !session->canvas().isProcessing());
        QVERIFY(*video.cachedFrame(1) == engine.process(guitest::solidImage(32, 24, 1, 128, 64),
                                                        session->ui().getProcessingParams()));
        // False means the test opened the gate itself, not the 20 s timer.
        QVERIFY(!gate->timedOut());
    }

    // The window's render writes inside a folder only the user can enter:
    // links planted at names in the shared temporary folder change nothing.
    void rendersAreMadeInAPrivateFolder() {
        VideoRig rig;
        FixedSaveDialog save;
        rig.session->exporter().setSaveDialog(&save);
        const QString tmp = rig.sandbox.path(QStringLiteral("tmp"));
        QDir().mkpath(tmp);
        // Kept so TMPDIR can be restored once the render is done.
        const QByteArray oldTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", tmp.toUtf8());
        const QString victim = rig.sandbox.writeText(QStringLiteral("victim.txt"), "precious");
        // Four links, named from the process id and 0..3 under the render prefix, all pointing at
        // victim.txt. Writing through any of them would change its contents.
        for (int n = 0; n < 4; ++n)
            QFile::link(victim, QDir(tmp).filePath(QStringLiteral("halvex-render-%1-%2.webm")
                                                       .arg(QCoreApplication::applicationPid())
                                                       .arg(n)));
        save.answer = rig.sandbox.path(QStringLiteral("out.webm")).toStdString();
        // Twelve frames at 100 ms a read keep the render running long enough for its folder to be
        // seen.
        rig.useSource({.frames = 12, .perRead = std::chrono::milliseconds(100)});
        QVERIFY(rig.load(QStringLiteral("clip.webm")));
        QVERIFY(rig.settled());
        QSignalSpy finished(rig.app().videoFeature(), &VideoFeature::renderFinished);
        rig.app().videoFeature()->openRenderDialog();
        rig.app().videoFeature()->renderDialog().renderButton->click();
        // While it runs, its folder is private.
        QString folder;
        // Polls until a folder named "halvex-render-" plus six characters appears, or the render
        // has already ended. The assignment inside keeps the found path.
        QTRY_VERIFY(!(folder = [&] {
                         const QStringList made = QDir(tmp).entryList({QStringLiteral("halvex-render-??????")}, QDir::Dirs);
                         return made.isEmpty() ? QString() : QDir(tmp).filePath(made.first());
                     }()).isEmpty() || !finished.isEmpty());
        if (!folder.isEmpty()) {
            struct stat st {};
            // The mode must be 0700, entry for the owner only. If stat fails, the check is
            // skipped.
            if (::stat(folder.toLocal8Bit().constData(), &st) == 0) QCOMPARE(st.st_mode & 0777, 0700u);
        }
        // wait can return false when the signal arrived earlier, hence the check on the spy as
        // well.
        QVERIFY(finished.wait(60000) || !finished.isEmpty());
        // TMPDIR is restored here, before the checks that follow.
        qputenv("TMPDIR", oldTmp);
        QCOMPARE(finished.first().first().toBool(), true);
        QFile v(victim);
        QVERIFY(v.open(QIODevice::ReadOnly));
        QCOMPARE(v.readAll(), QByteArray("precious"));
        // The private folder is removed once the render ends.
        QVERIFY(QDir(tmp).entryList({QStringLiteral("halvex-render-??????")}, QDir::Dirs).isEmpty());  // removed
        QVERIFY(probeVideoFile(save.answer->c_str()).frames > 0);
    }

    // A render that cannot be saved (nor into the download folder) is not
    // lost: the window says where and why, keeps it, and saves it elsewhere.
    void aRenderThatCannotBeSavedIsKeptAndOfferedAgain() {
        VideoRig rig;
        FixedSaveDialog save;
        rig.session->exporter().setSaveDialog(&save);
        // The download folder is a regular file, so saving there cannot work either.
        rig.session->exporter().setDownloadFolder(rig.sandbox.writeText(QStringLiteral("not-a-folder"), "x").toStdString());
        // The parent folders do not exist, so saving at this path fails.
        save.answer = rig.sandbox.path(QStringLiteral("missing/dir/out.webm")).toStdString();
        rig.useSource({.frames = 12});
        QVERIFY(rig.load(QStringLiteral("clip.webm")));
        QVERIFY(rig.settled());
        QSignalSpy finished(rig.app().videoFeature(), &VideoFeature::renderFinished);
        rig.app().videoFeature()->openRenderDialog();
        rig.app().videoFeature()->renderDialog().renderButton->click();
        QVERIFY(finished.wait(60000));
        // false because neither the chosen path nor the download folder took the file.
        QCOMPARE(finished.first().first().toBool(), false);
        NoticeBar* note = rig.w().notices();
        QVERIFY(note->isVisible());
        QCOMPARE(note->kind(), NoticeBar::Kind::Error);
        // The message names one of the two paths that failed.
        QVERIFY2(note->text().contains(QStringLiteral("not-a-folder")) || note->text().contains(QStringLiteral("missing")),
                 qPrintable(note->text()));
        QVERIFY(rig.app().videoFeature()->hasUnsavedRender());
        QVERIFY(rig.app().videoFeature()->renderDialog().isVisible());
        // "Save elsewhere…" asks again; a good path saves the kept render.
        save.answer = rig.sandbox.path(QStringLiteral("saved.webm")).toStdString();
        QVERIFY(note->actionButton()->isVisible());
        // The notice's action asks the save dialog again, now answered with a writable path.
        note->actionButton()->click();
        QVERIFY(finished.wait(30000));
        QCOMPARE(finished.last().first().toBool(), true);
        QVERIFY(!rig.app().videoFeature()->hasUnsavedRender());
        QVERIFY(note->text().startsWith(QStringLiteral("Saved ")));
        // All 12 frames of the scripted source are in the saved file.
        QCOMPARE(probeVideoFile(*save.answer).frames, 12);
        // Nothing half-written is left anywhere in the sandbox.
        const QStringList left = QDir(rig.sandbox.path(QString())).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        for (const QString& name : left) QVERIFY2(!name.contains(QStringLiteral(".part")) && !name.startsWith(QStringLiteral(".halvex")), qPrintable(name));
    }

    // Opening a video and leaving video mode during a render do not wait for
    // the threads that read and render: the window answers at once.
    void theWindowNeverWaitsForVideoThreads() {
        VideoRig rig;
        // Declared after rig, so it is destroyed first: its destructor opens the gate and releases
        // any reads still waiting.
        Gate reads;
        // Kept and changed later to add the gate for the hanging render.
        ScriptedSource::Script script{.frames = 24};
        rig.useSource(script);
        QVERIFY(rig.load(QStringLiteral("first.webm")));
        QVERIFY(rig.settled());
        // A file that takes long to open: loadFile returns, the indicator shows.
        rig.useSource({.frames = 24, .toOpen = std::chrono::milliseconds(600)});
        QSignalSpy loaded(&rig.app(), &HalvexApp::fileLoadFinished);
        // Returns before the 600 ms open has finished.
        rig.app().loadFile(QStringLiteral("slow-open.webm"));
        // Opening is reported, and the indicator shows, straight after the call.
        QVERIFY(rig.video().isOpening());
        QVERIFY(rig.w().indicator()->isVisible());
        QVERIFY(loaded.wait(10000));
        QVERIFY(!rig.video().isOpening());
        QVERIFY(rig.settled());
        // A render whose reads hang: leaving video mode returns while they do.
        script.readGate = reads.future();
        rig.useSource(script);
        QVERIFY(rig.load(QStringLiteral("hangs.webm")));
        QSignalSpy finished(rig.app().videoFeature(), &VideoFeature::renderFinished);
        rig.app().videoFeature()->openRenderDialog();
        rig.app().videoFeature()->renderDialog().renderButton->click();
        QVERIFY(rig.video().isCurrentlyRendering());
        rig.video().exitVideoMode();  // would never return if it waited for the reads
        QVERIFY(!rig.video().isActive());
        QVERIFY(!rig.video().isCurrentlyRendering());
        // renderFinished(false) has already been emitted by the time exitVideoMode returns;
        // nothing is waited for.
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().toBool(), false);
        QVERIFY(!reads.timedOut());
        // Releases the hung reads so their threads can end before the gate goes.
        reads.open();
    }

    // A file cut short: the frames past its end are not offered, and the
    // window says where its frames end.
    void aCutShortVideoSaysWhereItsFramesEnd() {
        VideoRig rig;
        const QString full = rig.sandbox.path(QStringLiteral("full.webm"));
        test::writeGreySteps(full.toStdString(), 45, 15);
        QFile in(full);
        QVERIFY(in.open(QIODevice::ReadOnly));
        const QByteArray bytes = in.readAll();
        // Keeps only the first 30 % of the bytes: 10000 bytes, for example, become 3000.
        const QString cut = rig.sandbox.writeText(QStringLiteral("cut.webm"), bytes.left(bytes.size() * 3 / 10));
        QSignalSpy warned(&rig.video(), &HalvexVideo::cutShort);
        QVERIFY(rig.load(cut));
        // At first the count follows the stated duration, 72 frames.
        QCOMPARE(rig.video().totalFrames(), 72);
        QVERIFY(warned.wait(20000));
        // After cutShort the count falls below 48.
        QVERIFY(rig.video().totalFrames() < 48);
        // The scrubber and the strip shrink to the new count.
        QCOMPARE(rig.strip().scrubber->maximum(), rig.video().totalFrames() - 1);
        QVERIFY(rig.strip().thumbnailCount() <= rig.video().totalFrames());
        QVERIFY(rig.w().notices()->isVisible());
        QVERIFY(rig.w().notices()->text().contains(QStringLiteral("cut.webm: the video's frames end at 0:0")));
        QCOMPARE(rig.w().notices()->kind(), NoticeBar::Kind::Warning);
        QVERIFY(rig.video().handleKey(Qt::Key_End));
        // End goes to the new last frame, so the counter reads n / n.
        QCOMPARE(rig.text("frame-counter"), QStringLiteral("%1 / %1").arg(rig.video().totalFrames()));
    }

    // The dialog says what a render writes; closing it keeps the progress in
    // view; a still picture loaded meanwhile closes it.
    void theRenderDialogSaysWhatItWritesAndStepsAside() {
        VideoRig rig;
        FixedSaveDialog save;
        rig.session->exporter().setSaveDialog(&save);
        QVERIFY(rig.load(clip("tree-3s.mp4")));
        QVERIFY(rig.settled());
        RenderDialog& dialog = rig.app().videoFeature()->renderDialog();
        rig.app().videoFeature()->openRenderDialog();
        // 72 frames at 24 fps; at 12 fps the same 3 s give 36 frames.
        QCOMPARE(dialog.summary(), QStringLiteral("A WebM video (VP9) of 72 frames, 0:03.00 at 24 fps."));
        dialog.fpsBox->setCurrentIndex(dialog.fpsBox->findData(12));
        QCOMPARE(dialog.summary(), QStringLiteral("A WebM video (VP9) of 36 frames, 0:03.00 at 12 fps."));
        QVERIFY(guitest::byId<QLabel>(rig.w(), "render-note")->text().contains(QStringLiteral("Effects are left out")));

        save.answer = rig.sandbox.path(QStringLiteral("aside.webm")).toStdString();
        QSignalSpy finished(rig.app().videoFeature(), &VideoFeature::renderFinished);
        dialog.renderButton->click();
        // Hides the modal while the render goes on.
        rig.session->ui().hideModal(dialog.objectName());
        QVERIFY(rig.strip().renderStatus->isVisible());
        // Shows "Rendering ..." while running, unless the render has already finished.
        QTRY_VERIFY(rig.strip().renderText->text().startsWith(QStringLiteral("Rendering ")) || !finished.isEmpty());
        QVERIFY(finished.wait(60000) || !finished.isEmpty());
        // The strip's status hides once the render ends.
        QVERIFY(!rig.strip().renderStatus->isVisible());
        QVERIFY(rig.w().notices()->text().startsWith(QStringLiteral("Saved ")));

        rig.app().videoFeature()->openRenderDialog();
        QVERIFY(dialog.isVisible());
        // Loading a still picture while the dialog is open closes it.
        QVERIFY(rig.load(rig.sandbox.writePicture(QStringLiteral("still.png"), 40, 30)));
        QVERIFY(!dialog.isVisible());
    }

    // Video mode's controls hold still: Play and Pause have one width, the
    // header does not move when Render appears, a click on the scrubber's
    // track jumps there, the strip's scroll bar stays below the thumbnails,
    // and the Source section names the video.
    void theVideoLayoutHoldsStill() {
        VideoRig rig;
        // A fixed size so the positions compared below come from the same layout.
        rig.w().resize(1200, 800);
        QPushButton* studio = rig.w().header()->studioButton;
        QPushButton* import = rig.w().header()->importButton;
        QVERIFY(rig.load(rig.sandbox.writePicture(QStringLiteral("still.png"), 40, 30)));
        QApplication::processEvents();
        const QPoint importBefore = import->mapTo(&rig.w(), QPoint());
        // The studio button may be hidden; its position is then recorded as a null point and not
        // compared.
        const QPoint studioBefore = studio->isVisible() ? studio->mapTo(&rig.w(), QPoint()) : QPoint();
        QVERIFY(rig.load(clip("tree-3s.mp4")));
        QVERIFY(rig.settled());
        // Render may appear a little after the load, hence the poll.
        QTRY_VERIFY(rig.w().header()->renderButton->isVisible());
        QApplication::processEvents();
        QCOMPARE(import->mapTo(&rig.w(), QPoint()), importBefore);
        if (!studioBefore.isNull()) QCOMPARE(studio->mapTo(&rig.w(), QPoint()), studioBefore);
        QCOMPARE(rig.w().sidePanel()->sourcePictureLabel->text(), QStringLiteral("Video: tree-3s.mp4"));

        QPushButton* play = rig.strip().playButton;
        // The width and the scrubber's position with Play shown; both must stay the same with
        // Pause.
        const int playWidth = play->width();
        const QPoint scrubberAt = rig.strip().scrubber->mapTo(&rig.w(), QPoint());
        play->click();
        QCOMPARE(play->text(), QStringLiteral("Pause"));
        QApplication::processEvents();
        QCOMPARE(play->width(), playWidth);
        QCOMPARE(rig.strip().scrubber->mapTo(&rig.w(), QPoint()), scrubberAt);
        play->click();

        QSlider* scrubber = rig.strip().scrubber;
        // A click at 3/4 of the track should land near 0.75 × 71 ≈ 53; within 4 allows for the
        // handle and margins.
        QTest::mouseClick(scrubber, Qt::LeftButton, Qt::NoModifier, QPoint(scrubber->width() * 3 / 4, scrubber->height() / 2));
        QVERIFY2(std::abs(rig.video().currentFrameIndex() - 53) <= 4, qPrintable(QString::number(rig.video().currentFrameIndex())));

        rig.video().goToFrame(40);
        QLabel* active = rig.strip().thumbnail(rig.strip().activePosition());
        auto* strip = rig.strip().findChild<QScrollArea*>(QStringLiteral("filmstrip-strip"));
        // The strip scrolls sideways at this width, so its bar is shown.
        QVERIFY(strip->horizontalScrollBar()->isVisible());
        const QRect thumb(active->mapTo(strip, QPoint()), active->size());
        const int barTop = strip->horizontalScrollBar()->mapTo(strip, QPoint()).y();
        // The active thumbnail's bottom must lie above the scroll bar's top.
        QVERIFY2(thumb.bottom() < barTop, qPrintable(QStringLiteral("thumb bottom %1, bar top %2").arg(thumb.bottom()).arg(barTop)));
    }
};

}  // namespace

HALVEX_GUI_TEST(VideoTest);

}  // namespace halvex

#include "video_test.moc"
