/*
 * Serves the studio as its StudioHost by forwarding each request to the preview canvas, the
 * control panel or the palette catalog. The constructor creates the studio with this feature as
 * its host and runs the studio's init. Only then does it show the header's Studio button and
 * connect it to open. Both hooks capture this.
 */
#include "app/studio_feature.h"

#include <QPushButton>
#include <QVBoxLayout>

#include "app/halvex_app.h"
#include "app/halvex_canvas.h"
#include "app/halvex_ui.h"
#include "app/header_bar.h"
#include "app/main_window.h"
#include "app/modal_dialog.h"
#include "app/studio/halvex_studio.h"
#include "palettes/palettes.h"

namespace halvex {

StudioFeature::StudioFeature(MainWindow& window, HalvexCanvas& canvas, HalvexUI& ui, HalvexApp& app,
                             const HalvexPalettes& palettes, const HalvexPresets& presets, SaveDialog* saveDialog)
    : window_(window), canvas_(canvas), ui_(ui), palettes_(palettes) {
    studio_ = std::make_unique<HalvexStudio>(*this, presets, saveDialog);
    studio_->init();
    QPushButton* button = window_.header()->studioButton;
    button->show();
    connect(button, &QPushButton::clicked, studio_.get(), &HalvexStudio::open);
    app.addProcessingEndHook([this] { studio_->mainResultChanged(); });
    ui_.setPresetAppliedHook([this](const Preset& preset) { studio_->presetApplied(preset); });
}

StudioFeature::~StudioFeature() = default;

std::shared_ptr<const Image> StudioFeature::sourcePicture() const { return canvas_.getSourceImageData(); }

std::shared_ptr<const Image> StudioFeature::shownPicture() const { return canvas_.getResultImageData(); }

// The palette colours come from the panel's current category and palette, paired with the panel's
// match mode and linear flag.
StudioDitherSettings StudioFeature::ditherSettings() const {
    const PresetSettings s = ui_.getSettings();
    return {palettes_.getColors(s.paletteCategory, s.palette), MatchOptions{s.match, s.linear}};
}

// Registering the dialog with the panel lets showDialog open it later by its object name,
// "modal-studio".
void StudioFeature::frameDialog(QWidget* content) {
    dialog_ = new ModalDialog(QStringLiteral("modal-studio"), QStringLiteral("Dither Studio"), ModalDialog::Size::Large,
                              window_.modalHost());
    dialog_->bodyLayout()->addWidget(content, 1);
    ui_.registerModal(dialog_);
}

void StudioFeature::showDialog() { ui_.showModal(dialog_->objectName()); }

void StudioFeature::applyCustomDither(const CustomDither& custom) { ui_.useCustomDither(custom); }

void StudioFeature::applyPreset(const std::string& presetId) { ui_.applyPreset(presetId); }

// The design is handed to the panel before its save dialog opens, so the dialog already has it.
void StudioFeature::savePreset(const CustomDither& custom) {
    ui_.setCustomDitherForSave(custom);
    ui_.showModal(QStringLiteral("modal-save-preset"));
}

}  // namespace halvex
