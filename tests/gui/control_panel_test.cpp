// The control panel: notifications and their debounce, readouts, drop-down
// fallbacks, presets, Reset All, the effects panel and the panel width.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QObject>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QWheelEvent>
#include <QTest>
#include <QtTest/qtestspontaneevent.h>

#include "app/app_settings.h"
#include "app/effects_panel.h"
#include "app/halvex_canvas.h"
#include "app/halvex_ui.h"
#include "app/palette_swatches.h"
#include "app/resize_handle.h"
#include "app/slider_row.h"
#include "app/toggle_switch.h"
#include "engine/registry.h"
#include "gui_test_util.h"
#include "palettes/palettes.h"
#include "presets/presets.h"

namespace halvex {
namespace {

// A session whose panel reports to counters instead of the controller.
struct PanelRig {
    // Declared before session, so it is built first and destroyed last;
    // panelWidthIsClampedStoredAndRestored reopens a session against this same sandbox to read
    // back what the first one stored.
    guitest::Sandbox sandbox;
    // Held by pointer so a test can destroy the session with reset() and open a fresh one in its
    // place.
    std::unique_ptr<DesktopSession> session;
    // Every ProcessingParams the panel reports, in arrival order; tests count the entries to tell
    // an immediate notification from a debounced one.
    std::vector<ProcessingParams> settings;
    // Every SourceParams the panel reports, in arrival order.
    std::vector<SourceParams> sources;
    // Every EffectParams the panel reports, in arrival order.
    std::vector<EffectParams> effects;

    // The canvas is initialised before the UI. The UI then gets three callbacks in the order
    // processing, source, effect, and each appends a copy of what it receives to the matching
    // vector.
    PanelRig() {
        session = guitest::openSession(sandbox, false);
        session->canvas().init({});
        session->ui().init({[this](const ProcessingParams& p) { settings.push_back(p); },
                            [this](const SourceParams& s) { sources.push_back(s); },
                            [this](const EffectParams& e) { effects.push_back(e); }});
    }
    MainWindow& w() { return session->window(); }
    HalvexUI& ui() { return session->ui(); }
    QSlider* slider(const char* id) { return guitest::byId<QSlider>(w(), id); }
    QComboBox* combo(const char* id) { return guitest::byId<QComboBox>(w(), id); }
    // Assumes the id names a QLabel; any other id makes byId's result unusable here.
    QString text(const char* id) { return guitest::byId<QLabel>(w(), id)->text(); }
    // Selects an item by its data, not by its shown text. A missing value fails the test with the
    // value as message; QVERIFY2 returns only from this helper, so the calling test keeps running
    // after that failure.
    void choose(const char* comboId, const QString& value) {
        QComboBox* box = combo(comboId);
        // findData gives -1 when no item carries the value, which the check below catches.
        const int index = box->findData(value);
        QVERIFY2(index >= 0, qPrintable(value));
        box->setCurrentIndex(index);
    }
};

}  // namespace

// Each slot builds its own PanelRig, so no window, counter or stored state carries over from one
// test to the next.
class ControlPanelTest : public QObject {
    Q_OBJECT
private slots:
    void sliderBurstGivesOneDebouncedNotification() {
        PanelRig rig;
        QSlider* contrast = rig.slider("slider-contrast");
        // The five changes happen one after another without the event loop running, so the
        // debounce timer cannot fire between them and only the last value, 75, may be sent.
        for (int v : {55, 60, 65, 70, 75}) contrast->setValue(v);
        QVERIFY(rig.settings.empty());  // nothing before the 80 ms pass
        // QTRY_COMPARE runs the event loop until the timer fires or the default timeout ends, so
        // the one delayed notification arrives here.
        QTRY_COMPARE(rig.settings.size(), size_t(1));
        QCOMPARE(rig.settings[0].contrast, 75.0);
        QVERIFY(!rig.ui().hasPendingSettings());  // nothing else is on its way
    }

    void dropDownInsideTheWindowMergesWithTheSlider() {
        PanelRig rig;
        // Left pending on its debounce timer; the drop-down change below must send it along with
        // its own change.
        rig.slider("slider-midtones")->setValue(30);
        rig.choose("palette-category", QStringLiteral("retro"));
        QCOMPARE(rig.settings.size(), size_t(1));  // at once, carrying both changes
        QCOMPARE(rig.settings[0].midtones, 30.0);
        // The palette that the "retro" choice selects, compared by value as four RGB triples.
        QCOMPARE(rig.settings[0].palette, (Palette{{0x0F, 0x38, 0x0F}, {0x30, 0x62, 0x30}, {0x8B, 0xAC, 0x0F}, {0x9B, 0xBC, 0x0F}}));
        QVERIFY(!rig.ui().hasPendingSettings());  // the slider's timer was cancelled: nothing follows
    }

    void readoutsAndZoomDisplay() {
        PanelRig rig;
        QSlider* lineScale = rig.slider("slider-line-scale");
        // The slider counts tenths, so 10 reads "1" and 15 reads "1.5": the value is divided by 10
        // and a whole result is shown without a decimal part.
        lineScale->setValue(10);
        QCOMPARE(rig.text("val-line-scale"), QStringLiteral("1"));
        lineScale->setValue(15);
        QCOMPARE(rig.text("val-line-scale"), QStringLiteral("1.5"));
        QCOMPARE(rig.ui().getSettings().lineScale, 1.5);
        // The same tenths scale: 20 reads "2".
        rig.slider("slider-blur")->setValue(20);
        QCOMPARE(rig.text("val-blur"), QStringLiteral("2"));
        QCOMPARE(rig.text("val-blend"), QStringLiteral("100"));
        QCOMPARE(rig.text("zoom-level"), QStringLiteral("100%"));
        // The zoom is a factor: 0.125 × 100 = 12.5, shown as "13%", so the readout rounds instead
        // of cutting off the fraction.
        rig.ui().updateZoomDisplay(0.125);
        QCOMPARE(rig.text("zoom-level"), QStringLiteral("13%"));
        rig.ui().updateImageInfo(QStringLiteral("a.png"), 30, 20);
        QCOMPARE(rig.text("image-info"), QStringLiteral("a.png | 30 x 20"));
    }

    void categoryChangeSelectsItsFirstAlgorithm() {
        PanelRig rig;
        QComboBox* category = rig.combo("style-category");
        // One drop-down item per registry category, in registry order.
        QCOMPARE(category->count(), int(algorithmRegistry().categories().size()));
        QCOMPARE(category->itemText(0), QStringLiteral("None (Passthrough)"));
        rig.choose("style-category", QStringLiteral("none"));
        // Comparing with categories()[0] holds only while the registry lists "none" first, as the
        // itemText(0) check above shows.
        QCOMPARE(rig.ui().getSettings().algorithm, algorithmRegistry().categories()[0].algorithms[0].id);
        QCOMPARE(rig.settings.back().category, std::string("none"));
    }

    void emptyCustomCategoryUsesBlackAndWhite() {
        PanelRig rig;
        // A custom category with no saved palettes leaves the palette list empty.
        rig.choose("palette-category", QStringLiteral("custom"));
        QCOMPARE(rig.combo("palette-select")->count(), 0);
        // The fallback palette that both the preview swatches and the processing parameters must
        // show.
        const Palette bw{{0, 0, 0}, {255, 255, 255}};
        QCOMPARE(guitest::byId<PaletteSwatches>(rig.w(), "palette-preview")->colors(), bw);
        QCOMPARE(rig.ui().getProcessingParams().palette, bw);
    }

    void ditherSwitchOffSendsPassthrough() {
        PanelRig rig;
        auto* dither = guitest::byId<ToggleSwitch>(rig.w(), "toggle-dither");
        // Turning dither off sends at once, without waiting for a debounce.
        dither->click();
        QCOMPARE(rig.settings.size(), size_t(1));
        QCOMPARE(rig.settings[0].category, std::string("none"));
        QCOMPARE(rig.settings[0].algorithm, std::string("passthrough"));
        // The style drop-down keeps its choice while dither is off, so turning dither back on
        // restores that category.
        QCOMPARE(rig.combo("style-category")->currentData().toString(), QStringLiteral("error-diffusion"));
        dither->click();
        QCOMPARE(rig.settings.back().category, std::string("error-diffusion"));
    }

    void glitchSortFallsBackToBlackAndWhite() {
        PanelRig rig;
        // Loading this preset sends one notification and falls back from full colour to black and
        // white.
        rig.choose("preset-select", QStringLiteral("glitch-sort"));
        QCOMPARE(rig.settings.size(), size_t(1));
        QCOMPARE(rig.ui().getSettings().palette, std::string("bw"));
        QCOMPARE(rig.combo("palette-select")->currentData().toString(), QStringLiteral("bw"));
        QCOMPARE(rig.combo("preset-select")->currentText(), QStringLiteral("Glitch Sort"));
        // The preset's own values still apply; only its palette is replaced.
        QCOMPARE(rig.ui().getSettings().threshold, 30.0);
        // Saving right afterwards stores bw, not full-color.
        rig.session->ui().showModal(QStringLiteral("modal-save-preset"));
        guitest::byId<QLineEdit>(rig.w(), "preset-name")->setText(QStringLiteral("Mine"));
        guitest::byId<QPushButton>(rig.w(), "btn-do-save-preset")->click();
        const auto all = rig.session->presets().getAll();
        // The new preset is taken to be the last one getAll returns.
        QCOMPARE(rig.session->presets().get(all.back().id)->settings.palette, std::string("bw"));
    }

    void savedPresetsAreListedAsCustom() {
        PanelRig rig;
        QWidget* modal = rig.w().findChild<QWidget*>(QStringLiteral("modal-save-preset"));
        auto* name = guitest::byId<QLineEdit>(rig.w(), "preset-name");
        auto* save = guitest::byId<QPushButton>(rig.w(), "btn-do-save-preset");
        QCOMPARE(name->placeholderText(), QStringLiteral("My Custom Preset"));
        // The header button is the way the save dialog is opened here.
        guitest::byId<QPushButton>(rig.w(), "btn-save-preset")->click();
        QVERIFY(modal->isVisible());
        const size_t before = rig.session->presets().getAll().size();
        // A name of spaces only must be refused.
        name->setText(QStringLiteral("   "));
        save->click();
        QVERIFY(modal->isVisible());  // an all-space name saves nothing
        QCOMPARE(rig.session->presets().getAll().size(), before);
        // The same name saved twice gives two presets, not one overwritten entry; each save closes
        // the dialog and empties the name field.
        for (int i = 0; i < 2; ++i) {
            rig.ui().showModal(QStringLiteral("modal-save-preset"));
            // The spaces around the name are trimmed, so the list shows "Twin (custom)".
            name->setText(QStringLiteral("  Twin "));
            save->click();
            QVERIFY(!modal->isVisible());
            QVERIFY(name->text().isEmpty());
        }
        QComboBox* presets = rig.combo("preset-select");
        // After saving, the preset drop-down is back on its placeholder item.
        QCOMPARE(presets->currentIndex(), 0);
        QCOMPARE(presets->itemText(0), QStringLiteral("-- Select Preset --"));
        QCOMPARE(presets->itemText(presets->count() - 1), QStringLiteral("Twin (custom)"));
        QCOMPARE(presets->itemText(presets->count() - 2), QStringLiteral("Twin (custom)"));
        // The two entries share a label but carry different ids as item data.
        QVERIFY(presets->itemData(presets->count() - 1) != presets->itemData(presets->count() - 2));
        // A new session lists them too.
        auto second = std::make_unique<DesktopSession>(rig.sandbox.store());
        QComboBox* reopened = guitest::byId<QComboBox>(second->window(), "preset-select");
        QCOMPARE(reopened->itemText(reopened->count() - 1), QStringLiteral("Twin (custom)"));
    }

    void resetAllLeavesSwitchEffectsAndSourceAlone() {
        PanelRig rig;
        guitest::byId<ToggleSwitch>(rig.w(), "toggle-dither")->click();
        // After this click the effects are enabled, which Reset All must keep.
        guitest::byId<ToggleSwitch>(rig.w(), "effects-master-toggle")->click();
        rig.choose("source-type", QStringLiteral("solid"));
        rig.choose("preset-select", QStringLiteral("newspaper"));
        // This change is still waiting on its debounce timer when Reset All runs.
        rig.slider("slider-depth")->setValue(35);
        // Cleared so that only the reset's own notification is counted.
        rig.settings.clear();
        guitest::byId<QPushButton>(rig.w(), "btn-reset-all")->click();
        QCOMPARE(rig.settings.size(), size_t(1));
        QCOMPARE(rig.ui().getSettings(), HalvexPresets::getDefaults());
        QVERIFY(!rig.ui().isDitherEnabled());
        // With dither still off, the defaults are sent as passthrough.
        QCOMPARE(rig.settings[0].algorithm, std::string("passthrough"));
        QVERIFY(rig.ui().getEffectParams().enabled);
        QCOMPARE(rig.ui().getSourceParams().sourceType, std::string("solid"));
        // The preset drop-down goes back to its placeholder.
        QCOMPARE(rig.combo("preset-select")->currentIndex(), 0);
        QCOMPARE(rig.text("val-depth"), QStringLiteral("0"));
        QVERIFY(!rig.ui().hasPendingSettings());  // the depth slider's change went with the reset
    }

    void effectsPanelControls() {
        PanelRig rig;
        EffectsPanel* fx = rig.w().findChild<EffectsPanel*>(QStringLiteral("effects-panel"));
        // One toggle and one slider list per effect control the panel builds: 12 and 31 of them.
        QCOMPARE(fx->toggles().size(), size_t(12));
        QCOMPARE(fx->sliders().size(), size_t(31));
        // The panel starts closed, with no width.
        QCOMPARE(fx->width(), 0);
        auto* open = guitest::byId<QPushButton>(rig.w(), "btn-toggle-effects");
        open->click();
        QCOMPARE(rig.text("effects-indicator"), QStringLiteral("ON"));
        // The panel opens by growing over time, so the width is polled until it reaches its open
        // size.
        QTRY_COMPARE(fx->width(), EffectsPanel::kOpenWidth);

        // A check box sends its change at once.
        guitest::byId<QCheckBox>(rig.w(), "fx-grain-on")->click();
        QCOMPARE(rig.effects.size(), size_t(1));
        QVERIFY(rig.effects[0].grainEnabled);
        // These two slider changes fall within one debounce period and arrive as a single
        // notification, so the count goes from 1 to 2, not to 3.
        rig.slider("fx-grain-amount")->setValue(77);
        rig.slider("fx-temperature")->setValue(-40);
        QCOMPARE(rig.text("val-fx-temperature"), QStringLiteral("-40"));
        QTRY_COMPARE(rig.effects.size(), size_t(2));
        QCOMPARE(rig.effects[1].grainAmount, 77.0);
        QCOMPARE(rig.effects[1].temperature, -40.0);

        // Reset sends the defaults, unchecks every effect and puts the readouts back.
        guitest::byId<QPushButton>(rig.w(), "btn-effects-reset")->click();
        QCOMPARE(rig.effects.back(), HalvexEffects::getDefaults());
        QVERIFY(!guitest::byId<QCheckBox>(rig.w(), "fx-grain-on")->isChecked());
        // "30" is the readout of the default grain amount.
        QCOMPARE(rig.text("val-fx-grain-amount"), QStringLiteral("30"));
        open->click();
        QCOMPARE(rig.text("effects-indicator"), QStringLiteral("OFF"));
        // Closing shrinks the panel back to zero, again over time.
        QTRY_COMPARE(fx->width(), 0);
    }

    // The wheel over a value control that the user has not chosen scrolls
    // the panel; once the control has the focus, the wheel changes its value.
    void wheelScrollsThePanelUntilAControlIsChosen_data() {
        // The object name of the control the wheel turns over.
        QTest::addColumn<QString>("id");
        // The object name of the panel whose scroll area should move.
        QTest::addColumn<QString>("panel");
        // Whether the control holds the keyboard focus when the wheel turns.
        QTest::addColumn<bool>("focused");
        const QString controls = QStringLiteral("control-panel"), effects = QStringLiteral("effects-panel");
        QTest::newRow("drop-down") << QStringLiteral("style-category") << controls << false;
        QTest::newRow("slider") << QStringLiteral("slider-contrast") << controls << false;
        QTest::newRow("effect slider") << QStringLiteral("fx-grain-amount") << effects << false;
        QTest::newRow("focused drop-down") << QStringLiteral("style-category") << controls << true;
        QTest::newRow("focused slider") << QStringLiteral("slider-contrast") << controls << true;
        QTest::newRow("focused effect slider") << QStringLiteral("fx-grain-amount") << effects << true;
    }
    void wheelScrollsThePanelUntilAControlIsChosen() {
        QFETCH(QString, id);
        QFETCH(QString, panel);
        QFETCH(bool, focused);
        PanelRig rig;
        // The smallest window makes the panels taller than their view, so they scroll.
        rig.w().resize(MainWindow::kMinWidth, MainWindow::kMinHeight);
        // The effects panel is opened so its sliders are on screen for the effect rows.
        guitest::byId<QPushButton>(rig.w(), "btn-toggle-effects")->click();
        QTRY_COMPARE(rig.w().findChild<EffectsPanel*>(QStringLiteral("effects-panel"))->width(), EffectsPanel::kOpenWidth);
        QScrollBar* bar = rig.w().findChild<QWidget*>(panel)->findChild<QScrollArea*>()->verticalScrollBar();
        QVERIFY2(bar->maximum() > 0, "the panel scrolls");
        QWidget* control = rig.w().findChild<QWidget*>(id);
        QVERIFY(control);
        // With StrongFocus a control takes the focus by click or Tab but not by the wheel, so a
        // wheel turn alone never gives it the focus.
        QCOMPARE(control->focusPolicy(), Qt::StrongFocus);
        if (focused) control->setFocus();
        // Both branches give an int; control is always a drop-down or a slider in the data rows.
        const auto valueOf = [&] {
            if (auto* box = qobject_cast<QComboBox*>(control)) return box->currentIndex();
            return qobject_cast<QSlider*>(control)->value();
        };
        const int before = valueOf();
        // The centre of the control, in the control's own coordinates.
        const QPointF at(control->width() / 2.0, control->height() / 2.0);
        // No pixel delta and an angle delta of -120, one notch down in Qt's units of an eighth of
        // a degree.
        QWheelEvent down(at, control->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                         Qt::NoScrollPhase, false);
        // As the platform delivers it: spontaneous, so Qt passes an ignored
        // wheel on to the parents (sendEvent would make it synthetic).
        QSpontaneKeyEvent::setSpontaneous(&down);
        qApp->notify(control, &down);
        // Exactly one of the two happens: the value changes only with focus, the panel scrolls
        // only without it.
        QCOMPARE(valueOf() != before, focused);
        QCOMPARE(bar->value() > 0, !focused);
    }

    void panelWidthIsClampedStoredAndRestored() {
        PanelRig rig;
        QWidget* panel = rig.w().findChild<QWidget*>(QStringLiteral("control-panel"));
        // The panel starts at the default width when nothing is stored.
        QCOMPARE(panel->width(), HalvexUI::kDefaultPanelWidth);
        auto* handle = rig.w().findChild<ResizeHandle*>(QStringLiteral("panel-resize-handle"));
        // Later moves are measured from this pointer position: the width becomes the default plus
        // how far the pointer moved left of it, clamped to 240..600.
        emit handle->dragStarted(1000);
        // 1000 − 100 = 900 pixels left would give the default plus 900, above the upper bound.
        emit handle->dragMoved(100);  // far left widens, up to 600
        QCOMPARE(panel->width(), 600);
        emit handle->dragMoved(5000);  // far right narrows, down to 240
        QCOMPARE(panel->width(), 240);
        // 1000 − 950 = 50 pixels left, so the width is the default plus 50.
        emit handle->dragMoved(950);
        // The stored value is checked only after dragFinished.
        emit handle->dragFinished();
        QCOMPARE(panel->width(), HalvexUI::kDefaultPanelWidth + 50);
        // The stored text is the width in decimal, here 370.
        QCOMPARE(rig.session->settings().store().get(AppSettings::kPanelWidthKey), std::optional<std::string>("370"));
        // The old session is destroyed before the new one opens against the same sandbox, so only
        // stored values can carry the width across.
        rig.session.reset();
        rig.session = guitest::openSession(rig.sandbox);
        QCOMPARE(rig.w().findChild<QWidget*>(QStringLiteral("control-panel"))->width(), 370);
    }

    // Leading digits are read and the rest ignored; widths outside 240..600 inclusive and text
    // without leading digits give no value.
    void storedPanelWidthParsing_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("expected");  // 0: ignored
        QTest::newRow("plain") << "300" << 300;
        QTest::newRow("leading digits") << "450px" << 450;
        QTest::newRow("low edge") << "240" << 240;
        QTest::newRow("high edge") << "600" << 600;
        QTest::newRow("too small") << "239" << 0;
        QTest::newRow("too large") << "601" << 0;
        QTest::newRow("not a number") << "wide" << 0;
    }
    void storedPanelWidthParsing() {
        QFETCH(QString, text);
        QFETCH(int, expected);
        // value_or(0) maps the missing value to 0, which the ignored rows expect.
        QCOMPARE(AppSettings::parsePanelWidth(text.toStdString()).value_or(0), expected);
    }

    void gradientControlsFollowTheRecord() {
        PanelRig rig;
        // Sets the source drop-down to the linear gradient, with the angle shown and the colour
        // picker hidden.
        rig.ui().showSourceGradientMode();
        QCOMPARE(rig.combo("source-type")->currentText(), QStringLiteral("Linear Gradient"));
        QVERIFY(guitest::byId<QSlider>(rig.w(), "source-angle")->isVisible());
        QVERIFY(!rig.w().findChild<QWidget*>(QStringLiteral("source-color"))->isVisible());
        // Changing the source type sends at once and swaps which controls are visible.
        rig.choose("source-type", QStringLiteral("solid"));
        QCOMPARE(rig.sources.size(), size_t(1));  // at once
        QCOMPARE(rig.sources[0].sourceType, std::string("solid"));
        QVERIFY(rig.w().findChild<QWidget*>(QStringLiteral("source-color"))->isVisible());
        QVERIFY(!guitest::byId<QSlider>(rig.w(), "source-angle")->isVisible());
        auto* width = guitest::byId<QLineEdit>(rig.w(), "source-width");
        width->setText(QStringLiteral("0"));
        // setText does not emit editingFinished, so the signal is sent by hand, as leaving the
        // field would send it.
        emit width->editingFinished();
        // A width of 0 is replaced by 512.
        QCOMPARE(rig.ui().getSourceParams().sourceWidth, 512);
        width->setText(QStringLiteral("5000"));
        emit width->editingFinished();
        // Large widths are kept as typed; the field's text is not rewritten.
        QCOMPARE(rig.ui().getSourceParams().sourceWidth, 5000);  // the generator limits it
        QCOMPARE(width->text(), QStringLiteral("5000"));
        rig.slider("source-angle")->setValue(90);
        // The angle slider sends one notification at once; the next check waits for a second one
        // that follows after a delay.
        QCOMPARE(rig.sources.size(), size_t(2));
        QTRY_COMPARE(rig.sources.size(), size_t(3));
        QCOMPARE(rig.sources.back().sourceAngle, 90);
    }
};

HALVEX_GUI_TEST(ControlPanelTest);

}  // namespace halvex

#include "control_panel_test.moc"
