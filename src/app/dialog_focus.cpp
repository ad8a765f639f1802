#include "app/dialog_focus.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace halvex {

DialogFocus::DialogFocus(QWidget& mainWindow, QWidget& preview, QObject* parent)
    : QObject(parent), main_(mainWindow), preview_(&preview) {
    qApp->installEventFilter(this);
}

bool DialogFocus::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Hide || !watched->isWidgetType()) return false;
    auto* closing = static_cast<QWidget*>(watched);
    const Qt::WindowType type = closing->windowType();
    if (!closing->isWindow() || closing == &main_ || (type != Qt::Dialog && type != Qt::Sheet)) return false;
    // The completion popups of the dialog's fields go with it (their grab too).
    for (QCompleter* completer : closing->findChildren<QCompleter*>())
        if (QAbstractItemView* popup = completer->popup(); popup && popup->isVisible()) popup->hide();
    // Once the dialog is gone (and the platform has moved on), the window takes the keys again.
    QTimer::singleShot(0, this, &DialogFocus::giveKeysBack);
    return false;
}

void DialogFocus::giveKeysBack() {
    if (!main_.isVisible() || QApplication::activePopupWidget() || QApplication::activeModalWidget()) return;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top != &main_ && top->isVisible() && top->windowType() == Qt::Dialog) return;  // another dialog is still open
    if (QApplication::activeWindow() != &main_) main_.activateWindow();
    QWidget* focus = QApplication::focusWidget();
    if ((!focus || focus->window() != &main_ || !focus->isVisible()) && preview_) preview_->setFocus(Qt::OtherFocusReason);
}

}  // namespace halvex
