/*
 * Builds the window's QActions from a table of text, tooltip and key rule, and records the actions
 * that have a key in keyBindings_ in the order they are built. shortcutsOf turns a KeyRule into
 * the shortcuts an action displays, and key, command and characters are small builders for
 * KeyRules. bind copies an action's state onto a button now and again on every changed signal, and
 * makes a click trigger the action.
 */
#include "app/window_actions.h"

#include <QAction>
#include <QPushButton>

namespace halvex {
namespace {

// The shortcut shown for a key rule: Ctrl (Cmd on macOS) with the letter, the
// characters, or the key.
QList<QKeySequence> shortcutsOf(const KeyRule& rule) {
    switch (rule.kind) {
    case KeyRule::Kind::Key:
        return {QKeySequence(rule.key)};
    case KeyRule::Kind::Command:
        // Qt letter key codes are the upper-case code, so 'e' becomes 'E', which is Qt::Key_E.
        // ControlModifier is shown as Cmd on macOS.
        return {QKeySequence(QKeyCombination(Qt::ControlModifier, static_cast<Qt::Key>(rule.letter.toUpper().unicode())))};
    case KeyRule::Kind::Character: {
        QList<QKeySequence> keys;
        // Each string contributes its first character, upper-cased: "f" gives Qt::Key_F. "=" and
        // "+" give zoomIn two shortcuts.
        for (const QString& c : rule.characters) keys << QKeySequence(c.at(0).toUpper().unicode());
        return keys;
    }
    // A rule with no key yields an empty list.
    case KeyRule::Kind::None:
        break;
    }
    return {};
}

// The fields are filled in order: kind, key, letter, characters.
KeyRule key(int code) { return {KeyRule::Kind::Key, code, {}, {}}; }
KeyRule command(char letter) { return {KeyRule::Kind::Command, 0, QChar::fromLatin1(letter), {}}; }
KeyRule characters(QStringList list) { return {KeyRule::Kind::Character, 0, {}, std::move(list)}; }

// The button's tooltip: the action's own, when it has more to say than its text.
void syncButton(QAbstractButton* button, const QAction* action, bool takeText) {
    if (takeText) {
        button->setText(action->text());
        const QString tip = action->toolTip();
        // With no tooltip set, QAction::toolTip returns the text. So "Export" leaves its button
        // without a tooltip, while "Paste" gets "Paste a picture as the source".
        button->setToolTip(tip == action->text() ? QString() : tip);
    }
    // The enabled state is synced even when the text is not taken.
    button->setEnabled(action->isEnabled());
}

void bind(QAbstractButton* button, QAction* action, bool takeText) {
    syncButton(button, action, takeText);
    // The button is the connection's context, so the link ends when the button is destroyed.
    QObject::connect(action, &QAction::changed, button, [button, action, takeText] { syncButton(button, action, takeText); });
    QObject::connect(button, &QAbstractButton::clicked, action, [action] { action->trigger(); });
}

}  // namespace

WindowActions::WindowActions(QObject* parent) : QObject(parent) {
    // Table order is the order in which a key press examines the rows.
    closeDialogs = add(QStringLiteral("Close Dialogs"), {}, key(Qt::Key_Escape));
    exportImage = add(QStringLiteral("Export"), {}, command('e'));
    open = add(QStringLiteral("Import"), {}, command('o'));
    paste = add(QStringLiteral("Paste"), QStringLiteral("Paste a picture as the source"), command('v'));
    copyImage = add(QStringLiteral("Copy"), QStringLiteral("Copy the result as a picture"), command('c'));
    zoomIn = add(QStringLiteral("+"), QStringLiteral("Zoom In"), characters({QStringLiteral("="), QStringLiteral("+")}));
    zoomOut = add(QStringLiteral("-"), QStringLiteral("Zoom Out"), characters({QStringLiteral("-")}));
    zoomReset = add(QStringLiteral("1:1"), QStringLiteral("Reset Zoom"), characters({QStringLiteral("0")}));
    zoomFit = add(QStringLiteral("Fit"), QStringLiteral("Fit to View"), characters({QStringLiteral("f")}));
    // Actions built without a rule get no shortcut and no keyBindings_ entry.
    flipH = add(QStringLiteral("Flip H"), QStringLiteral("Flip horizontal"));
    flipV = add(QStringLiteral("Flip V"), QStringLiteral("Flip vertical"));
    rotate = add(QStringLiteral("Rotate"), QStringLiteral("Rotate 90 clockwise"));
    resetSource = add(QStringLiteral("Reset"), QStringLiteral("Reset to original image"));
    toggleTheme = add(QStringLiteral("Toggle theme"), QStringLiteral("Toggle theme"));
}

QAction* WindowActions::add(const QString& text, const QString& toolTip, KeyRule rule) {
    auto* action = new QAction(text, this);
    if (!toolTip.isEmpty()) action->setToolTip(toolTip);
    if (rule.kind != KeyRule::Kind::None) {
        action->setShortcuts(shortcutsOf(rule));
        keyBindings_.push_back({action, std::move(rule)});
    }
    return action;
}

QPushButton* WindowActions::makeButton(QAction* action, const char* id, const char* kind, QWidget* parent) {
    auto* button = new QPushButton(parent);
    button->setObjectName(QLatin1String(id));
    button->setProperty("kind", kind);
    button->setCursor(Qt::PointingHandCursor);
    bind(button, action, true);
    return button;
}

// takeText is false, so the button keeps its own text and tooltip.
void WindowActions::bindButton(QAbstractButton* button, QAction* action) { bind(button, action, false); }

}  // namespace halvex
