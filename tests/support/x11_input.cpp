/*
 * Sends real pointer, wheel and key events to the X server through the XTEST extension, over its
 * own Xlib connection. open() makes an object only when Qt runs on xcb and the server has XTEST;
 * the object owns that connection and closes it when destroyed. Each public input method finishes
 * with sync(), so the server has handled the events before the call returns. Key names are turned
 * into keycodes through the server's current keyboard mapping. When built without XTEST, open()
 * gives null and every method does nothing.
 */
#include "x11_input.h"

#include <QGuiApplication>
#include <cstdlib>

#ifdef HALVEX_HAVE_XTEST
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace halvex::testing {

// Keeps the Xlib type out of the header; X11Input owns it and deletes it after closing the
// connection.
struct X11Input::Display {
    ::Display* x;
};

std::unique_ptr<X11Input> X11Input::open() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    ::Display* x = XOpenDisplay(nullptr);
    if (!x) return nullptr;
    int event = 0, error = 0, major = 0, minor = 0;
    // Closes the display on failure so a refused open leaks no connection.
    if (!XTestQueryExtension(x, &event, &error, &major, &minor)) {
        XCloseDisplay(x);
        return nullptr;
    }
    return std::unique_ptr<X11Input>(new X11Input(new Display{x}));
}

X11Input::X11Input(Display* display) : display_(display) {}

X11Input::~X11Input() {
    XCloseDisplay(display_->x);
    delete display_;
}

void X11Input::sync() { XSync(display_->x, False); }

void X11Input::moveTo(QPoint global) {
    // Screen -1 means the pointer's current screen, so `global` is taken as root-window
    // coordinates.
    XTestFakeMotionEvent(display_->x, -1, global.x(), global.y(), CurrentTime);
    sync();
}

void X11Input::press(int button) {
    XTestFakeButtonEvent(display_->x, static_cast<unsigned>(button), True, CurrentTime);
    sync();
}

void X11Input::release(int button) {
    XTestFakeButtonEvent(display_->x, static_cast<unsigned>(button), False, CurrentTime);
    sync();
}

void X11Input::click(QPoint global, int button) {
    moveTo(global);
    press(button);
    release(button);
}

void X11Input::wheel(int notches) {
    // X reports wheel steps as clicks of buttons 4 (up) and 5 (down): -3 sends three press-release
    // pairs of button 5, and 0 sends none but still syncs.
    const unsigned button = notches > 0 ? 4 : 5;
    for (int i = 0; i < std::abs(notches); ++i) {
        XTestFakeButtonEvent(display_->x, button, True, CurrentTime);
        XTestFakeButtonEvent(display_->x, button, False, CurrentTime);
    }
    sync();
}

namespace {

KeyCode keycodeOf(::Display* x, const char* name) {
    const KeySym sym = XStringToKeysym(name);
    // Gives 0 both for an unknown name and for a keysym with no key in the mapping; callers read 0
    // as "skip".
    return sym == NoSymbol ? 0 : XKeysymToKeycode(x, sym);
}

}  // namespace

void X11Input::keyDown(const char* keysymName) {
    // An unresolvable name sends nothing, but the sync still runs.
    if (const KeyCode code = keycodeOf(display_->x, keysymName)) XTestFakeKeyEvent(display_->x, code, True, CurrentTime);
    sync();
}

void X11Input::keyUp(const char* keysymName) {
    if (const KeyCode code = keycodeOf(display_->x, keysymName)) XTestFakeKeyEvent(display_->x, code, False, CurrentTime);
    sync();
}

void X11Input::tap(const char* keysymName, bool ctrl, bool shift, bool alt) {
    if (ctrl) keyDown("Control_L");
    if (shift) keyDown("Shift_L");
    if (alt) keyDown("Alt_L");
    keyDown(keysymName);
    keyUp(keysymName);
    // Modifiers come up in the reverse order they went down.
    if (alt) keyUp("Alt_L");
    if (shift) keyUp("Shift_L");
    if (ctrl) keyUp("Control_L");
}

void X11Input::type(const QString& text) {
    for (const QChar c : text) {
        // Latin-1 code points share their keysym values, so only characters below 0x100 are typed;
        // others are dropped silently.
        const KeySym sym = c.unicode() < 0x100 ? static_cast<KeySym>(c.unicode()) : NoSymbol;
        if (sym == NoSymbol) continue;
        const KeyCode code = XKeysymToKeycode(display_->x, sym);
        if (!code) continue;
        // Shift when the keysym is the key's second level (upper case, "+", "_", ...).
        const bool shift = XkbKeycodeToKeysym(display_->x, code, 0, 0) != sym;
        if (shift) XTestFakeKeyEvent(display_->x, keycodeOf(display_->x, "Shift_L"), True, CurrentTime);
        XTestFakeKeyEvent(display_->x, code, True, CurrentTime);
        XTestFakeKeyEvent(display_->x, code, False, CurrentTime);
        if (shift) XTestFakeKeyEvent(display_->x, keycodeOf(display_->x, "Shift_L"), False, CurrentTime);
    }
    // One sync after the whole string, not one per character.
    sync();
}

}  // namespace halvex::testing

#else  // built without XTEST: no real input, callers use Qt's windows

namespace halvex::testing {
struct X11Input::Display {};
// Returning null tells callers to fall back to Qt's own window input.
std::unique_ptr<X11Input> X11Input::open() { return nullptr; }
X11Input::X11Input(Display* display) : display_(display) {}
X11Input::~X11Input() { delete display_; }
void X11Input::sync() {}
void X11Input::moveTo(QPoint) {}
void X11Input::press(int) {}
void X11Input::release(int) {}
void X11Input::click(QPoint, int) {}
void X11Input::wheel(int) {}
void X11Input::keyDown(const char*) {}
void X11Input::keyUp(const char*) {}
void X11Input::tap(const char*, bool, bool, bool) {}
void X11Input::type(const QString&) {}
}  // namespace halvex::testing

#endif
