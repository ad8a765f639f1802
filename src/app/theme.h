// The two colour themes, built from one table of colour roles, and the style
// sheet generated from the roles. Every colour of the window comes from here.
#pragma once

#include <QColor>
#include <QPalette>
#include <QString>

namespace halvex {

enum class Theme { Dark, Light };

// "dark" / "light"; anything other than "light" reads as dark.
Theme themeFromName(const QString& name);
QString themeName(Theme theme);

// The colour of a named role ("bg-primary", "accent", ...) in a theme; an
// unknown role gives an invalid QColor.
QColor themeColor(Theme theme, const QString& role);

// Colours that are not roles but still differ between the themes.
QColor dropArrowColor(Theme theme);
QColor swatchBorderColor(Theme theme);
QColor backdropColor(Theme theme);

// The theme the window currently shows; custom-drawn widgets read their colours from it.
void setActiveTheme(Theme theme);
Theme activeTheme();
// themeColor(activeTheme(), role).
QColor roleColor(const QString& role);

// The application style sheet for a theme, generated from the role table.
QString buildStyleSheet(Theme theme);

// The application palette for a theme, from the same roles. Halvex's own
// widgets take their colours from the style sheet; Qt's standard dialogs (the
// file and colour dialogs) and anything else the sheet does not colour draw
// with this palette, so they match the theme and their text stays readable.
QPalette themePalette(Theme theme);

}  // namespace halvex
