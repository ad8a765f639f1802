// Colour roles of the two themes and the style sheet generated from them.
#include "app/theme.h"

#include <QRegularExpression>
#include <array>
#include <utility>

namespace halvex {
namespace {

// themeColor and fillRoles read a row the same way: the light value on the light theme when it is
// set, otherwise the dark value.
struct RoleRow {
    const char* role;
    const char* dark;
    const char* light;  // nullptr: shared with the dark theme
};

// The one table of colour roles. The light theme only overrides where it has a value.
constexpr std::array<RoleRow, 17> kRoles{{
    {"bg-primary", "#0e0e10", "#f5f5f7"},
    {"bg-secondary", "#18181b", "#ffffff"},
    {"bg-tertiary", "#1f1f23", "#eeeef0"},
    {"bg-elevated", "#26262c", "#e4e4e8"},
    {"bg-hover", "#2d2d35", "#d8d8de"},
    {"border-color", "#2d2d35", "#d0d0d6"},
    {"border-light", "#3a3a44", "#c0c0c8"},
    {"text-primary", "#efeff1", "#1a1a1e"},
    {"text-secondary", "#adadb8", "#4a4a56"},
    {"text-muted", "#73738a", "#8a8a96"},
    {"accent", "#6366f1", nullptr},
    {"accent-hover", "#818cf8", nullptr},
    {"accent-active", "#4f46e5", nullptr},
    {"accent-secondary", "#22d3ee", nullptr},
    {"success", "#22c55e", nullptr},
    {"warning", "#f59e0b", nullptr},
    {"error", "#ef4444", nullptr},
}};

// Replaces every "{role}" in a template with the role's colour, and every
// "{role/N}" with the colour at N % opacity.
QString fillRoles(QString css, Theme theme) {
    // Plain tokens are replaced first. "{accent}" does not match inside "{accent/8}", whose
    // closing brace follows the digits, so translucent forms survive for the loop below.
    // "{arrow-image}" names no role and survives for buildStyleSheet. On the light theme
    // "{bg-primary}" becomes "#f5f5f7", while "{accent}" falls back to the dark "#6366f1".
    for (const RoleRow& row : kRoles) {
        const char* value = (theme == Theme::Light && row.light) ? row.light : row.dark;
        css.replace(QStringLiteral("{%1}").arg(QLatin1String(row.role)), QLatin1String(value));
    }
    // The pattern needs lower-case letters or hyphens, a slash and digits right after the opening
    // brace. The template's rule blocks open with "{ ", so they never match. The expression is
    // static, so it is compiled only once.
    static const QRegularExpression translucent(QStringLiteral(R"(\{([a-z-]+)/(\d+)\})"));
    // Each pass searches again from the start after a single replacement. The loop ends because
    // every replacement removes one token, and the rgba text it inserts contains no braces.
    for (QRegularExpressionMatch m = translucent.match(css); m.hasMatch(); m = translucent.match(css)) {
        const QColor c = themeColor(theme, m.captured(1));
        // The percentage becomes a fraction. On either theme "{accent-secondary/10}" takes #22d3ee
        // and gives rgba(34, 211, 238, 0.1), and "{warning/30}" gives an opacity of 0.3.
        const QString rgba = QStringLiteral("rgba(%1, %2, %3, %4)")
                                 .arg(c.red())
                                 .arg(c.green())
                                 .arg(c.blue())
                                 .arg(m.captured(2).toInt() / 100.0);
        // The replacement uses the match's position and length, so only this occurrence changes
        // even if the same token appears again later.
        css.replace(m.capturedStart(), m.capturedLength(), rgba);
    }
    return css;
}

// Layout sizes of the window (radii 4/6/8, 13 px base text, 11 px readouts).
// Widgets carry a "kind" property (primary, secondary, accent, small, tool,
// icon, readout, title, ...) that the rules below select on.
constexpr const char* kStyleTemplate = R"CSS(
* { font-size: 13px; }
QMainWindow, #central, #canvas-area { background: {bg-primary}; }
QToolTip { background: {bg-elevated}; color: {text-primary}; border: 1px solid {border-color}; padding: 4px 6px; font-size: 11px; }

#header { background: {bg-secondary}; border-bottom: 1px solid {border-color}; }
#logo { font-size: 18px; font-weight: bold; color: {text-primary}; }
#header-divider { background: {border-color}; }

#canvas-toolbar { background: {bg-secondary}; border-top: 1px solid {border-color}; }
#toolbar-separator { background: {border-color}; }
#zoom-level { font-size: 11px; color: {text-secondary}; }
#image-info { font-size: 11px; color: {text-muted}; }

#effects-panel { background: {bg-secondary}; border-right: 1px solid {border-color}; }
#effects-header { border-bottom: 1px solid {border-color}; }
#effects-title { font-size: 11px; font-weight: 600; color: {text-muted}; }
#control-panel { background: {bg-secondary}; border-left: 1px solid {border-color}; }
#control-panel-content, #effects-body { background: {bg-secondary}; }
QScrollArea { background: transparent; border: none; }

QLabel { color: {text-secondary}; font-size: 12px; background: transparent; }
QLabel[kind="title"] { font-size: 11px; font-weight: 600; color: {text-muted}; }
QLabel[kind="readout"] { font-size: 11px; color: {text-muted}; }
QLabel[kind="hint"] { font-size: 11px; color: {text-muted}; }
QWidget[kind="section"] { border-bottom: 1px solid {border-color}; }
QWidget[kind="fx-group"] { border-bottom: 1px solid {border-color}; }

QPushButton { border-radius: 6px; padding: 6px 12px; font-size: 12px; font-weight: 500;
              background: {bg-tertiary}; color: {text-secondary}; border: 1px solid {border-color}; }
QPushButton:hover { background: {bg-hover}; color: {text-primary}; border-color: {border-light}; }
QPushButton[kind="primary"] { background: {accent}; color: #ffffff; border: 1px solid {accent}; }
QPushButton[kind="primary"]:hover { background: {accent-hover}; border-color: {accent-hover}; }
QPushButton[kind="accent"] { background: transparent; color: {accent-secondary}; border: 1px solid {accent-secondary}; }
QPushButton[kind="accent"]:hover { background: {accent-secondary/10}; }
QPushButton[kind="small"] { padding: 4px 8px; font-size: 11px; }
QPushButton[kind="tool"] { padding: 4px 10px; font-size: 11px; border-radius: 4px; font-family: monospace; }
QPushButton[kind="icon"] { padding: 0px; min-width: 26px; max-width: 26px; min-height: 26px; max-height: 26px;
                           border-radius: 4px; font-family: monospace; font-size: 11px; }
QPushButton:disabled { color: {text-muted}; }
QPushButton[kind="primary"]:disabled { background: {bg-elevated}; border-color: {bg-elevated}; color: {text-muted}; }
QPushButton#btn-toggle-effects { text-align: left; }
QPushButton#btn-toggle-effects[open="true"] { border-color: {accent}; color: {accent}; }
QLabel#effects-indicator { font-size: 10px; font-family: monospace; color: {text-muted}; }
QLabel#effects-indicator[open="true"] { color: {accent}; }

QComboBox, QLineEdit, QSpinBox { background: {bg-tertiary}; color: {text-primary}; border: 1px solid {border-color};
                      border-radius: 6px; padding: 6px 8px; font-size: 12px; }
QComboBox:focus, QLineEdit:focus, QSpinBox:focus { border-color: {accent}; }
QComboBox::drop-down { border: none; width: 16px; subcontrol-origin: padding; subcontrol-position: center right; right: 4px; }
QComboBox::down-arrow { image: url({arrow-image}); width: 8px; height: 5px; }
QComboBox QAbstractItemView { background: {bg-secondary}; color: {text-primary}; border: 1px solid {border-color};
                              selection-background-color: {bg-elevated}; selection-color: {text-primary}; outline: 0; }
QSpinBox[kind="cell"]::up-button, QSpinBox[kind="cell"]::down-button { width: 0px; border: none; }

QSlider { min-height: 18px; padding: 0px 2px; background: transparent; }
QSlider::groove:horizontal { height: 4px; background: {bg-elevated}; border-radius: 2px; }
QSlider::handle:horizontal { width: 14px; height: 14px; margin: -5px 0; border-radius: 7px; background: {accent}; }
QSlider::handle:horizontal:pressed { background: {accent-active}; }

QCheckBox { color: {text-secondary}; font-size: 12px; spacing: 8px; background: transparent; }
QCheckBox::indicator { width: 12px; height: 12px; border-radius: 3px; background: {bg-tertiary}; border: 1px solid {border-light}; }
QCheckBox::indicator:checked { background: {accent}; border-color: {accent}; image: url(:/halvex/tick.svg); }

QPushButton#source-color, QPushButton#source-color-start, QPushButton#source-color-end {
    min-height: 30px; max-height: 30px; padding: 0px; border-radius: 6px; border: 1px solid {border-color}; }

#palette-preview { background: {bg-tertiary}; border-radius: 6px; }

#processing-indicator { background: {bg-elevated}; border: 1px solid {border-color}; border-radius: 6px; }
#notice { background: {bg-elevated}; border: 1px solid {border-color}; border-radius: 6px; }
#notice[kind="warning"] { border-color: {warning}; }
#notice[kind="error"] { border-color: {error}; }
#notice-text { font-size: 12px; color: {text-primary}; background: transparent; }
QPushButton#btn-notice-close { padding: 0px; min-width: 22px; max-width: 22px; min-height: 22px; max-height: 22px;
                           font-size: 14px; border: none; background: transparent; }
QPushButton#btn-notice-close:hover { background: {bg-hover}; }
#processing-text { font-size: 11px; color: {text-secondary}; }

#drop-zone { background: transparent; }
#drop-zone[highlighted="true"] { background: {accent/8}; }
#drop-icon { border: 2px dashed {border-light}; border-radius: 8px; font-size: 28px; color: {text-muted}; }
#drop-zone[highlighted="true"] #drop-icon { border-color: {accent}; color: {accent}; }
#drop-text { font-size: 14px; color: {text-secondary}; }
#drop-hint { font-size: 11px; color: {text-muted}; }

QPushButton[kind="section-header"] { background: transparent; border: none; border-bottom: 1px solid {border-color};
    border-radius: 0px; padding: 6px 0px; text-align: left; font-size: 11px; font-weight: 600; color: {text-secondary}; }
QPushButton[kind="section-header"]:hover { color: {text-primary}; background: transparent; }

#modal-box, #modal-body { background: {bg-secondary}; }
#modal-box { border: 1px solid {border-color}; border-radius: 8px; }
#modal-header { border-bottom: 1px solid {border-color}; }
#modal-footer { border-top: 1px solid {border-color}; }
QFrame[kind="note"] { background: {warning/10}; border: 1px solid {warning/30}; border-radius: 6px; }
QLabel#export-svg-warning-text { color: {warning}; font-size: 11px; }
QLabel#modal-title { font-size: 14px; font-weight: 600; color: {text-primary}; }
QPushButton#modal-close { padding: 0px; min-width: 28px; max-width: 28px; min-height: 28px; max-height: 28px;
                          font-size: 16px; border: none; background: transparent; }
QPushButton#modal-close:hover { background: {bg-hover}; }

QScrollBar:vertical { background: transparent; width: 8px; margin: 0; }
QScrollBar::handle:vertical { background: {border-light}; border-radius: 4px; min-height: 24px; }
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }
QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }
QScrollBar:horizontal { background: transparent; height: 8px; margin: 0; }
QScrollBar::handle:horizontal { background: {border-light}; border-radius: 4px; min-width: 24px; }
QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { width: 0; }
QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal { background: transparent; }
)CSS";

// Stays Dark until setActiveTheme changes it. roleColor and activeTheme read this value.
Theme gActiveTheme = Theme::Dark;  // only touched on the window's thread

}  // namespace

// Only stores the theme. Nothing in this function restyles the window, so buildStyleSheet and
// themePalette must also be applied for the change to show.
void setActiveTheme(Theme theme) { gActiveTheme = theme; }
Theme activeTheme() { return gActiveTheme; }
// Reads the active theme on each call, so a widget that asks while painting, as the angle dial
// does, follows a theme switch on its next repaint.
QColor roleColor(const QString& role) { return themeColor(gActiveTheme, role); }

// Only the exact, case-sensitive name "light" selects the light theme. Any other name, the empty
// one included, gives Dark. themeName writes back the same two names, so a round trip keeps the
// theme.
Theme themeFromName(const QString& name) { return name == QLatin1String("light") ? Theme::Light : Theme::Dark; }

QString themeName(Theme theme) { return theme == Theme::Light ? QStringLiteral("light") : QStringLiteral("dark"); }

// Searches the 17 rows in order with an exact, case-sensitive comparison. A role missing from the
// table gives a default-constructed, invalid QColor.
QColor themeColor(Theme theme, const QString& role) {
    for (const RoleRow& row : kRoles)
        if (role == QLatin1String(row.role))
            return QColor(QLatin1String((theme == Theme::Light && row.light) ? row.light : row.dark));
    return {};
}

// These are each theme's text-muted values, written out here rather than looked up from the role
// table.
QColor dropArrowColor(Theme theme) { return theme == Theme::Light ? QColor("#8a8a96") : QColor("#73738a"); }

QColor swatchBorderColor(Theme theme) {
    return theme == Theme::Light ? QColor(0, 0, 0, 26) : QColor(255, 255, 255, 20);  // black 10 % / white 8 %
}

QColor backdropColor(Theme theme) {
    return theme == Theme::Light ? QColor(0, 0, 0, 77) : QColor(0, 0, 0, 153);  // black 30 % / 60 %
}

// setColor without a colour group sets the colour in every group, the disabled one included. The
// disabled-text overrides must therefore come after that loop, or the loop would overwrite them.
QPalette themePalette(Theme theme) {
    const auto role = [theme](const char* name) { return themeColor(theme, QLatin1String(name)); };
    QPalette p;
    const QColor white(Qt::white);
    const std::pair<QPalette::ColorRole, QColor> colours[] = {
        {QPalette::Window, role("bg-secondary")},      {QPalette::WindowText, role("text-primary")},
        {QPalette::Base, role("bg-tertiary")},         {QPalette::AlternateBase, role("bg-elevated")},
        {QPalette::Text, role("text-primary")},        {QPalette::PlaceholderText, role("text-muted")},
        {QPalette::Button, role("bg-tertiary")},       {QPalette::ButtonText, role("text-primary")},
        {QPalette::BrightText, white},                 {QPalette::Highlight, role("accent")},
        {QPalette::HighlightedText, white},            {QPalette::ToolTipBase, role("bg-elevated")},
        {QPalette::ToolTipText, role("text-primary")}, {QPalette::Link, role("accent")},
        {QPalette::LinkVisited, role("accent-active")}, {QPalette::Light, role("border-light")},
        {QPalette::Midlight, role("border-color")},    {QPalette::Mid, role("border-color")},
        {QPalette::Dark, role("bg-primary")},          {QPalette::Shadow, QColor(Qt::black)},
    };
    for (const auto& [r, c] : colours) p.setColor(r, c);
    // Disabled window, input and button text all turn text-muted, matching the colour the style
    // sheet gives disabled push buttons.
    for (QPalette::ColorRole r : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, r, role("text-muted"));
    return p;
}

// Roles are filled first, and the arrow image is swapped afterwards because its token is not a
// role, so fillRoles leaves it in place. Each theme gets its own resource path for the drop-down
// arrow.
QString buildStyleSheet(Theme theme) {
    QString css = fillRoles(QString::fromLatin1(kStyleTemplate), theme);
    css.replace(QStringLiteral("{arrow-image}"),
                theme == Theme::Light ? QStringLiteral(":/halvex/arrow-light.svg") : QStringLiteral(":/halvex/arrow-dark.svg"));
    return css;
}

}  // namespace halvex
