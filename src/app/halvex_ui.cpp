/*
 * Connects the side panel, effects panel, toolbar and modal dialogs to four records kept here: the
 * preset settings, the dither switch, the source parameters and the effect parameters. Each
 * control handler writes one field and then calls a notify function. That function either runs the
 * matching callback now with the whole record, or restarts the record's single-shot timer so a
 * burst of slider or colour moves ends in one callback. Code that copies a record into drop-downs
 * and check boxes does so under QSignalBlocker, so handlers don't echo the change back. init fills
 * the lists before the bind functions connect anything.
 */
#include "app/halvex_ui.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <algorithm>
#include <utility>

#include "app/app_settings.h"
#include "app/canvas_toolbar.h"
#include "app/color_picker_button.h"
#include "app/effects_panel.h"
#include "app/halvex_canvas.h"
#include "app/main_window.h"
#include "app/palette_swatches.h"
#include "app/palette_tools.h"
#include "app/resize_handle.h"
#include "app/save_preset_dialog.h"
#include "app/side_panel.h"
#include "app/slider_row.h"
#include "app/toggle_switch.h"
#include "engine/numeric.h"
#include "engine/registry.h"
#include "palettes/palettes.h"
#include "presets/numeric_settings.h"

namespace halvex {
namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// Qt does not re-evaluate style-sheet property selectors when a dynamic property changes, so the
// widget is unpolished and polished again after "open" is set.
void repolish(QWidget* w) {
    w->style()->unpolish(w);
    w->style()->polish(w);
    w->update();
}

// Selects the entry whose value is `value`, without signals; false when absent.
bool selectValue(QComboBox* box, const QString& value) {
    const QSignalBlocker block(box);
    const int index = box->findData(value);
    // An absent value gives index -1, which leaves the box with no current entry rather than
    // keeping the old one.
    box->setCurrentIndex(index);
    return index >= 0;
}

// A width/height field's text as the record reads it: the leading integer,
// 512 when that is 0 or there is none.
int sizeFieldValue(const QString& text) {
    const std::string t = text.trimmed().toStdString();
    size_t i = 0;
    bool negative = false;
    // A leading sign is consumed either way; only '-' makes the result negative.
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) negative = t[i++] == '-';
    long long v = 0;
    size_t digits = 0;
    // Reading stops at the first non-digit or after nine digits, so v stays below 10^9 and fits an
    // int. For example, "1234abc" gives 1234, " -20 " gives -20 and "12345678901" gives 123456789.
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9' && digits < 9; ++i, ++digits) v = v * 10 + (t[i] - '0');
    // No digits at all ("abc", "+") and an all-zero field ("000") both fall back to the default.
    if (digits == 0 || v == 0) return kDefaultSourceSize;
    return static_cast<int>(negative ? -v : v);
}

}  // namespace

// effects_ starts as a copy of effectDefaults. The save dialog is parented to the window's modal
// host and registered by its object name, which the save flow later addresses as
// "modal-save-preset".
HalvexUI::HalvexUI(MainWindow& window, HalvexCanvas& canvas, const HalvexPalettes& palettes, HalvexPresets& presets,
                   AppSettings& settings, const EffectParams& effectDefaults, QObject* parent)
    : QObject(parent),
      window_(window),
      panel_(*window.sidePanel()),
      fx_(*window.effectsPanel()),
      toolbar_(*window.toolbar()),
      canvas_(canvas),
      palettes_(palettes),
      presets_(presets),
      appSettings_(settings),
      effects_(effectDefaults) {
    // All three timers share the same delay and fire once per start, so each restart pushes the
    // callback a full kProcessDelayMs past the latest change.
    for (QTimer* t : {&processTimer_, &sourceTimer_, &effectsTimer_}) {
        t->setSingleShot(true);
        t->setInterval(kProcessDelayMs);
    }
    // The record is read when the timer fires, not when it started, so the callback carries the
    // newest values.
    connect(&processTimer_, &QTimer::timeout, this, [this] {
        if (callbacks_.onSettingsChanged) callbacks_.onSettingsChanged(getProcessingParams());
    });
    connect(&sourceTimer_, &QTimer::timeout, this, [this] {
        if (callbacks_.onSourceChanged) callbacks_.onSourceChanged(source_);
    });
    connect(&effectsTimer_, &QTimer::timeout, this, [this] {
        if (callbacks_.onEffectsChanged) callbacks_.onEffectsChanged(effects_);
    });
    saveDialog_ = new SavePresetDialog(window.modalHost());
    registerModal(saveDialog_);
}

void HalvexUI::init(Callbacks callbacks) {
    callbacks_ = std::move(callbacks);
    // Defaults go in first because both rebuild functions read settings_ and may correct its
    // algorithm or palette to an entry that exists.
    settings_ = HalvexPresets::getDefaults();

    // The lists are filled before any bind call, so the current-index changes caused by the first
    // addItem reach no handler and send nothing.
    for (const CategoryRecord& c : algorithmRegistry().categories()) panel_.styleCategory->addItem(qs(c.name), qs(c.id));
    rebuildAlgorithmList();
    for (const std::string& id : palettes_.getCategories())
        panel_.paletteCategory->addItem(qs(HalvexPalettes::getCategoryName(id)), qs(id));
    rebuildPaletteList();
    populatePresetDropdown();

    bindStyleAndPalette();
    bindSliders();
    bindPresets();
    bindSource();
    setupPanelResize();
    bindEffects();
    // Both records are shown last, once every drop-down has its entries to select from.
    applySourceToUI();
    applySettingsToUI();
}

// --- records and notifications ---------------------------------------------

ProcessingParams HalvexUI::getProcessingParams() const {
    ProcessingParams p;
    // With dithering switched off, the request asks for "none"/"passthrough", while settings_
    // keeps the chosen pair so switching back restores it.
    p.category = ditherEnabled_ ? settings_.category : "none";
    p.algorithm = ditherEnabled_ ? settings_.algorithm : "passthrough";
    // The palette id is resolved to its colours each time a request is built.
    p.palette = palettes_.getColors(settings_.paletteCategory, settings_.palette);
    copyNumericSettings(settings_, p);
    p.invert = settings_.invert;
    p.match = settings_.match;
    p.linear = settings_.linear;
    return p;
}

// At once: the pending timer of the kind is cancelled and the callback runs
// now with the current record. Debounced: the timer restarts.
void HalvexUI::notifySettings(Notify how) {
    // Returning the void start() call ends the function there. For example, three slider moves 30
    // ms apart produce one callback, 80 ms after the third.
    if (how == Notify::Debounced) return processTimer_.start();
    processTimer_.stop();
    if (callbacks_.onSettingsChanged) callbacks_.onSettingsChanged(getProcessingParams());
}

// Same pattern as notifySettings, with its own timer, so a pending source change never cancels a
// settings or effects change.
void HalvexUI::notifySource(Notify how) {
    if (how == Notify::Debounced) return sourceTimer_.start();
    sourceTimer_.stop();
    if (callbacks_.onSourceChanged) callbacks_.onSourceChanged(source_);
}

void HalvexUI::notifyEffects(Notify how) {
    if (how == Notify::Debounced) return effectsTimer_.start();
    effectsTimer_.stop();
    if (callbacks_.onEffectsChanged) callbacks_.onEffectsChanged(effects_);
}

// --- style and palette drop-downs ------------------------------------------

void HalvexUI::rebuildAlgorithmList() {
    QComboBox* box = panel_.styleAlgorithm;
    // Blocking keeps clear() and addItem() from firing the algorithm handler, which would
    // overwrite settings_.algorithm and notify.
    const QSignalBlocker block(box);
    box->clear();
    const CategoryRecord* category = algorithmRegistry().findCategory(settings_.category);
    // An unknown or empty category leaves the box empty and settings_.algorithm untouched.
    if (!category || category->algorithms.empty()) return;
    bool found = false;
    for (const AlgorithmRecord& a : category->algorithms) {
        box->addItem(qs(a.name), qs(a.id));
        found = found || a.id == settings_.algorithm;
    }
    // A stored algorithm that the new category also lists survives a category switch; otherwise
    // the category's first algorithm replaces it.
    if (!found) settings_.algorithm = category->algorithms.front().id;
    box->setCurrentIndex(box->findData(qs(settings_.algorithm)));
}

void HalvexUI::rebuildPaletteList() {
    QComboBox* box = panel_.paletteSelect;
    {
        // The blocker lives only in this scope, so the swatches are redrawn after signals are live
        // again.
        const QSignalBlocker block(box);
        box->clear();
        const PaletteList list = palettes_.getPalettesInCategory(settings_.paletteCategory);
        bool found = false;
        for (const auto& [id, entry] : list) {
            box->addItem(qs(entry.name), qs(id));
            found = found || id == settings_.palette;
        }
        // With an empty list the stored palette id is kept, and findData then yields -1, an empty
        // selection.
        if (!list.empty() && !found) settings_.palette = list.front().first;
        box->setCurrentIndex(box->findData(qs(settings_.palette)));
    }
    redrawSwatches();
}

void HalvexUI::redrawSwatches() {
    panel_.swatches->setColors(palettes_.getColors(settings_.paletteCategory, settings_.palette));
}

void HalvexUI::bindStyleAndPalette() {
    connect(panel_.styleCategory, &QComboBox::currentIndexChanged, this, [this] {
        // rebuildAlgorithmList may rewrite settings_.algorithm, and it runs before notifying, so
        // the request carries a category/algorithm pair that exists.
        settings_.category = panel_.styleCategory->currentData().toString().toStdString();
        rebuildAlgorithmList();
        notifySettings(Notify::AtOnce);
    });
    connect(panel_.styleAlgorithm, &QComboBox::currentIndexChanged, this, [this] {
        settings_.algorithm = panel_.styleAlgorithm->currentData().toString().toStdString();
        notifySettings(Notify::AtOnce);
    });
    connect(panel_.paletteCategory, &QComboBox::currentIndexChanged, this, [this] {
        settings_.paletteCategory = panel_.paletteCategory->currentData().toString().toStdString();
        rebuildPaletteList();
        notifySettings(Notify::AtOnce);
    });
    connect(panel_.paletteSelect, &QComboBox::currentIndexChanged, this, [this] {
        settings_.palette = panel_.paletteSelect->currentData().toString().toStdString();
        redrawSwatches();
        notifySettings(Notify::AtOnce);
    });
    // Switches, check boxes and drop-downs notify at once; only sliders and colour pickers are
    // debounced.
    connect(panel_.ditherToggle, &ToggleSwitch::toggled, this, [this](bool on) {
        ditherEnabled_ = on;
        notifySettings(Notify::AtOnce);
    });
    connect(panel_.invert, &QCheckBox::toggled, this, [this](bool on) {
        settings_.invert = on;
        notifySettings(Notify::AtOnce);
    });
    connect(panel_.paletteTools, &PaletteTools::matchingChanged, this, [this](ColourMatch match, bool linear) {
        settings_.match = match;
        settings_.linear = linear;
        notifySettings(Notify::AtOnce);
    });
}

void HalvexUI::selectPalette(const std::string& category, const std::string& id) {
    settings_.paletteCategory = category;
    settings_.palette = id;
    {
        const QSignalBlocker block(panel_.paletteCategory);
        // selectValue blocks signals itself; the outer blocker covers the whole scope. Either way
        // the category handler does not run and rebuild the list a second time.
        selectValue(panel_.paletteCategory, qs(category));
    }
    // The given id survives only if it is listed in the category; otherwise the category's first
    // palette is taken.
    rebuildPaletteList();
    notifySettings(Notify::AtOnce);
}

void HalvexUI::bindSliders() {
    for (auto [setting, row] : panel_.numberSliders) {
        // Each row captures its own pointer-to-member, so one lambda shape writes whichever
        // numeric field the row is bound to.
        connect(row, &SliderRow::valueChanged, this, [this, member = setting->setting](double v) {
            settings_.*member = v;
            notifySettings(Notify::Debounced);
        });
    }
}

// Shows the settings record in every panel control; sends nothing. The dither
// switch is not touched.
void HalvexUI::applySettingsToUI() {
    // The category is selected before the algorithm list is rebuilt, because the rebuild reads
    // settings_.category, not the box.
    selectValue(panel_.styleCategory, qs(settings_.category));
    rebuildAlgorithmList();
    selectValue(panel_.paletteCategory, qs(settings_.paletteCategory));
    rebuildPaletteList();
    for (auto [setting, row] : panel_.numberSliders) row->setValue(settings_.*setting->setting);
    const QSignalBlocker block(panel_.invert);
    panel_.invert->setChecked(settings_.invert);
    panel_.paletteTools->setMatching(settings_.match, settings_.linear);
}

// --- presets ----------------------------------------------------------------

void HalvexUI::populatePresetDropdown() {
    QComboBox* box = panel_.presetSelect;
    const QSignalBlocker block(box);
    box->clear();
    // The placeholder carries an empty id, which the selection handler ignores, so choosing it
    // changes nothing.
    box->addItem(QStringLiteral("-- Select Preset --"), QString());
    for (const PresetListEntry& p : presets_.getAll())
        box->addItem(qs(p.name) + (p.isBuiltIn ? QString() : QStringLiteral(" (custom)")), qs(p.id));
    box->setCurrentIndex(0);
}

void HalvexUI::bindPresets() {
    connect(panel_.presetSelect, &QComboBox::currentIndexChanged, this, [this] {
        const std::string id = panel_.presetSelect->currentData().toString().toStdString();
        // Empty ids (the placeholder) and ids the store no longer knows leave the record as it is.
        if (id.empty()) return;
        const auto preset = presets_.get(id);
        if (!preset) return;
        settings_ = preset->settings;
        applySettingsToUI();
        notifySettings(Notify::AtOnce);
        // The hook runs after the settings callback, so it sees the record already applied.
        if (presetAppliedHook_) presetAppliedHook_(*preset);
    });
    connect(panel_.savePreset, &QPushButton::clicked, this, [this] {
        // Clears any dither left by the studio before the dialog opens.
        customForSave_.reset();
        showModal(QStringLiteral("modal-save-preset"));
    });
    connect(saveDialog_, &SavePresetDialog::saveRequested, this, [this](const QString& typed) {
        const QString name = typed.trimmed();
        if (name.isEmpty()) return;  // the dialog stays open
        // std::exchange hands the stored dither to this one save and leaves customForSave_ empty,
        // so it is never saved twice.
        presets_.savePreset(name.toStdString(), settings_, std::exchange(customForSave_, std::nullopt));
        populatePresetDropdown();
        hideModal(QStringLiteral("modal-save-preset"));
        saveDialog_->nameField()->clear();
    });
    connect(panel_.resetAll, &QPushButton::clicked, this, [this] {
        settings_ = HalvexPresets::getDefaults();
        applySettingsToUI();
        // Resetting the drop-down to the placeholder under a blocker keeps the preset handler from
        // firing. The handler would ignore the empty id anyway.
        const QSignalBlocker block(panel_.presetSelect);
        panel_.presetSelect->setCurrentIndex(0);
        notifySettings(Notify::AtOnce);
    });
}

void HalvexUI::applyPreset(const std::string& presetId) {
    // An unknown id returns before anything changes, including the drop-down.
    const auto preset = presets_.get(presetId);
    if (!preset) return;
    // Every key of a preset's snapshot overwrites the record's.
    settings_ = preset->settings;
    applySettingsToUI();
    // Unlike the drop-down's own handler, this also selects the preset in the drop-down, quietly,
    // so the panel shows which preset is in use.
    selectValue(panel_.presetSelect, qs(presetId));
    notifySettings(Notify::AtOnce);
    if (presetAppliedHook_) presetAppliedHook_(*preset);
}

// --- source -----------------------------------------------------------------

void HalvexUI::bindSource() {
    connect(panel_.sourceType, &QComboBox::currentIndexChanged, this, [this] {
        source_.sourceType = panel_.sourceType->currentData().toString().toStdString();
        updateSourceRows();
        notifySource(Notify::AtOnce);
    });
    const auto bindSize = [this](QLineEdit* field, int SourceParams::*key) {
        // Width and height are read only when editing finishes. A value equal to the stored one,
        // such as "512 " retyped as 512, sends nothing.
        connect(field, &QLineEdit::editingFinished, this, [this, field, key] {
            const int value = sizeFieldValue(field->text());
            if (value == source_.*key) return;
            source_.*key = value;
            notifySource(Notify::AtOnce);
        });
    };
    bindSize(panel_.sourceWidth, &SourceParams::sourceWidth);
    bindSize(panel_.sourceHeight, &SourceParams::sourceHeight);
    const auto bindColor = [this](ColorPickerButton* picker, std::string SourceParams::*key) {
        connect(picker, &ColorPickerButton::colorChanged, this, [this, key](const QString& color) {
            source_.*key = color.toStdString();
            notifySource(Notify::Debounced);
        });
    };
    bindColor(panel_.sourceColor, &SourceParams::sourceColor);
    bindColor(panel_.sourceColorStart, &SourceParams::sourceColorStart);
    bindColor(panel_.sourceColorEnd, &SourceParams::sourceColorEnd);
    connect(panel_.sourceAngle, &SliderRow::valueChanged, this, [this](double v) {
        // The slider's double is truncated toward zero, e.g. 44.9 becomes 44.
        source_.sourceAngle = static_cast<int>(v);
        notifySource(Notify::Debounced);
    });
}

void HalvexUI::updateSourceRows() {
    // Every type other than "solid" shows the two gradient colours; the angle row appears only for
    // "linear-gradient".
    const bool solid = source_.sourceType == "solid";
    panel_.sourceColorRow->setVisible(solid);
    panel_.sourceColorStartRow->setVisible(!solid);
    panel_.sourceColorEndRow->setVisible(!solid);
    panel_.sourceAngle->setVisible(source_.sourceType == "linear-gradient");
}

void HalvexUI::showSourceGradientMode() {
    // The controls are refreshed from source_ before the gradient section is shown, so it never
    // shows stale values.
    applySourceToUI();
    panel_.sourceEmpty->hide();
    panel_.sourcePicture->hide();
    panel_.sourceGradient->show();
}

// Every source control from the source parameters record.
void HalvexUI::applySourceToUI() {
    // Only the type box is written under a blocker. setText does not emit editingFinished, so the
    // size fields send nothing either.
    selectValue(panel_.sourceType, qs(source_.sourceType));
    panel_.sourceWidth->setText(QString::number(source_.sourceWidth));
    panel_.sourceHeight->setText(QString::number(source_.sourceHeight));
    panel_.sourceColor->setColorText(qs(source_.sourceColor));
    panel_.sourceColorStart->setColorText(qs(source_.sourceColorStart));
    panel_.sourceColorEnd->setColorText(qs(source_.sourceColorEnd));
    panel_.sourceAngle->setValue(source_.sourceAngle);
    updateSourceRows();
}

void HalvexUI::showSourceImageMode(const QString& label) {
    panel_.sourcePictureLabel->setText(label.isEmpty() ? QStringLiteral("Uploaded image") : label);
    panel_.sourceEmpty->hide();
    panel_.sourceGradient->hide();
    panel_.sourcePicture->show();
}

// --- toolbar ----------------------------------------------------------------

void HalvexUI::updateZoomDisplay(double zoom) {
    // The zoom factor is shown as a whole percentage, e.g. 1.25 gives "125%".
    toolbar_.zoomLevel->setText(QString::number(static_cast<long long>(roundHalfUp(zoom * 100))) + QStringLiteral("%"));
}

void HalvexUI::updateImageInfo(const QString& name, int width, int height) {
    toolbar_.imageInfo->setText(QStringLiteral("%1 | %2 x %3").arg(name).arg(width).arg(height));
}

// --- effects panel ------------------------------------------------------------

void HalvexUI::bindEffects() {
    // The button flips the panel's current open state.
    connect(panel_.toggleEffects, &QPushButton::clicked, this, [this] { setEffectsPanelOpen(!fx_.isOpen()); });
    connect(fx_.masterToggle(), &ToggleSwitch::toggled, this, [this](bool on) {
        effects_.enabled = on;
        notifyEffects(Notify::AtOnce);
    });
    for (const auto& t : fx_.toggles()) {
        connect(t.box, &QCheckBox::toggled, this, [this, flag = t.flag](bool on) {
            effects_.*flag = on;
            notifyEffects(Notify::AtOnce);
        });
    }
    for (const auto& s : fx_.sliders()) {
        connect(s.row, &SliderRow::valueChanged, this, [this, key = s.key](double v) {
            effects_.*key = v;
            notifyEffects(Notify::Debounced);
        });
    }
    // Reset restores the effect defaults from HalvexEffects, which need not equal the
    // effectDefaults given to the constructor.
    connect(fx_.resetButton(), &QPushButton::clicked, this, [this] {
        effects_ = HalvexEffects::getDefaults();
        applyEffectsToUI();
        notifyEffects(Notify::AtOnce);
    });
    // Called once at bind time, so the controls start out showing the constructor's effect
    // parameters.
    applyEffectsToUI();
}

void HalvexUI::applyEffectsToUI() {
    {
        // The master switch and check boxes are set under blockers so their handlers don't notify.
        // The slider rows are set without blockers.
        const QSignalBlocker block(fx_.masterToggle());
        fx_.masterToggle()->setChecked(effects_.enabled);
    }
    for (const auto& t : fx_.toggles()) {
        const QSignalBlocker block(t.box);
        t.box->setChecked(effects_.*(t.flag));
    }
    for (const auto& s : fx_.sliders()) s.row->setValue(effects_.*(s.key));
}

void HalvexUI::setEffectsPanelOpen(bool open) {
    fx_.setOpen(open);
    panel_.toggleEffects->setProperty("open", open);
    panel_.effectsIndicator->setProperty("open", open);
    panel_.effectsIndicator->setText(open ? QStringLiteral("ON") : QStringLiteral("OFF"));
    repolish(panel_.toggleEffects);
    repolish(panel_.effectsIndicator);
    // The canvas re-measures only after the panel's slide has settled. Using &canvas_ as the
    // context drops the call if the canvas is gone by then.
    QTimer::singleShot(kEffectsPanelSettleMs, &canvas_, [this] { canvas_.resize(); });
}

// --- modals -----------------------------------------------------------------

void HalvexUI::registerModal(ModalDialog* modal) { modals_[modal->objectName()] = modal; }

void HalvexUI::showModal(const QString& id) {
    if (auto it = modals_.find(id); it != modals_.end()) it->second->open();
}

void HalvexUI::hideModal(const QString& id) {
    if (auto it = modals_.find(id); it != modals_.end()) it->second->close();
}

void HalvexUI::hideAllModals() {
    for (auto& [id, modal] : modals_) modal->close();
}

bool HalvexUI::anyModalShown() const {
    // True when any registered dialog is currently visible.
    return std::any_of(modals_.begin(), modals_.end(), [](const auto& m) { return m.second->isVisible(); });
}

// --- panel width ------------------------------------------------------------

int HalvexUI::panelWidth() const { return panel_.width(); }

void HalvexUI::setPanelWidthNow(int width) { panel_.setFixedWidth(width); }

void HalvexUI::setupPanelResize() {
    storedPanelWidth_ = appSettings_.panelWidth();
    // A width saved in app settings wins. Without one, the panel is 280 px when the window is
    // under 900 px wide and 320 px otherwise.
    setPanelWidthNow(storedPanelWidth_.value_or(window_.width() < kNarrowWindowWidth ? kNarrowPanelWidth : kDefaultPanelWidth));
    window_.installEventFilter(this);

    ResizeHandle* handle = window_.resizeHandle();
    connect(handle, &ResizeHandle::dragStarted, this, [this](int x) {
        dragStartX_ = x;
        dragStartWidth_ = panel_.width();
    });
    connect(handle, &ResizeHandle::dragMoved, this, [this](int x) {
        // Moving the pointer left widens the panel by the distance moved: starting at 320 px with
        // x = 1000, x = 950 gives 370. The result is clamped to the settings' minimum and maximum.
        const int width = std::clamp(dragStartWidth_ + (dragStartX_ - x), int(AppSettings::kMinPanelWidth),
                                     int(AppSettings::kMaxPanelWidth));
        // Setting a width during the drag stops window resizes from changing it from then on.
        storedPanelWidth_ = width;
        setPanelWidthNow(width);
    });
    connect(handle, &ResizeHandle::dragFinished, this, [this] {
        const int width = panel_.width();
        storedPanelWidth_ = width;
        // The width is written to app settings only when the drag ends; the canvas then re-fits to
        // the new space.
        appSettings_.setPanelWidth(width);
        canvas_.resize();
    });
}

bool HalvexUI::eventFilter(QObject* watched, QEvent* event) {
    // Without a chosen width the panel narrows with the window.
    if (watched == &window_ && event->type() == QEvent::Resize && !storedPanelWidth_)
        setPanelWidthNow(window_.width() < kNarrowWindowWidth ? kNarrowPanelWidth : kDefaultPanelWidth);
    // Returning false passes every event on to the window unchanged.
    return false;
}

}  // namespace halvex
