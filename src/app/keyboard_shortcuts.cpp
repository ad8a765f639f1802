#include "app/keyboard_shortcuts.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWindow>

#include "app/color_picker_button.h"
#include "app/toggle_switch.h"
#include "app/window_actions.h"

namespace halvex {
namespace {

bool printable(QChar c) { return c.unicode() >= 0x20 && c.unicode() != 0x7f && c.category() != QChar::Other_Control; }

// X11 and Wayland report the XKB keysym as the native virtual key; for the
// Latin-1 characters a keysym is the character's own code. The offscreen
// platform passes on whatever native key its sender gives. Other platforms
// report codes of their own (Windows: virtual-key codes, always upper case).
bool nativeKeyIsKeysym() {
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("xcb") || platform.startsWith(QLatin1String("wayland")) ||
           platform == QLatin1String("offscreen");
}

// Whether the key is the letter (lower case, a..z) and writes it in lower case.
bool writesLetter(const QKeyEvent& event, QChar letter) {
    if (event.key() != Qt::Key_A + (letter.unicode() - 'a')) return false;
    const QString written = KeyboardShortcuts::writtenCharacter(event);
    return written.isEmpty() || !written.at(0).isUpper();
}

bool matches(const KeyRule& rule, const QKeyEvent& event) {
    switch (rule.kind) {
    case KeyRule::Kind::Key:
        return event.key() == rule.key;
    case KeyRule::Kind::Command: {
        const Qt::KeyboardModifiers mods = event.modifiers();
        return (mods & (Qt::ControlModifier | Qt::MetaModifier)) && !(mods & Qt::ShiftModifier) &&
               writesLetter(event, rule.letter);
    }
    case KeyRule::Kind::Character:
        for (const QString& c : rule.characters) {
            const bool letter = c.size() == 1 && c.at(0) >= QLatin1Char('a') && c.at(0) <= QLatin1Char('z');
            if (letter ? writesLetter(event, c.at(0)) : KeyboardShortcuts::writtenCharacter(event) == c) return true;
        }
        return false;
    case KeyRule::Kind::None:
        break;
    }
    return false;
}

}  // namespace

KeyboardShortcuts::KeyboardShortcuts(QWidget& window, const WindowActions& actions, QObject* parent)
    : QObject(parent), window_(window), actions_(actions) {
    qApp->installEventFilter(this);
}

bool KeyboardShortcuts::isValueControl(const QWidget* focus) {
    if (!focus) return false;
    return qobject_cast<const QLineEdit*>(focus) || qobject_cast<const QAbstractSpinBox*>(focus) ||
           qobject_cast<const QAbstractSlider*>(focus) || qobject_cast<const QCheckBox*>(focus) ||
           qobject_cast<const ToggleSwitch*>(focus) || qobject_cast<const ColorPickerButton*>(focus) ||
           qobject_cast<const QComboBox*>(focus) || qobject_cast<const QTextEdit*>(focus) ||
           qobject_cast<const QPlainTextEdit*>(focus);
}

QString KeyboardShortcuts::writtenCharacter(const QKeyEvent& event) {
    const QString text = event.text();
    if (!text.isEmpty() && printable(text.at(0))) return text;
    // Ctrl made the text a control code, or the platform gave none.
    const quint32 native = event.nativeVirtualKey();
    if (nativeKeyIsKeysym() && native <= 0xff && printable(QChar(native))) return QString(QChar(native));
    const int key = event.key();
    if (key >= Qt::Key_A && key <= Qt::Key_Z) {
        const QChar lower = QChar(static_cast<char16_t>('a' + (key - Qt::Key_A)));
        return QString(event.modifiers() & Qt::ShiftModifier ? lower.toUpper() : lower);
    }
    if (key >= 0x20 && key < 0x7f) return QString(QChar(key));
    return {};
}

bool KeyboardShortcuts::eventFilter(QObject* watched, QEvent* event) {
    // Key presses reach the window's platform window once, before they travel
    // to the focus widget and its parents: examine them there, exactly once.
    if (event->type() != QEvent::KeyPress) return false;
    auto* window = qobject_cast<QWindow*>(watched);
    if (!window || window != window_.windowHandle()) return false;
    return handleKey(*static_cast<QKeyEvent*>(event));
}

bool KeyboardShortcuts::handleKey(const QKeyEvent& event) {
    if (hold_ && hold_()) {
        if (event.key() == Qt::Key_Escape) actions_.closeDialogs->trigger();
        return true;
    }
    if (isValueControl(QApplication::focusWidget())) return false;
    bool videoExamined = false;
    for (const WindowActions::KeyBinding& binding : actions_.keyBindings()) {
        // The video keys come after the command rows, before the characters.
        if (binding.rule.kind == KeyRule::Kind::Character && !videoExamined) {
            videoExamined = true;
            const int key = event.key();
            if (videoKey_ &&
                (key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Space || key == Qt::Key_Home ||
                 key == Qt::Key_End) &&
                videoKey_(key))
                return true;
        }
        // A hidden action belongs to a feature this window lacks: its row is absent.
        if (!binding.action->isVisible() || !matches(binding.rule, event)) continue;
        binding.action->trigger();  // a disabled action does nothing; a command key is still consumed
        return binding.rule.kind == KeyRule::Kind::Command;
    }
    return false;
}

}  // namespace halvex
