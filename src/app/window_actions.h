// The window's commands, each defined once as a QAction: its text and
// tooltip, its key and whether it can act now. The header, the canvas toolbar
// and the control panel make their buttons from these actions, and
// KeyboardShortcuts fires the same actions from the keyboard, so a command
// reads, behaves and is enabled alike from its button and its key.
//
// The actions are never added to a widget: Qt's shortcut map then has no
// widget to match their shortcuts against and never fires them, so a key acts
// once, through KeyboardShortcuts and its focus rule. The shortcut an action
// carries is the key shown to the user.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <vector>

class QAbstractButton;
class QAction;
class QPushButton;

namespace halvex {

// How a key press matches a command.
struct KeyRule {
    enum class Kind {
        None,       // no key
        Key,        // a key by its code (Escape), modifiers not looked at; not consumed
        Command,    // Ctrl or Cmd with a lower-case letter (Shift or Caps Lock make it
                    // upper case, which matches nothing); consumed
        Character,  // the key's character is one of `characters`, modifiers not
                    // looked at; not consumed
    };
    Kind kind = Kind::None;
    int key = 0;             // Key: the key code
    QChar letter;            // Command: the letter, lower case
    QStringList characters;  // Character: the characters that match
};

class WindowActions : public QObject {
    Q_OBJECT
public:
    explicit WindowActions(QObject* parent = nullptr);

    QAction* closeDialogs;  // Escape
    QAction* exportImage;   // Ctrl/Cmd+E
    QAction* open;          // Ctrl/Cmd+O
    QAction* paste;         // Ctrl/Cmd+V: a picture from the clipboard becomes the source
    QAction* copyImage;     // Ctrl/Cmd+C: the shown result goes to the clipboard
    QAction* zoomIn;        // "=" or "+"
    QAction* zoomOut;       // "-"
    QAction* zoomReset;     // "0"
    QAction* zoomFit;       // "f"
    QAction* flipH;
    QAction* flipV;
    QAction* rotate;
    QAction* resetSource;
    QAction* toggleTheme;

    struct KeyBinding {
        QAction* action;
        KeyRule rule;
    };
    // The actions that have a key, in the order key presses examine them.
    const std::vector<KeyBinding>& keyBindings() const { return keyBindings_; }

    // A push button named `id` that shows the action's text and tooltip,
    // follows its enabled state and triggers it when clicked.
    static QPushButton* makeButton(QAction* action, const char* id, const char* kind, QWidget* parent);
    // Makes an existing button trigger the action and follow its enabled
    // state; the button keeps its own text.
    static void bindButton(QAbstractButton* button, QAction* action);

private:
    QAction* add(const QString& text, const QString& toolTip, KeyRule rule = {});

    std::vector<KeyBinding> keyBindings_;
};

}  // namespace halvex
