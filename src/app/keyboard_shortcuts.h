// The window's keyboard shortcuts. Watches key presses delivered to the main
// window, ignores them while a value control (field, slider, check box,
// switch, colour picker, drop-down) has the focus, and runs the first
// matching row: Escape, Ctrl/Cmd+E (when export is wired), Ctrl/Cmd+O,
// the video keys (when video mode is wired), "="/"+", "-", "0", "f".
#pragma once

#include <QObject>
#include <functional>

class QKeyEvent;
class QWidget;

namespace halvex {

class KeyboardShortcuts : public QObject {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> hideModals;
        std::function<void()> openFilePicker;
        std::function<void()> zoomIn, zoomOut, zoomReset, zoomFit;
        // Set by the features that bring them; absent rows do not match.
        std::function<void()> exportImage;
        // A video key (Left, Right, Space, Home, End); returns true when it acted.
        std::function<bool(int key)> videoKey;
    };

    KeyboardShortcuts(QWidget& window, Actions actions, QObject* parent = nullptr);
    Actions& actions() { return actions_; }

    // Whether a key press is ignored because `focus` is a value control.
    static bool isValueControl(const QWidget* focus);

    // Examines one key press; returns true when it is consumed.
    bool handleKey(const QKeyEvent& event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget& window_;
    Actions actions_;
};

}  // namespace halvex
