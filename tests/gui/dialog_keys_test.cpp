// After a dialog closes, the window's keys act. On a real X server (run by
// tests/gui/run_on_x11.sh under Xvfb; skipped elsewhere), with input through
// the server: the Open dialog, a name typed so that the completion popup
// shows, Enter, then "=", "-", "0", "f", Ctrl+E, Escape and Ctrl+O.
#include <QAbstractItemView>
#include <QCompleter>
#include <QFileDialog>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include "app/export_dialog.h"
#include "app/halvex_app.h"
#include "app/halvex_canvas.h"
#include "gui_test_util.h"
#include "tests/support/x11_input.h"

namespace halvex {
namespace {

// Each test builds its own rig with a sandbox, a session opened on it and an input handle; x is
// null when the server has no XTEST, and the test then skips.
struct KeysRig {
    guitest::Sandbox sandbox;
    std::unique_ptr<DesktopSession> session = guitest::openSession(sandbox);
    std::unique_ptr<testing::X11Input> x = testing::X11Input::open();

    MainWindow& w() { return session->window(); }
    HalvexApp& app() { return session->app(); }
    HalvexCanvas& canvas() { return session->canvas(); }
    QFileDialog* picker() { return guitest::byId<QFileDialog>(w(), "file-input"); }
    // Picks the dialog's name field as the line edit that owns a completer. Returns nullptr until
    // the dialog has built one, so callers check it or retry.
    QLineEdit* nameField() {
        for (QLineEdit* edit : picker()->findChildren<QLineEdit*>())
            if (edit->completer()) return edit;
        return nullptr;
    }
    bool popupShown() {
        QLineEdit* field = nameField();
        // Each link is tested because the field, its completer's popup or both may not exist yet.
        return field && field->completer()->popup() && field->completer()->popup()->isVisible();
    }
    // Waits until the window is active on the server, so that keys reach it.
    bool windowActive() {
        w().activateWindow();
        return QTest::qWaitFor([this] { return QApplication::activeWindow() == &w(); }, 10000);
    }
};

}  // namespace

class DialogKeysTest : public QObject {
    Q_OBJECT
private slots:
    // There are two ways to end the typing. "bab" plus Down highlights a completion, so Return
    // picks it. "baboon.png" leaves the popup showing with no row chosen when Return comes.
    void keysActAfterTheOpenDialog_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("highlight");
        QTest::newRow("a beginning, the completion chosen with Down") << "bab" << true;
        QTest::newRow("the whole name with the completion showing") << "baboon.png" << false;
    }
    void keysActAfterTheOpenDialog() {
        QFETCH(QString, typed);
        QFETCH(bool, highlight);
        KeysRig rig;
        if (!rig.x) QSKIP("needs an X server with XTEST (tests/gui/run_on_x11.sh)");
        // At 1600 × 1200 the fitted zoom falls below 1, which the test checks, so "0" changes the
        // zoom in a way the test can see.
        rig.sandbox.writePicture(QStringLiteral("baboon.png"), 1600, 1200);
        // This points the dialog at the sandbox, so the completion for "bab" offers the picture
        // written just before.
        rig.picker()->setDirectory(rig.sandbox.path(QString()));
        QVERIFY(rig.windowActive());

        // The true flag sends the key with Ctrl held, here Ctrl+O.
        rig.x->tap("o", true);
        QTRY_VERIFY_WITH_TIMEOUT(rig.picker()->isVisible(), 10000);
        QTRY_VERIFY(rig.nameField() && rig.nameField()->hasFocus());
        rig.x->type(typed);
        QTRY_VERIFY_WITH_TIMEOUT(rig.popupShown(), 10000);
        if (highlight) {
            rig.x->tap("Down");
            QTRY_VERIFY(rig.nameField()->completer()->popup()->currentIndex().isValid());
        }
        // The spy is made before Return so the load's signal cannot pass unseen. Its first
        // argument tells whether the load succeeded.
        QSignalSpy loaded(&rig.app(), &HalvexApp::fileLoadFinished);
        rig.x->tap("Return");
        QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, 20000);
        QVERIFY(loaded.first().first().toBool());
        QTRY_VERIFY(!rig.picker()->isVisible());
        QTRY_VERIFY2(!rig.popupShown(), "the completion popup closes with its dialog");
        QTRY_VERIFY(!rig.canvas().isProcessing());

        // Each key acts on the window, as before the dialog.
        const double fitted = rig.canvas().getZoom();
        QVERIFY(fitted < 1);
        rig.x->tap("minus");
        // Minus divides the zoom by 1.25, for example 0.5 becomes 0.4.
        QTRY_COMPARE(rig.canvas().getZoom(), fitted / 1.25);
        rig.x->tap("equal");
        // Equal multiplies back. fitted / 1.25 * 1.25 need not be bit-equal to fitted, so this
        // compare is fuzzy.
        QTRY_VERIFY(qFuzzyCompare(rig.canvas().getZoom(), fitted));
        rig.x->tap("0");
        QTRY_COMPARE(rig.canvas().getZoom(), 1.0);
        rig.x->tap("f");
        QTRY_COMPARE(rig.canvas().getZoom(), fitted);
        rig.x->tap("e", true);
        QTRY_VERIFY(rig.app().exportDialog()->isVisible());
        rig.x->tap("Escape");
        QTRY_VERIFY(!rig.app().exportDialog()->isVisible());
        rig.x->tap("o", true);
        QTRY_VERIFY_WITH_TIMEOUT(rig.picker()->isVisible(), 10000);
        QTRY_VERIFY(rig.nameField()->hasFocus());  // the dialog has the keys
        rig.x->tap("Escape");
        QTRY_VERIFY(!rig.picker()->isVisible());
        // "f" left the zoom at fitted, so one more minus gives fitted / 1.25 again. This shows the
        // window has its keys back after Escape.
        rig.x->tap("minus");
        QTRY_COMPARE(rig.canvas().getZoom(), fitted / 1.25);
    }
};

HALVEX_GUI_TEST(DialogKeysTest);

}  // namespace halvex

#include "dialog_keys_test.moc"
