// The export's save dialog on Qt: the real file dialog is driven from a timer
// (offscreen platform, so it is Qt's own widget dialog) and must show the
// suggested name and filters, hand back the chosen path or nothing, and let
// HalvexExport write the whole file there.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <utility>

#include "app/export/qt_save_dialog.h"
#include "export/halvex_export.h"
#include "io/image_codec.h"

namespace halvex {
namespace {

// The file dialog shows and closes within milliseconds; the deadline only
// turns a dialog that never appears, or never closes, into a failure instead
// of a hang.
constexpr int kDialogDeadlineMs = 10000;

// Runs `act` on the file dialog once it is shown (polled: the static
// getSaveFileName blocks in the dialog's own event loop). If the deadline
// passes first, or a dialog is still open then, it rejects every open dialog
// so that the blocking call returns, and `handled()` is false. Polling stops
// when the driver goes out of scope, so it never reaches into a later test.
class DialogDriver {
public:
    explicit DialogDriver(std::function<void(QFileDialog*)> act) : act_(std::move(act)) {
        clock_.start();
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start();
    }

    bool handled() const { return acted_ && !timedOut_; }

private:
    void poll() {
        if (!acted_) {
            if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
                acted_ = true;
                act_(dialog);
                return;
            }
        }
        if (clock_.hasExpired(kDialogDeadlineMs)) {
            timer_.stop();
            timedOut_ = true;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) d->reject();
        }
    }

    std::function<void(QFileDialog*)> act_;
    QTimer timer_;
    QElapsedTimer clock_;
    bool acted_ = false;
    bool timedOut_ = false;
};

Image checker(int w, int h) {
    Image img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) setPixel(img.data, w, x, y, Rgba{uint8_t((x + y) % 2 * 255), 40, 90, 255});
    return img;
}

}  // namespace

class QtSaveDialogTest : public QObject {
    Q_OBJECT

private slots:
    void offersNameAndFiltersAndReturnsThePath() {
        QTemporaryDir dir;
        const QString target = dir.filePath("picked.svg");
        QStringList filters;
        QString typedName;
        DialogDriver driver([&](QFileDialog* d) {
            filters = d->nameFilters();
            if (auto* edit = d->findChild<QLineEdit*>("fileNameEdit")) typedName = edit->text();
            d->selectFile(target);
            static_cast<QDialog*>(d)->accept();  // public in QDialog, runs QFileDialog::accept
        });
        QtSaveDialog dialog;
        const std::optional<std::string> path =
            dialog.chooseSavePath("halvex-export.svg", {svgSaveFilter(), {"Both", {"a", "b"}}});
        QVERIFY2(driver.handled(), "the file dialog did not appear, or did not close, in time");
        QCOMPARE(filters, QStringList({"SVG Image (*.svg)", "Both (*.a *.b)"}));
        QCOMPARE(typedName, QString("halvex-export.svg"));
        QVERIFY(path.has_value());
        QCOMPARE(QString::fromStdString(*path), target);
    }

    // The next dialog opens in the folder of the last path chosen.
    void theNextDialogOpensWhereTheLastSaveWent() {
        QTemporaryDir dir;
        QDir(dir.path()).mkdir("renders");
        const QString folder = dir.filePath("renders");
        QtSaveDialog dialog;
        {
            DialogDriver driver([&](QFileDialog* d) {
                d->selectFile(QDir(folder).filePath("first.webm"));
                static_cast<QDialog*>(d)->accept();
            });
            QVERIFY(dialog.chooseSavePath("halvex-video.webm", {}).has_value());
            QVERIFY2(driver.handled(), "the file dialog did not appear, or did not close, in time");
        }
        QCOMPARE(dialog.lastFolder(), folder);
        QString openedIn;
        DialogDriver driver([&](QFileDialog* d) {
            openedIn = d->directory().absolutePath();
            d->reject();
        });
        QVERIFY(!dialog.chooseSavePath("halvex-video.webm", {}).has_value());
        QVERIFY2(driver.handled(), "the file dialog did not appear, or did not close, in time");
        QCOMPARE(openedIn, folder);
    }

    void cancellingGivesNothingAndWritesNothing() {
        QTemporaryDir dir;
        DialogDriver driver([](QFileDialog* d) { d->reject(); });
        QtSaveDialog dialog;
        HalvexExport exporter(&dialog, dir.filePath("Downloads").toStdString());
        const SaveResult result = exporter.exportImage(checker(4, 4), {});
        QVERIFY2(driver.handled(), "the file dialog did not appear, or did not close, in time");
        QCOMPARE(result.status, SaveStatus::Cancelled);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::NoDotAndDotDot).size(), 0);
        QVERIFY(!QDir(dir.filePath("Downloads")).exists());
    }

    void exportWritesTheChosenFile() {
        QTemporaryDir dir;
        const QString target = dir.filePath("big.png");
        DialogDriver driver([&](QFileDialog* d) {
            d->selectFile(target);
            static_cast<QDialog*>(d)->accept();  // public in QDialog, runs QFileDialog::accept
        });
        QtSaveDialog dialog;
        HalvexExport exporter(&dialog, dir.filePath("Downloads").toStdString());
        const Image src = checker(10, 5);
        const SaveResult result = exporter.exportAs(src, {"png", 92, 4, "big"});
        QVERIFY2(driver.handled(), "the file dialog did not appear, or did not close, in time");
        QCOMPARE(result.status, SaveStatus::Written);
        const Image back = decodeImageFile(target.toStdString());
        QCOMPARE(back.width, 40);
        QCOMPARE(back.height, 20);
        QVERIFY(back == scaleNearest(src, 4));
    }
};

}  // namespace halvex

// Every user folder goes to a temporary location before Qt starts, so the
// file dialog's remembered state and the download folder never touch the
// real ones.
int main(int argc, char** argv) {
    QTemporaryDir home;
    if (!home.isValid()) return 1;
    for (const char* var : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                            "HALVEX_CONFIG_DIR", "HALVEX_STATE_DIR"})
        qputenv(var, QDir(home.path()).filePath(QString::fromLatin1(var).toLower()).toUtf8());
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_RUNTIME_DIR", home.path().toUtf8());  // private (0700), as Qt expects
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    halvex::QtSaveDialogTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "qt_save_dialog_test.moc"
