// The Dither Studio and its pattern designer tabs: designing a matrix, trying
// it, applying it to the main preview, exporting and keeping it as a preset;
// the preview's zoom; the effect stack; painting.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QWheelEvent>
#include <numbers>

#include "app/halvex_app.h"
#include "app/halvex_canvas.h"
#include "app/halvex_ui.h"
#include "app/modal_dialog.h"
#include "common/log.h"
#include "engine/custom_dither.h"
#include "export/save_dialog.h"
#include "gui_test_util.h"
#include "palettes/palettes.h"
#include "presets/presets.h"
#include "studio/halvex_studio.h"
#include "studio/pattern_designer_tabs.h"
#include "studio/studio_preview.h"
#include "studio/studio_widgets.h"

namespace halvex {
namespace {

// Answers the save dialog with a fixed path.
class FixedSaveDialog : public SaveDialog {
public:
    explicit FixedSaveDialog(std::string path) : path_(std::move(path)) {}
    std::optional<std::string> chooseSavePath(const std::string& suggested, const std::vector<SaveFilter>&) override {
        suggested_ = suggested;
        return path_;
    }
    std::string suggested_;

private:
    std::string path_;
};

struct StudioRig {
    guitest::Sandbox sandbox;
    std::unique_ptr<DesktopSession> session = guitest::openSession(sandbox);
    DitherEngine engine;

    MainWindow& w() { return session->window(); }
    HalvexStudio& studio() { return session->studio(); }
    HalvexCanvas& canvas() { return session->canvas(); }
    template <class T = QWidget>
    T* byId(const char* id) {
        return guitest::byId<T>(w(), id);
    }
    template <class T = QWidget>
    T* byId(const QString& id) {
        return w().findChild<T*>(id);
    }
    QLineEdit* matrixCell(int x, int y) { return byId<QLineEdit>(QStringLiteral("studio-matrix-cell-%1-%2").arg(x).arg(y)); }
    QLineEdit* thresholdCell(int x, int y) {
        return byId<QLineEdit>(QStringLiteral("studio-threshold-cell-%1-%2").arg(x).arg(y));
    }
    Palette palette() {
        const PresetSettings s = session->ui().getSettings();
        return session->palettes().getColors(s.paletteCategory, s.palette);
    }
    const Image& source() { return *canvas().getSourceImageData(); }

    void load(int w = 64, int h = 48) {
        QSignalSpy done(&session->app(), &HalvexApp::fileLoadFinished);
        session->app().loadFile(sandbox.writePicture(QStringLiteral("pic.png"), w, h));
        QTRY_COMPARE(done.count(), 1);
        QTRY_VERIFY(!canvas().isProcessing());
    }
    void open() {
        QTest::mouseClick(byId<QPushButton>("btn-studio"), Qt::LeftButton);
        QTRY_VERIFY(studio().isVisible());
    }
    void type(QLineEdit* cell, const QString& text) {
        cell->selectAll();
        QTest::keyClicks(cell, text);
    }
    void choose(const char* comboId, int value) {
        auto* combo = byId<QComboBox>(comboId);
        combo->setCurrentIndex(combo->findData(value));
    }
    void click(const char* id) { QTest::mouseClick(byId<QPushButton>(id), Qt::LeftButton); }
    // Waits until the preview timer has fired and the preview holds `expected`.
    void expectPreview(const Image& expected) {
        QTRY_VERIFY(!studio().previewTimer().isActive() && !studio().previewBusy());
        QVERIFY(studio().preview()->picture() != nullptr);
        QCOMPARE(*studio().preview()->picture(), expected);
    }
};

class StudioTest : public QObject {
    Q_OBJECT
private slots:
    void opensFromTheHeaderWithTheStartState() {
        StudioRig rig;
        QVERIFY(rig.byId<QPushButton>("btn-studio")->isVisible());
        QVERIFY(!rig.studio().isVisible());
        rig.load();
        rig.open();
        QCOMPARE(rig.byId<QLabel>("modal-title") != nullptr, true);
        QCOMPARE(rig.byId<QLabel>("studio-divisor")->text(), QStringLiteral("16"));
        QCOMPARE(rig.byId<QComboBox>("studio-matrix-size")->currentText(), QStringLiteral("3x3"));
        QCOMPARE(rig.byId<QComboBox>("studio-threshold-size")->currentText(), QStringLiteral("8x8"));
        QCOMPARE(rig.matrixCell(1, 0)->text(), QStringLiteral("*"));
        QVERIFY(!rig.matrixCell(1, 0)->isEnabled());
        QVERIFY(!rig.matrixCell(0, 0)->isEnabled());
        QCOMPARE(rig.matrixCell(2, 0)->text(), QStringLiteral("7"));
        QCOMPARE(rig.studio().getThresholdData(), bayerStartMap(8));
        QCOMPARE(rig.thresholdCell(1, 0)->text(), QStringLiteral("32"));
        auto* presets = rig.byId<QComboBox>("studio-preset-select");
        QCOMPARE(presets->itemText(0), QStringLiteral("-- Current Settings --"));
        QCOMPARE(presets->count(), 1 + static_cast<int>(rig.session->presets().getAll().size()));
        QVERIFY(rig.byId<QPushButton>("studio-tab-btn-classic")->isChecked());
        QCOMPARE(rig.byId<QLabel>("studio-effect-placeholder")->text(),
                 QStringLiteral("No effects added yet. Add dither effects below."));
        // The classic tab shows the main result, fitted at no more than twice its size.
        QTRY_VERIFY(rig.studio().preview()->picture() != nullptr);
        QCOMPARE(*rig.studio().preview()->picture(), *rig.canvas().getResultImageData());
        QCOMPARE(rig.studio().preview()->zoom(), 2.0);
    }

    void matrixEditorDivisorAndPreview_data() {
        QTest::addColumn<bool>("threaded");
        QTest::newRow("background thread") << true;
        QTest::newRow("window thread") << false;
    }
    void matrixEditorDivisorAndPreview() {
        QFETCH(bool, threaded);
        StudioRig rig;
        rig.studio().setPreviewThreaded(threaded);
        rig.load();
        rig.open();
        // Only the 7 right of the origin: the divisor is 7.
        for (auto [x, y] : {std::pair{0, 1}, {1, 1}, {2, 1}}) rig.type(rig.matrixCell(x, y), QStringLiteral("0"));
        QCOMPARE(rig.byId<QLabel>("studio-divisor")->text(), QStringLiteral("7"));
        const StudioMatrixRecord m = rig.studio().getMatrixData();
        QCOMPARE(m.divisor, 7LL);
        QVERIFY(m.hasWeights);
        rig.expectPreview(rig.engine.processCustomMatrix(rig.source(), rig.palette(), {{0, 0, 7}, {0, 0, 0}, {0, 0, 0}},
                                                         1, 0, 7));
        // 5x5 starts empty: "auto", and the preview uses the threshold map.
        rig.choose("studio-matrix-size", 5);
        QCOMPARE(rig.byId<QLabel>("studio-divisor")->text(), QStringLiteral("auto"));
        QCOMPARE(rig.matrixCell(2, 0)->text(), QStringLiteral("*"));
        QVERIFY(!rig.matrixCell(1, 0)->isEnabled());
        QVERIFY(rig.matrixCell(3, 0)->isEnabled());
        rig.expectPreview(rig.engine.processCustomThreshold(rig.source(), rig.palette(), rankMapToRows(bayerStartMap(8))));
        // Text that is not a number reads as 0; values past 99 are taken as typed.
        rig.type(rig.matrixCell(3, 0), QStringLiteral("x"));
        QCOMPARE(rig.studio().getMatrixData().matrix[0][3], 0);
        rig.type(rig.matrixCell(3, 0), QStringLiteral("150"));
        QCOMPARE(rig.byId<QLabel>("studio-divisor")->text(), QStringLiteral("150"));
        // Up and Down step within 0..99.
        QTest::keyClick(rig.matrixCell(4, 0), Qt::Key_Down);
        QCOMPARE(rig.matrixCell(4, 0)->text(), QStringLiteral("0"));
        QTest::keyClick(rig.matrixCell(4, 0), Qt::Key_Up);
        QCOMPARE(rig.studio().getMatrixData().matrix[0][4], 1);
        // A threshold map of all zeros: every offset 0.
        rig.choose("studio-matrix-size", 3);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 3; ++x)
                if (rig.matrixCell(x, y)->isEnabled()) rig.type(rig.matrixCell(x, y), QStringLiteral("0"));
        rig.choose("studio-threshold-size", 2);
        QCOMPARE(rig.studio().getThresholdData(), (RankMap{{0, 2}, {3, 1}}));
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x) rig.type(rig.thresholdCell(x, y), QStringLiteral("0"));
        rig.expectPreview(rig.engine.processCustomThreshold(rig.source(), rig.palette(), {{0, 0}, {0, 0}}));
    }

    void theNewestPreviewWins() {
        StudioRig rig;
        rig.load(160, 120);
        rig.open();
        QTRY_VERIFY(rig.studio().preview()->hasPicture());
        rig.type(rig.matrixCell(2, 0), QStringLiteral("1"));
        rig.studio().updateCustomPreview();  // runs (or waits) while the next edit comes
        rig.type(rig.matrixCell(2, 0), QStringLiteral("30"));
        rig.studio().updateCustomPreview();
        rig.expectPreview(rig.engine.processCustomMatrix(rig.source(), rig.palette(), {{0, 0, 30}, {3, 5, 1}, {0, 0, 0}},
                                                         1, 0, 39));
        // The main result drawn after a preview was asked for supersedes it.
        rig.type(rig.matrixCell(2, 0), QStringLiteral("2"));
        rig.studio().previewTimer().stop();
        rig.studio().updateCustomPreview();
        rig.studio().updatePreview();
        rig.expectPreview(*rig.canvas().getResultImageData());
    }

    void designApplyAndExport() {
        StudioRig rig;
        FixedSaveDialog saveDialog(rig.sandbox.path(QStringLiteral("matrix.json")).toStdString());
        rig.load();
        rig.open();
        rig.type(rig.matrixCell(2, 0), QStringLiteral("8"));
        rig.type(rig.matrixCell(0, 1), QStringLiteral("4"));
        const std::vector<std::vector<double>> designed = {{0, 0, 8}, {4, 5, 1}, {0, 0, 0}};
        const Image expected = rig.engine.processCustomMatrix(rig.source(), rig.palette(), designed, 1, 0, 18);
        rig.expectPreview(expected);
        rig.click("btn-studio-apply");
        QCOMPARE(*rig.canvas().getResultImageData(), expected);
        QVERIFY(rig.studio().isVisible());
        // The header's Reset discards it.
        rig.canvas().resetToOriginal();
        QCOMPARE(*rig.canvas().getResultImageData(), rig.source());

        rig.studio().attach(rig.session->app(), &saveDialog);
        rig.click("btn-studio-export");
        QCOMPARE(saveDialog.suggested_, std::string("halvex-matrix.json"));
        const CustomMatrixRecord record =
            loadCustomMatrixFile(rig.sandbox.path(QStringLiteral("matrix.json")).toStdString());
        QCOMPARE(record, (CustomMatrixRecord{designed, 1, 0, 18}));
    }

    void applyOnThePaintTabUsesTheRamp() {
        StudioRig rig;
        rig.load();
        rig.open();
        rig.click("studio-tab-btn-paint");
        QCOMPARE(rig.studio().activeTab(), QStringLiteral("paint"));
        RankMap ramp(8, std::vector<int>(8));
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) ramp[y][x] = y * 8 + x;
        const Image expected = rig.engine.processCustomThreshold(rig.source(), rig.palette(), rankMapToRows(ramp));
        rig.expectPreview(expected);
        rig.click("btn-studio-apply");
        QCOMPARE(*rig.canvas().getResultImageData(), expected);
    }

    void previewZoomClampsAndKeepsThePointPut_data() {
        QTest::addColumn<int>("steps");
        QTest::addColumn<int>("angle");
        QTest::addColumn<double>("zoom");
        QTest::newRow("one step down") << 1 << -120 << 0.9;
        QTest::newRow("one step up") << 1 << 120 << 1.1;
        QTest::newRow("down to the floor") << 60 << -120 << 0.1;
        QTest::newRow("up to the ceiling") << 60 << 120 << 32.0;
    }
    void previewZoomClampsAndKeepsThePointPut() {
        QFETCH(int, steps);
        QFETCH(int, angle);
        QFETCH(double, zoom);
        StudioRig rig;
        rig.load();
        rig.open();
        StudioPreview* preview = rig.studio().preview();
        rig.studio().resetView();
        preview->renderToCanvas(rig.canvas().getSourceImageData());
        const QPointF pointer(preview->width() / 2.0 + 30, preview->height() / 2.0 - 20);
        // The picture point under the pointer, before and after.
        const auto under = [&] { return (pointer - preview->pictureOrigin()) / preview->zoom(); };
        const QPointF before = under();
        for (int i = 0; i < steps; ++i) {
            QWheelEvent wheel(pointer, preview->mapToGlobal(pointer), QPoint(), QPoint(0, angle), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(preview, &wheel);
        }
        QVERIFY(qAbs(preview->zoom() - zoom) < 1e-9);
        const QPointF after = under();
        QVERIFY(qAbs(after.x() - before.x()) < 1e-6 && qAbs(after.y() - before.y()) < 1e-6);
        // A drag pans by the pointer's movement.
        const QPointF pan = preview->pan();
        QTest::mousePress(preview, Qt::LeftButton, {}, QPoint(10, 10));
        QVERIFY(preview->isPanning());
        QTest::mouseMove(preview, QPoint(25, 4));
        QTest::mouseRelease(preview, Qt::LeftButton, {}, QPoint(25, 4));
        QCOMPARE(preview->pan(), pan + QPointF(15, -6));
        QVERIFY(!preview->isPanning());
    }

    void effectStackAddTwiceThenRemove() {
        StudioRig rig;
        rig.open();
        rig.click("btn-studio-add-effect");
        rig.click("btn-studio-add-effect");
        QCOMPARE(rig.studio().effectStack().size(), size_t(2));
        QCOMPARE(rig.studio().effectStack()[0].category, std::string("none"));
        QCOMPARE(rig.studio().effectStack()[0].algorithm, std::string("passthrough"));
        QCOMPARE(rig.studio().effectStack()[0].opacity, 1.0);
        auto rows = [&] { return rig.byId<QWidget>("studio-effect-stack")->findChildren<QLabel*>(QStringLiteral("studio-effect-name")); };
        QTRY_COMPARE(rows().size(), 2);
        for (QLabel* name : rows()) QCOMPARE(name->text(), QStringLiteral("No Dithering"));
        QTest::mouseClick(rig.byId<QWidget>("studio-effect-stack")->findChildren<QPushButton*>()[0], Qt::LeftButton);
        QTRY_COMPARE(rows().size(), 1);
        QCOMPARE(rig.studio().effectStack().size(), size_t(1));
        rig.click("btn-studio-clear-effects");
        QTRY_VERIFY(rig.byId<QLabel>("studio-effect-placeholder") != nullptr);
        QVERIFY(rig.studio().effectStack().empty());
    }

    void paintingEndsWhenThePointerLeaves() {
        StudioRig rig;
        rig.open();
        rig.click("studio-tab-btn-paint");
        QWidget* surface = rig.byId<QWidget>("studio-paint-surface");
        HalvexPatternDesigner& designer = *rig.studio().designer();
        rig.byId<QSlider>("studio-brush-value")->setValue(200);
        QTest::mousePress(surface, Qt::LeftButton, {}, QPoint(5, 5));  // cell (0, 0) of 8 × 8
        QTest::mouseMove(surface, QPoint(40, 5));                       // cell (1, 0)
        QCOMPARE(designer.paintGrid()[0][0], 200);
        QCOMPARE(designer.paintGrid()[0][1], 200);
        QTest::mouseMove(surface, QPoint(300, 5));  // off the surface, button held
        QTest::mouseMove(surface, QPoint(70, 5));   // back over cell (2, 0)
        QCOMPARE(designer.paintGrid()[0][2], 0);
        QTest::mouseRelease(surface, Qt::LeftButton, {}, QPoint(70, 5));
        QTest::mousePress(surface, Qt::LeftButton, {}, QPoint(70, 40));  // a new press paints (2, 1)
        QTest::mouseRelease(surface, Qt::LeftButton, {}, QPoint(70, 40));
        QCOMPARE(designer.paintGrid()[1][2], 200);
        // Touch: the first point paints, moves paint, the end stops.
        QPointingDevice* touch = QTest::createTouchDevice();
        QTest::touchEvent(surface, touch).press(0, QPoint(5, 100));     // cell (0, 3)
        QTest::touchEvent(surface, touch).move(0, QPoint(100, 100));    // cell (3, 3)
        QTest::touchEvent(surface, touch).release(0, QPoint(100, 100));
        QCOMPARE(designer.paintGrid()[3][0], 200);
        QCOMPARE(designer.paintGrid()[3][3], 200);
        QVERIFY(!static_cast<PaintSurface*>(surface)->isPainting());
        // 16 × 16 discards the painting.
        rig.choose("studio-paint-size", 16);
        QCOMPARE(designer.paintGrid(), std::vector<std::vector<int>>(16, std::vector<int>(16, 0)));
    }

    void shapeAndWaveControls() {
        StudioRig rig;
        rig.open();
        rig.click("studio-tab-btn-shape");
        HalvexPatternDesigner& designer = *rig.studio().designer();
        auto* elongation = rig.byId<QSlider>("studio-shape-elongation");
        QCOMPARE(rig.byId<QLabel>("studio-shape-elongation-value")->text(), QStringLiteral("1.0"));
        elongation->setValue(elongation->minimum());
        QCOMPARE(rig.byId<QLabel>("studio-shape-elongation-value")->text(), QStringLiteral("0.1"));
        QCOMPARE(designer.shape().elongation, 0.1);
        rig.byId<QSlider>("studio-shape-cell-size")->setValue(4);
        rig.byId<QSlider>("studio-shape-angle")->setValue(90);
        QCOMPARE(rig.byId<QLabel>("studio-shape-angle-value")->text(), QStringLiteral("90°"));
        QCOMPARE(*designer.getThresholdMap(), shapeToThresholdMap({"circle", 4, 90 * std::numbers::pi / 180, 0.1}));

        rig.click("studio-tab-btn-wave");
        QCOMPARE(designer.waveLayers().size(), size_t(1));
        rig.click("btn-studio-add-layer");
        rig.click("btn-studio-add-layer");
        auto titles = [&] {
            QStringList t;
            for (QLabel* l : rig.byId<QWidget>("studio-wave-layers")->findChildren<QLabel*>(QStringLiteral("studio-wave-layer-title")))
                if (l->isVisible()) t << l->text();
            return t;
        };
        QTRY_COMPARE(titles(), (QStringList{"Layer 1", "Layer 2", "Layer 3"}));
        designer.removeLayer(0);
        QTRY_COMPARE(titles(), (QStringList{"Layer 1", "Layer 2"}));
        rig.click("btn-studio-clear-layers");
        QVERIFY(designer.waveLayers().empty());
        QCOMPARE(*designer.getThresholdMap(), waveToThresholdMap({}));
    }

    void savedPresetKeepsAndRestoresTheDither() {
        StudioRig rig;
        rig.load();
        rig.open();
        rig.type(rig.matrixCell(2, 0), QStringLiteral("9"));
        rig.click("btn-studio-save");
        QTRY_VERIFY(rig.byId<QWidget>("modal-save-preset")->isVisible());
        rig.byId<QLineEdit>("preset-name")->setText(QStringLiteral("My matrix"));
        rig.click("btn-do-save-preset");
        const std::vector<PresetListEntry> all = rig.session->presets().getAll();
        QCOMPARE(all.back().name, std::string("My matrix"));
        const CustomMatrixRecord kept{{{0, 0, 9}, {3, 5, 1}, {0, 0, 0}}, 1, 0, 18};
        QCOMPARE(rig.session->presets().get(all.back().id)->custom, std::optional<CustomDither>(kept));
        // The panel's own Save Preset keeps only the settings.
        rig.click("btn-save-preset");
        rig.byId<QLineEdit>("preset-name")->setText(QStringLiteral("Plain"));
        rig.click("btn-do-save-preset");
        QVERIFY(!rig.session->presets().get(rig.session->presets().getAll().back().id)->custom);

        // A new studio state, then the preset from the studio's drop-down.
        rig.choose("studio-matrix-size", 7);
        rig.studio().populatePresets();
        auto* select = rig.byId<QComboBox>("studio-preset-select");
        const int index = select->findData(QString::fromStdString(all.back().id));
        QCOMPARE(select->itemText(index), QStringLiteral("My matrix (custom)"));
        select->setCurrentIndex(index);
        emit select->activated(index);
        QCOMPARE(rig.studio().getMatrixData().matrix, (std::vector<std::vector<int>>{{0, 0, 9}, {3, 5, 1}, {0, 0, 0}}));
        const Image expected = rig.engine.processCustomMatrix(rig.source(), rig.palette(), kept.matrix, 1, 0, 18);
        QTRY_VERIFY(!rig.canvas().isProcessing() && *rig.canvas().getResultImageData() == expected);

        // The same from the control panel's preset drop-down, after another preset.
        auto* panelSelect = rig.byId<QComboBox>("preset-select");
        panelSelect->setCurrentIndex(panelSelect->findData(QStringLiteral("retro-gameboy")));
        QTRY_VERIFY(!rig.canvas().isProcessing() && *rig.canvas().getResultImageData() != expected);
        rig.choose("studio-matrix-size", 5);
        panelSelect->setCurrentIndex(panelSelect->findData(QString::fromStdString(all.back().id)));
        QTRY_VERIFY(!rig.canvas().isProcessing() && *rig.canvas().getResultImageData() == expected);
        QCOMPARE(rig.studio().getMatrixData().matrix[0][2], 9);
    }

    void reopeningKeepsTheEditorsAndResetsTheView() {
        StudioRig rig;
        rig.load();
        rig.open();
        rig.type(rig.matrixCell(2, 1), QStringLiteral("2"));
        rig.click("studio-tab-btn-shape");
        StudioPreview* preview = rig.studio().preview();
        QWheelEvent wheel(QPointF(5, 5), preview->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(preview, &wheel);
        QTest::mouseClick(rig.studio().dialog()->findChild<QPushButton*>(QStringLiteral("modal-close")), Qt::LeftButton);
        QVERIFY(!rig.studio().isVisible());
        rig.open();
        QCOMPARE(rig.studio().activeTab(), QStringLiteral("shape"));
        QVERIFY(rig.byId<QPushButton>("studio-tab-btn-shape")->isChecked());
        QCOMPARE(rig.studio().getMatrixData().matrix[1][2], 2);
        QCOMPARE(preview->pan(), QPointF(0, 0));
        QTRY_VERIFY(preview->picture() != nullptr);
        QCOMPARE(preview->zoom(), 2.0);
        // On a generator tab the preview is that tab's map.
        rig.expectPreview(rig.engine.processCustomThreshold(rig.source(), rig.palette(),
                                                            rankMapToRows(shapeToThresholdMap({}))));
    }
};

HALVEX_GUI_TEST(StudioTest);

}  // namespace
}  // namespace halvex

#include "studio_test.moc"
