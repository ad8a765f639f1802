// The header's icon buttons draw their glyphs here, in the theme's colours:
// a sun (switch to the light theme) or a moon (switch to the dark one) on the
// theme button, and an original/result circle split down the middle on the
// compare button. Drawn as vectors at each size asked for, so they stay sharp
// at any display scale.
#pragma once

#include <QIcon>

#include "app/theme.h"

namespace halvex {

// The theme button's icon while `current` is shown: a sun in the dark theme,
// a moon in the light one.
QIcon themeToggleIcon(Theme current);

// The compare button's icon: a circle, its left half filled (the original)
// and its right half outlined (the result).
QIcon compareIcon(Theme current);

// The size the header draws these icons at, in logical pixels.
inline constexpr int kHeaderIconSize = 16;

}  // namespace halvex
