// The palette tools: colour matching and linear light reach the processing
// parameters, palettes extracted from the picture, palette files imported
// (by button, by dropping) and exported, bad files storing nothing.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QObject>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QUrl>

#include "app/halvex_canvas.h"
#include "app/halvex_ui.h"
#include "app/palette_swatches.h"
#include "app/palette_tools.h"
#include "gui_test_util.h"
#include "palettes/palette_files.h"
#include "palettes/palettes.h"

namespace halvex {
namespace {

// The same four colours are written below as GIMP, hex and JASC files, for example 191932 being
// 25, 25, 50, so each import must decode to this palette.
const Palette kSunset = {{25, 25, 50}, {190, 50, 50}, {250, 160, 50}, {255, 245, 170}};

// `settings` records every ProcessingParams the panel reports, in order, so tests can count
// reports and read the latest one.
struct ToolsRig {
    guitest::Sandbox sandbox;
    std::unique_ptr<DesktopSession> session;
    std::vector<ProcessingParams> settings;

    // With `wholeApp`, the controller starts as in the program (it takes the
    // drags); otherwise the panel reports to `settings`.
    explicit ToolsRig(bool wholeApp = false) {
        // initNow follows wholeApp; when it is false, the canvas and UI are initialised by hand so
        // the panel's reports go to the recording callback.
        session = guitest::openSession(sandbox, wholeApp);
        if (wholeApp) return;
        session->canvas().init({});
        session->ui().init({[this](const ProcessingParams& p) { settings.push_back(p); }, {}, {}});
    }
    MainWindow& w() { return session->window(); }
    // Returns the first PaletteToolsController found under the window.
    PaletteToolsController& tools() { return *w().findChild<PaletteToolsController*>(); }
    template <class T>
    T* byId(const char* id) { return guitest::byId<T>(w(), id); }
    // Both helpers read the item data, the id, not the text shown in the combo box.
    QString currentPalette() { return byId<QComboBox>("palette-select")->currentData().toString(); }
    QString currentCategory() { return byId<QComboBox>("palette-category")->currentData().toString(); }
};

// Stripes of five colours, unequal widths.
Image fiveColours() {
    const Palette five = {{20, 20, 20}, {200, 30, 40}, {30, 140, 60}, {40, 60, 200}, {250, 250, 240}};
    Image img(20, 4);
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            const Color& c = five[x < 2 ? 0 : x < 5 ? 1 : x < 9 ? 2 : x < 14 ? 3 : 4];
            uint8_t* p = img.pixel(x, y);
            p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = 255;
        }
    return img;
}

}  // namespace

class PaletteToolsTest : public QObject {
    Q_OBJECT
private slots:
    void matchingReachesTheParameters_data() {
        QTest::addColumn<QString>("match");
        QTest::addColumn<int>("expected");
        QTest::newRow("oklab") << "oklab" << int(ColourMatch::Oklab);
        QTest::newRow("ciede2000") << "ciede2000" << int(ColourMatch::Ciede2000);
    }
    // The defaults are sRGB matching with linear light off; each control change must produce
    // exactly one report that keeps the other setting.
    void matchingReachesTheParameters() {
        QFETCH(QString, match);
        QFETCH(int, expected);
        ToolsRig rig;
        QComboBox* box = rig.byId<QComboBox>("palette-match");
        QCOMPARE(box->currentData().toString(), QStringLiteral("srgb"));
        QCOMPARE(rig.session->ui().getProcessingParams().match, ColourMatch::Srgb);
        QVERIFY(!rig.session->ui().getProcessingParams().linear);

        box->setCurrentIndex(box->findData(match));
        QCOMPARE(rig.settings.size(), size_t(1));  // at once
        QCOMPARE(int(rig.settings.back().match), expected);
        rig.byId<QCheckBox>("toggle-linear")->setChecked(true);
        QCOMPARE(rig.settings.size(), size_t(2));
        QVERIFY(rig.settings.back().linear);
        QCOMPARE(int(rig.settings.back().match), expected);
        // getSettings must agree with the last report as well.
        QCOMPARE(int(rig.session->ui().getSettings().match), expected);

        // Reset All returns both to plain sRGB matching.
        rig.byId<QPushButton>("btn-reset-all")->click();
        QCOMPARE(box->currentData().toString(), QStringLiteral("srgb"));
        QVERIFY(!rig.byId<QCheckBox>("toggle-linear")->isChecked());
        QCOMPARE(rig.settings.back().match, ColourMatch::Srgb);
        QVERIFY(!rig.settings.back().linear);
    }

    // The palette's Name line "Sunset Four" becomes the id "sunset-four"; a second import of that
    // name gets the suffix -2.
    void importStoresSelectsAndSurvivesARestart() {
        ToolsRig rig;
        const QString file = rig.sandbox.writeText(
            QStringLiteral("sunset.gpl"), "GIMP Palette\nName: Sunset Four\n#\n 25  25  50\tA\n190  50  50\tB\n"
                                          "250 160  50\tC\n255 245 170\tD\n");
        QVERIFY(rig.tools().importFile(file));
        QCOMPARE(rig.currentCategory(), QStringLiteral("custom"));
        QCOMPARE(rig.currentPalette(), QStringLiteral("sunset-four"));
        QCOMPARE(rig.byId<QComboBox>("palette-select")->currentText(), QStringLiteral("Sunset Four"));
        QCOMPARE(rig.settings.back().palette, kSunset);
        QVERIFY(rig.byId<QLabel>("palette-tools-status")->isHidden());
        // A second import of the same name keeps the first.
        QVERIFY(rig.tools().importFile(file));
        QCOMPARE(rig.currentPalette(), QStringLiteral("sunset-four-2"));

        // The first session is destroyed before a new one opens over the same sandbox, so only the
        // settings file carries the palette across.
        rig.session.reset();
        rig.session = guitest::openSession(rig.sandbox, false);
        const PaletteEntry* stored = rig.session->palettes().getPalette("custom", "sunset-four");
        QVERIFY(stored);
        QCOMPARE(stored->name, std::string("Sunset Four"));
        QCOMPARE(stored->colors, kSunset);
    }

    void badFilesStoreNothing_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("message");
        QTest::newRow("gpl") << "bad.gpl" << QByteArray("GIMP Palette\n0 0 0\n1 2\n") << "line 3:";
        QTest::newRow("hex") << "bad.hex" << QByteArray("ffffff\nnot-a-colour\n") << "line 2:";
        QTest::newRow("empty") << "empty.pal" << QByteArray("") << "line 1:";
    }
    // A refused import must show the status, add nothing to the custom category, send no report
    // and leave the category at default.
    void badFilesStoreNothing() {
        QFETCH(QString, name);
        QFETCH(QByteArray, text);
        QFETCH(QString, message);
        ToolsRig rig;
        QVERIFY(!rig.tools().importFile(rig.sandbox.writeText(name, text)));
        QLabel* status = rig.byId<QLabel>("palette-tools-status");
        QVERIFY(!status->isHidden());
        QVERIFY2(status->text().contains(message), qPrintable(status->text()));
        QVERIFY(rig.session->palettes().getPalettesInCategory("custom").empty());
        QVERIFY(rig.settings.empty());
        QCOMPARE(rig.currentCategory(), QStringLiteral("default"));
    }

    void buttonsUseTheFileChooser() {
        ToolsRig rig;
        const QString file = rig.sandbox.writeText(QStringLiteral("four.hex"), "191932\nbe3232\nfaa032\nfff5aa\n");
        QString answer = file;
        std::vector<bool> asked;
        // The chooser captures `answer` by reference, so each change to it below affects the next
        // click; `asked` records whether each request was a save.
        rig.tools().setFileChooser([&](bool save, const QString&) {
            asked.push_back(save);
            return answer;
        });
        rig.byId<QPushButton>("btn-palette-import")->click();
        QCOMPARE(rig.currentPalette(), QStringLiteral("four"));  // named after the file
        QCOMPARE(rig.settings.back().palette, kSunset);

        // Export the selected palette; a name without an extension becomes .gpl.
        answer = rig.sandbox.path(QStringLiteral("exported"));
        rig.byId<QPushButton>("btn-palette-export")->click();
        const PaletteFile written = readPaletteFile(rig.sandbox.path(QStringLiteral("exported.gpl")).toStdString());
        QCOMPARE(written.colors, kSunset);
        QCOMPARE(written.name, std::string("four"));
        // Only the import and the first export have asked by this point.
        QCOMPARE(asked, (std::vector<bool>{false, true}));

        // A refused export says why and writes nothing.
        answer = rig.sandbox.path(QStringLiteral("out.ase"));
        rig.byId<QPushButton>("btn-palette-export")->click();
        QVERIFY(!rig.byId<QLabel>("palette-tools-status")->isHidden());
        QVERIFY(!QFile::exists(answer));
        // Cancelled choosers do nothing.
        answer.clear();
        const size_t before = rig.settings.size();
        rig.byId<QPushButton>("btn-palette-import")->click();
        QCOMPARE(rig.settings.size(), before);
    }

    // wholeApp is true because only the controller started as in the program takes drags; the file
    // uses the JASC layout with CRLF line endings.
    void droppingAPaletteFileImportsIt() {
        ToolsRig rig(true);
        const QString file = rig.sandbox.writeText(QStringLiteral("drop.pal"),
                                                   "JASC-PAL\r\n0100\r\n4\r\n25 25 50\r\n190 50 50\r\n250 160 50\r\n255 245 170\r\n");
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(file)});
        QWidget* container = rig.w().canvasContainer();
        const QPointF at(container->width() / 2.0, container->height() / 2.0);
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(container, &enter);
        QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(container, &drop);
        QCOMPARE(rig.currentCategory(), QStringLiteral("custom"));
        QCOMPARE(rig.currentPalette(), QStringLiteral("drop"));
        QCOMPARE(rig.session->ui().getProcessingParams().palette, kSunset);
        QVERIFY(!rig.session->canvas().hasImage());  // not taken for a picture
    }

    // The dialog opens even without a picture, but then shows its status and saving stores
    // nothing; hideModal closes it by its object name.
    void extractFromThePicture() {
        ToolsRig rig;
        auto* dialog = rig.tools().extractDialog();
        QCOMPARE(dialog->objectName(), QStringLiteral("modal-palette-extract"));

        // Without a picture there is nothing to save.
        rig.byId<QPushButton>("btn-palette-extract")->click();
        QVERIFY(dialog->isVisible());
        QVERIFY(!dialog->statusLabel()->isHidden());
        dialog->nameField()->setText(QStringLiteral("Nothing"));
        dialog->saveButton()->click();
        QVERIFY(rig.session->palettes().getPalettesInCategory("custom").empty());
        rig.session->ui().hideModal(dialog->objectName());

        rig.session->canvas().loadImageData(fiveColours());
        rig.byId<QPushButton>("btn-palette-extract")->click();
        QVERIFY(dialog->isVisible());
        // The count starts at 16, yet only five colours come back because the picture holds only
        // five.
        QCOMPARE(dialog->countField()->value(), 16);
        QCOMPARE(dialog->colors().size(), size_t(5));  // the picture has only five
        dialog->countField()->setValue(2);
        QCOMPARE(dialog->colors().size(), size_t(2));
        dialog->countField()->setValue(5);
        const Palette extracted = dialog->colors();
        QCOMPARE(extracted.size(), size_t(5));
        QCOMPARE(dialog->countField()->minimum(), 2);
        QCOMPARE(dialog->countField()->maximum(), 256);

        dialog->nameField()->setText(QStringLiteral("  "));
        dialog->saveButton()->click();  // a blank name does nothing
        QVERIFY(dialog->isVisible());
        dialog->nameField()->setText(QStringLiteral(" Five Stripes "));
        dialog->saveButton()->click();
        // QTRY_VERIFY polls while processing events, so the dialog may close after the click
        // returns.
        QTRY_VERIFY(!dialog->isVisible());
        QCOMPARE(rig.currentCategory(), QStringLiteral("custom"));
        // The name is trimmed before its id is made, so " Five Stripes " gives "five-stripes" and
        // the shown text "Five Stripes".
        QCOMPARE(rig.currentPalette(), QStringLiteral("five-stripes"));
        QCOMPARE(rig.byId<QComboBox>("palette-select")->currentText(), QStringLiteral("Five Stripes"));
        QCOMPARE(rig.session->ui().getProcessingParams().palette, extracted);
    }
};

// This registers the class with the shared runner, as for the other window tests.
HALVEX_GUI_TEST(PaletteToolsTest);

}  // namespace halvex

#include "palette_tools_test.moc"
