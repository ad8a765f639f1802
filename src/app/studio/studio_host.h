// What the Dither Studio needs of the window, and all it knows of it: the
// pictures of the main preview, how the control panel matches colours, and
// the few things the studio asks the window to do. The window implements it
// (StudioFeature); tests may give the studio a host of their own.
#pragma once

#include <memory>
#include <string>

#include "engine/colour_spaces.h"
#include "engine/image.h"
#include "engine/custom_dither.h"

class QWidget;

namespace halvex {

// How the control panel dithers colours: the palette it has chosen, its
// colour matching and linear light. The studio's previews use exactly these.
struct StudioDitherSettings {
    Palette palette;
    MatchOptions match;
};

class StudioHost {
public:
    virtual ~StudioHost() = default;

    // The main preview's source picture; null while none is loaded.
    virtual std::shared_ptr<const Image> sourcePicture() const = 0;
    // The main preview's final picture (its source before a result exists);
    // null while none is loaded.
    virtual std::shared_ptr<const Image> shownPicture() const = 0;
    virtual StudioDitherSettings ditherSettings() const = 0;

    // The dialog frame: puts the studio's content into the large dialog box
    // "modal-studio" titled "Dither Studio" (called once, at start).
    virtual void frameDialog(QWidget* content) = 0;
    // Shows that dialog; its "×", its backdrop and Escape hide it.
    virtual void showDialog() = 0;

    // "Apply to Main": the panel dithers with `custom` from now on.
    virtual void applyCustomDither(const CustomDither& custom) = 0;
    // The studio's preset drop-down: the panel takes the preset and processes.
    virtual void applyPreset(const std::string& presetId) = 0;
    // "Save as Preset": the panel's save dialog, the preset saved there keeping `custom`.
    virtual void savePreset(const CustomDither& custom) = 0;
};

}  // namespace halvex
