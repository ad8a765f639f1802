// Names for assistive technology and a keyboard order that follows the eye.
//
// nameControls gives every control that can take the keyboard focus and has
// no name of its own the text a sighted user reads for it: the tooltip of an
// icon-like button ("+", "Lt"), else the label of its row (the label above a
// drop-down, field or colour picker, the label of a slider), else its tooltip.
// Labels become the buddies of their controls too.
#pragma once

class QWidget;
class QString;

namespace halvex {

void nameControls(QWidget* root);

// The name a screen reader announces for `widget`: the name set on it, else
// the platform's (a button's text); empty when it has none.
QString accessibleNameOf(QWidget* widget);

}  // namespace halvex
