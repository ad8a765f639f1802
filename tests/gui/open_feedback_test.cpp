// A file that cannot be opened is told in the window: "Cannot open NAME:
// REASON" over the preview, from every way a file comes in (the Open dialog,
// a drop, the command line, a paste), without a dialog and without taking
// the keys; what was shown stays.
#include <QClipboard>
#include <QFileDialog>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>
#include <QWindow>

#include "app/canvas_view.h"
#include "app/desktop_app.h"
#include "app/halvex_app.h"
#include "app/halvex_canvas.h"
#include "app/notice_bar.h"
#include "app/single_instance.h"
#include "gui_test_util.h"

namespace halvex {
namespace {

// Members initialise in declaration order, so the sandbox must come before the session that opens
// its settings file; the session is also destroyed before the temporary directory goes.
struct FeedbackRig {
    guitest::Sandbox sandbox;
    std::unique_ptr<DesktopSession> session = guitest::openSession(sandbox);

    MainWindow& w() { return session->window(); }
    HalvexApp& app() { return session->app(); }
    NoticeBar* notice() { return guitest::byId<NoticeBar>(w(), "notice"); }

    // Returns the first argument of the first fileLoadFinished emission as the load's success, or
    // false when none arrives within 10 seconds.
    bool load(const QString& path) {
        QSignalSpy done(&app(), &HalvexApp::fileLoadFinished);
        app().loadFile(path);
        if (!done.wait(10000)) return false;
        return done.first().first().toBool();
    }

    // Brings the file in the way `entry` names and waits until it is taken or refused.
    bool bringIn(const QString& entry, const QString& path) {
        QSignalSpy done(&app(), &HalvexApp::fileLoadFinished);
        // fileSelected is emitted on the window's file dialog directly, so no modal dialog ever
        // runs.
        if (entry == QLatin1String("dialog")) {
            emit guitest::byId<QFileDialog>(w(), "file-input")->fileSelected(path);
        } else if (entry == QLatin1String("drop")) {
            // A drag-enter is sent before the drop, as in a real drag, both at the centre of the
            // canvas container.
            QMimeData mime;
            mime.setUrls({QUrl::fromLocalFile(path)});
            QWidget* container = guitest::byId<QWidget>(w(), "canvas-container");
            const QPointF at(container->width() / 2.0, container->height() / 2.0);
            QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(container, &enter);
            QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(container, &drop);
        } else if (entry == QLatin1String("command line")) {
            // The SingleInstance is kept in the rig's `instance` member so it outlives this call.
            instance = std::make_unique<SingleInstance>(QString());  // no hand-over: this window only
            openInSession(*session, *instance, path);
        } else {
            // The data is allocated with new because QClipboard takes ownership of the QMimeData
            // it is given, unlike the stack object used for a drop.
            auto* mime = new QMimeData;
            mime->setUrls({QUrl::fromLocalFile(path)});
            QGuiApplication::clipboard()->setMimeData(mime);
            app().pasteFromClipboard();
        }
        if (!done.wait(10000)) return false;
        return done.first().first().toBool();
    }
    std::unique_ptr<SingleInstance> instance;
};

}  // namespace

class OpenFeedbackTest : public QObject {
    Q_OBJECT
private slots:
    // Paste gets only the two broken-file rows, so the table has 3 × 4 + 2 + 1 = 15 rows; an empty
    // expected notice leaves only the generic checks, because that reason is not fixed.
    void aFileThatCannotBeOpenedIsTold_data() {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("contents");  // empty: the file is not there
        QTest::addColumn<QString>("notice");       // empty: any reason, checked below
        const QByteArray broken("not a picture at all");
        for (const char* entry : {"dialog", "drop", "command line", "paste"}) {
            const bool needsFile = QByteArray(entry) == "paste";  // a paste offers only files that exist
            if (!needsFile) {
                QTest::addRow("%s: a missing picture", entry)
                    << entry << "missing.png" << QByteArray() << "Cannot open missing.png: no such file";
                QTest::addRow("%s: a missing video", entry)
                    << entry << "missing.mp4" << QByteArray() << "Cannot open missing.mp4: No such file or directory";
            }
            QTest::addRow("%s: a broken picture", entry)
                << entry << "broken.png" << broken << "Cannot open broken.png: not a PNG, JPEG, WebP or GIF picture";
            QTest::addRow("%s: a broken video", entry) << entry << "broken.mp4" << broken << QString();
        }
        // The contents "sample" is a marker that makes the test take this file from
        // HALVEX_SAMPLES_DIR instead of writing it.
        QTest::addRow("a truncated JPEG") << "dialog" << "bad-truncated.jpg" << QByteArray("sample") << QString();
    }
    // A 12 × 8 picture is loaded and the view focused first, so there is a picture and a focus
    // that the failed open must leave untouched.
    void aFileThatCannotBeOpenedIsTold() {
        QFETCH(QString, entry);
        QFETCH(QString, file);
        QFETCH(QByteArray, contents);
        QFETCH(QString, notice);
        FeedbackRig rig;
        QVERIFY(rig.load(rig.sandbox.writePicture(QStringLiteral("shown.png"), 12, 8)));
        const auto shown = rig.session->canvas().getSourceImageData();
        rig.w().view()->setFocus();
        QString path = rig.sandbox.path(file);
        // Empty contents write nothing, which leaves the file missing.
        if (contents == "sample") path = QStringLiteral(HALVEX_SAMPLES_DIR "/") + file;
        else if (!contents.isEmpty()) rig.sandbox.writeText(file, contents);

        QVERIFY(!rig.bringIn(entry, path));
        QVERIFY(rig.notice()->isVisible());
        const QString told = rig.notice()->text();
        if (!notice.isEmpty()) QCOMPARE(told, notice);
        QVERIFY2(told.startsWith(QStringLiteral("Cannot open ") + file + QStringLiteral(": ")), qPrintable(told));
        // "Cannot open : " is 14 characters, so for missing.png the text must exceed 14 + 11 + 3 =
        // 28 characters; that is, the reason has at least four.
        QVERIFY2(told.size() > QStringLiteral("Cannot open : ").size() + file.size() + 3, qPrintable(told));
        // Searching for the sandbox directory's path checks that the notice names the file by its
        // bare name only.
        QVERIFY2(!told.contains(rig.sandbox.path(QString())), "the file is named once, by its name");
        // Nothing stops: no dialog, the keys stay where they were, the picture stays.
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(rig.w().view()));
        QCOMPARE(rig.session->canvas().getSourceImageData(), shown);
        QCOMPARE(rig.app().sourceMode(), QStringLiteral("image"));
    }

    // The notice is dismissed three ways in turn: the close button, Escape sent to the window, and
    // a later successful load.
    void theNoticeGoesWhenDismissedOrAFileOpens() {
        FeedbackRig rig;
        const QString missing = rig.sandbox.path(QStringLiteral("gone.png"));
        QVERIFY(!rig.load(missing));
        QVERIFY(rig.notice()->isVisible());
        guitest::byId<QPushButton>(rig.w(), "btn-notice-close")->click();
        QVERIFY(!rig.notice()->isVisible());

        QVERIFY(!rig.load(missing));
        QTest::keyClick(rig.w().windowHandle(), Qt::Key_Escape);
        QVERIFY(!rig.notice()->isVisible());

        QVERIFY(!rig.load(missing));
        QVERIFY(rig.load(rig.sandbox.writePicture(QStringLiteral("fine.png"), 4, 4)));
        QVERIFY(!rig.notice()->isVisible());
    }

    // The rows expect the reason after the file path, the text inside parentheses when there is
    // one, an error that never names the file kept whole, and "unknown error" when the error is
    // empty; only the file name of the path is shown.
    void theReasonIsTakenFromTheError_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("notice");
        QTest::newRow("a decoder's error")
            << "/p/a.png" << "Failed to load image: Cannot decode /p/a.png: damaged PNG data"
            << "Cannot open a.png: damaged PNG data";
        QTest::newRow("a video's error") << "/p/c.mp4" << "Failed to load video: /p/c.mp4: cannot open (Permission denied)"
                                         << "Cannot open c.mp4: Permission denied";
        QTest::newRow("an error that does not name the file") << "/p/d.webm" << "video needs FFmpeg's libavformat"
                                                              << "Cannot open d.webm: video needs FFmpeg's libavformat";
        QTest::newRow("no reason at all") << "/p/e.png" << "" << "Cannot open e.png: unknown error";
    }
    void theReasonIsTakenFromTheError() {
        QFETCH(QString, path);
        QFETCH(QString, error);
        QFETCH(QString, notice);
        // openFailureNotice is called directly, so these rows need no window or file.
        QCOMPARE(openFailureNotice(path, error), notice);
    }
};

HALVEX_GUI_TEST(OpenFeedbackTest);

}  // namespace halvex

#include "open_feedback_test.moc"
