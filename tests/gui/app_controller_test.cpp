// The controller: loading pictures, drag and drop, the gradient source, the
// header tools, the theme and the keyboard.
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAction>
#include <QColorDialog>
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
#include "app/keyboard_shortcuts.h"
#include "app/window_actions.h"
#include "common/log.h"
#include "gui_test_util.h"

namespace halvex {
namespace {

// Builds a fresh sandboxed desktop session per test and gives short access to its window, app,
// canvas and widgets by object name.
struct AppRig {
    guitest::Sandbox sandbox;
    // The session is declared after the sandbox, so it is built inside it and destroyed before it.
    // Tests may reset and reopen it to check what survives a restart.
    std::unique_ptr<DesktopSession> session = guitest::openSession(sandbox);

    MainWindow& w() { return session->window(); }
    HalvexApp& app() { return session->app(); }
    HalvexCanvas& canvas() { return session->canvas(); }
    QString text(const char* id) { return guitest::byId<QLabel>(w(), id)->text(); }
    QWidget* widget(const char* id) { return w().findChild<QWidget*>(QLatin1String(id)); }

    // Loads a picture and waits for its result.
    void load(const QString& path) {
        // The spy is attached before loadFile, so a finish signal emitted during the call is not
        // missed.
        QSignalSpy done(&app(), &HalvexApp::fileLoadFinished);
        app().loadFile(path);
        QTRY_COMPARE(done.count(), 1);
        // A finished load may still be processing the result. Waiting here lets callers read the
        // result image right away.
        QTRY_VERIFY(!canvas().isProcessing());
    }

    // Simulates a file drop onto the canvas container, aimed at its centre.
    void drop(const QList<QUrl>& urls) {
        QMimeData mime;
        mime.setUrls(urls);
        QWidget* container = widget("canvas-container");
        const QPointF at(container->width() / 2.0, container->height() / 2.0);
        // The enter event goes first, as in a real drag, so the container sees the drag begin
        // before the drop arrives.
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(container, &enter);
        QDropEvent dropEvent(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(container, &dropEvent);
    }

    // Key presses as the platform delivers them: to the window first.
    void key(char c, Qt::KeyboardModifiers mods = Qt::NoModifier) { QTest::keyClick(w().windowHandle(), c, mods); }
    // Sending to the window handle lets both Qt's shortcut map and the window's own key handling
    // see the press, as they would for real input.
    void key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) { QTest::keyClick(w().windowHandle(), k, mods); }

    // The window's actions by name, for counting what a key fires.
    std::vector<std::pair<QString, QAction*>> actions() {
        const WindowActions& a = w().actions();
        // This order is the order fired() reports actions in, so the expected strings in the
        // tables follow it.
        return {{"closeDialogs", a.closeDialogs}, {"exportImage", a.exportImage}, {"open", a.open},
                {"zoomIn", a.zoomIn},             {"zoomOut", a.zoomOut},         {"zoomReset", a.zoomReset},
                {"zoomFit", a.zoomFit}};
    }
};

// Counts the triggers of every window action.
struct TriggerCount {
    // One spy per action; each spy lives on the heap so the vector can grow without moving the
    // spies.
    std::vector<std::pair<QString, std::unique_ptr<QSignalSpy>>> spies;
    explicit TriggerCount(AppRig& rig) {
        for (auto& [name, action] : rig.actions())
            spies.emplace_back(name, std::make_unique<QSignalSpy>(action, &QAction::triggered));
    }
    // "name xN" for every action that fired, in table order.
    QString fired() const {
        QStringList out;
        for (const auto& [name, spy] : spies)
            if (spy->count() > 0) out << QStringLiteral("%1 x%2").arg(name).arg(spy->count());
        return out.join(QLatin1Char(' '));
    }
};

// How far apart two colours are in lightness (0..255).
int lightnessGap(const QColor& a, const QColor& b) { return std::abs(a.lightness() - b.lightness()); }

// Every text of a dialog that is hard to read: labels against the dialog's
// background, fields and lists against their own base.
QStringList unreadableTexts(QWidget& dialog) {
    // The minimum lightness gap, on the 0..255 scale of QColor::lightness, for text to count as
    // readable.
    constexpr int kMinGap = 100;
    QStringList out;
    const QColor window = dialog.palette().color(QPalette::Window);
    for (QWidget* w : dialog.findChildren<QWidget*>()) {
        if (!w->isVisible()) continue;
        const QPalette& p = w->palette();
        // Non-empty labels are measured against the dialog's window colour, not their own
        // palette's background.
        if (qobject_cast<QLabel*>(w) && !static_cast<QLabel*>(w)->text().isEmpty() &&
            lightnessGap(p.color(QPalette::WindowText), window) < kMinGap)
            out << QStringLiteral("label %1: %2 on %3").arg(w->objectName(), p.color(QPalette::WindowText).name(), window.name());
        // Line edits, spin boxes and item views draw their text on their own base colour, so that
        // pair is compared instead.
        const bool field = qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractSpinBox*>(w) ||
                           qobject_cast<QAbstractItemView*>(w);
        if (field && lightnessGap(p.color(QPalette::Text), p.color(QPalette::Base)) < kMinGap)
            out << QStringLiteral("%1 %2: %3 on %4")
                       .arg(QLatin1String(w->metaObject()->className()), w->objectName(), p.color(QPalette::Text).name(),
                            p.color(QPalette::Base).name());
    }
    return out;
}

// A key press as X11 and Wayland deliver it: Ctrl turns a letter's text into a
// control code, and the native key is the keysym, which Shift and Caps Lock
// (but not Ctrl) turn to upper case.
QKeyEvent nativeKey(int key, Qt::KeyboardModifiers mods, const QString& text, char keysym) {
    // The keysym goes in as the native virtual key, with scan code and native modifiers left at 0.
    // The cast through unsigned char keeps a char from being sign-extended.
    return QKeyEvent(QEvent::KeyPress, key, mods, 0, static_cast<quint32>(static_cast<unsigned char>(keysym)), 0, text);
}

}  // namespace

class AppControllerTest : public QObject {
    Q_OBJECT
private slots:
    // Before loading, the drop zone shows and the source mode is "none". Afterwards the zone is
    // gone, the info label names the file and size, and a result of the same width exists.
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

    // A failed load must report false, log the file name and the reason, and leave the previous
    // picture, mode and info text as they were.
    void aBadFileChangesNothing() {
        AppRig rig;
        rig.load(rig.sandbox.writePicture(QStringLiteral("good.png"), 10, 10));
        const auto before = rig.canvas().getSourceImageData();
        LogCapture log;
        QSignalSpy done(&rig.app(), &HalvexApp::fileLoadFinished);
        rig.app().loadFile(rig.sandbox.writeText(QStringLiteral("bad.png"), "not a picture"));
        QTRY_COMPARE(done.count(), 1);
        // The first argument of fileLoadFinished is the success flag.
        QCOMPARE(done.at(0).at(0).toBool(), false);
        QVERIFY(log.contains("Failed to load file: Failed to load image: Cannot decode "));
        QVERIFY2(log.contains("bad.png: not a PNG, JPEG, WebP or GIF picture"), "the log names the file and the reason");
        QCOMPARE(rig.canvas().getSourceImageData(), before);
        QCOMPARE(rig.app().sourceMode(), QStringLiteral("image"));
        QCOMPARE(rig.text("image-info"), QStringLiteral("good.png | 10 x 10"));
    }

    // A dropped file that is not a picture starts no load and clears the drag highlight.
    void aDroppedTextFileIsIgnored() {
        AppRig rig;
        rig.load(rig.sandbox.writePicture(QStringLiteral("shown.png"), 12, 9));
        const auto before = rig.canvas().getSourceImageData();
        QSignalSpy done(&rig.app(), &HalvexApp::fileLoadFinished);
        rig.drop({QUrl::fromLocalFile(rig.sandbox.writeText(QStringLiteral("notes.txt"), "hello"))});
        QVERIFY(!rig.widget("drop-zone")->isVisible());
        QVERIFY(!static_cast<DropZone*>(rig.widget("drop-zone"))->isHighlighted());
        // The wait gives a load time to start, so a count of 0 afterwards means none began.
        QTest::qWait(100);
        QCOMPARE(done.count(), 0);
        QCOMPARE(rig.canvas().getSourceImageData(), before);
    }

    // Two pictures dropped together load only the first, with a single finish signal.
    void droppingSeveralPicturesLoadsTheFirst() {
        AppRig rig;
        const QString a = rig.sandbox.writePicture(QStringLiteral("first.png"), 7, 5);
        const QString b = rig.sandbox.writePicture(QStringLiteral("second.png"), 9, 9);
        QSignalSpy done(&rig.app(), &HalvexApp::fileLoadFinished);
        rig.drop({QUrl::fromLocalFile(a), QUrl::fromLocalFile(b)});
        QTRY_COMPARE(done.count(), 1);
        QCOMPARE(rig.text("image-info"), QStringLiteral("first.png | 7 x 5"));
    }

    // The drag enter alone is enough to highlight the zone; the file need not exist because
    // nothing is dropped. Leaving removes the highlight.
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

    // The gradient button switches to a generated 512 × 512 source.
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
        // After the angle changes, the bottom pixel of the first column becomes bright, so the
        // ramp now runs from top to bottom.
        QTRY_VERIFY(rig.canvas().getSourceImageData()->pixel(0, 511)[0] > 200);  // top to bottom now
        // The zoom set before the angle change survives because the size did not change.
        QCOMPARE(rig.canvas().getZoom(), zoom);
        // A new size reloads and refits.
        auto* height = rig.w().findChild<QLineEdit*>(QStringLiteral("source-height"));
        height->setText(QStringLiteral("100"));
        // setText does not emit editingFinished, so the signal is emitted by hand to make the
        // field apply its value.
        emit height->editingFinished();
        QCOMPARE(rig.canvas().getSourceImageData()->height, 100);
        QCOMPARE(rig.text("image-info"), QStringLiteral("generated | 512 x 100"));
    }

    void headerToolsNeedAPicture() {
        AppRig rig;
        // Rotate with no picture loaded must do nothing and load nothing.
        guitest::byId<QPushButton>(rig.w(), "btn-rotate")->click();  // nothing loaded: nothing happens
        QVERIFY(!rig.canvas().hasImage());
        rig.load(rig.sandbox.writePicture(QStringLiteral("r.png"), 6, 4));
        guitest::byId<QPushButton>(rig.w(), "btn-rotate")->click();
        // A 6 × 4 picture turns 4 wide. The source changes at once, while the result follows after
        // processing.
        QCOMPARE(rig.canvas().getSourceImageData()->width, 4);
        QTRY_VERIFY(!rig.canvas().isProcessing());
        QCOMPARE(rig.canvas().getResultImageData()->width, 4);
    }

    // The starting tooltip offers light mode, so the session starts dark.
    void themeIsRememberedAndSwitchedLive() {
        AppRig rig;
        auto* toggle = guitest::byId<QPushButton>(rig.w(), "btn-theme-toggle");
        // An icon (a sun, then a moon), its tooltip and the same accessible name; no letters.
        QVERIFY(toggle->text().isEmpty());
        QCOMPARE(toggle->toolTip(), QStringLiteral("Switch to light mode"));
        QCOMPARE(toggle->accessibleName(), QStringLiteral("Switch to light mode"));
        const QImage sun = toggle->icon().pixmap(16, 16).toImage();
        toggle->click();
        QVERIFY(toggle->text().isEmpty());
        QCOMPARE(toggle->toolTip(), QStringLiteral("Switch to dark mode"));
        QCOMPARE(toggle->accessibleName(), QStringLiteral("Switch to dark mode"));
        QVERIFY(toggle->icon().pixmap(16, 16).toImage() != sun);
        QCOMPARE(rig.session->settings().theme(), QStringLiteral("light"));
        // The application style sheet changes live to carry the light theme's colours.
        QVERIFY(qApp->styleSheet().contains(QStringLiteral("#f5f5f7")));
        // Destroying the session and opening a new one in the same sandbox shows the theme was
        // saved in the settings, not only applied.
        rig.session.reset();
        rig.session = guitest::openSession(rig.sandbox);
        QCOMPARE(rig.app().theme(), QStringLiteral("light"));
        QCOMPARE(guitest::byId<QPushButton>(rig.w(), "btn-theme-toggle")->toolTip(), QStringLiteral("Switch to dark mode"));
        guitest::byId<QPushButton>(rig.w(), "btn-theme-toggle")->click();
        QCOMPARE(rig.session->settings().theme(), QStringLiteral("dark"));
    }

    // Qt's own file and colour dialogs take the theme too: their text stays
    // readable on their backgrounds in both themes.
    void standardDialogsAreReadable_data() {
        QTest::addColumn<QString>("theme");
        QTest::addColumn<bool>("fileDialog");
        for (const char* theme : {"dark", "light"}) {
            QTest::addRow("%s file dialog", theme) << QString::fromLatin1(theme) << true;
            QTest::addRow("%s colour dialog", theme) << QString::fromLatin1(theme) << false;
        }
    }
    void standardDialogsAreReadable() {
        QFETCH(QString, theme);
        QFETCH(bool, fileDialog);
        AppRig rig;
        // The theme is applied before the dialog is made, so the dialog starts with the themed
        // palette.
        rig.app().applyTheme(theme);
        std::unique_ptr<QDialog> dialog;
        if (fileDialog) {
            auto* files = new QFileDialog(&rig.w());
            // Qt's own widget dialog is forced, so its child widgets and their palettes exist to
            // be inspected.
            files->setOption(QFileDialog::DontUseNativeDialog);
            files->setDirectory(rig.sandbox.path(QString()));
            dialog.reset(files);
        } else {
            auto* colours = new QColorDialog(&rig.w());
            colours->setOption(QColorDialog::DontUseNativeDialog);
            dialog.reset(colours);
        }
        dialog->show();
        // Visibility is checked inside unreadableTexts, so the dialog must be exposed before the
        // scan.
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        const QStringList unreadable = unreadableTexts(*dialog);
        QVERIFY2(unreadable.isEmpty(), qPrintable(unreadable.join(QStringLiteral("; "))));
    }

    void keyboardShortcutsAndTheFocusRule() {
        AppRig rig;
        QVERIFY(QTest::qWaitForWindowActive(&rig.w()));
        // A 2000 × 1500 picture is larger than the view, so fit-to-view gives a zoom below 1 that
        // differs from 1:1.
        rig.load(rig.sandbox.writePicture(QStringLiteral("k.png"), 2000, 1500));
        guitest::byId<QPushButton>(rig.w(), "btn-import")->setFocus();
        const double fit = rig.canvas().getZoom();
        QVERIFY(fit < 1);
        rig.key('0');
        QCOMPARE(rig.canvas().getZoom(), 1.0);
        // From 1:1, one zoom-in step gives 1.25; the next line's zoom-out returns to 1.0.
        rig.key('=');
        QCOMPARE(rig.canvas().getZoom(), 1.25);
        rig.key('-');
        QCOMPARE(rig.canvas().getZoom(), 1.0);
        // Shift turns the letter upper case, and no shortcut matches upper-case F.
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
        // While the preset name field has focus, Escape belongs to the typing and the modal stays
        // open.
        rig.widget("preset-name")->setFocus();
        rig.key(Qt::Key_Escape);
        QVERIFY(modal->isVisible());
        guitest::byId<QPushButton>(rig.w(), "btn-import")->setFocus();
        rig.key(Qt::Key_Escape);
        QVERIFY(!modal->isVisible());

        // Ctrl+O opens the picker; with Shift it does nothing.
        auto* picker = rig.w().findChild<QFileDialog*>(QStringLiteral("file-input"));
        // Adding Shift to Ctrl+O must not open the picker.
        rig.key(Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(!picker->isVisible());
        rig.key(Qt::Key_O, Qt::ControlModifier);
        QTRY_VERIFY(picker->isVisible());
        // Closes the picker so it does not stay open over later steps.
        picker->reject();
    }

    // Qt's shortcut map and the window's filter both see key presses; each
    // key must fire its action exactly once.
    void eachKeyFiresItsActionOnce_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("mods");
        QTest::addColumn<QString>("focus");
        QTest::addColumn<QString>("fired");
        // Modifiers are stored as plain ints in the table and turned back into flags in the test.
        const int none = Qt::NoModifier, ctrl = Qt::ControlModifier;
        const QString button = QStringLiteral("btn-import"), slider = QStringLiteral("slider-contrast");
        QTest::newRow("=") << int(Qt::Key_Equal) << none << button << QStringLiteral("zoomIn x1");
        QTest::newRow("+") << int(Qt::Key_Plus) << none << button << QStringLiteral("zoomIn x1");
        QTest::newRow("-") << int(Qt::Key_Minus) << none << button << QStringLiteral("zoomOut x1");
        QTest::newRow("0") << int(Qt::Key_0) << none << button << QStringLiteral("zoomReset x1");
        QTest::newRow("f") << int(Qt::Key_F) << none << button << QStringLiteral("zoomFit x1");
        QTest::newRow("Ctrl+E") << int(Qt::Key_E) << ctrl << button << QStringLiteral("exportImage x1");
        QTest::newRow("Ctrl+O") << int(Qt::Key_O) << ctrl << button << QStringLiteral("open x1");
        QTest::newRow("Escape") << int(Qt::Key_Escape) << none << button << QStringLiteral("closeDialogs x1");
        // Ctrl+Shift+E matches no action, so nothing may fire.
        QTest::newRow("Ctrl+Shift+E") << int(Qt::Key_E) << int(ctrl | Qt::ShiftModifier) << button << QString();
        // A focused value control keeps every key, also from Qt's shortcut map.
        QTest::newRow("Ctrl+E on a slider") << int(Qt::Key_E) << ctrl << slider << QString();
        QTest::newRow("Ctrl+O on a slider") << int(Qt::Key_O) << ctrl << slider << QString();
        QTest::newRow("Escape on a slider") << int(Qt::Key_Escape) << none << slider << QString();
        QTest::newRow("0 on a slider") << int(Qt::Key_0) << none << slider << QString();
    }
    void eachKeyFiresItsActionOnce() {
        QFETCH(int, key);
        QFETCH(int, mods);
        QFETCH(QString, focus);
        QFETCH(QString, fired);
        AppRig rig;
        QVERIFY(QTest::qWaitForWindowActive(&rig.w()));
        rig.load(rig.sandbox.writePicture(QStringLiteral("once.png"), 30, 20));
        // widget() takes a C string, hence the Latin-1 conversion of the table's object name.
        rig.widget(focus.toLatin1().constData())->setFocus();
        TriggerCount count(rig);
        rig.key(static_cast<Qt::Key>(key), Qt::KeyboardModifiers(mods));
        QCOMPARE(count.fired(), fired);
        // Closes the picker that the Ctrl+O row opens. For the other rows the picker has not been
        // shown.
        rig.w().findChild<QFileDialog*>(QStringLiteral("file-input"))->reject();
    }

    // Letters are matched by key code and read as the key writes them: Ctrl
    // turns the text into a control code but keeps the row; Caps Lock turns
    // the letter to upper case, which matches no row.
    void lettersAreReadAsWritten_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("mods");
        QTest::addColumn<QString>("text");
        QTest::addColumn<char>("keysym");
        QTest::addColumn<QString>("fired");
        QTest::addColumn<bool>("consumed");
        const int ctrl = Qt::ControlModifier;
        // Ctrl turns the text into a control code, yet the key code and the lower-case keysym
        // still match the fit row.
        QTest::newRow("Ctrl+F fits") << int(Qt::Key_F) << ctrl << QStringLiteral("\x06") << 'f' << QStringLiteral("zoomFit x1") << false;
        QTest::newRow("Ctrl+0 resets") << int(Qt::Key_0) << ctrl << QStringLiteral("0") << '0' << QStringLiteral("zoomReset x1") << false;
        QTest::newRow("Ctrl+= zooms in") << int(Qt::Key_Equal) << ctrl << QStringLiteral("=") << '=' << QStringLiteral("zoomIn x1") << false;
        // Caps Lock shows up only as an upper-case text and keysym with no modifier, and must
        // match nothing.
        QTest::newRow("Caps Lock f") << int(Qt::Key_F) << int(Qt::NoModifier) << QStringLiteral("F") << 'F' << QString() << false;
        QTest::newRow("Caps Lock Ctrl+F") << int(Qt::Key_F) << ctrl << QStringLiteral("\x06") << 'F' << QString() << false;
        // The table expects handleKey to report the event as consumed only for the export and open
        // rows. The zoom rows fire their action but return false.
        QTest::newRow("Ctrl+E exports") << int(Qt::Key_E) << ctrl << QStringLiteral("\x05") << 'e' << QStringLiteral("exportImage x1") << true;
        QTest::newRow("Caps Lock Ctrl+E") << int(Qt::Key_E) << ctrl << QStringLiteral("\x05") << 'E' << QString() << false;
        QTest::newRow("Ctrl+O opens") << int(Qt::Key_O) << ctrl << QStringLiteral("\x0f") << 'o' << QStringLiteral("open x1") << true;
        QTest::newRow("Caps Lock Ctrl+O") << int(Qt::Key_O) << ctrl << QStringLiteral("\x0f") << 'O' << QString() << false;
    }
    void lettersAreReadAsWritten() {
        QFETCH(int, key);
        QFETCH(int, mods);
        QFETCH(QString, text);
        QFETCH(char, keysym);
        QFETCH(QString, fired);
        QFETCH(bool, consumed);
        AppRig rig;
        rig.load(rig.sandbox.writePicture(QStringLiteral("caps.png"), 30, 20));
        guitest::byId<QPushButton>(rig.w(), "btn-import")->setFocus();
        TriggerCount count(rig);
        const QKeyEvent press = nativeKey(key, Qt::KeyboardModifiers(mods), text, keysym);
        // Calling the shortcut handler directly tests its own decision and return value, without
        // the window's delivery path.
        QCOMPARE(rig.app().shortcuts().handleKey(press), consumed);
        QCOMPARE(count.fired(), fired);
        rig.w().findChild<QFileDialog*>(QStringLiteral("file-input"))->reject();
    }

    // Buttons show their action's text and tooltip and follow its enabled
    // state: the commands that need a picture wait for one.
    void buttonsFollowTheirActions() {
        AppRig rig;
        const auto button = [&](const char* id) { return guitest::byId<QPushButton>(rig.w(), id); };
        QCOMPARE(button("btn-zoom-fit")->text(), QStringLiteral("Fit"));
        QCOMPARE(button("btn-zoom-fit")->toolTip(), QStringLiteral("Fit to View"));
        QCOMPARE(button("btn-flip-h")->toolTip(), QStringLiteral("Flip horizontal"));
        // The import button carries no tooltip of its own.
        QCOMPARE(button("btn-import")->toolTip(), QString());
        // Before any picture these five commands are disabled, while zooming stays available.
        for (const char* id : {"btn-export", "btn-flip-h", "btn-flip-v", "btn-rotate", "btn-reset"})
            QVERIFY2(!button(id)->isEnabled(), id);
        QVERIFY(button("btn-zoom-in")->isEnabled());
        rig.load(rig.sandbox.writePicture(QStringLiteral("e.png"), 8, 8));
        for (const char* id : {"btn-export", "btn-flip-h", "btn-flip-v", "btn-rotate", "btn-reset"})
            QVERIFY2(button(id)->isEnabled(), id);
        // The Upload Image button keeps its own text and opens the picker too.
        TriggerCount count(rig);
        // Upload Image triggers the same open action as the import command.
        button("btn-upload-image")->click();
        QCOMPARE(count.fired(), QStringLiteral("open x1"));
        rig.w().findChild<QFileDialog*>(QStringLiteral("file-input"))->reject();
        QCOMPARE(button("btn-upload-image")->text(), QStringLiteral("Upload Image"));
    }

    // The keyboard follows the user: a click on the preview takes the focus
    // from a panel control, and a button that hides itself hands the focus to
    // the preview rather than to the next control, which would keep the keys.
    void focusLandsOnThePreview_data() {
        QTest::addColumn<bool>("viaButton");
        QTest::newRow("Generate Gradient") << true;
        QTest::newRow("click on the preview") << false;
    }
    void focusLandsOnThePreview() {
        QFETCH(bool, viaButton);
        AppRig rig;
        QVERIFY(QTest::qWaitForWindowActive(&rig.w()));
        QWidget* view = rig.widget("preview-canvas");
        if (viaButton) {
            auto* generate = guitest::byId<QPushButton>(rig.w(), "btn-generate-gradient");
            QTest::mouseClick(generate, Qt::LeftButton);
            // The generate button hides itself once clicked, which is the case where focus must
            // move to the preview.
            QVERIFY(!generate->isVisible());
        } else {
            // Gradient mode gives the preview a picture before the slider takes focus and the
            // click lands on the preview.
            rig.app().activateGradientMode();
            rig.widget("slider-contrast")->setFocus();
            QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, view->rect().center());
        }
        QCOMPARE(QApplication::focusWidget(), view);
        // The 512 × 512 gradient fits the view at 1:1.
        QCOMPARE(rig.canvas().getZoom(), 1.0);  // 512 × 512 fits at 1:1
        rig.key('=');
        // The zoom label reads 125% only if the preview, not a panel control, received the '='
        // key.
        QCOMPARE(rig.text("zoom-level"), QStringLiteral("125%"));
    }

    void modalClosesOnCloseButtonAndBackdrop() {
        AppRig rig;
        HalvexUI& ui = rig.session->ui();
        QWidget* modal = rig.widget("modal-save-preset");
        ui.showModal(QStringLiteral("modal-save-preset"));
        guitest::byId<QPushButton>(*modal, "modal-close")->click();
        QVERIFY(!modal->isVisible());
        ui.showModal(QStringLiteral("modal-save-preset"));
        // The point (5, 5) of the modal lies on its backdrop, outside the dialog body.
        QTest::mouseClick(modal, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));  // the backdrop
        QVERIFY(!modal->isVisible());
        // An unknown modal id must be ignored without failing.
        ui.showModal(QStringLiteral("modal-unknown"));  // ignored
    }

    void mediaTypesComeFromTheName() {
        // The extension is matched regardless of case.
        QCOMPARE(HalvexApp::mediaTypeOf(QStringLiteral("a.PNG")), QStringLiteral("image/png"));
        QCOMPARE(HalvexApp::mediaTypeOf(QStringLiteral("b.jpeg")), QStringLiteral("image/jpeg"));
        QCOMPARE(HalvexApp::mediaTypeOf(QStringLiteral("c.mov")), QStringLiteral("video/quicktime"));
        QVERIFY(HalvexApp::pickerFilter().contains(QStringLiteral("*.webp")));
        QVERIFY(HalvexApp::pickerFilter().contains(QStringLiteral("*.webm")));
    }
};

// Registers the test class under the shared GUI test entry point.
HALVEX_GUI_TEST(AppControllerTest);

}  // namespace halvex

#include "app_controller_test.moc"
