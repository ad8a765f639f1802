// Gives the keys back to the main window when one of its dialogs closes.
//
// A file dialog accepted with Enter while its name field's completion popup
// shows closes from inside the popup's own key handling: the popup stays
// open (and keeps the keyboard grab) after the dialog is gone, and the focus
// is left with the closed dialog's field, so no key reaches the window and a
// click does not bring them back. So when a dialog hides, the completion
// popups of its fields close with it, and once nothing else is open the main
// window is made active again with the focus on a control of its own (the
// preview when the focus was elsewhere).
#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

namespace halvex {

class DialogFocus : public QObject {
    Q_OBJECT
public:
    // Watches every dialog of the application; `preview` takes the focus back.
    DialogFocus(QWidget& mainWindow, QWidget& preview, QObject* parent = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void giveKeysBack();

    QWidget& main_;
    QPointer<QWidget> preview_;
};

}  // namespace halvex
