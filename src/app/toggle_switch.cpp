/*
 * Paints a checkable button as a rounded track with a round knob, taking theme role colours at
 * each paint, so a theme change shows on the next repaint. Clicking toggles through
 * QAbstractButton's checkable behaviour.
 */
#include "app/toggle_switch.h"

#include <QPainter>

#include "app/theme.h"

namespace halvex {
namespace {
constexpr int kTrackWidth = 32;
constexpr int kTrackHeight = 18;
constexpr int kKnob = 12;
constexpr int kKnobInset = 3;    // (18 - 12) / 2
constexpr int kKnobTravel = 14;  // knob moves 14 px when on
}  // namespace

ToggleSwitch::ToggleSwitch(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(kTrackWidth, kTrackHeight);
    // Reachable by Tab but not focused by a click, so the focus ring appears only from keyboard
    // navigation.
    setFocusPolicy(Qt::TabFocus);
}

QSize ToggleSwitch::sizeHint() const { return {kTrackWidth, kTrackHeight}; }

void ToggleSwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(roleColor(isChecked() ? "accent" : "bg-elevated"));
    // A radius of half the height makes both ends fully round.
    p.drawRoundedRect(QRectF(0, 0, kTrackWidth, kTrackHeight), kTrackHeight / 2.0, kTrackHeight / 2.0);
    p.setBrush(isChecked() ? QColor(Qt::white) : roleColor("text-muted"));
    // When checked, the knob spans 3 + 14 = 17 to 29, leaving the same 3 px inset on the right of
    // the 32 px track.
    const int x = kKnobInset + (isChecked() ? kKnobTravel : 0);
    p.drawEllipse(QRectF(x, kKnobInset, kKnob, kKnob));
    if (hasFocus()) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(roleColor("accent"), 1));
        // Inset by half a pixel so the 1 px pen lands on whole pixels; 8.5 = 9 − 0.5 keeps the
        // ring concentric with the track.
        p.drawRoundedRect(QRectF(0.5, 0.5, kTrackWidth - 1, kTrackHeight - 1), 8.5, 8.5);
    }
}

}  // namespace halvex
