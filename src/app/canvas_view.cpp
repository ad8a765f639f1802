/*
 * Draws a shared RGBA picture centred in the widget, moved by the pan and scaled by zoom_, and
 * turns wheel and left-button drags into zoom, pan or a move of the split divider. setPicture and
 * setSplitPicture wrap the engine's bytes in QImage views and keep the owning shared_ptr beside
 * them. Every setter ends in update(), and paintEvent then draws through drawPicture, which reads
 * only the source pixels under the dirty rectangle. Every zoom change goes through setZoom, which
 * is where zoomChanged is emitted; a pan emits panningChanged when the drag starts and when it
 * ends.
 */
#include "app/canvas_view.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "app/theme.h"

namespace halvex {

CanvasView::CanvasView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("preview-canvas"));
    // The paint event fills its dirty rectangle itself, so Qt does not need to erase the
    // background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(Qt::OpenHandCursor);
    setMouseTracking(false);
    // A click on the preview takes the keyboard from the panel's controls,
    // so the zoom keys act on the view the user pointed at.
    setFocusPolicy(Qt::ClickFocus);
}

void CanvasView::setPicture(std::shared_ptr<const Image> image) {
    if (!image || image->width <= 0 || image->height <= 0) {
        clearPicture();
        return;
    }
    // A read-only view of the shared bytes (straight alpha, as the engine keeps them).
    picture_ = QImage(image->data.data(), image->width, image->height, image->width * 4, QImage::Format_RGBA8888);
    // This is assigned after picture_, so the old view has already been replaced by the time the
    // old buffer is released.
    buffer_ = std::move(image);
    update();
}

void CanvasView::clearPicture() {
    picture_ = QImage();
    buffer_.reset();
    update();
}

void CanvasView::setZoom(double zoom) {
    zoom_ = zoom;
    update();
    emit zoomChanged(zoom_);
}

void CanvasView::zoomIn() { setZoom(std::min(kMaxZoom, zoom_ * kZoomStep)); }

void CanvasView::zoomOut() { setZoom(std::max(kMinZoom, zoom_ / kZoomStep)); }

void CanvasView::zoomReset() {
    panX_ = panY_ = 0;
    setZoom(1);
}

void CanvasView::zoomFit(int width, int height) {
    if (width <= 0 || height <= 0) return;
    const double fit = std::min({(this->width() - 2.0 * kFitMargin) / width, (this->height() - 2.0 * kFitMargin) / height, 1.0});
    panX_ = panY_ = 0;
    setZoom(fit);
}

void CanvasView::wheelZoom(double dy, double mx, double my) {
    const double factor = dy > 0 ? kWheelOut : kWheelIn;
    const double newZoom = std::clamp(zoom_ * factor, kMinZoom, kMaxZoom);
    // The picture's centre sits at the view's centre plus the pan, and the cursor's offset from it
    // grows by ratio, so the pan moves back by that growth. Example: going from zoom 1 to 1.1 with
    // the cursor 100 px right of centre moves panX by -10, and the point under the cursor stays
    // put. At a zoom limit ratio is 1 and the pan does not change.
    const double offsetX = mx - (width() / 2.0 + panX_);
    const double offsetY = my - (height() / 2.0 + panY_);
    const double ratio = newZoom / zoom_;
    panX_ -= offsetX * (ratio - 1);
    panY_ -= offsetY * (ratio - 1);
    setZoom(newZoom);
}

void CanvasView::setBackground(const QColor& color) {
    background_ = color;
    update();
}

void CanvasView::setSplitPicture(std::shared_ptr<const Image> left) {
    if (!left || left->width <= 0 || left->height <= 0) {
        splitPicture_ = QImage();
        splitBuffer_.reset();
    } else {
        splitPicture_ = QImage(left->data.data(), left->width, left->height, left->width * 4, QImage::Format_RGBA8888);
        splitBuffer_ = std::move(left);
    }
    update();
}

void CanvasView::setSplitFraction(double fraction) {
    splitFraction_ = std::clamp(fraction, 0.0, 1.0);
    update();
}

void CanvasView::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    const QRect dirty = event->rect();
    // WA_OpaquePaintEvent leaves erasing to this fill. Turning SmoothPixmapTransform off below
    // gives nearest-neighbour scaling.
    p.fillRect(dirty, background_);
    if (picture_.isNull()) return;
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    if (!isSplit()) {
        drawPicture(p, picture_, dirty);
        return;
    }
    // The divider is rounded to a whole pixel so both halves and the accent bar meet on the same
    // column.
    const int divider = static_cast<int>(std::lround(dividerX()));
    const QRect leftPart = dirty.intersected(QRect(0, 0, divider, height()));
    const QRect rightPart = dirty.intersected(QRect(divider, 0, width() - divider, height()));
    if (!leftPart.isEmpty()) {
        p.save();
        // drawPicture covers whole source pixels, which can reach past leftPart, so the clip stops
        // the source from crossing the divider.
        p.setClipRect(leftPart);
        drawPicture(p, splitPicture_, leftPart);
        p.restore();
    }
    if (!rightPart.isEmpty()) drawPicture(p, picture_, rightPart);
    // The 2 px accent bar is centred on the divider and drawn last, so it lies over both halves.
    p.fillRect(QRectF(divider - 1, 0, 2, height()), roleColor("accent"));
}

// Draws only the picture's pixels that reach the dirty part of the view, on
// the same pixel grid as the whole picture: a frame costs what it shows (the
// spinner's small repaints cost a few pixels, not a full redraw).
void CanvasView::drawPicture(QPainter& p, const QImage& picture, const QRect& dirty) const {
    const double w = picture.width() * zoom_;
    const double h = picture.height() * zoom_;
    const double left = (width() - w) / 2 + panX_;
    const double top = (height() - h) / 2 + panY_;
    // x0..x1 and y0..y1 are the source pixels (end exclusive) that touch dirty, cut to the
    // picture. Example: zoom 2, left 10 and dirty columns 15..24 give x0 = floor(5 / 2) = 2 and x1
    // = ceil(15 / 2) = 8, drawn at columns 14..25.
    const int x0 = std::max(0, static_cast<int>(std::floor((dirty.left() - left) / zoom_)));
    const int y0 = std::max(0, static_cast<int>(std::floor((dirty.top() - top) / zoom_)));
    const int x1 = std::min(picture.width(), static_cast<int>(std::ceil((dirty.right() + 1 - left) / zoom_)));
    const int y1 = std::min(picture.height(), static_cast<int>(std::ceil((dirty.bottom() + 1 - top) / zoom_)));
    if (x1 <= x0 || y1 <= y0) return;
    // The target starts on the whole picture's grid (left + x0 * zoom), so partial repaints line
    // up with full ones.
    const QRectF target(left + x0 * zoom_, top + y0 * zoom_, (x1 - x0) * zoom_, (y1 - y0) * zoom_);
    p.drawImage(target, picture, QRectF(x0, y0, x1 - x0, y1 - y0));
}

void CanvasView::wheelEvent(QWheelEvent* event) {
    // Only the sign of the vertical delta counts: scrolling down (negative) passes 1 and zooms
    // out, and scrolling up passes -1 and zooms in.
    wheelZoom(event->angleDelta().y() < 0 ? 1 : (event->angleDelta().y() > 0 ? -1 : 0), event->position().x(),
              event->position().y());
    event->accept();
}

void CanvasView::mousePressEvent(QMouseEvent* event) {
    // The divider grab is tested first and does not depend on panEnabled_, so the divider can be
    // dragged while panning is off.
    if (event->button() == Qt::LeftButton && isSplit() &&
        std::abs(event->position().x() - dividerX()) <= kDividerGrab) {
        draggingDivider_ = true;
        setCursor(Qt::SplitHCursor);
        return;
    }
    if (event->button() != Qt::LeftButton || !panEnabled_) return;
    panning_ = true;
    lastMouse_ = event->globalPosition();
    setCursor(Qt::ClosedHandCursor);
    emit panningChanged(true);
}

void CanvasView::mouseMoveEvent(QMouseEvent* event) {
    if (draggingDivider_) {
        // Mouse tracking is off, so moves arrive only while a button is held. The width check
        // avoids a division by zero, and setSplitFraction clamps drags that go past the edges.
        if (width() > 0) setSplitFraction(event->position().x() / width());
        return;
    }
    if (!panning_) return;
    const QPointF now = event->globalPosition();
    panX_ += now.x() - lastMouse_.x();
    panY_ += now.y() - lastMouse_.y();
    lastMouse_ = now;
    update();
}

void CanvasView::mouseReleaseEvent(QMouseEvent* event) {
    // Ending a divider drag emits no panningChanged, because starting it emitted none.
    if (draggingDivider_ && event->button() == Qt::LeftButton) {
        draggingDivider_ = false;
        setCursor(Qt::OpenHandCursor);
        return;
    }
    if (!panning_ || event->button() != Qt::LeftButton) return;
    panning_ = false;
    setCursor(Qt::OpenHandCursor);
    emit panningChanged(false);
}

}  // namespace halvex
