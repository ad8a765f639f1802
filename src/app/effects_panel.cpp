/*
 * Builds the effects side panel: a header with Reset and the master toggle, above a scrolling
 * column of collapsible sections. Each section holds groups, each built from effectGroupSpecs() as
 * an optional check box and some slider rows. The constructor records every slider with its
 * pointer to a member of EffectParams, and every check box with its flag member, so other code can
 * read and write the parameters record through those lists. The panel starts at width 0, and
 * setOpen animates the panelWidth property toward kOpenWidth or 0; setPanelWidth fixes the width
 * at each step.
 */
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
#include "app/wheel_guard.h"

namespace halvex {
namespace {

// Builds the QString from the view's length rather than a terminator, since string_view text need
// not end in a null character.
QString qstr(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

EffectsPanel::EffectsPanel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("effects-panel"));
    setAttribute(Qt::WA_StyledBackground);
    // Starts collapsed; width_ also starts at 0, so the first setOpen(true) slides from 0 to
    // kOpenWidth.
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
    // The body is fixed at the open width less the 1 px right margin, so its contents keep their
    // layout while the panel's width animates.
    body->setFixedWidth(kOpenWidth - 1);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(12, 8, 12, 8);
    column->setSpacing(12);
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);

    // Groups that share a section name go into one CollapsibleSection, created the first time the
    // name appears. Sections enter the column in order of first appearance, and the reference into
    // the map stores the new pointer in place.
    std::map<QString, CollapsibleSection*> byName;
    const auto groups = effectGroupSpecs();
    for (size_t gi = 0; gi < groups.size(); ++gi) {
        const EffectGroupSpec& g = groups[gi];
        const QString sectionName = qstr(g.section);
        CollapsibleSection*& section = byName[sectionName];
        if (!section) {
            section = new CollapsibleSection(sectionName, body);
            sections_.push_back(section);
            column->addWidget(section);
        }
        // Every group but the last of its section ends with a bottom border.
        const bool lastInSection = gi + 1 == groups.size() || groups[gi + 1].section != g.section;
        auto* group = new QWidget(body);
        group->setProperty("kind", lastInSection ? "fx-group-last" : "fx-group");
        group->setAttribute(Qt::WA_StyledBackground);
        auto* groupColumn = new QVBoxLayout(group);
        groupColumn->setContentsMargins(0, 4, 0, 10);
        groupColumn->setSpacing(8);
        // Groups with no flag member get no check box, only their sliders.
        if (g.flag) {
            auto* box = new QCheckBox(qstr(g.toggleLabel), group);
            box->setObjectName(qstr(g.toggleId));
            box->setCursor(Qt::PointingHandCursor);
            groupColumn->addWidget(box);
            toggles_.push_back({box, g.flag});
        }
        // Each slider starts at its parameter's default, read through the member pointer, and
        // moves in steps of 1 between the spec's min and max.
        const EffectParams defaults = HalvexEffects::getDefaults();
        for (const EffectSliderSpec& s : g.sliders) {
            const QString id = qstr(s.id);
            auto* row = new SliderRow(id, QStringLiteral("val-") + id, qstr(s.label), s.min, s.max, 1,
                                      defaults.*(s.member), group);
            groupColumn->addWidget(row);
            sliders_.push_back({row, s.member});
        }
        section->bodyLayout()->addWidget(group);
    }
    column->addStretch(1);
    passWheelUnlessFocused(body);

    // Animates the panelWidth Q_PROPERTY, so every frame goes through setPanelWidth.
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
    // Stopping first and starting from the current width_ lets a reversal continue from where the
    // panel is. For example, closing at 150 px slides 150 to 0 over the full kSlideMs.
    slide_->stop();
    slide_->setStartValue(width_);
    slide_->setEndValue(open ? kOpenWidth : 0);
    slide_->start();
}

}  // namespace halvex
