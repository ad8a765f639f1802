/*
 * Tracks two hold sources, the C key and the Compare button, and shows the source on the canvas
 * while either is held. update combines them and tells the canvas only when the combined state
 * flips. Key and focus events arrive through an application-wide event filter.
 */
#include "app/compare.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QWidget>
#include <QWindow>

#include "app/halvex_canvas.h"
#include "app/keyboard_shortcuts.h"

namespace halvex {

CompareMode::CompareMode(QWidget& window, HalvexCanvas& canvas, QAbstractButton* button, QObject* parent)
    : QObject(parent), window_(window), canvas_(canvas) {
    if (button) {
        // Each source changes only its own flag and keeps the other one's current value.
        connect(button, &QAbstractButton::pressed, this, [this] { update(keyHeld_, true); });
        connect(button, &QAbstractButton::released, this, [this] { update(keyHeld_, false); });
        // A right click (or the menu key) on the button switches the split view, for pointer users.
        button->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(button, &QWidget::customContextMenuRequested, this, &CompareMode::toggleSplit);
    }
    qApp->installEventFilter(this);
}

bool CompareMode::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::ApplicationDeactivate || (type == QEvent::WindowDeactivate && watched == &window_)) {
        // Only the key's hold is dropped; a pressed button keeps the comparison on.
        update(false, buttonHeld_);
        return false;
    }
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease) return false;
    // As with the shortcuts: examined once, where the window's platform window receives it.
    if (!window_.windowHandle() || watched != window_.windowHandle()) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    // Auto-repeats are ignored, so holding the key does not toggle the split again or count as new
    // presses.
    if (key->key() != kKey || key->isAutoRepeat()) return false;
    // The release is handled before the modifier test, so pressing Ctrl while holding C still ends
    // the hold. The release is not consumed.
    if (type == QEvent::KeyRelease) {
        update(false, buttonHeld_);
        return false;
    }
    if (key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier)) return false;
    // When KeyboardShortcuts::isValueControl accepts the focus widget, the key is left to that
    // widget.
    if (KeyboardShortcuts::isValueControl(QApplication::focusWidget())) return false;
    if (key->modifiers() & Qt::ShiftModifier) toggleSplit();
    else update(true, buttonHeld_);
    // A handled press is consumed so the C does not reach other widgets.
    return true;
}

void CompareMode::toggleSplit() {
    canvas_.setSplitView(!canvas_.isSplitView());
    emit splitChanged(canvas_.isSplitView());
}

void CompareMode::update(bool keyHeld, bool buttonHeld) {
    const bool was = isActive();
    keyHeld_ = keyHeld;
    buttonHeld_ = buttonHeld;
    // Example: with the key held, pressing and then releasing the button changes nothing on the
    // canvas.
    if (was == isActive()) return;
    canvas_.setShowSource(isActive());
    emit activeChanged(isActive());
}

}  // namespace halvex
