/*
 * Draws the slider's thumb itself over a style-drawn groove and animates its size through the
 * thumbScale property. Hover events test the pointer against the thumb rectangle the style
 * reports. A change of hover starts grow_, whose steps go through setThumbScale, and each step
 * repaints.
 */
#include "app/thumb_slider.h"

#include <QEvent>
#include <QHoverEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QStyleOptionSlider>
#include <cmath>

#include "app/theme.h"

namespace halvex {

ThumbSlider::ThumbSlider(Qt::Orientation orientation, QWidget* parent) : QSlider(orientation, parent) {
    setAttribute(Qt::WA_Hover);  // hover moves tell when the pointer is over the thumb
    // Animating the Q_PROPERTY routes every step through setThumbScale and its update().
    grow_ = new QPropertyAnimation(this, "thumbScale", this);
}

void ThumbSlider::setThumbScale(qreal scale) {
    scale_ = scale;
    update();
}

QRect ThumbSlider::thumbRect() const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    return style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
}

void ThumbSlider::setThumbHovered(bool hovered) {
    // Without this check, every hover move inside the thumb would restart the animation.
    if (hovered == hovered_) return;
    hovered_ = hovered;
    const qreal target = hovered ? kHoverScale : 1;
    grow_->stop();
    // The duration is proportional to the distance left, with kHoverScale − 1 = 0.2 as the full
    // span: leaving at scale 1.1 gives 120 × 0.1 / 0.2 = 60 ms.
    grow_->setDuration(static_cast<int>(kGrowMs * std::abs(target - scale_) / (kHoverScale - 1)));
    grow_->setStartValue(scale_);
    grow_->setEndValue(target);
    grow_->start();
}

bool ThumbSlider::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::HoverEnter:
    case QEvent::HoverMove:
        // HoverEnter is tested too, because the pointer may enter the slider directly over the
        // thumb.
        setThumbHovered(thumbRect().contains(static_cast<QHoverEvent*>(event)->position().toPoint()));
        break;
    case QEvent::HoverLeave:
        setThumbHovered(false);
        break;
    default:
        break;
    }
    // Hover events still reach QSlider after the test.
    return QSlider::event(event);
}

void ThumbSlider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QStyleOptionSlider option;
    initStyleOption(&option);
    // Only the groove comes from the style, so its own handle is not painted; thumbRect still
    // supplies the handle's centre.
    option.subControls = QStyle::SC_SliderGroove;
    style()->drawComplexControl(QStyle::CC_Slider, &option, &p, this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(roleColor(isSliderDown() ? QStringLiteral("accent-active") : QStringLiteral("accent")));
    // The diameter is 14 px at rest and 16.8 px at full hover.
    const qreal radius = kThumbDiameter * scale_ / 2;
    p.drawEllipse(QRectF(thumbRect()).center(), radius, radius);
}

}  // namespace halvex
