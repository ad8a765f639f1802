// HalvexUI: the control panel's behaviour. Keeps the settings record, the
// dither switch, the source parameters and the effect parameters; every
// control writes into one of them and notifies the controller at once or
// 80 ms after the last movement. Also owns the zoom readout and image
// information, the effects panel, the panel's resize handle and the generic
// behaviour of the modal dialogs.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "app/gradient_source.h"
#include "effects/effects.h"
#include "engine/options.h"
#include "presets/presets.h"

namespace halvex {

class AppSettings;
class CanvasToolbar;
class EffectsPanel;
class HalvexCanvas;
class HalvexPalettes;
class MainWindow;
class ModalDialog;
class SavePresetDialog;
class SidePanel;
class SliderRow;

class HalvexUI : public QObject {
    Q_OBJECT
public:
    static constexpr int kProcessDelayMs = 80;
    static constexpr int kEffectsPanelSettleMs = 220;  // after the 200 ms slide
    static constexpr int kDefaultPanelWidth = 320;
    static constexpr int kNarrowPanelWidth = 280;
    static constexpr int kNarrowWindowWidth = 900;
    // The algorithm drop-down's entry while a custom dither is in use.
    static constexpr const char* kCustomAlgorithmText = "Custom (studio)";

    struct Callbacks {
        std::function<void(const ProcessingParams&)> onSettingsChanged;
        std::function<void(const SourceParams&)> onSourceChanged;
        std::function<void(const EffectParams&)> onEffectsChanged;
    };

    // Takes its first effect parameters record from `effectDefaults`.
    HalvexUI(MainWindow& window, HalvexCanvas& canvas, const HalvexPalettes& palettes, HalvexPresets& presets,
             AppSettings& settings, const EffectParams& effectDefaults, QObject* parent = nullptr);

    void init(Callbacks callbacks);

    PresetSettings getSettings() const { return settings_; }
    ProcessingParams getProcessingParams() const;
    SourceParams getSourceParams() const { return source_; }
    EffectParams getEffectParams() const { return effects_; }
    bool isDitherEnabled() const { return ditherEnabled_; }
    // True while a slider's settings change waits for its 80 ms pause: no
    // onSettingsChanged can follow while this is false.
    bool hasPendingSettings() const { return processTimer_.isActive(); }

    void applyPreset(const std::string& presetId);
    // Runs after a preset was chosen (here or in the panel's drop-down), with
    // the preset (the studio loads a preset's custom dither into its editors).
    void setPresetAppliedHook(std::function<void(const Preset&)> hook) { presetAppliedHook_ = std::move(hook); }

    // The user-made dither the panel runs in place of its algorithm, with its
    // palette, colour matching and linear light: set by the studio's "Apply
    // to Main" or by choosing a preset that holds one. It stays through tone,
    // palette and every other change, and ends when another algorithm,
    // category or preset is chosen, or with "Reset All". Meanwhile the
    // algorithm drop-down shows "Custom (studio)". Processes at once.
    void useCustomDither(CustomDither custom);
    const std::optional<CustomDither>& customDither() const { return custom_; }
    // What requests run: the custom dither while dithering is switched on.
    std::optional<CustomDither> activeCustomDither() const { return ditherEnabled_ ? custom_ : std::nullopt; }
    // The studio's dither kept with the next preset saved from
    // "modal-save-preset"; the panel's own "Save Preset" button keeps the
    // panel's custom dither instead (none when the panel has none).
    void setCustomDitherForSave(std::optional<CustomDither> custom) { customForSave_ = std::move(custom); }
    // Shows or hides a modal by id; unknown ids are ignored.
    void showModal(const QString& id);
    void hideModal(const QString& id);
    void hideAllModals();
    bool anyModalShown() const;
    // Adds a dialog to those addressed by id (export, render and studio bring theirs).
    void registerModal(ModalDialog* modal);

    void updateZoomDisplay(double zoom);
    void updateImageInfo(const QString& name, int width, int height);
    void populatePresetDropdown();
    // Selects a palette (a custom one just added, for one) and processes at once.
    void selectPalette(const std::string& category, const std::string& id);
    void showSourceGradientMode();
    // The Source section's picture state, labelled `label` ("Uploaded image" when empty).
    void showSourceImageMode(const QString& label = {});

    int panelWidth() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class Notify { AtOnce, Debounced };

    void bindStyleAndPalette();
    void bindSliders();
    void bindPresets();
    void bindSource();
    void bindEffects();
    void setupPanelResize();

    void rebuildAlgorithmList();
    void takePreset(const Preset& preset);
    // Ends the custom dither, if any (true then).
    bool endCustomDither();
    void rebuildPaletteList();
    void redrawSwatches();
    void applySettingsToUI();
    void applyEffectsToUI();
    void updateSourceRows();
    void applySourceToUI();
    void setPanelWidthNow(int width);
    void setEffectsPanelOpen(bool open);

    void notifySettings(Notify how);
    void notifySource(Notify how);
    void notifyEffects(Notify how);

    MainWindow& window_;
    SidePanel& panel_;
    EffectsPanel& fx_;
    CanvasToolbar& toolbar_;
    HalvexCanvas& canvas_;
    const HalvexPalettes& palettes_;
    HalvexPresets& presets_;
    AppSettings& appSettings_;

    Callbacks callbacks_;
    PresetSettings settings_;
    bool ditherEnabled_ = true;
    SourceParams source_;
    EffectParams effects_;

    QTimer processTimer_, sourceTimer_, effectsTimer_;
    SavePresetDialog* saveDialog_;
    std::map<QString, ModalDialog*> modals_;

    std::function<void(const Preset&)> presetAppliedHook_;
    std::optional<CustomDither> custom_;
    std::optional<CustomDither> customForSave_;
    std::optional<int> storedPanelWidth_;
    int dragStartX_ = 0, dragStartWidth_ = 0;
};

}  // namespace halvex
