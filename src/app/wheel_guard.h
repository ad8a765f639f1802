// Wheel input over a scrolling panel's value controls. A drop-down, slider or
// number field that does not have the focus passes the wheel on, so the panel
// under it scrolls instead of the value changing as the pointer passes over.
// These controls take the focus by click or tab only (Qt::StrongFocus); once
// the user has chosen one, the wheel changes its value.
#pragma once

class QWidget;

namespace halvex {

// Applies the rule to every drop-down, slider and number field inside
// `content` (a scroll area's widget); the scroll bars are left alone.
void passWheelUnlessFocused(QWidget* content);

}  // namespace halvex
