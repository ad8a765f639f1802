// Video mode in the window: loading a clip, stepping, the processed-frame
// cache, playback, keys, leaving video mode, and rendering a WebM that is
// read back with FFmpeg.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QDropEvent>
#include <QUrl>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>

#include "app/halvex_app.h"
#include "app/halvex_canvas.h"
#include "app/header_bar.h"
#include "app/video/filmstrip.h"
#include "app/video/halvex_video.h"
#include "app/video/render_dialog.h"
#include "app/video/video_feature.h"
#include "common/log.h"
#include "export/halvex_export.h"
#include "gui_test_util.h"
#include "video/video_decoder.h"
#include "worker/processing_worker.h"

#include <atomic>

namespace halvex {
namespace {

QString clip(const char* name) { return QStringLiteral(HALVEX_SAMPLES_DIR "/../video/") + QLatin1String(name); }

// Answers the save dialog with a fixed path (or a cancel).
class FixedSaveDialog : public SaveDialog {
public:
    std::optional<std::string> answer;
    std::string lastName;
    std::vector<SaveFilter> lastFilters;
    std::optional<std::string> chooseSavePath(const std::string& name, const std::vector<SaveFilter>& filters) override {
        lastName = name;
        lastFilters = filters;
        return answer;
    }
};

struct VideoRig {
    guitest::Sandbox sandbox;
    std::unique_ptr<DesktopSession> session = guitest::openSession(sandbox);

    MainWindow& w() { return session->window(); }
    HalvexApp& app() { return session->app(); }
    HalvexVideo& video() { return app().videoFeature()->video(); }
    Filmstrip& strip() { return app().videoFeature()->filmstrip(); }
    QString text(const char* id) { return guitest::byId<QLabel>(w(), id)->text(); }

    bool load(const QString& path) {
        QSignalSpy done(&app(), &HalvexApp::fileLoadFinished);
        app().loadFile(path);
        if (done.isEmpty() && !done.wait(10000)) return false;  // a video loads at once, a picture later
        return done.first().first().toBool();
    }
    // Waits until the current frame has been processed and cached.
    bool settled() {
        return QTest::qWaitFor(
            [&] { return video().isCached(video().currentFrameIndex()) && !session->canvas().isProcessing(); }, 10000);
    }
};

class VideoTest : public QObject {
    Q_OBJECT
private slots:
    void loadingAClipEntersVideoMode() {
        VideoRig rig;
        QVERIFY(!rig.strip().isVisible());
        QCOMPARE(rig.text("frame-counter"), QStringLiteral("0 / 0"));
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
        QTRY_COMPARE_WITH_TIMEOUT(filled.count(), 1, 20000);
        QVERIFY(!rig.strip().thumbnail(71)->pixmap().toImage().pixelColor(10, 10).operator==(QColor(0x1A, 0x1A, 0x1E)));
    }

    void keysStepAndJump() {
        VideoRig rig;
        QVERIFY(rig.load(clip("tree-3s.mov")));
        QVERIFY(rig.settled());
        const struct {
            int key;
            const char* counter;
        } steps[] = {{Qt::Key_Right, "2 / 72"}, {Qt::Key_Right, "3 / 72"}, {Qt::Key_Left, "2 / 72"},
                     {Qt::Key_End, "72 / 72"},  {Qt::Key_Right, "72 / 72"}, {Qt::Key_Home, "1 / 72"},
                     {Qt::Key_Left, "1 / 72"}};
        for (const auto& s : steps) {
            QVERIFY(rig.video().handleKey(s.key));
            QCOMPARE(rig.text("frame-counter"), QLatin1String(s.counter));
            QVERIFY(rig.settled());
        }
        rig.video().goToFrame(71);
        QCOMPARE(rig.text("frame-time"), QStringLiteral("0:02"));
        QCOMPARE(rig.strip().activePosition(), 71);
        QCOMPARE(rig.strip().scrubber->value(), 71);
        rig.strip().scrubber->setValue(30);  // the scrubber shows its frame
        QCOMPARE(rig.video().currentFrameIndex(), 30);
    }

    void theCacheEvictsInStoringOrderAndEmptiesOnASettingChange() {
        VideoRig rig;
        QVERIFY(rig.load(clip("tree-3s.mp4")));
        QVERIFY(rig.settled());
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
        QVERIFY(!rig.video().isCached(0));
        QVERIFY(rig.video().isCached(1));
        QCOMPARE(rig.video().cacheOrder().back(), 50);

        // Any processing setting empties the cache; the current frame is processed again.
        guitest::byId<QCheckBox>(rig.w(), "toggle-invert")->click();
        QVERIFY(rig.video().cachedFrameCount() <= 1);
        QVERIFY(rig.settled());
        QCOMPARE(rig.video().cacheOrder(), std::deque<int>{50});
        rig.video().goToFrame(49);  // visited before, processed again
        QVERIFY(!rig.video().isCached(49));
        QVERIFY(rig.settled());
    }

    void aFailedFrameIsNotCached() {
        guitest::Sandbox sandbox;
        auto session = guitest::openSession(sandbox, false);
        auto failing = std::make_shared<std::atomic<bool>>(false);
        ProcessingWorker::Backends backends;
        backends.processor = [failing](const Image& source, const ProcessingParams& params) {
            if (failing->load()) throw std::runtime_error("processing failed");
            return DitherEngine().process(source, params);
        };
        session->canvas().setWorkerBackends(std::move(backends));
        session->app().init();
        HalvexVideo& video = session->app().videoFeature()->video();
        auto settled = [&] { return !session->canvas().isProcessing(); };
        session->app().loadFile(clip("tree-3s.mp4"));
        QTRY_VERIFY(video.isCached(0) && settled());
        failing->store(true);
        QSignalSpy shown(&video, &HalvexVideo::frameShown);
        video.goToFrame(3);
        QTRY_VERIFY(!shown.isEmpty());  // frame 3 went to the canvas
        QTRY_VERIFY(settled());
        QVERIFY(!video.isCached(3));  // the failure left frame 0's result on screen: not stored as frame 3
        QCOMPARE(video.cachedFrameCount(), 1);
        failing->store(false);
        video.goToFrame(4);
        QTRY_VERIFY(video.isCached(4) && settled());
        QVERIFY(!video.isCached(3));
    }

    void playbackFromTheLastFrameStartsOver() {
        VideoRig rig;
        QVERIFY(rig.load(clip("tree-3s.mp4")));
        QVERIFY(rig.settled());
        QVERIFY(rig.video().handleKey(Qt::Key_End));
        QVERIFY(rig.settled());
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
        const QString notVideo = rig.sandbox.writeText(QStringLiteral("notes.mp4"), "not a video");
        LogCapture log;
        QVERIFY(!rig.load(notVideo));
        QVERIFY(log.contains("Failed to load file: Failed to load video"));
        QVERIFY(!rig.video().isActive());
        QCOMPARE(rig.app().sourceMode(), QStringLiteral("none"));

        // A clip dropped on the preview loads like an opened one; loading another replaces it.
        QSignalSpy loaded(&rig.app(), &HalvexApp::fileLoadFinished);
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(clip("megamind-2.5s.webm"))});
        QWidget* container = rig.w().canvasContainer();
        const QPoint at(container->width() / 2, container->height() / 2);
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(container, &enter);
        QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(container, &drop);
        QTRY_COMPARE(loaded.count(), 1);
        QVERIFY(rig.video().isActive());
        QCOMPARE(rig.text("frame-counter"), QStringLiteral("1 / 60"));
        QVERIFY(rig.settled());
        QVERIFY(rig.load(clip("tree-3s.mp4")));
        QCOMPARE(rig.text("frame-counter"), QStringLiteral("1 / 72"));
        QCOMPARE(rig.strip().thumbnailCount(), 72);
        QVERIFY(rig.settled());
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
        FixedSaveDialog save;
        rig.session->exporter().setSaveDialog(&save);
        QVERIFY(rig.load(clip("tree-3s.mp4")));
        QVERIFY(rig.settled());
        RenderDialog& dialog = rig.app().videoFeature()->renderDialog();
        rig.w().header()->renderButton->click();
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.fps(), 24);
        QCOMPARE(dialog.quality(), 8);
        QCOMPARE(rig.text("val-render-quality"), QStringLiteral("8"));
        dialog.fpsBox->setCurrentIndex(dialog.fpsBox->findData(12));
        dialog.qualitySlider->setValue(2);
        QCOMPARE(rig.text("val-render-quality"), QStringLiteral("2"));
        dialog.fileNameEdit->setText(QString());
        const QString out = rig.sandbox.path(QStringLiteral("clip.webm"));
        save.answer = out.toStdString();

        QSignalSpy finished(rig.app().videoFeature(), &VideoFeature::renderFinished);
        guitest::byId<QPushButton>(rig.w(), "btn-do-render")->click();
        QVERIFY(dialog.progressArea->isVisible());
        QVERIFY(!dialog.renderButton->isEnabled());
        QVERIFY(rig.video().isCurrentlyRendering());
        // The preview stays usable while the render runs.
        rig.video().nextFrame();
        QCOMPARE(rig.text("frame-counter"), QStringLiteral("2 / 72"));
        QVERIFY(finished.wait(60000));
        QCOMPARE(finished.first().first().toBool(), true);
        QCOMPARE(save.lastName, std::string("halvex-video.webm"));
        QCOMPARE(save.lastFilters, (std::vector<SaveFilter>{{"WebM Video", {"webm"}}}));
        QVERIFY(!dialog.isVisible());
        QVERIFY(!dialog.progressArea->isVisible());
        QVERIFY(dialog.renderButton->isEnabled());
        QCOMPARE(rig.text("render-progress-text"), QStringLiteral("100%"));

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
        save.answer = rig.sandbox.path(QStringLiteral("never.webm")).toStdString();
        QVERIFY(rig.load(clip("megamind-2.5s.webm")));
        QVERIFY(rig.settled());
        RenderDialog& dialog = rig.app().videoFeature()->renderDialog();
        rig.app().videoFeature()->openRenderDialog();
        const QStringList before = QDir::temp().entryList({QStringLiteral("halvex-render-*")});
        QSignalSpy finished(rig.app().videoFeature(), &VideoFeature::renderFinished);
        dialog.renderButton->click();
        guitest::byId<QPushButton>(rig.w(), "btn-render-cancel")->click();
        QVERIFY(finished.wait(30000));
        QCOMPARE(finished.first().first().toBool(), false);
        QVERIFY(save.lastName.empty());  // no save dialog
        QVERIFY(dialog.isVisible());      // the modal stays open
        QVERIFY(dialog.renderButton->isEnabled());
        QVERIFY(!QFile::exists(rig.sandbox.path(QStringLiteral("never.webm"))));
        QCOMPARE(QDir::temp().entryList({QStringLiteral("halvex-render-*"), QStringLiteral(".halvex-render-*")}), before);

        // Leaving video mode during a render ends it first.
        dialog.renderButton->click();
        QVERIFY(rig.video().isCurrentlyRendering());
        rig.video().exitVideoMode();
        QVERIFY(finished.wait(30000));
        QCOMPARE(finished.last().first().toBool(), false);
    }
};

}  // namespace

HALVEX_GUI_TEST(VideoTest);

}  // namespace halvex

#include "video_test.moc"
