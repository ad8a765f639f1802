#include "app/effects_panel.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <map>

#include "app/collapsible_section.h"
#include "app/slider_row.h"
#include "app/toggle_switch.h"

namespace halvex {

std::span<const EffectGroupSpec> effectGroupSpecs() {
    using P = EffectParams;
    static const std::vector<EffectGroupSpec> groups = {
        {"Glitch", "fx-scanline-shift-on", "Scanline Shift", &P::scanlineShiftEnabled,
         {{"fx-scanline-shift-amount", "Amount", 0, 100, &P::scanlineShiftAmount},
          {"fx-scanline-shift-density", "Density", 0, 100, &P::scanlineShiftDensity}}},
        {"Glitch", "fx-block-shift-on", "Block Shift", &P::blockShiftEnabled,
         {{"fx-block-shift-amount", "Amount", 0, 50, &P::blockShiftAmount},
          {"fx-block-shift-height", "Block Height", 4, 64, &P::blockShiftHeight}}},
        {"Glitch", "fx-rgb-split-on", "RGB Split", &P::rgbSplitEnabled,
         {{"fx-rgb-split-amount", "Amount", 0, 20, &P::rgbSplitAmount},
          {"fx-rgb-split-angle", "Angle", 0, 360, &P::rgbSplitAngle}}},
        {"Glitch", "fx-interlace-on", "Interlace", &P::interlaceEnabled,
         {{"fx-interlace-opacity", "Opacity", 0, 100, &P::interlaceOpacity},
          {"fx-interlace-gap", "Gap", 1, 4, &P::interlaceGap}}},
        {"Glitch", "fx-corruption-on", "Data Corruption", &P::corruptionEnabled,
         {{"fx-corruption-amount", "Amount", 0, 100, &P::corruptionAmount}}},
        {"Color", nullptr, nullptr, nullptr,
         {{"fx-hue-rotate", "Hue Rotate", 0, 360, &P::hueRotate},
          {"fx-saturation", "Saturation", 0, 200, &P::saturation},
          {"fx-temperature", "Temperature", -100, 100, &P::temperature},
          {"fx-channel-r", "Red", 0, 200, &P::channelR},
          {"fx-channel-g", "Green", 0, 200, &P::channelG},
          {"fx-channel-b", "Blue", 0, 200, &P::channelB}}},
        {"Color", "fx-chromatic-on", "Chromatic Aberration", &P::chromaticEnabled,
         {{"fx-chromatic-max-displace", "Max Displace", 1, 100, &P::chromaticMaxDisplace},
          {"fx-chromatic-red", "Red", 0, 100, &P::chromaticRed},
          {"fx-chromatic-green", "Green", 0, 100, &P::chromaticGreen},
          {"fx-chromatic-blue", "Blue", 0, 100, &P::chromaticBlue}}},
        {"Texture", "fx-grain-on", "Film Grain", &P::grainEnabled,
         {{"fx-grain-amount", "Amount", 0, 100, &P::grainAmount}, {"fx-grain-size", "Size", 1, 3, &P::grainSize}}},
        {"Texture", "fx-vignette-on", "Vignette", &P::vignetteEnabled,
         {{"fx-vignette-amount", "Amount", 0, 100, &P::vignetteAmount},
          {"fx-vignette-size", "Size", 10, 90, &P::vignetteSize}}},
        {"Texture", "fx-scanlines-on", "Scanlines", &P::scanlinesEnabled,
         {{"fx-scanlines-opacity", "Opacity", 0, 100, &P::scanlinesOpacity},
          {"fx-scanlines-spacing", "Spacing", 1, 8, &P::scanlinesSpacing}}},
        {"Distort", "fx-wave-on", "Wave", &P::waveEnabled,
         {{"fx-wave-amp-x", "Amp X", 0, 30, &P::waveAmpX},
          {"fx-wave-amp-y", "Amp Y", 0, 30, &P::waveAmpY},
          {"fx-wave-freq-x", "Freq X", 1, 20, &P::waveFreqX},
          {"fx-wave-freq-y", "Freq Y", 1, 20, &P::waveFreqY}}},
        {"Distort", "fx-scatter-on", "Pixel Scatter", &P::scatterEnabled,
         {{"fx-scatter-radius", "Radius", 0, 20, &P::scatterRadius}}},
        {"Distort", "fx-barrel-on", "Barrel Distort", &P::barrelEnabled,
         {{"fx-barrel-amount", "Amount", -100, 100, &P::barrelAmount}}},
    };
    return groups;
}

EffectsPanel::EffectsPanel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("effects-panel"));
    setAttribute(Qt::WA_StyledBackground);
    setFixedWidth(0);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 1, 0);  // room for the 1 px right border
    outer->setSpacing(0);

    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("effects-header"));
    header->setAttribute(Qt::WA_StyledBackground);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(12, 10, 12, 10);
    headerRow->setSpacing(8);
    auto* title = new QLabel(QStringLiteral("EFFECTS LAYER"), header);
    title->setObjectName(QStringLiteral("effects-title"));
    headerRow->addWidget(title);
    headerRow->addStretch(1);
    reset_ = new QPushButton(QStringLiteral("Reset"), header);
    reset_->setObjectName(QStringLiteral("btn-effects-reset"));
    reset_->setProperty("kind", "small");
    reset_->setCursor(Qt::PointingHandCursor);
    headerRow->addWidget(reset_);
    master_ = new ToggleSwitch(header);
    master_->setObjectName(QStringLiteral("effects-master-toggle"));
    master_->setToolTip(QStringLiteral("Enable effects"));
    headerRow->addWidget(master_);
    outer->addWidget(header);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget(scroll);
    body->setObjectName(QStringLiteral("effects-body"));
    body->setFixedWidth(kOpenWidth - 1);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(12, 8, 12, 8);
    column->setSpacing(12);
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);

    std::map<std::string, CollapsibleSection*> byName;
    const auto groups = effectGroupSpecs();
    for (size_t gi = 0; gi < groups.size(); ++gi) {
        const EffectGroupSpec& g = groups[gi];
        CollapsibleSection*& section = byName[g.section];
        if (!section) {
            section = new CollapsibleSection(QLatin1String(g.section), body);
            sections_.push_back(section);
            column->addWidget(section);
        }
        // Every group but the last of its section ends with a bottom border.
        const bool lastInSection = gi + 1 == groups.size() || groups[gi + 1].section != std::string(g.section);
        auto* group = new QWidget(body);
        group->setProperty("kind", lastInSection ? "fx-group-last" : "fx-group");
        group->setAttribute(Qt::WA_StyledBackground);
        auto* groupColumn = new QVBoxLayout(group);
        groupColumn->setContentsMargins(0, 4, 0, 10);
        groupColumn->setSpacing(8);
        if (g.toggleId) {
            auto* box = new QCheckBox(QLatin1String(g.toggleLabel), group);
            box->setObjectName(QLatin1String(g.toggleId));
            box->setCursor(Qt::PointingHandCursor);
            groupColumn->addWidget(box);
            toggles_.push_back({box, g.flag});
        }
        const EffectParams defaults = HalvexEffects::getDefaults();
        for (const EffectSliderSpec& s : g.sliders) {
            const QString id = QLatin1String(s.id);
            auto* row = new SliderRow(id, QStringLiteral("val-") + id, QLatin1String(s.label), s.min, s.max, 1,
                                      defaults.*(s.key), group);
            groupColumn->addWidget(row);
            sliders_.push_back({row, s.key});
        }
        section->bodyLayout()->addWidget(group);
    }
    column->addStretch(1);

    slide_ = new QPropertyAnimation(this, "panelWidth", this);
    slide_->setDuration(kSlideMs);
    slide_->setEasingCurve(QEasingCurve::InOutQuad);
}

void EffectsPanel::setPanelWidth(int width) {
    width_ = width;
    setFixedWidth(width);
}

void EffectsPanel::setOpen(bool open) {
    open_ = open;
    slide_->stop();
    slide_->setStartValue(width_);
    slide_->setEndValue(open ? kOpenWidth : 0);
    slide_->start();
}

}  // namespace halvex
