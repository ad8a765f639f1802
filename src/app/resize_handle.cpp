/*
 * Turns a fixed 5 px strip into a horizontal resize grip. It paints a small rounded grip only
 * while hovered or dragged. A left-button drag becomes dragStarted, dragMoved and dragFinished
 * signals carrying the global x, from which the owner works out the width.
 */
#include "app/resize_handle.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>

#include "app/theme.h"

namespace halvex {
namespace {
constexpr int kHandleWidth = 5;
constexpr int kGripWidth = 3;
constexpr int kGripHeight = 32;
}  // namespace

ResizeHandle::ResizeHandle(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("panel-resize-handle"));
    setFixedWidth(kHandleWidth);
    setCursor(Qt::SplitHCursor);
}

void ResizeHandle::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), roleColor("bg-primary"));
    // When neither hovered nor dragging, only the flat background is drawn.
    if (!hovered_ && !dragging_) return;
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(roleColor("border-light"));
    p.drawRoundedRect(QRectF((width() - kGripWidth) / 2.0, (height() - kGripHeight) / 2.0, kGripWidth, kGripHeight), 2, 2);
}

void ResizeHandle::enterEvent(QEnterEvent*) {
    hovered_ = true;
    update();
}

void ResizeHandle::leaveEvent(QEvent*) {
    hovered_ = false;
    update();
}

void ResizeHandle::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    dragging_ = true;
    // The override cursor keeps the split cursor during a drag even after the pointer leaves the
    // strip. The release below restores it once for this one set.
    QGuiApplication::setOverrideCursor(Qt::SplitHCursor);
    update();
    // Global x stays steady while the strip itself moves as the panel resizes.
    emit dragStarted(static_cast<int>(event->globalPosition().x()));
}

void ResizeHandle::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_) emit dragMoved(static_cast<int>(event->globalPosition().x()));
}

void ResizeHandle::mouseReleaseEvent(QMouseEvent* event) {
    // Only a left-button release ends a drag, matching the press check, so other buttons never
    // restore the cursor.
    if (!dragging_ || event->button() != Qt::LeftButton) return;
    dragging_ = false;
    QGuiApplication::restoreOverrideCursor();
    update();
    emit dragFinished();
}

}  // namespace halvex
