// The controller: loading pictures, drag and drop, the gradient source, the
// header tools, the theme and the keyboard.
#include <QDropEvent>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QObject>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QUrl>
#include <QWindow>

#include "app/app_settings.h"
#include "app/drop_zone.h"
#include "app/halvex_app.h"
#include "app/halvex_canvas.h"
#include "app/halvex_ui.h"
#include "common/log.h"
#include "gui_test_util.h"

namespace halvex {
namespace {

struct AppRig {
    guitest::Sandbox sandbox;
    std::unique_ptr<DesktopSession> session = guitest::openSession(sandbox);

    MainWindow& w() { return session->window(); }
    HalvexApp& app() { return session->app(); }
    HalvexCanvas& canvas() { return session->canvas(); }
    QString text(const char* id) { return guitest::byId<QLabel>(w(), id)->text(); }
    QWidget* widget(const char* id) { return w().findChild<QWidget*>(QLatin1String(id)); }

    // Loads a picture and waits for its result.
    void load(const QString& path) {
        QSignalSpy done(&app(), &HalvexApp::fileLoadFinished);
        app().loadFile(path);
        QTRY_COMPARE(done.count(), 1);
        QTRY_VERIFY(!canvas().isProcessing());
    }

    void drop(const QList<QUrl>& urls) {
        QMimeData mime;
        mime.setUrls(urls);
        QWidget* container = widget("canvas-container");
        const QPointF at(container->width() / 2.0, container->height() / 2.0);
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(container, &enter);
        QDropEvent dropEvent(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(container, &dropEvent);
    }

    // Key presses as the platform delivers them: to the window first.
    void key(char c, Qt::KeyboardModifiers mods = Qt::NoModifier) { QTest::keyClick(w().windowHandle(), c, mods); }
    void key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) { QTest::keyClick(w().windowHandle(), k, mods); }
};

}  // namespace

class AppControllerTest : public QObject {
    Q_OBJECT
private slots:
    void loadingAPictureShowsAResult() {
        AppRig rig;
        QCOMPARE(rig.app().sourceMode(), QStringLiteral("none"));
        QVERIFY(rig.widget("drop-zone")->isVisible());
        rig.load(rig.sandbox.writePicture(QStringLiteral("ramp.png"), 60, 40));
        QCOMPARE(rig.app().sourceMode(), QStringLiteral("image"));
        QVERIFY(!rig.widget("drop-zone")->isVisible());
        QVERIFY(!rig.widget("processing-indicator")->isVisible());
        QCOMPARE(rig.text("image-info"), QStringLiteral("ramp.png | 60 x 40"));
        QVERIFY(rig.canvas().getResultImageData());
        QCOMPARE(rig.canvas().getResultImageData()->width, 60);
        QVERIFY(rig.widget("btn-switch-gradient")->isVisible());
    }

    void theSampleAstronautLoads() {
        AppRig rig;
        rig.load(QStringLiteral(HALVEX_SAMPLES_DIR "/astronaut.png"));
        QVERIFY(rig.text("image-info").startsWith(QStringLiteral("astronaut.png | ")));
    }

    void aBadFileChangesNothing() {
        AppRig rig;
        rig.load(rig.sandbox.writePicture(QStringLiteral("good.png"), 10, 10));
        const auto before = rig.canvas().getSourceImageData();
        LogCapture log;
        QSignalSpy done(&rig.app(), &HalvexApp::fileLoadFinished);
        rig.app().loadFile(rig.sandbox.writeText(QStringLiteral("bad.png"), "not a picture"));
        QTRY_COMPARE(done.count(), 1);
        QCOMPARE(done.at(0).at(0).toBool(), false);
        QVERIFY(log.contains("Failed to load file: Failed to load image: Cannot decode "));
        QVERIFY2(log.contains("bad.png: not a PNG, JPEG, WebP or GIF picture"), "the log names the file and the reason");
        QCOMPARE(rig.canvas().getSourceImageData(), before);
        QCOMPARE(rig.app().sourceMode(), QStringLiteral("image"));
        QCOMPARE(rig.text("image-info"), QStringLiteral("good.png | 10 x 10"));
    }

    void aDroppedTextFileIsIgnored() {
        AppRig rig;
        rig.load(rig.sandbox.writePicture(QStringLiteral("shown.png"), 12, 9));
        const auto before = rig.canvas().getSourceImageData();
        QSignalSpy done(&rig.app(), &HalvexApp::fileLoadFinished);
        rig.drop({QUrl::fromLocalFile(rig.sandbox.writeText(QStringLiteral("notes.txt"), "hello"))});
        QVERIFY(!rig.widget("drop-zone")->isVisible());
        QVERIFY(!static_cast<DropZone*>(rig.widget("drop-zone"))->isHighlighted());
        QTest::qWait(100);
        QCOMPARE(done.count(), 0);
        QCOMPARE(rig.canvas().getSourceImageData(), before);
    }

    void droppingSeveralPicturesLoadsTheFirst() {
        AppRig rig;
        const QString a = rig.sandbox.writePicture(QStringLiteral("first.png"), 7, 5);
        const QString b = rig.sandbox.writePicture(QStringLiteral("second.png"), 9, 9);
        QSignalSpy done(&rig.app(), &HalvexApp::fileLoadFinished);
        rig.drop({QUrl::fromLocalFile(a), QUrl::fromLocalFile(b)});
        QTRY_COMPARE(done.count(), 1);
        QCOMPARE(rig.text("image-info"), QStringLiteral("first.png | 7 x 5"));
    }

    void dragHighlightsTheZone() {
        AppRig rig;
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/x.png"))});
        QWidget* container = rig.widget("canvas-container");
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(container, &enter);
        auto* zone = static_cast<DropZone*>(rig.widget("drop-zone"));
        QVERIFY(zone->isHighlighted());
        QDragLeaveEvent leave;
        QApplication::sendEvent(container, &leave);
        QVERIFY(!zone->isHighlighted());
        QVERIFY(zone->isVisible());  // no picture yet: the zone stays
    }

    void gradientModeGeneratesAndRegenerates() {
        AppRig rig;
        guitest::byId<QPushButton>(rig.w(), "btn-create-input")->click();
        QCOMPARE(rig.app().sourceMode(), QStringLiteral("gradient"));
        QCOMPARE(rig.text("image-info"), QStringLiteral("generated | 512 x 512"));
        QVERIFY(!rig.widget("drop-zone")->isVisible());
        QTRY_VERIFY(!rig.canvas().isProcessing());
        // Same size: the source is replaced in place, the zoom stays.
        rig.canvas().zoomIn();
        const double zoom = rig.canvas().getZoom();
        guitest::byId<QSlider>(rig.w(), "source-angle")->setValue(90);
        QTRY_VERIFY(rig.canvas().getSourceImageData()->pixel(0, 511)[0] > 200);  // top to bottom now
        QCOMPARE(rig.canvas().getZoom(), zoom);
        // A new size reloads and refits.
        auto* height = rig.w().findChild<QLineEdit*>(QStringLiteral("source-height"));
        height->setText(QStringLiteral("100"));
        emit height->editingFinished();
        QCOMPARE(rig.canvas().getSourceImageData()->height, 100);
        QCOMPARE(rig.text("image-info"), QStringLiteral("generated | 512 x 100"));
    }

    void headerToolsNeedAPicture() {
        AppRig rig;
        guitest::byId<QPushButton>(rig.w(), "btn-rotate")->click();  // nothing loaded: nothing happens
        QVERIFY(!rig.canvas().hasImage());
        rig.load(rig.sandbox.writePicture(QStringLiteral("r.png"), 6, 4));
        guitest::byId<QPushButton>(rig.w(), "btn-rotate")->click();
        QCOMPARE(rig.canvas().getSourceImageData()->width, 4);
        QTRY_VERIFY(!rig.canvas().isProcessing());
        QCOMPARE(rig.canvas().getResultImageData()->width, 4);
    }

    void themeIsRememberedAndSwitchedLive() {
        AppRig rig;
        auto* toggle = guitest::byId<QPushButton>(rig.w(), "btn-theme-toggle");
        QCOMPARE(toggle->text(), QStringLiteral("Lt"));
        QCOMPARE(toggle->toolTip(), QStringLiteral("Switch to light mode"));
        toggle->click();
        QCOMPARE(toggle->text(), QStringLiteral("Dk"));
        QCOMPARE(toggle->toolTip(), QStringLiteral("Switch to dark mode"));
        QCOMPARE(rig.session->settings().theme(), QStringLiteral("light"));
        QVERIFY(qApp->styleSheet().contains(QStringLiteral("#f5f5f7")));
        rig.session.reset();
        rig.session = guitest::openSession(rig.sandbox);
        QCOMPARE(rig.app().theme(), QStringLiteral("light"));
        QCOMPARE(guitest::byId<QPushButton>(rig.w(), "btn-theme-toggle")->text(), QStringLiteral("Dk"));
        guitest::byId<QPushButton>(rig.w(), "btn-theme-toggle")->click();
        QCOMPARE(rig.session->settings().theme(), QStringLiteral("dark"));
    }

    void keyboardShortcutsAndTheFocusRule() {
        AppRig rig;
        QVERIFY(QTest::qWaitForWindowActive(&rig.w()));
        rig.load(rig.sandbox.writePicture(QStringLiteral("k.png"), 2000, 1500));
        guitest::byId<QPushButton>(rig.w(), "btn-import")->setFocus();
        const double fit = rig.canvas().getZoom();
        QVERIFY(fit < 1);
        rig.key('0');
        QCOMPARE(rig.canvas().getZoom(), 1.0);
        rig.key('=');
        QCOMPARE(rig.canvas().getZoom(), 1.25);
        rig.key('-');
        QCOMPARE(rig.canvas().getZoom(), 1.0);
        rig.key('F', Qt::ShiftModifier);  // "F" matches nothing
        QCOMPARE(rig.canvas().getZoom(), 1.0);
        rig.key('f');
        QCOMPARE(rig.canvas().getZoom(), fit);

        // While a value control has the focus, keys are left to it.
        rig.key('0');
        QSlider* slider = guitest::byId<QSlider>(rig.w(), "slider-contrast");
        slider->setFocus();
        rig.key('f');
        QCOMPARE(rig.canvas().getZoom(), 1.0);

        // Escape closes the dialogs, except while typing in one.
        guitest::byId<QPushButton>(rig.w(), "btn-import")->setFocus();
        rig.session->ui().showModal(QStringLiteral("modal-save-preset"));
        QWidget* modal = rig.widget("modal-save-preset");
        QVERIFY(modal->isVisible());
        rig.widget("preset-name")->setFocus();
        rig.key(Qt::Key_Escape);
        QVERIFY(modal->isVisible());
        guitest::byId<QPushButton>(rig.w(), "btn-import")->setFocus();
        rig.key(Qt::Key_Escape);
        QVERIFY(!modal->isVisible());

        // Ctrl+O opens the picker; with Shift it does nothing.
        auto* picker = rig.w().findChild<QFileDialog*>(QStringLiteral("file-input"));
        rig.key(Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(!picker->isVisible());
        rig.key(Qt::Key_O, Qt::ControlModifier);
        QTRY_VERIFY(picker->isVisible());
        picker->reject();
    }

    void modalClosesOnCloseButtonAndBackdrop() {
        AppRig rig;
        HalvexUI& ui = rig.session->ui();
        QWidget* modal = rig.widget("modal-save-preset");
        ui.showModal(QStringLiteral("modal-save-preset"));
        guitest::byId<QPushButton>(*modal, "modal-close")->click();
        QVERIFY(!modal->isVisible());
        ui.showModal(QStringLiteral("modal-save-preset"));
        QTest::mouseClick(modal, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));  // the backdrop
        QVERIFY(!modal->isVisible());
        ui.showModal(QStringLiteral("modal-unknown"));  // ignored
    }

    void mediaTypesComeFromTheName() {
        QCOMPARE(HalvexApp::mediaTypeOf(QStringLiteral("a.PNG")), QStringLiteral("image/png"));
        QCOMPARE(HalvexApp::mediaTypeOf(QStringLiteral("b.jpeg")), QStringLiteral("image/jpeg"));
        QCOMPARE(HalvexApp::mediaTypeOf(QStringLiteral("c.mov")), QStringLiteral("video/quicktime"));
        QVERIFY(HalvexApp::pickerFilter().contains(QStringLiteral("*.webp")));
        QVERIFY(HalvexApp::pickerFilter().contains(QStringLiteral("*.webm")));
    }
};

HALVEX_GUI_TEST(AppControllerTest);

}  // namespace halvex

#include "app_controller_test.moc"
