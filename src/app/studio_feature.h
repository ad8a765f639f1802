// The Dither Studio in the window: frames the studio's content as the large
// dialog "modal-studio", wires the header's "Studio" button, refreshes the
// studio after each finished request and when a preset is chosen, and serves
// the studio (StudioHost) from the preview canvas, the control panel and the
// palette catalog: "Apply to Main" makes the design the panel's dither, "Save
// as Preset" opens the panel's save dialog keeping it.
#pragma once

#include <QObject>
#include <memory>

#include "app/studio/studio_host.h"

namespace halvex {

class HalvexApp;
class HalvexCanvas;
class HalvexPalettes;
class HalvexPresets;
class HalvexStudio;
class HalvexUI;
class MainWindow;
class ModalDialog;
class SaveDialog;

class StudioFeature : public QObject, public StudioHost {
    Q_OBJECT
public:
    // `saveDialog` asks where the studio's "Export JSON" writes.
    StudioFeature(MainWindow& window, HalvexCanvas& canvas, HalvexUI& ui, HalvexApp& app,
                  const HalvexPalettes& palettes, const HalvexPresets& presets, SaveDialog* saveDialog);
    ~StudioFeature() override;

    HalvexStudio& studio() { return *studio_; }
    ModalDialog* dialog() const { return dialog_; }

    // StudioHost.
    std::shared_ptr<const Image> sourcePicture() const override;
    std::shared_ptr<const Image> shownPicture() const override;
    StudioDitherSettings ditherSettings() const override;
    void frameDialog(QWidget* content) override;
    void showDialog() override;
    void applyCustomDither(const CustomDither& custom) override;
    void applyPreset(const std::string& presetId) override;
    void savePreset(const CustomDither& custom) override;

private:
    MainWindow& window_;
    HalvexCanvas& canvas_;
    HalvexUI& ui_;
    const HalvexPalettes& palettes_;
    ModalDialog* dialog_ = nullptr;
    std::unique_ptr<HalvexStudio> studio_;
};

}  // namespace halvex
