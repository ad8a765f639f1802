// A slider with the theme's round thumb: 14 px in `accent`, `accent-active`
// while dragged, and grown to 120 % while the pointer is over it, the growth
// taking the theme's fast transition (120 ms). The style sheet draws the
// groove and sizes the thumb's hit area; this class draws the thumb.
#pragma once

#include <QSlider>

class QPropertyAnimation;

namespace halvex {

class ThumbSlider : public QSlider {
    Q_OBJECT
    Q_PROPERTY(qreal thumbScale READ thumbScale WRITE setThumbScale)
public:
    static constexpr qreal kThumbDiameter = 14;
    static constexpr qreal kHoverScale = 1.2;
    static constexpr int kGrowMs = 120;

    explicit ThumbSlider(Qt::Orientation orientation, QWidget* parent = nullptr);

    // 1 at rest, kHoverScale while the pointer is over the thumb.
    qreal thumbScale() const { return scale_; }
    void setThumbScale(qreal scale);
    bool thumbHovered() const { return hovered_; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QRect thumbRect() const;
    void setThumbHovered(bool hovered);

    QPropertyAnimation* grow_;
    qreal scale_ = 1;
    bool hovered_ = false;
};

}  // namespace halvex
