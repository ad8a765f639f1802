// The export dialog: its controls and starting values, when it opens (button,
// Ctrl+E, focus rule), the quality/scale/note refresh, and "Download" through
// a stand-in save dialog down to the written file.
#include <QComboBox>
#include <QFile>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QObject>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <optional>

#include "app/export_dialog.h"
#include "app/export_progress.h"
#include "app/halvex_app.h"
#include "app/halvex_canvas.h"
#include "app/halvex_ui.h"
#include "app/header_bar.h"
#include "export/halvex_export.h"
#include "gui_test_util.h"

namespace halvex {
namespace {

// Stands in for the host's save dialog: answers with a fixed path (or a
// cancel) and notes what it was asked and whether the modal was still open.
class StubSaveDialog : public SaveDialog {
public:
    // This path is returned when answerFor is empty. An empty optional here acts as a cancel.
    std::optional<std::string> answer;
    // When set, answers by the suggested name instead of `answer`.
    std::function<std::optional<std::string>(const std::string& suggestedName)> answerFor;
    // It is asked at each call, so modalShownAtCall records whether the export dialog was still
    // visible when the save path was requested.
    std::function<bool()> modalShown;
    int calls = 0;
    std::vector<std::string> names;  // every suggested name, in the order asked
    std::string lastName;
    std::vector<SaveFilter> lastFilters;
    bool modalShownAtCall = false;

    std::optional<std::string> chooseSavePath(const std::string& suggestedName,
                                              const std::vector<SaveFilter>& filters) override {
        ++calls;
        names.push_back(suggestedName);
        lastName = suggestedName;
        lastFilters = filters;
        modalShownAtCall = modalShown && modalShown();
        return answerFor ? answerFor(suggestedName) : answer;
    }
};

// A picture whose neighbouring pixels all differ, so its cell size is 1.
Image busyImage(int w, int h) {
    Image img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = img.pixel(x, y);
            // Channel 1 steps by 3 along x and channel 2 by 5 along y, and neither step is a
            // multiple of 256. So each pixel differs from its left and upper neighbours even after
            // the bytes wrap, and a w × h picture has w × h cells.
            p[0] = static_cast<uint8_t>(x * 7 + y * 13), p[1] = static_cast<uint8_t>(x * 3 + 1);
            p[2] = static_cast<uint8_t>(y * 5 + 2), p[3] = 255;
        }
    return img;
}

// Pixels from a fixed random sequence: slow to compress, as a photo's noise is.
Image noiseImage(int w, int h) {
    Image img(w, h);
    // A fixed seed makes every run produce the same bytes. Each byte is the top 8 bits of the
    // state after one xorshift step.
    uint32_t state = 0x9e3779b9u;
    for (uint8_t& byte : img.data) {
        state ^= state << 13, state ^= state >> 17, state ^= state << 5;
        byte = static_cast<uint8_t>(state >> 24);
    }
    return img;
}

// w × h blocks of `cell` pixels, alternating between two colours.
Image blockImage(int cols, int rows, int cell) {
    Image img(cols * cell, rows * cell);
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            // The sum of block column and block row picks the colour, so blocks alternate like a
            // checkerboard. With cell 16, pixel (17, 0) lies in block (1, 0) and takes the odd
            // colours.
            const bool odd = ((x / cell) + (y / cell)) % 2;
            uint8_t* p = img.pixel(x, y);
            p[0] = odd ? 250 : 10, p[1] = odd ? 200 : 20, p[2] = odd ? 30 : 90, p[3] = 255;
        }
    return img;
}

struct ExportRig {
    guitest::Sandbox sandbox;
    std::unique_ptr<DesktopSession> session = guitest::openSession(sandbox);
    StubSaveDialog stub;

    ExportRig() {
        // Save-path requests go to the stub, and the download folder lies inside the sandbox, so
        // files are written only there.
        session->exporter().setSaveDialog(&stub);
        session->exporter().setDownloadFolder(sandbox.path(QStringLiteral("downloads")).toStdString());
        // The lambda reads the modal at call time, so the stub sees its state at the moment the
        // save path is asked.
        stub.modalShown = [this] { return modal()->isVisible(); };
    }

    MainWindow& w() { return session->window(); }
    HalvexApp& app() { return session->app(); }
    HalvexCanvas& canvas() { return session->canvas(); }
    ExportDialog* modal() { return app().exportDialog(); }
    template <class T>
    T* get(const char* id) {
        return guitest::byId<T>(w(), id);
    }
    QComboBox* format() { return get<QComboBox>("export-format"); }
    QSlider* quality() { return get<QSlider>("export-quality"); }
    QComboBox* scale() { return get<QComboBox>("export-scale"); }
    QLineEdit* filename() { return get<QLineEdit>("export-filename"); }
    QWidget* note() { return get<QWidget>("export-svg-warning"); }
    QString noteText() { return get<QLabel>("export-svg-warning-text")->text(); }
    // isVisibleTo judges the control by its own show state and that of its parents up to the
    // modal. So the answer is the same whether or not the modal itself is open.
    bool shownInModal(const char* id) { return get<QWidget>(id)->isVisibleTo(modal()); }

    void loadPicture(int w = 40, int h = 30) {
        // The spy exists before loadFile starts, so a quick finish is still counted.
        QSignalSpy done(&app(), &HalvexApp::fileLoadFinished);
        app().loadFile(sandbox.writePicture(QStringLiteral("p.png"), w, h));
        QTRY_COMPARE(done.count(), 1);
        // It also waits for processing to end, so each test starts from a settled canvas.
        QTRY_VERIFY(!canvas().isProcessing());
    }
    // A loaded picture whose shown result is exactly `shown`.
    void show(const Image& shown) {
        // The default 40 × 30 picture is loaded only when none is loaded. Repeated calls then
        // replace just the shown result, which is what the export writes.
        if (!canvas().hasImage()) loadPicture();
        canvas().setResultImageData(shown);
    }
    void selectFormat(const char* value) { format()->setCurrentIndex(format()->findData(QLatin1String(value))); }
    void ctrlE(Qt::KeyboardModifiers extra = Qt::NoModifier) {
        // The key goes to the window handle, so it passes through the window's own key handling
        // and focus rules.
        QTest::keyClick(w().windowHandle(), Qt::Key_E, Qt::ControlModifier | extra);
    }
    // Clicks "Download" and waits for the export to end.
    bool download() {
        // The spy is made before the click. wait gives false after 5 s without the signal;
        // otherwise the first export's success flag is returned.
        QSignalSpy finished(&app(), &HalvexApp::exportFinished);
        get<QPushButton>("btn-do-export")->click();
        if (!finished.wait(5000)) return false;
        return finished.first().first().toBool();
    }
};

QStringList itemsOf(QComboBox* box) {
    QStringList out;
    // Each entry becomes "data=text", for example "png=PNG", so one compare checks both values and
    // labels.
    for (int i = 0; i < box->count(); ++i) out << box->itemData(i).toString() + QLatin1Char('=') + box->itemText(i);
    return out;
}

}  // namespace

class ExportDialogTest : public QObject {
    Q_OBJECT
private slots:
    // A fixed English locale gives the "50,000" grouping. cleanup restores the system locale so a
    // test that switches to German does not leak into the next.
    void init() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void cleanup() { QLocale::setDefault(QLocale::system()); }

    void controlsStartWithTheirValues() {
        ExportRig rig;
        QVERIFY(rig.get<QPushButton>("btn-export")->isVisible());
        QCOMPARE(rig.get<QPushButton>("btn-export")->text(), QStringLiteral("Export"));
        QVERIFY(rig.modal());
        QCOMPARE(rig.modal()->objectName(), QStringLiteral("modal-export"));
        QVERIFY(!rig.modal()->isVisible());
        QCOMPARE(guitest::byId<QLabel>(*rig.modal(), "modal-title")->text(), QStringLiteral("Export Image"));

        QCOMPARE(itemsOf(rig.format()), (QStringList{"png=PNG", "jpg=JPEG", "webp=WebP", "svg=SVG (Vector)"}));
        QCOMPARE(rig.format()->currentData().toString(), QStringLiteral("png"));
        QCOMPARE(rig.quality()->minimum(), 1);
        QCOMPARE(rig.quality()->maximum(), 100);
        QCOMPARE(rig.quality()->singleStep(), 1);
        QCOMPARE(rig.quality()->value(), 92);
        QCOMPARE(rig.get<QLabel>("val-export-quality")->text(), QStringLiteral("92"));
        QCOMPARE(itemsOf(rig.scale()), (QStringList{"1=1x (Original)", "2=2x", "4=4x"}));
        QCOMPARE(rig.scale()->currentData().toString(), QStringLiteral("1"));
        QCOMPARE(rig.filename()->text(), QStringLiteral("halvex-export"));
        QCOMPARE(rig.filename()->placeholderText(), QStringLiteral("filename"));
        QCOMPARE(rig.get<QPushButton>("btn-do-export")->text(), QStringLiteral("Download"));

        // PNG first: no quality row, the scale row, no note.
        QVERIFY(!rig.shownInModal("export-quality-group"));
        QVERIFY(rig.shownInModal("export-scale-group"));
        QVERIFY(!rig.shownInModal("export-svg-warning"));
        // The compare only passes if the default-constructed ExportOptions equals these starting
        // values: png, 92, 1x, "halvex-export".
        QCOMPARE(rig.modal()->options(), ExportOptions{});
    }

    void opensOnlyWithAPicture() {
        ExportRig rig;
        // Key clicks act only once the window is active.
        QVERIFY(QTest::qWaitForWindowActive(&rig.w()));
        rig.get<QPushButton>("btn-import")->setFocus();
        // With no picture loaded, neither the button nor Ctrl+E below opens the dialog.
        rig.get<QPushButton>("btn-export")->click();
        QVERIFY(!rig.modal()->isVisible());
        rig.ctrlE();
        QVERIFY(!rig.modal()->isVisible());

        rig.loadPicture();
        rig.get<QPushButton>("btn-import")->setFocus();
        rig.ctrlE(Qt::ShiftModifier);  // Ctrl+Shift+E does nothing
        QVERIFY(!rig.modal()->isVisible());
        rig.get<QSlider>("slider-contrast")->setFocus();  // keys belong to a focused value control
        rig.ctrlE();
        QVERIFY(!rig.modal()->isVisible());

        // Once focus is back on a plain button, Ctrl+E opens the dialog, and Escape closes it.
        rig.get<QPushButton>("btn-import")->setFocus();
        rig.ctrlE();
        QVERIFY(rig.modal()->isVisible());
        rig.get<QPushButton>("btn-import")->setFocus();
        QTest::keyClick(rig.w().windowHandle(), Qt::Key_Escape);
        QVERIFY(!rig.modal()->isVisible());

        rig.get<QPushButton>("btn-export")->click();
        QVERIFY(rig.modal()->isVisible());
        // Typing "f" in the file name field edits it and leaves the view alone.
        rig.canvas().zoomIn();
        const double zoomed = rig.canvas().getZoom();
        rig.filename()->setFocus();
        QTest::keyClick(rig.w().windowHandle(), 'f');
        QCOMPARE(rig.canvas().getZoom(), zoomed);
        QCOMPARE(rig.filename()->text(), QStringLiteral("halvex-exportf"));
    }

    void formatDecidesTheRowsAndTheNote() {
        ExportRig rig;
        rig.show(blockImage(4, 3, 16));  // 64 × 48 in 16-pixel cells
        rig.app().openExportDialog();
        struct Case {
            const char* format;
            bool quality, scale, note;
        };
        for (const Case& c : {Case{"png", false, true, false}, Case{"jpg", true, true, false},
                              Case{"webp", true, true, false}, Case{"svg", false, false, true},
                              Case{"png", false, true, false}}) {
            rig.selectFormat(c.format);
            QVERIFY2(rig.shownInModal("export-quality-group") == c.quality, c.format);
            QVERIFY2(rig.shownInModal("export-scale-group") == c.scale, c.format);
            QVERIFY2(rig.shownInModal("export-svg-warning") == c.note, c.format);
        }
        // The box follows its rows, so every control stays in view.
        QWidget* box = guitest::byId<QWidget>(*rig.modal(), "modal-box");
        const int pngHeight = box->height();
        rig.selectFormat("jpg");
        QVERIFY(box->height() > pngHeight);
        // The filename field's bottom edge, mapped into the box, must lie above the box's bottom,
        // so the taller jpg layout still shows it.
        QVERIFY(rig.filename()->mapTo(box, QPoint(0, rig.filename()->height())).y() < box->height());

        rig.selectFormat("svg");
        // 64 × 48 in 16-pixel blocks gives 4 × 3 cells, so 12 rects of 16 px.
        QCOMPARE(rig.noteText(), QStringLiteral("4 x 3 cells, 12 rects. Cell size: 16px."));

        // Moving the slider only changes its readout.
        rig.quality()->setValue(40);
        QCOMPARE(rig.get<QLabel>("val-export-quality")->text(), QStringLiteral("40"));
        QCOMPARE(rig.noteText(), QStringLiteral("4 x 3 cells, 12 rects. Cell size: 16px."));
    }

    void noteWarnsAboveFiftyThousandCells() {
        ExportRig rig;
        struct Case {
            int w, h;
            const char* text;
        };
        for (const Case& c :
             {Case{250, 200, "250 x 200 cells, 50,000 rects. Cell size: 1px."},
              Case{16667, 3,
                   "Large image: 16667 x 3 cells (50,001 rects). Cell size: 1px. The SVG file may be very large. "
                   "Consider increasing the Scale setting to reduce cell count."}}) {
            rig.show(busyImage(c.w, c.h));
            rig.selectFormat("svg");
            rig.app().openExportDialog();  // each opening reads the shown picture again
            QCOMPARE(rig.noteText(), QString::fromLatin1(c.text));
            // The dialog is closed so the next opening reads the newly shown picture.
            rig.modal()->close();
        }
        // The count is grouped as the user's locale groups digits.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        // 300 × 400 is 120,000 cells, above the limit. German groups digits with a dot.
        rig.show(busyImage(300, 400));
        rig.app().openExportDialog();
        QVERIFY2(rig.noteText().startsWith(QStringLiteral("Large image: 300 x 400 cells (120.000 rects).")),
                 qPrintable(rig.noteText()));
    }

    void downloadClosesTheModalThenSavesTheShownPicture() {
        ExportRig rig;
        const Image shown = busyImage(10, 5);
        rig.show(shown);
        const QString target = rig.sandbox.path(QStringLiteral("out.png"));
        rig.stub.answer = target.toStdString();

        rig.get<QPushButton>("btn-export")->click();
        rig.scale()->setCurrentIndex(rig.scale()->findData(QStringLiteral("2")));
        QVERIFY(rig.download());
        QVERIFY(!rig.modal()->isVisible());
        QCOMPARE(rig.stub.calls, 1);
        // The modal was already hidden when the save path was asked.
        QVERIFY(!rig.stub.modalShownAtCall);
        // The suggested name is the filename field plus the chosen format's extension.
        QCOMPARE(rig.stub.lastName, std::string("halvex-export.png"));
        QCOMPARE(rig.stub.lastFilters, (std::vector<SaveFilter>{{"PNG Image", {"png"}}}));

        // The file holds the shown picture at twice its size, every pixel a 2 × 2 block.
        QImage file(target);
        // 10 × 5 shown at 2x gives 20 × 10.
        QCOMPARE(file.size(), QSize(20, 10));
        file = file.convertToFormat(QImage::Format_RGBA8888);
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 20; ++x) {
                // File pixel (x, y) comes from shown pixel (x / 2, y / 2). For example, file (5,
                // 3) comes from shown (2, 1).
                const uint8_t* p = shown.pixel(x / 2, y / 2);
                QCOMPARE(file.pixel(x, y), qRgba(p[0], p[1], p[2], p[3]));
            }
    }

    void eachFormatWritesAFileThatOpens() {
        ExportRig rig;
        rig.show(blockImage(5, 4, 2));  // 10 × 8
        struct Case {
            const char* format;
            const char* scale;
            const char* typed;
            const char* suggested;
            const char* filter;
            QSize size;
        };
        for (const Case& c : {Case{"jpg", "4", "photo", "photo.jpg", "JPG Image", {40, 32}},
                              Case{"webp", "1", "", "halvex-export.webp", "WEBP Image", {10, 8}},
                              Case{"png", "1", "shot.png", "shot.png.png", "PNG Image", {10, 8}}}) {
            rig.app().openExportDialog();
            rig.selectFormat(c.format);
            rig.scale()->setCurrentIndex(rig.scale()->findData(QLatin1String(c.scale)));
            rig.filename()->setText(QString::fromLatin1(c.typed));
            const QString target = rig.sandbox.path(QLatin1String(c.suggested));
            rig.stub.answer = target.toStdString();
            QVERIFY2(rig.download(), c.format);
            QCOMPARE(rig.stub.lastName, std::string(c.suggested));
            QCOMPARE(rig.stub.lastFilters.at(0).name, std::string(c.filter));
            const QImage file(target);
            QVERIFY2(!file.isNull(), c.format);
            QCOMPARE(file.size(), c.size);
        }

        // SVG: the cells of the shown picture, with the "SVG Image" filter.
        rig.app().openExportDialog();
        rig.selectFormat("svg");
        rig.filename()->setText(QStringLiteral("cells"));
        const QString svgPath = rig.sandbox.path(QStringLiteral("cells.svg"));
        rig.stub.answer = svgPath.toStdString();
        QVERIFY(rig.download());
        QCOMPARE(rig.stub.lastName, std::string("cells.svg"));
        QCOMPARE(rig.stub.lastFilters, (std::vector<SaveFilter>{{"SVG Image", {"svg"}}}));
        QFile svg(svgPath);
        QVERIFY(svg.open(QIODevice::ReadOnly));
        const QByteArray text = svg.readAll();
        // The SVG's width and height are the picture's 10 × 8 pixels, which are 5 × 4 cells of 2
        // px.
        QVERIFY(text.startsWith("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"8\""));
        QVERIFY(text.endsWith("</svg>"));
        QVERIFY(!QImage(svgPath).isNull());  // a viewer can draw it
    }

    // Scaling and encoding run away from the window's thread: a 50 ms timer
    // started with a large export fires before the export ends.
    void theWindowStaysResponsiveDuringALargeExport() {
        ExportRig rig;
        rig.show(noiseImage(3000, 2000));
        const QString target = rig.sandbox.path(QStringLiteral("large.png"));
        rig.stub.answer = target.toStdString();
        rig.app().openExportDialog();
        QSignalSpy finished(&rig.app(), &HalvexApp::exportFinished);
        // -1 means "timer not fired yet", so it can be told apart from 0 finished exports.
        int finishedWhenTimerFired = -1;
        QTimer::singleShot(50, &rig.app(), [&] { finishedWhenTimerFired = static_cast<int>(finished.count()); });
        rig.get<QPushButton>("btn-do-export")->click();
        // The click returns with the modal already closed while the export keeps running.
        QVERIFY(!rig.modal()->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);
        QVERIFY(finished.first().first().toBool());
        // This waits for the timer in case the click's own work ran past 50 ms.
        QTRY_VERIFY(finishedWhenTimerFired >= 0);
        // A count of 0 means the window's event loop ran the timer while the export was still
        // going.
        QCOMPARE(finishedWhenTimerFired, 0);
        // QImageReader takes the size from the file header without decoding all 3000 × 2000
        // pixels.
        QCOMPARE(QImageReader(target).size(), QSize(3000, 2000));
    }

    // An export that takes long shows how far its encoding is; keys typed
    // before its save dialog opens do not act on the window; Cancel stops it
    // and nothing is saved, and the keys act again.
    void aLongExportShowsProgressAndHoldsTheKeys() {
        ExportRig rig;
        // The loaded 2000 × 1500 picture sets a fitted zoom below 1. The noise then replaces only
        // the shown result that gets exported.
        rig.loadPicture(2000, 1500);  // fitted below 1:1, so that "0" would change the zoom
        rig.show(noiseImage(2000, 1500));
        rig.stub.answer = rig.sandbox.path(QStringLiteral("big.webp")).toStdString();
        rig.app().openExportDialog();
        rig.selectFormat("webp");
        // At 4x the export encodes 8000 × 6000 noise pixels, long enough for progress to show
        // before it ends.
        rig.scale()->setCurrentIndex(rig.scale()->findData(QStringLiteral("4")));
        QSignalSpy finished(&rig.app(), &HalvexApp::exportFinished);
        const double zoom = rig.canvas().getZoom();
        QVERIFY(zoom < 1);
        rig.get<QPushButton>("btn-do-export")->click();
        QVERIFY(rig.app().isExporting());
        QTest::keyClick(rig.w().windowHandle(), '0');  // would reset the zoom to 1
        QTest::keyClick(rig.w().windowHandle(), Qt::Key_O, Qt::ControlModifier);  // would open the picker
        // This is checked after both keys, so both are known to have arrived while the export ran.
        QVERIFY2(rig.app().isExporting(), "the keys came while the export was encoding");
        QCOMPARE(rig.canvas().getZoom(), zoom);
        QVERIFY(!rig.w().findChild<QWidget*>(QStringLiteral("file-input"))->isVisible());

        ExportProgressDialog* progress = rig.app().exportProgress();
        QTRY_VERIFY_WITH_TIMEOUT(progress->isVisible(), 10000);
        QVERIFY(rig.get<QLabel>("export-progress-text")->text().contains(QStringLiteral("halvex-export.webp")));
        QTRY_VERIFY_WITH_TIMEOUT(progress->percent() > 0, 20000);
        rig.get<QPushButton>("btn-export-cancel")->click();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
        QCOMPARE(finished.first().first().toBool(), false);
        // Cancelled before encoding ended, the export never asked for a save path.
        QCOMPARE(rig.stub.calls, 0);
        QVERIFY(!progress->isVisible());
        QVERIFY(!rig.app().isExporting());
        QVERIFY(!QFile::exists(rig.sandbox.path(QStringLiteral("big.webp"))));
        QTest::keyClick(rig.w().windowHandle(), '0');
        // With the export gone, "0" sets the zoom to 1 again.
        QCOMPARE(rig.canvas().getZoom(), 1.0);
    }

    // Escape stops an export even before its progress shows.
    void escapeCancelsAnExport() {
        ExportRig rig;
        rig.show(noiseImage(2000, 1500));
        rig.stub.answer = rig.sandbox.path(QStringLiteral("big.png")).toStdString();
        rig.app().openExportDialog();
        rig.scale()->setCurrentIndex(rig.scale()->findData(QStringLiteral("4")));
        QSignalSpy finished(&rig.app(), &HalvexApp::exportFinished);
        rig.get<QPushButton>("btn-do-export")->click();
        // Escape is sent right after the click, before the progress dialog has had time to appear.
        QTest::keyClick(rig.w().windowHandle(), Qt::Key_Escape);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
        QCOMPARE(finished.first().first().toBool(), false);
        QCOMPARE(rig.stub.calls, 0);
        QVERIFY(!rig.app().exportProgress()->isVisible());
    }

    // A second export started while the first still encodes does not wait
    // for it: the small one is saved first, then the large one.
    void twoExportsInQuickSuccessionRunIndependently() {
        ExportRig rig;
        // answerFor maps each suggested name into the sandbox, so the two exports save to separate
        // files.
        rig.stub.answerFor = [&](const std::string& name) { return rig.sandbox.path(QString::fromStdString(name)).toStdString(); };
        QSignalSpy finished(&rig.app(), &HalvexApp::exportFinished);
        rig.show(noiseImage(3000, 2000));
        rig.app().openExportDialog();
        rig.filename()->setText(QStringLiteral("large"));
        // This first export uses the starting values: png at 1x.
        rig.get<QPushButton>("btn-do-export")->click();

        rig.show(blockImage(3, 2, 4));  // 12 × 8
        rig.app().openExportDialog();
        // Only format, scale and name are set here. Any value not set carries over from the first
        // export.
        rig.selectFormat("jpg");
        rig.scale()->setCurrentIndex(rig.scale()->findData(QStringLiteral("2")));
        rig.filename()->setText(QStringLiteral("small"));
        rig.get<QPushButton>("btn-do-export")->click();

        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 30000);
        QVERIFY(finished.at(0).first().toBool() && finished.at(1).first().toBool());
        // Names arrive in the order the exports finish, so small.jpg comes before large.png even
        // though it started second.
        QCOMPARE(rig.stub.names, (std::vector<std::string>{"small.jpg", "large.png"}));
        // 12 × 8 at 2x gives 24 × 16.
        QCOMPARE(QImageReader(rig.sandbox.path(QStringLiteral("small.jpg"))).size(), QSize(24, 16));
        QCOMPARE(QImageReader(rig.sandbox.path(QStringLiteral("large.png"))).size(), QSize(3000, 2000));
    }

    // When neither the chosen file nor the download folder can be written,
    // the window says so, with the path and the reason.
    void aFileThatCannotBeSavedAnywhereIsReported() {
        ExportRig rig;
        rig.show(busyImage(6, 6));
        // The "missing" folder does not exist, so the chosen path cannot be written.
        rig.stub.answer = rig.sandbox.path(QStringLiteral("missing/out.png")).toStdString();
        rig.sandbox.writeText(QStringLiteral("a-file"), "x");
        const QString downloads = rig.sandbox.path(QStringLiteral("a-file/downloads"));  // a folder under a file
        rig.session->exporter().setDownloadFolder(downloads.toStdString());
        rig.app().openExportDialog();
        QVERIFY(!rig.download());
        QWidget* notice = rig.get<QWidget>("modal-save-error");
        QVERIFY(notice && notice->isVisible());
        const QString text = rig.get<QLabel>("save-error-text")->text();
        // The report must name the download-folder path, the reason that folder failed and the
        // chosen path.
        QVERIFY2(text.contains(downloads + QStringLiteral("/halvex-export.png")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("cannot create ") + downloads), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("missing/out.png")), qPrintable(text));
        rig.get<QPushButton>("btn-save-error-ok")->click();
        QVERIFY(!notice->isVisible());
    }

    void cancellingWritesNothing() {
        ExportRig rig;
        rig.show(busyImage(6, 6));
        // An empty answer makes the stub act as a cancel.
        rig.stub.answer.reset();
        rig.app().openExportDialog();
        QVERIFY(!rig.download());
        QCOMPARE(rig.stub.calls, 1);
        QVERIFY(!rig.modal()->isVisible());
        // The downloads folder was not even created, so a cancel writes nothing there.
        QVERIFY(!QDir(rig.sandbox.path(QStringLiteral("downloads"))).exists());
    }

    void valuesStayForTheRun() {
        ExportRig rig;
        rig.show(busyImage(8, 8));
        rig.stub.answer = rig.sandbox.path(QStringLiteral("k.jpg")).toStdString();
        rig.app().openExportDialog();
        rig.selectFormat("jpg");
        rig.quality()->setValue(37);
        // Index 2 is the "4" entry of 1, 2, 4, which matches the 4 in chosen.
        rig.scale()->setCurrentIndex(2);
        rig.filename()->setText(QStringLiteral("mine"));
        const ExportOptions chosen{"jpg", 37, 4, "mine"};
        QCOMPARE(rig.modal()->options(), chosen);

        // Closing with the close button and reopening keeps every value, and the jpg quality row
        // shows again.
        guitest::byId<QPushButton>(*rig.modal(), "modal-close")->click();
        rig.app().openExportDialog();
        QCOMPARE(rig.modal()->options(), chosen);
        QVERIFY(rig.shownInModal("export-quality-group"));
        QVERIFY(rig.download());
        QCOMPARE(rig.stub.lastName, std::string("mine.jpg"));
        // The values are still the same after a completed download.
        rig.app().openExportDialog();
        QCOMPARE(rig.modal()->options(), chosen);
        QCOMPARE(rig.get<QLabel>("val-export-quality")->text(), QStringLiteral("37"));
    }
};

HALVEX_GUI_TEST(ExportDialogTest);

}  // namespace halvex

#include "export_dialog_test.moc"
