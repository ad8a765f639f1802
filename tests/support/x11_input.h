// Real input for window tests on an X server (Xvfb): pointer and keys go
// through the server's XTEST extension, so they reach the window the way a
// user's do, by way of the server's focus, grabs and popups, not straight to
// a chosen Qt window.
#pragma once

#include <QPoint>
#include <QString>
#include <memory>

namespace halvex::testing {

class X11Input {
public:
    // Null unless the application runs on xcb and the server offers XTEST.
    static std::unique_ptr<X11Input> open();
    ~X11Input();
    X11Input(const X11Input&) = delete;
    X11Input& operator=(const X11Input&) = delete;

    void moveTo(QPoint global);
    void press(int button);    // 1 left, 2 middle, 3 right
    void release(int button);
    void click(QPoint global, int button = 1);
    // Wheel notches: positive away from the user (up), negative towards.
    void wheel(int notches);

    // One key by its X keysym name ("Return", "Escape", "a", "plus"), with
    // Ctrl, Shift and Alt held as asked.
    void tap(const char* keysymName, bool ctrl = false, bool shift = false, bool alt = false);
    void keyDown(const char* keysymName);
    void keyUp(const char* keysymName);
    // Types text made of keys of the layout (letters, digits, punctuation);
    // upper case and shifted characters hold Shift.
    void type(const QString& text);

    // Waits until the server has handled everything sent.
    void sync();

private:
    struct Display;
    explicit X11Input(Display* display);
    Display* display_;
};

}  // namespace halvex::testing
