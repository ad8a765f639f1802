// The window's keyboard. Watches key presses delivered to the main window,
// ignores them while a value control (field, slider, check box, switch,
// colour picker, drop-down) has the focus, and fires the window action of the
// first matching key row (WindowActions): Escape, Ctrl/Cmd+E, Ctrl/Cmd+O, the
// video keys (when video mode is wired), "="/"+", "-", "0", "f".
//
// Characters are compared as the key writes them: with Shift or Caps Lock the
// letter rows see "E", "O" or "F" and match nothing. Ctrl turns a letter's
// text into a control code, so letters are recognised by their key code and
// their case is read from the key's unmodified character.
#pragma once

#include <QObject>
#include <QString>
#include <functional>

class QKeyEvent;
class QWidget;

namespace halvex {

class WindowActions;

class KeyboardShortcuts : public QObject {
    Q_OBJECT
public:
    KeyboardShortcuts(QWidget& window, const WindowActions& actions, QObject* parent = nullptr);

    // A video key (Left, Right, Space, Home, End): returns true when it acted
    // (and so consumes the key). Examined after the command rows.
    void setVideoKeys(std::function<bool(int key)> videoKey) { videoKey_ = std::move(videoKey); }

    // While `hold` answers true, key presses reach neither the commands nor
    // the focused control (they were typed ahead of something still coming,
    // such as the save dialog of an export being encoded); Escape still fires
    // its command.
    void setHold(std::function<bool()> hold) { hold_ = std::move(hold); }

    // Whether a key press is ignored because `focus` is a value control.
    static bool isValueControl(const QWidget* focus);

    // The character the key writes, Ctrl and Cmd left out: the event's text
    // when it is printable, else the character of the native key (on X11 and
    // Wayland the keysym, with Shift and Caps Lock applied), else the key code's
    // character (a letter in upper case only with Shift). Empty for keys that
    // write nothing.
    static QString writtenCharacter(const QKeyEvent& event);

    // Examines one key press; returns true when it is consumed.
    bool handleKey(const QKeyEvent& event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget& window_;
    const WindowActions& actions_;
    std::function<bool(int)> videoKey_;
    std::function<bool()> hold_;
};

}  // namespace halvex
