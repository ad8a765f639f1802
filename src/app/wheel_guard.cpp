#include "app/wheel_guard.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QEvent>
#include <QScrollBar>
#include <QWidget>

namespace halvex {
namespace {

// One filter for every guarded control. An ignored wheel event that a filter
// has taken travels on to the control's parents, up to the scroll area.
class WheelGuard : public QObject {
public:
    static WheelGuard& instance() {
        static WheelGuard guard;
        return guard;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Wheel || static_cast<QWidget*>(watched)->hasFocus()) return false;
        event->ignore();
        return true;
    }
};

bool isValueControl(QWidget* w) {
    if (qobject_cast<QScrollBar*>(w)) return false;
    return qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractSlider*>(w) || qobject_cast<QAbstractSpinBox*>(w);
}

}  // namespace

void passWheelUnlessFocused(QWidget* content) {
    for (QWidget* w : content->findChildren<QWidget*>()) {
        if (!isValueControl(w)) continue;
        w->setFocusPolicy(Qt::StrongFocus);
        w->installEventFilter(&WheelGuard::instance());
    }
}

}  // namespace halvex
