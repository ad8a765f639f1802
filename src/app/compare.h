// Compare with the original: while the C key is held (no Ctrl, Cmd or Alt;
// with the focus rule of the window's shortcuts) or the header's "Compare"
// button is pressed, the preview shows the source in place of the result at
// the same zoom and pan; releasing shows the result again. Losing the window's
// focus ends it too, since the key's release then never arrives. Shift+C (or
// a right click on the button) switches the split view on and off: the source left of a divider dragged
// with the pointer, the result right of it.
#pragma once

#include <QObject>

class QAbstractButton;
class QWidget;

namespace halvex {

class HalvexCanvas;

class CompareMode : public QObject {
    Q_OBJECT
public:
    static constexpr int kKey = Qt::Key_C;

    CompareMode(QWidget& window, HalvexCanvas& canvas, QAbstractButton* button, QObject* parent = nullptr);

    bool isActive() const { return keyHeld_ || buttonHeld_; }
    void toggleSplit();

signals:
    void activeChanged(bool active);
    void splitChanged(bool on);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void update(bool keyHeld, bool buttonHeld);

    QWidget& window_;
    HalvexCanvas& canvas_;
    bool keyHeld_ = false;
    bool buttonHeld_ = false;
};

}  // namespace halvex
