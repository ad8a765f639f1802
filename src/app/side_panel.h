// The control panel's widgets, top to bottom: Source, Style, Presets, the
// Effects Layer button, Adjustments, Palette, Tone and Effects. Builds and
// lays out the controls only; HalvexUI binds them to its records.
#pragma once

#include <QWidget>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace halvex {

class ColorPickerButton;
class PaletteSwatches;
class PaletteTools;
class SliderRow;
struct NumericSetting;
enum class PanelSection;
class ToggleSwitch;

class SidePanel : public QWidget {
    Q_OBJECT
public:
    explicit SidePanel(QWidget* parent = nullptr);

    // Source section and its three states.
    QWidget* sourceEmpty;
    QWidget* sourcePicture;
    QLabel* sourcePictureLabel;  // "Uploaded image", or the video's name in video mode
    QWidget* sourceGradient;
    QPushButton* generateGradient;
    QPushButton* switchGradient;
    QPushButton* uploadImage;
    QComboBox* sourceType;
    QLineEdit* sourceWidth;
    QLineEdit* sourceHeight;
    QWidget* sourceColorRow;
    QWidget* sourceColorStartRow;
    QWidget* sourceColorEndRow;
    ColorPickerButton* sourceColor;
    ColorPickerButton* sourceColorStart;
    ColorPickerButton* sourceColorEnd;
    SliderRow* sourceAngle;

    // Style.
    ToggleSwitch* ditherToggle;
    QComboBox* styleCategory;
    QComboBox* styleAlgorithm;

    // Presets.
    QComboBox* presetSelect;
    QPushButton* savePreset;
    QPushButton* resetAll;

    // Effects Layer button and its ON/OFF indicator.
    QPushButton* toggleEffects;
    QLabel* effectsIndicator;

    // Adjustments, Tone and Effects sliders: one per numeric setting, in the
    // settings table's order.
    std::vector<std::pair<const NumericSetting*, SliderRow*>> numberSliders;
    QCheckBox* invert;

    // Palette.
    QComboBox* paletteCategory;
    QComboBox* paletteSelect;
    PaletteSwatches* swatches;
    PaletteTools* paletteTools;  // colour matching, extraction, palette files

private:
    QVBoxLayout* addSection(QVBoxLayout* into, const QString& title, QWidget* titleExtra = nullptr, bool last = false);
    void addNumberSliders(QVBoxLayout* into, PanelSection section);
};

}  // namespace halvex
