#include "app/keyboard_shortcuts.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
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

namespace halvex {

KeyboardShortcuts::KeyboardShortcuts(QWidget& window, Actions actions, QObject* parent)
    : QObject(parent), window_(window), actions_(std::move(actions)) {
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

bool KeyboardShortcuts::eventFilter(QObject* watched, QEvent* event) {
    // Key presses reach the window's platform window once, before they travel
    // to the focus widget and its parents: examine them there, exactly once.
    if (event->type() != QEvent::KeyPress) return false;
    auto* window = qobject_cast<QWindow*>(watched);
    if (!window || window != window_.windowHandle()) return false;
    return handleKey(*static_cast<QKeyEvent*>(event));
}

bool KeyboardShortcuts::handleKey(const QKeyEvent& event) {
    if (isValueControl(QApplication::focusWidget())) return false;
    const Qt::KeyboardModifiers mods = event.modifiers();
    const bool command = (mods & (Qt::ControlModifier | Qt::MetaModifier)) && !(mods & Qt::ShiftModifier);
    const int key = event.key();

    if (key == Qt::Key_Escape) {
        if (actions_.hideModals) actions_.hideModals();
        return false;
    }
    if (command && key == Qt::Key_E && actions_.exportImage) {
        actions_.exportImage();
        return true;
    }
    if (command && key == Qt::Key_O) {
        if (actions_.openFilePicker) actions_.openFilePicker();
        return true;
    }
    if (actions_.videoKey &&
        (key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Space || key == Qt::Key_Home || key == Qt::Key_End) &&
        actions_.videoKey(key))
        return true;

    // Characters compared exactly, modifiers not looked at, never consumed.
    const QString text = event.text();
    if (text == QLatin1String("=") || text == QLatin1String("+")) {
        if (actions_.zoomIn) actions_.zoomIn();
    } else if (text == QLatin1String("-")) {
        if (actions_.zoomOut) actions_.zoomOut();
    } else if (text == QLatin1String("0")) {
        if (actions_.zoomReset) actions_.zoomReset();
    } else if (text == QLatin1String("f")) {
        if (actions_.zoomFit) actions_.zoomFit();
    }
    return false;
}

}  // namespace halvex
