// The "Effects Layer" panel beside the preview: a header with Reset and the
// master switch, and four collapsible sections (Glitch, Color, Texture,
// Distort) holding every effect's check box and sliders. The panel's width
// slides between 0 and 280 px over 200 ms. Builds widgets only; HalvexUI
// binds them to the effect parameters record through effectControls().
#pragma once

#include <QWidget>
#include <span>
#include <vector>

#include "effects/effect_controls.h"
#include "effects/effects.h"

class QCheckBox;
class QPushButton;
class QPropertyAnimation;

namespace halvex {

class CollapsibleSection;
class SliderRow;
class ToggleSwitch;

class EffectsPanel : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int panelWidth READ panelWidth WRITE setPanelWidth)
public:
    static constexpr int kOpenWidth = 280;
    static constexpr int kSlideMs = 200;

    explicit EffectsPanel(QWidget* parent = nullptr);

    struct SliderControl {
        SliderRow* row;
        double EffectParams::*key;
    };
    struct ToggleControl {
        QCheckBox* box;
        bool EffectParams::*flag;
    };
    const std::vector<SliderControl>& sliders() const { return sliders_; }
    const std::vector<ToggleControl>& toggles() const { return toggles_; }
    const std::vector<CollapsibleSection*>& sections() const { return sections_; }
    ToggleSwitch* masterToggle() const { return master_; }
    QPushButton* resetButton() const { return reset_; }

    // Opens or collapses the panel with the width animation.
    void setOpen(bool open);
    bool isOpen() const { return open_; }

    int panelWidth() const { return width_; }
    void setPanelWidth(int width);

private:
    std::vector<SliderControl> sliders_;
    std::vector<ToggleControl> toggles_;
    std::vector<CollapsibleSection*> sections_;
    ToggleSwitch* master_;
    QPushButton* reset_;
    QPropertyAnimation* slide_;
    bool open_ = false;
    int width_ = 0;
};

}  // namespace halvex
