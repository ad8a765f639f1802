// The Dither Studio and its pattern designer tabs: designing a matrix, trying
// it, applying it to the main preview, exporting and keeping it as a preset;
// the dialog's fixed frame and columns; the wheel over its controls; a custom
// dither kept by the panel, tied to its requests, and used by "Export
// folder…"; previews that match the command line with the panel's colour
// matching; the preview's zoom; the effect stack; painting; the angle dial.
#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <cmath>
#include <numbers>

#include "app/batch_export.h"
#include "app/halvex_app.h"
#include "app/halvex_canvas.h"
#include "app/halvex_ui.h"
#include "app/header_bar.h"
#include "app/modal_dialog.h"
#include "app/studio/halvex_studio.h"
#include "app/studio/pattern_designer_tabs.h"
#include "app/studio/studio_host.h"
#include "app/studio/studio_preview.h"
#include "app/studio/studio_widgets.h"
#include "app/studio_feature.h"
#include "app/theme.h"
#include "common/log.h"
#include "engine/custom_dither.h"
#include "export/save_dialog.h"
#include "gui_test_util.h"
#include "io/image_codec.h"
#include "palettes/palettes.h"
#include "presets/presets.h"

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

// A host of the studio's own: the studio needs nothing of the window beyond it.
class TestHost : public StudioHost {
public:
    std::shared_ptr<const Image> source;
    StudioDitherSettings settings{{{0, 0, 0}, {255, 255, 255}}, {}};
    QWidget frame;
    std::vector<CustomDither> applied;

    std::shared_ptr<const Image> sourcePicture() const override { return source; }
    std::shared_ptr<const Image> shownPicture() const override { return source; }
    StudioDitherSettings ditherSettings() const override { return settings; }
    void frameDialog(QWidget* content) override {
        auto* layout = new QVBoxLayout(&frame);
        layout->addWidget(content);
        frame.resize(1000, 600);
    }
    void showDialog() override { frame.show(); }
    void applyCustomDither(const CustomDither& custom) override { applied.push_back(custom); }
    void applyPreset(const std::string&) override {}
    void savePreset(const CustomDither&) override {}
};

// WCAG contrast of two opaque colours.
double contrast(const QColor& a, const QColor& b) {
    const auto lum = [](const QColor& c) {
        const auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = lum(a), lb = lum(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

struct StudioRig {
    guitest::Sandbox sandbox;
    std::unique_ptr<DesktopSession> session = guitest::openSession(sandbox);
    DitherEngine engine;

    MainWindow& w() { return session->window(); }
    HalvexStudio& studio() { return session->studio(); }
    HalvexCanvas& canvas() { return session->canvas(); }
    HalvexUI& ui() { return session->ui(); }
    template <class T = QWidget>
    T* byId(const char* id) {
        return guitest::byId<T>(w(), id);
    }
    template <class T = QWidget>
    T* byId(const QString& id) {
        return w().findChild<T*>(id);
    }
    ModalDialog* dialog() { return byId<ModalDialog>("modal-studio"); }
    QLineEdit* matrixCell(int x, int y) { return byId<QLineEdit>(QStringLiteral("studio-matrix-cell-%1-%2").arg(x).arg(y)); }
    QLineEdit* thresholdCell(int x, int y) {
        return byId<QLineEdit>(QStringLiteral("studio-threshold-cell-%1-%2").arg(x).arg(y));
    }
    Palette palette() {
        const PresetSettings s = ui().getSettings();
        return session->palettes().getColors(s.paletteCategory, s.palette);
    }
    const Image& source() { return *canvas().getSourceImageData(); }
    const Image& shown() { return *canvas().getResultImageData(); }
    QString algorithmText() { return byId<QComboBox>("style-algorithm")->currentText(); }

    void load(int w = 64, int h = 48, const QString& name = QStringLiteral("pic.png")) {
        QDir().mkpath(QFileInfo(sandbox.path(name)).absolutePath());
        QSignalSpy done(&session->app(), &HalvexApp::fileLoadFinished);
        session->app().loadFile(sandbox.writePicture(name, w, h));
        QTRY_COMPARE(done.count(), 1);
        waitIdle();
    }
    void waitIdle() { QTRY_VERIFY(!canvas().isProcessing()); }
    void open() {
        QTest::mouseClick(byId<QPushButton>("btn-studio"), Qt::LeftButton);
        QTRY_VERIFY(studio().isVisible());
    }
    void close() { QTest::mouseClick(dialog()->findChild<QPushButton*>(QStringLiteral("modal-close")), Qt::LeftButton); }
    void type(QLineEdit* cell, const QString& text) {
        cell->selectAll();
        QTest::keyClicks(cell, text);
    }
    void choose(const char* comboId, int value) {
        auto* combo = byId<QComboBox>(comboId);
        combo->setCurrentIndex(combo->findData(value));
    }
    void chooseText(const char* comboId, const QString& value) {
        auto* combo = byId<QComboBox>(comboId);
        const int index = combo->findData(value);
        QVERIFY2(index >= 0, qPrintable(value));
        combo->setCurrentIndex(index);
    }
    void click(const char* id) { QTest::mouseClick(byId<QPushButton>(id), Qt::LeftButton); }
    // Waits until the preview timer has fired and the preview holds `expected`.
    void expectPreview(const Image& expected) {
        QTRY_VERIFY(!studio().previewTimer().isActive() && !studio().previewBusy());
        QVERIFY(studio().preview()->picture() != nullptr);
        QCOMPARE(*studio().preview()->picture(), expected);
    }
    // Waits until the main preview, idle, shows `expected`.
    void expectShown(const Image& expected) { QTRY_VERIFY(!canvas().isProcessing() && shown() == expected); }
    // The panel's processing of the source with its current settings.
    Image processed() { return engine.process(source(), ui().getProcessingParams()); }
    // Saves the studio's current design as a preset from "Save as Preset"; returns its id.
    std::string saveStudioPreset(const QString& name) {
        click("btn-studio-save");
        [&] { QTRY_VERIFY(byId<QWidget>("modal-save-preset")->isVisible()); }();
        byId<QLineEdit>("preset-name")->setText(name);
        click("btn-do-save-preset");
        return session->presets().getAll().back().id;
    }
    void choosePanelPreset(const std::string& id) { chooseText("preset-select", QString::fromStdString(id)); }
    // The screen rectangle of a widget.
    static QRect onScreen(QWidget* w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); }
};

// Runs the built `halvex` with its own empty settings; false when it fails.
bool runCommandLine(const guitest::Sandbox& sandbox, const QStringList& args) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HALVEX_CONFIG_DIR"), sandbox.path(QStringLiteral("cli-config")));
    env.insert(QStringLiteral("HALVEX_STATE_DIR"), sandbox.path(QStringLiteral("cli-state")));
    env.insert(QStringLiteral("HALVEX_GPU"), QStringLiteral("off"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(HALVEX_BINARY), args);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning("halvex %s: %s", qPrintable(args.join(QLatin1Char(' '))), process.readAllStandardError().constData());
        return false;
    }
    return true;
}

class StudioTest : public QObject {
    Q_OBJECT
private slots:
    void opensFromTheHeaderWithTheStartState() {
        StudioRig rig;
        QVERIFY(rig.byId<QPushButton>("btn-studio")->isVisible());
        QVERIFY(!rig.studio().isVisible());
        rig.load();
        rig.open();
        QCOMPARE(rig.dialog()->findChild<QLabel*>(QStringLiteral("modal-title"))->text(), QStringLiteral("Dither Studio"));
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
        QCOMPARE(*rig.studio().preview()->picture(), rig.shown());
        QCOMPARE(rig.studio().preview()->zoom(), 2.0);
    }

    // The large box: 90 % of the window's width (at most 1200 px) and 85 % of
    // its height, centred, and the same whatever the tabs hold, however often
    // it is opened. Only the editor column scrolls; the preview column and
    // its buttons stay put.
    void theBoxIsAFixedFrameAndOnlyTheEditorScrolls_data() {
        QTest::addColumn<QSize>("window");
        QTest::addColumn<QSize>("box");
        QTest::newRow("1200 x 800") << QSize(1200, 800) << QSize(1080, 680);
        QTest::newRow("1600 x 1000") << QSize(1600, 1000) << QSize(1200, 850);
    }
    void theBoxIsAFixedFrameAndOnlyTheEditorScrolls() {
        QFETCH(QSize, window);
        QFETCH(QSize, box);
        StudioRig rig;
        rig.w().resize(window);
        QTRY_COMPARE(rig.w().size(), window);
        rig.load(160, 120);
        rig.open();
        QWidget* host = rig.w().centralWidget();
        const QRect frame = rig.dialog()->boxGeometry();
        QCOMPARE(frame.size(), box);
        QCOMPARE(frame.center(), host->rect().center());
        // Nothing around the studio scrolls, and no footer strip is left under it.
        for (QWidget* w = rig.studio().content(); w && w != rig.dialog(); w = w->parentWidget())
            QVERIFY2(!qobject_cast<QAbstractScrollArea*>(w), qPrintable(w->objectName()));
        QVERIFY(!rig.dialog()->findChild<QWidget*>(QStringLiteral("modal-footer"))->isVisible());
        QCOMPARE(rig.studio().editorColumn()->width(), HalvexStudio::kEditorWidth);
        QCOMPARE(rig.studio().previewColumn()->x() - rig.studio().editorColumn()->geometry().right() - 1,
                 HalvexStudio::kColumnGap);
        QVERIFY(rig.studio().previewColumn()->width() >= 300);

        // One strip of four equal tabs; cells of the stated sizes.
        QList<QPushButton*> tabs;
        for (const char* id : {"studio-tab-btn-classic", "studio-tab-btn-paint", "studio-tab-btn-shape", "studio-tab-btn-wave"})
            tabs << rig.byId<QPushButton>(id);
        for (QPushButton* tab : tabs) {
            QCOMPARE(tab->y(), tabs[0]->y());
            QVERIFY(std::abs(tab->width() - tabs[0]->width()) <= 1);
        }
        QCOMPARE(rig.matrixCell(2, 0)->size(), QSize(40, 32));
        QCOMPARE(rig.thresholdCell(0, 0)->size(), QSize(28, 24));
        // Centred monospace numbers, 11 px in the matrix and 9 px in the map.
        for (auto [cell, pixels] : {std::pair{rig.matrixCell(2, 0), 11}, {rig.thresholdCell(0, 0), 9}}) {
            QCOMPARE(cell->alignment(), Qt::AlignCenter);
            QCOMPARE(cell->font().family(), QStringLiteral("monospace"));
            QCOMPARE(cell->font().pixelSize(), pixels);
        }
        QCOMPARE(rig.thresholdCell(1, 0)->x() - rig.thresholdCell(0, 0)->geometry().right() - 1, 1);
        QCOMPARE(rig.matrixCell(2, 0)->x() - rig.matrixCell(1, 0)->geometry().right() - 1, 2);

        QWidget* previewWidget = rig.studio().preview();
        QWidget* apply = rig.byId<QWidget>("btn-studio-apply");
        const QRect previewAt = StudioRig::onScreen(previewWidget), applyAt = StudioRig::onScreen(apply);
        QTRY_VERIFY(rig.studio().preview()->hasPicture());
        const QPointF pictureAt = rig.studio().preview()->pictureOrigin();
        auto* classic = rig.byId<QScrollArea>("studio-tab-classic-scroll");
        const auto unmoved = [&] {
            QCOMPARE(rig.dialog()->boxGeometry(), frame);
            QCOMPARE(StudioRig::onScreen(previewWidget), previewAt);
            QCOMPARE(StudioRig::onScreen(apply), applyAt);
            QVERIFY(apply->isVisible());
        };

        // The 8 × 8 map and the matrix fit the column: no scroll bar.
        auto* strip = rig.byId<QScrollArea>("studio-sideways-strip");
        QVERIFY(!strip->horizontalScrollBar()->isVisible());
        // A 7 × 7 matrix and a 16 × 16 map: the classic tab scrolls, the rest does not move.
        rig.choose("studio-matrix-size", 7);
        rig.choose("studio-threshold-size", 16);
        QTRY_VERIFY(classic->verticalScrollBar()->maximum() > 0);
        classic->verticalScrollBar()->setValue(classic->verticalScrollBar()->maximum());
        unmoved();
        QCOMPARE(rig.studio().preview()->pictureOrigin(), pictureAt);  // the picture is not re-centred either
        // The 16 × 16 map scrolls sideways in its strip.
        QTRY_VERIFY(strip->horizontalScrollBar()->isVisible());
        QVERIFY(strip->height() >= rig.byId<QWidget>("studio-threshold-grid")->height());

        // Two more wave layers make the Wave Mixer tab scroll; still nothing moves.
        rig.click("studio-tab-btn-wave");
        rig.click("btn-studio-add-layer");
        rig.click("btn-studio-add-layer");
        auto* wave = rig.byId<QScrollArea>("studio-tab-wave-scroll");
        QTRY_VERIFY(wave->verticalScrollBar()->maximum() > 0);
        wave->verticalScrollBar()->setValue(wave->verticalScrollBar()->maximum());
        unmoved();
        // The Paint tab holds little: no scroll bar there.
        rig.click("studio-tab-btn-paint");
        QTRY_VERIFY(!rig.byId<QScrollArea>("studio-tab-paint-scroll")->verticalScrollBar()->isVisible());
        unmoved();

        // Reopened (on any tab), the box and columns are where they were.
        rig.close();
        QVERIFY(!rig.studio().isVisible());
        rig.open();
        unmoved();
        rig.click("studio-tab-btn-classic");
        rig.close();
        rig.open();
        unmoved();
    }

    // The wheel over a drop-down or slider the user has not chosen scrolls
    // the tab; once the control has the focus, the wheel changes it.
    void wheelScrollsTheTabUntilAControlIsChosen_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("focused");
        for (bool focused : {false, true}) {
            const char* suffix = focused ? " focused" : "";
            QTest::addRow("wave type%s", suffix) << QStringLiteral("studio-wave-type") << focused;
            QTest::addRow("wave blend%s", suffix) << QStringLiteral("studio-wave-blend") << focused;
            QTest::addRow("wave direction%s", suffix) << QStringLiteral("studio-wave-direction") << focused;
            QTest::addRow("matrix size%s", suffix) << QStringLiteral("studio-matrix-size") << focused;
        }
    }
    void wheelScrollsTheTabUntilAControlIsChosen() {
        QFETCH(QString, id);
        QFETCH(bool, focused);
        StudioRig rig;
        rig.open();
        QVERIFY(QTest::qWaitForWindowActive(&rig.w()));  // focus is given inside the active window only
        const bool classic = id == QLatin1String("studio-matrix-size");
        if (classic) {
            rig.choose("studio-threshold-size", 16);  // a long tab
        } else {
            rig.click("studio-tab-btn-wave");
            for (int i = 0; i < 3; ++i) rig.click("btn-studio-add-layer");
        }
        QScrollBar* bar =
            rig.byId<QScrollArea>(classic ? "studio-tab-classic-scroll" : "studio-tab-wave-scroll")->verticalScrollBar();
        QTRY_VERIFY2(bar->maximum() > 0, "the tab scrolls");
        // A control of the last card (made after the tab was built), or the classic tab's.
        QList<QWidget*> all = rig.byId<QWidget>(classic ? "studio-tab-classic" : "studio-wave-layers")->findChildren<QWidget*>(id);
        all.erase(std::remove_if(all.begin(), all.end(), [](QWidget* w) { return !w->isVisible(); }), all.end());
        QVERIFY(!all.isEmpty());
        QWidget* control = all.last();
        QCOMPARE(control->focusPolicy(), Qt::StrongFocus);
        if (focused) control->setFocus();
        const auto valueOf = [&] {
            if (auto* box = qobject_cast<QComboBox*>(control)) return box->currentIndex();
            return qobject_cast<QSlider*>(control)->value();
        };
        const int before = valueOf();
        const int scrolled = bar->maximum() / 2;
        bar->setValue(scrolled);
        const QPointF at(control->width() / 2.0, control->height() / 2.0);
        // A step that would move the control off its start: a drop-down's first
        // entry goes on with a step down, a slider at 0 with a step up.
        const int step = qobject_cast<QComboBox*>(control) ? -120 : 120;
        QWheelEvent wheel(at, control->mapToGlobal(at), QPoint(), QPoint(0, step), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QSpontaneKeyEvent::setSpontaneous(&wheel);  // as the platform delivers it
        qApp->notify(control, &wheel);
        QCOMPARE(valueOf() != before, focused);
        QCOMPARE(bar->value() != scrolled, !focused);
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
        rig.expectPreview(rig.shown());
    }

    // The studio's previews, "Apply to Main" and the command line with the
    // exported JSON give the same pixels with the panel's colour matching and
    // linear light.
    void previewsMatchTheCommandLineWithThePanelsMatching_data() {
        QTest::addColumn<QString>("match");
        QTest::addColumn<bool>("linear");
        QTest::addColumn<QString>("tab");
        QTest::newRow("OkLab, matrix") << QStringLiteral("oklab") << false << QStringLiteral("classic");
        QTest::newRow("OkLab, linear light, shape map") << QStringLiteral("oklab") << true << QStringLiteral("shape");
        QTest::newRow("CIEDE2000, threshold map") << QStringLiteral("ciede2000") << false << QStringLiteral("map");
    }
    void previewsMatchTheCommandLineWithThePanelsMatching() {
        QFETCH(QString, match);
        QFETCH(bool, linear);
        QFETCH(QString, tab);
        StudioRig rig;
        rig.load(96, 64);
        rig.chooseText("palette-category", QStringLiteral("retro"));
        rig.chooseText("palette-select", QStringLiteral("ega"));
        rig.chooseText("palette-match", match);
        if (linear) rig.byId<QCheckBox>("toggle-linear")->setChecked(true);
        QCOMPARE(rig.ui().getSettings().linear, linear);
        rig.waitIdle();
        rig.open();
        if (tab == QLatin1String("classic")) {
            rig.type(rig.matrixCell(2, 0), QStringLiteral("8"));
            rig.type(rig.matrixCell(0, 1), QStringLiteral("4"));
        } else if (tab == QLatin1String("map")) {
            rig.choose("studio-matrix-size", 5);  // no weights: the map
            rig.choose("studio-threshold-size", 4);
        } else {
            rig.click("studio-tab-btn-shape");
            rig.byId<QSlider>("studio-shape-angle")->setValue(30);
        }
        QTRY_VERIFY(!rig.studio().previewTimer().isActive() && !rig.studio().previewBusy());
        const CustomDither design = rig.studio().currentCustomDither();
        const bool isMatrix = std::holds_alternative<CustomMatrixRecord>(design);
        QCOMPARE(isMatrix, tab == QLatin1String("classic"));

        // The command line, with the JSON "Export JSON" writes.
        const QString json = rig.sandbox.writeText(QStringLiteral("design.json"),
                                                   QByteArray::fromStdString(customDitherToJson(design) + "\n"));
        const QString out = rig.sandbox.path(QStringLiteral("cli.png"));
        QStringList args{QStringLiteral("dither"), rig.sandbox.path(QStringLiteral("pic.png")),
                         QStringLiteral("--palette"), QStringLiteral("retro/ega"), QStringLiteral("--match"), match,
                         isMatrix ? QStringLiteral("--matrix") : QStringLiteral("--threshold-map"), json,
                         QStringLiteral("-o"), out};
        if (linear) args << QStringLiteral("--linear");
        QVERIFY(runCommandLine(rig.sandbox, args));
        const Image commandLine = decodeImageFile(out.toStdString());
        // Matching matters here: the plain sRGB picture differs.
        QVERIFY(commandLine != applyCustomDither(rig.source(), rig.palette(), design));

        rig.expectPreview(commandLine);
        rig.click("btn-studio-apply");
        rig.expectShown(commandLine);
    }

    void applyToMainKeepsTheDesignThroughOtherChanges() {
        StudioRig rig;
        rig.load();
        rig.open();
        rig.type(rig.matrixCell(2, 0), QStringLiteral("8"));
        rig.type(rig.matrixCell(0, 1), QStringLiteral("4"));
        const std::vector<std::vector<double>> designed = {{0, 0, 8}, {4, 5, 1}, {0, 0, 0}};
        const Image expected = rig.engine.processCustomMatrix(rig.source(), rig.palette(), designed, 1, 0, 18);
        rig.expectPreview(expected);
        rig.click("btn-studio-apply");
        rig.expectShown(expected);
        QVERIFY(rig.studio().isVisible());
        QCOMPARE(rig.algorithmText(), QStringLiteral("Custom (studio)"));
        // The classic tab shows the main result again.
        rig.expectPreview(expected);
        // A new palette dithers the design again with it.
        rig.chooseText("palette-category", QStringLiteral("retro"));
        rig.expectShown(rig.engine.processCustomMatrix(rig.source(), rig.palette(), designed, 1, 0, 18));
        QVERIFY(rig.palette().size() > 2);
    }

    void exportJsonWritesTheDesign() {
        guitest::Sandbox sandbox;
        FixedSaveDialog saveDialog(sandbox.path(QStringLiteral("matrix.json")).toStdString());
        TestHost host;
        host.source = std::make_shared<const Image>(guitest::solidImage(8, 8, 90, 90, 90));
        const HalvexPresets presets(*sandbox.store());
        HalvexStudio studio(host, presets, &saveDialog);
        studio.init();
        studio.open();
        QTRY_VERIFY(studio.isVisible());
        auto* cell = host.frame.findChild<QLineEdit*>(QStringLiteral("studio-matrix-cell-2-0"));
        cell->selectAll();
        QTest::keyClicks(cell, QStringLiteral("8"));
        QTest::mouseClick(host.frame.findChild<QPushButton*>(QStringLiteral("btn-studio-export")), Qt::LeftButton);
        QCOMPARE(saveDialog.suggested_, std::string("halvex-matrix.json"));
        const CustomMatrixRecord designed{{{0, 0, 8}, {3, 5, 1}, {0, 0, 0}}, 1, 0, 17};
        QCOMPARE(loadCustomMatrixFile(sandbox.path(QStringLiteral("matrix.json")).toStdString()), designed);
        QTest::mouseClick(host.frame.findChild<QPushButton*>(QStringLiteral("btn-studio-apply")), Qt::LeftButton);
        QCOMPARE(host.applied, std::vector<CustomDither>{designed});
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
        rig.expectShown(expected);
    }

    // A preset holding a custom dither: the panel shows it, keeps it through
    // tone and palette changes (dithering again with the new settings), and
    // ends it only when another algorithm or preset is chosen.
    void aPresetsCustomDitherStaysUntilAnotherAlgorithm() {
        StudioRig rig;
        rig.load();
        rig.open();
        rig.type(rig.matrixCell(2, 0), QStringLiteral("9"));
        const std::string id = rig.saveStudioPreset(QStringLiteral("My matrix"));
        const CustomMatrixRecord kept{{{0, 0, 9}, {3, 5, 1}, {0, 0, 0}}, 1, 0, 18};
        const auto customResult = [&] { return applyCustomDither(rig.source(), rig.palette(), kept); };
        rig.close();
        rig.choosePanelPreset("retro-gameboy");
        rig.waitIdle();
        rig.choosePanelPreset(id);
        QCOMPARE(rig.algorithmText(), QStringLiteral("Custom (studio)"));
        rig.expectShown(customResult());

        // A contrast change keeps it.
        int finished = 0;
        rig.session->app().addProcessingEndHook([&] { ++finished; });
        const auto processedAgain = [&](auto change) {
            const int before = finished;
            change();
            QTRY_VERIFY(finished > before);
        };
        auto* contrast = rig.byId<QSlider>("slider-contrast");
        processedAgain([&] { contrast->setValue(contrast->value() + 20); });
        rig.expectShown(customResult());
        QCOMPARE(rig.algorithmText(), QStringLiteral("Custom (studio)"));
        // A palette change dithers it again with the new palette.
        rig.chooseText("palette-category", QStringLiteral("retro"));
        rig.expectShown(customResult());
        // Dithering switched off shows the picture undithered; on again, the custom dither.
        QTest::mouseClick(rig.byId<QWidget>("toggle-dither"), Qt::LeftButton);
        rig.expectShown(rig.processed());
        QTest::mouseClick(rig.byId<QWidget>("toggle-dither"), Qt::LeftButton);
        rig.expectShown(customResult());

        // Choosing an algorithm ends it.
        rig.chooseText("style-algorithm", QStringLiteral("atkinson"));
        QCOMPARE(rig.algorithmText(), QStringLiteral("Atkinson"));
        QCOMPARE(rig.byId<QComboBox>("style-algorithm")->findText(QStringLiteral("Custom (studio)")), -1);
        QVERIFY(!rig.ui().customDither());
        rig.expectShown(rig.processed());
        processedAgain([&] { contrast->setValue(contrast->value() - 10); });
        rig.expectShown(rig.processed());
        QVERIFY(rig.processed() != customResult());

        // So does choosing a preset without one; choosing it again brings it back.
        rig.choosePanelPreset(id);
        rig.expectShown(customResult());
        rig.choosePanelPreset("retro-gameboy");
        QVERIFY(!rig.ui().customDither());
        rig.expectShown(rig.processed());
        // And "Reset All".
        rig.choosePanelPreset(id);
        rig.expectShown(customResult());
        rig.click("btn-reset-all");
        QVERIFY(!rig.ui().customDither());
        rig.expectShown(rig.processed());
    }

    // A preset's custom dither belongs to the requests made after it was
    // chosen, and to no other: not with the requests processed on the
    // window's thread (after a worker failure), not with no picture loaded.
    void aPresetsCustomDitherBelongsToItsRequests_data() {
        QTest::addColumn<bool>("pictureFirst");
        QTest::newRow("window's thread") << true;
        QTest::newRow("no picture yet") << false;
    }
    void aPresetsCustomDitherBelongsToItsRequests() {
        QFETCH(bool, pictureFirst);
        StudioRig rig;
        rig.load();
        rig.open();
        rig.type(rig.matrixCell(2, 0), QStringLiteral("9"));
        const std::string id = rig.saveStudioPreset(QStringLiteral("My matrix"));
        const CustomMatrixRecord kept{{{0, 0, 9}, {3, 5, 1}, {0, 0, 0}}, 1, 0, 18};
        rig.close();
        if (pictureFirst) {
            rig.canvas().destroy();  // requests run on the window's thread from now on
            rig.choosePanelPreset(id);
            QVERIFY(!rig.canvas().isProcessing());
            QCOMPARE(rig.shown(), applyCustomDither(rig.source(), rig.palette(), kept));
            rig.chooseText("style-algorithm", QStringLiteral("atkinson"));
            QCOMPARE(rig.shown(), rig.processed());
            auto* contrast = rig.byId<QSlider>("slider-contrast");
            contrast->setValue(contrast->value() + 20);
            QTRY_COMPARE(rig.ui().getSettings().contrast, double(contrast->value()));
            QTRY_COMPARE(rig.shown(), rig.processed());
        } else {
            // A fresh window: the preset is chosen before any picture is loaded.
            rig.session.reset();
            rig.session = guitest::openSession(rig.sandbox);
            rig.choosePanelPreset(id);
            rig.chooseText("style-algorithm", QStringLiteral("atkinson"));
            rig.load();
            QCOMPARE(rig.shown(), rig.processed());
            QVERIFY(rig.shown() != applyCustomDither(rig.source(), rig.palette(), kept));
        }
    }

    // "Export folder…" writes what the window shows: the studio's dither when
    // one was applied.
    void exportFolderUsesTheAppliedDither() {
        StudioRig rig;
        const QString in = rig.sandbox.path(QStringLiteral("in"));
        rig.load(40, 30, QStringLiteral("in/a.png"));
        rig.open();
        rig.click("studio-tab-btn-shape");
        rig.byId<QSlider>("studio-shape-cell-size")->setValue(6);
        rig.click("btn-studio-apply");
        const Image expected = applyCustomDither(rig.source(), rig.palette(), rig.studio().currentCustomDither());
        rig.expectShown(expected);
        QVERIFY(expected != rig.processed());
        rig.close();

        const QString out = rig.sandbox.path(QStringLiteral("out"));
        BatchExportDialog* dialog = rig.session->app().batchExportDialog();
        rig.session->app().exportFolderAction()->trigger();
        dialog->inputField()->setText(in);
        dialog->outputField()->setText(out);
        std::optional<BatchSummary> summary;
        connect(dialog, &BatchExportDialog::batchFinished, this, [&](const BatchSummary& s) { summary = s; });
        QTest::mouseClick(rig.byId<QPushButton>("batch-start"), Qt::LeftButton);
        QTRY_VERIFY(summary.has_value());
        QCOMPARE(summary->written, 1);
        QCOMPARE(decodeImageFile((out + QStringLiteral("/a.png")).toStdString()), expected);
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
        // The angle's readout keeps to the right edge with the others, the dial beside its slider.
        const auto rightEdge = [&](const char* id) {
            QWidget* w = rig.byId<QWidget>(id);
            return w->mapTo(rig.studio().content(), QPoint(w->width(), 0)).x();
        };
        QTRY_COMPARE(rightEdge("studio-shape-angle-value"), rightEdge("studio-shape-cell-size-value"));
        QCOMPARE(rightEdge("studio-shape-elongation-value"), rightEdge("studio-shape-cell-size-value"));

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
        // A card's Type and Blend fields start at the same x.
        QWidget* type = rig.byId<QWidget>("studio-wave-type");
        QWidget* blend = rig.byId<QWidget>("studio-wave-blend");
        QCOMPARE(type->mapTo(rig.studio().content(), QPoint()).x(), blend->mapTo(rig.studio().content(), QPoint()).x());
        QCOMPARE(type->width(), blend->width());
        designer.removeLayer(0);
        QTRY_COMPARE(titles(), (QStringList{"Layer 1", "Layer 2"}));
        rig.click("btn-studio-clear-layers");
        QVERIFY(designer.waveLayers().empty());
        QCOMPARE(*designer.getThresholdMap(), waveToThresholdMap({}));
    }

    // The dial's line ends inside its circle at every angle and shows on the
    // dark and the light surface alike.
    void angleDialPointerStaysInsideAndShowsInBothThemes_data() {
        QTest::addColumn<QString>("theme");
        QTest::newRow("dark") << QStringLiteral("dark");
        QTest::newRow("light") << QStringLiteral("light");
    }
    void angleDialPointerStaysInsideAndShowsInBothThemes() {
        QFETCH(QString, theme);
        StudioRig rig;
        rig.session->app().applyTheme(theme);
        rig.open();
        rig.click("studio-tab-btn-shape");
        auto* dial = rig.byId<AngleDial>("studio-shape-dial");
        const QColor surface = roleColor(QStringLiteral("bg-secondary"));
        const auto draw = [&](double degrees) {
            dial->setAngle(degrees * std::numbers::pi / 180);
            QImage image(dial->size(), QImage::Format_RGB32);
            image.fill(surface);
            dial->render(&image);
            return image;
        };
        for (int degrees = 0; degrees < 360; degrees += 15) {
            // What the line adds: the picture less the one with the line turned half a turn away.
            const QImage with = draw(degrees), without = draw(degrees + 180);
            const QPointF towards(std::cos(degrees * std::numbers::pi / 180), std::sin(degrees * std::numbers::pi / 180));
            double farthest = 0, best = 1;
            for (int y = 0; y < with.height(); ++y)
                for (int x = 0; x < with.width(); ++x) {
                    const QPointF d(x + 0.5 - 20, y + 0.5 - 20);
                    if (with.pixel(x, y) == without.pixel(x, y) || d.x() * towards.x() + d.y() * towards.y() <= 2) continue;
                    farthest = std::max(farthest, std::hypot(d.x(), d.y()));
                    best = std::max(best, contrast(with.pixelColor(x, y), surface));
                }
            QVERIFY2(farthest > 10 && farthest <= 17.5, qPrintable(QStringLiteral("%1°: %2").arg(degrees).arg(farthest)));
            QVERIFY2(best >= 3, qPrintable(QStringLiteral("%1°: contrast %2").arg(degrees).arg(best)));
        }
    }

    // The "Studio" button keeps the accent's hue and reads at 4.5 : 1 in both themes.
    void studioButtonTextReadsInBothThemes() {
        StudioRig rig;
        for (const QString& theme : {QStringLiteral("dark"), QStringLiteral("light")}) {
            rig.session->app().applyTheme(theme);
            QPushButton* button = rig.byId<QPushButton>("btn-studio");
            // On the header's background (the button's own is transparent).
            const QColor background = roleColor(QStringLiteral("bg-secondary"));
            QImage shot(button->size(), QImage::Format_RGB32);
            shot.fill(background);
            button->render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
            // The text's ink: the pixel that stands out most from the background.
            QColor ink = background;
            for (int y = 0; y < shot.height(); ++y)
                for (int x = 4; x < shot.width() - 4; ++x)
                    if (contrast(shot.pixelColor(x, y), background) > contrast(ink, background)) ink = shot.pixelColor(x, y);
            QVERIFY2(contrast(ink, background) >= 4.5,
                     qPrintable(theme + QStringLiteral(": %1 on %2").arg(ink.name(), background.name())));
            QVERIFY(std::abs(ink.hslHueF() - roleColor(QStringLiteral("accent-secondary")).hslHueF()) < 2.0 / 360);
        }
    }

    void savedPresetKeepsAndRestoresTheDither() {
        StudioRig rig;
        rig.load();
        rig.open();
        rig.type(rig.matrixCell(2, 0), QStringLiteral("9"));
        rig.click("btn-studio-save");
        QTRY_VERIFY(rig.byId<QWidget>("modal-save-preset")->isVisible());
        // The name field has the keyboard: typing goes straight in.
        auto* name = rig.byId<QLineEdit>("preset-name");
        QTRY_COMPARE(QApplication::focusWidget(), name);
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("My matrix"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        const std::vector<PresetListEntry> all = rig.session->presets().getAll();
        QCOMPARE(all.back().name, std::string("My matrix"));
        const CustomMatrixRecord kept{{{0, 0, 9}, {3, 5, 1}, {0, 0, 0}}, 1, 0, 18};
        QCOMPARE(rig.session->presets().get(all.back().id)->custom, std::optional<CustomDither>(kept));
        // The panel's own Save Preset keeps only the settings while the panel has no custom dither.
        rig.click("btn-save-preset");
        QTRY_COMPARE(QApplication::focusWidget(), name);
        name->setText(QStringLiteral("Plain"));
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
        rig.expectShown(expected);

        // The same from the control panel's preset drop-down, after another preset.
        rig.choosePanelPreset("retro-gameboy");
        QTRY_VERIFY(!rig.canvas().isProcessing() && rig.shown() != expected);
        rig.choose("studio-matrix-size", 5);
        rig.choosePanelPreset(all.back().id);
        rig.expectShown(expected);
        QCOMPARE(rig.studio().getMatrixData().matrix[0][2], 9);
        // With the custom dither in the panel, the panel's Save Preset keeps it.
        rig.click("btn-save-preset");
        name->setText(QStringLiteral("Again"));
        rig.click("btn-do-save-preset");
        QCOMPARE(rig.session->presets().get(rig.session->presets().getAll().back().id)->custom,
                 std::optional<CustomDither>(kept));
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
        rig.close();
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
