/*
 * Shows a shared RGBA picture at a zoom and pan inside a rounded, bordered surface: the wheel
 * zooms about the pointer, a left drag pans, and zoomFit scales the picture to fit. The widget
 * keeps the picture's shared pointer because the QImage it paints wraps the picture's bytes
 * without copying them. Each paint fills the background, draws the picture clipped to the inside
 * of the border without smoothing, then draws the border on top.
 */
#include "app/studio/studio_preview.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>
#include <algorithm>

#include "app/theme.h"

namespace halvex {

StudioPreview::StudioPreview(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("studio-canvas"));
    // The dialog's frame decides the size; this only keeps it usable in a small window.
    setMinimumSize(kMinimumSide, kMinimumSide);
    setCursor(Qt::OpenHandCursor);
}

void StudioPreview::renderToCanvas(std::shared_ptr<const Image> picture) {
    cached_ = std::move(picture);
    // Each row is width × 4 bytes, so the data must hold width × height × 4 bytes; holding cached_
    // keeps that buffer alive as long as image_ uses it.
    image_ = cached_ ? QImage(cached_->data.data(), cached_->width, cached_->height, cached_->width * 4,
                              QImage::Format_RGBA8888)
                     : QImage();
    update();
}

void StudioPreview::resetView() {
    cached_.reset();
    image_ = QImage();
    zoom_ = 1;
    panX_ = panY_ = 0;
    update();
}

void StudioPreview::zoomFit(int imageWidth, int imageHeight) {
    if (imageWidth <= 0 || imageHeight <= 0) return;
    // Before the widget is laid out its size can be 0, so fallback dimensions stand in.
    const double w = width() > 0 ? width() : kFallbackWidth;
    const double h = height() > 0 ? height() : kFallbackHeight;
    // The smaller of the two margin-reduced ratios fits both sides, and the cap stops small
    // pictures being blown up beyond kMaxFitZoom.
    zoom_ = std::min({(w - kFitMargin) / imageWidth, (h - kFitMargin) / imageHeight, kMaxFitZoom});
    panX_ = panY_ = 0;
    update();
}

void StudioPreview::wheelStep(double dy, double mx, double my) {
    const double factor = dy > 0 ? kWheelOut : kWheelIn;
    const double newZoom = std::clamp(zoom_ * factor, kMinZoom, kMaxZoom);
    const double cx = width() / 2.0, cy = height() / 2.0;
    const double offsetX = mx - (cx + panX_), offsetY = my - (cy + panY_);
    // Keeps the picture point under the pointer fixed: going from zoom 1 to 2 with the pointer 100
    // px right of the picture centre moves panX by -100, so that point, now 200 px from the
    // centre, stays under the pointer.
    panX_ = panX_ - offsetX * (newZoom / zoom_ - 1);
    panY_ = panY_ - offsetY * (newZoom / zoom_ - 1);
    zoom_ = newZoom;
    update();
}

QPointF StudioPreview::pictureOrigin() const {
    if (!cached_) return {};
    return {(areaWidth() - cached_->width * zoom_) / 2 + panX_, (areaHeight() - cached_->height * zoom_) / 2 + panY_};
}

void StudioPreview::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QColor bg = roleColor(QStringLiteral("bg-tertiary"));
    if (!bg.isValid()) bg = QColor(QStringLiteral("#1a1a1e"));
    // The surface: bg-tertiary in a 1 px border with rounded corners; the
    // picture is clipped to the inside of the border.
    const QRectF outline = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath inside;
    inside.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), kRadius - 1, kRadius - 1);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(bg);
    p.drawRoundedRect(outline, kRadius, kRadius);
    if (!image_.isNull()) {
        p.save();
        p.setClipPath(inside);
        p.setRenderHint(QPainter::Antialiasing, false);
        // Without smoothing, zoomed pixels stay sharp blocks, showing the dither pattern exactly.
        p.setRenderHint(QPainter::SmoothPixmapTransform, false);
        p.drawImage(QRectF(pictureOrigin(), QSizeF(image_.width() * zoom_, image_.height() * zoom_)), image_);
        p.restore();
    }
    // The border is drawn last so it covers the clipped picture's edge.
    p.setPen(QPen(roleColor(QStringLiteral("border-color")), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(outline, kRadius, kRadius);
}

void StudioPreview::wheelEvent(QWheelEvent* event) {
    // Qt reports a step towards the user as a negative angle.
    const int y = event->angleDelta().y();
    wheelStep(y < 0 ? 1 : (y > 0 ? -1 : 0), event->position().x(), event->position().y());
    event->accept();
}

void StudioPreview::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    panning_ = true;
    // Deltas come from global positions, so the pan follows the pointer even when it leaves the
    // widget.
    lastPointer_ = event->globalPosition();
    setCursor(Qt::ClosedHandCursor);
    event->accept();
}

void StudioPreview::mouseMoveEvent(QMouseEvent* event) {
    if (!panning_) return;
    const QPointF now = event->globalPosition();
    panX_ += now.x() - lastPointer_.x();
    panY_ += now.y() - lastPointer_.y();
    lastPointer_ = now;
    update();
}

void StudioPreview::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !panning_) return;
    panning_ = false;
    setCursor(Qt::OpenHandCursor);
}

}  // namespace halvex
