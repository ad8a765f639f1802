// The thin strip on the control panel's left edge that resizes it. Reports
// the drag in global x coordinates; the owner decides the width.
#pragma once

#include <QWidget>

namespace halvex {

class ResizeHandle : public QWidget {
    Q_OBJECT
public:
    explicit ResizeHandle(QWidget* parent = nullptr);
    bool isDragging() const { return dragging_; }

signals:
    void dragStarted(int globalX);
    void dragMoved(int globalX);
    void dragFinished();

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    bool hovered_ = false;
    bool dragging_ = false;
};

}  // namespace halvex
