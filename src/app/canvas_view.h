// The preview surface: draws one picture at a zoom and pan over the theme's
// background, scaled by nearest neighbour, and turns wheel and drag input into
// zoom and pan. It shares the picture's buffer instead of copying it: every
// draw reads only the pixels that reach the view, so the cost of a frame is
// bounded by the view's size, not the picture's.
#pragma once

#include <QImage>

class QPainter;
#include <QWidget>
#include <memory>

#include "engine/image.h"

namespace halvex {

class CanvasView : public QWidget {
    Q_OBJECT
public:
    static constexpr double kMinZoom = 0.1;
    static constexpr double kMaxZoom = 32;
    static constexpr double kZoomStep = 1.25;
    static constexpr double kWheelIn = 1.1;
    static constexpr double kWheelOut = 0.9;
    static constexpr int kFitMargin = 20;  // logical pixels left free on every side

    explicit CanvasView(QWidget* parent = nullptr);

    // Shows a picture (shared, not copied), or nothing for null or an empty image.
    void setPicture(std::shared_ptr<const Image> image);
    void clearPicture();
    bool hasPicture() const { return !picture_.isNull(); }
    // Whether pressing the primary button starts a pan (a source exists).
    void setPanEnabled(bool on) { panEnabled_ = on; }

    double zoom() const { return zoom_; }
    double panX() const { return panX_; }
    double panY() const { return panY_; }

    void zoomIn();
    void zoomOut();
    void zoomReset();
    // Fits a width × height picture with 20 px margins, never above 1; pan (0, 0).
    void zoomFit(int width, int height);
    // Wheel step with the point under (mx, my) kept still; dy > 0 zooms out.
    void wheelZoom(double dy, double mx, double my);

    // Split view: `left` (the source) is drawn left of a vertical divider,
    // the picture right of it, both at the same zoom and pan; null ends it.
    // The divider sits at a fraction of the view's width and is dragged with
    // the primary button.
    void setSplitPicture(std::shared_ptr<const Image> left);
    bool isSplit() const { return !splitPicture_.isNull(); }
    double splitFraction() const { return splitFraction_; }
    void setSplitFraction(double fraction);
    static constexpr int kDividerGrab = 6;  // logical pixels either side of the divider that grab it

    void setBackground(const QColor& color);
    QColor background() const { return background_; }

signals:
    void zoomChanged(double zoom);
    void panningChanged(bool panning);

protected:
    void paintEvent(QPaintEvent*) override;
    void wheelEvent(QWheelEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    void setZoom(double zoom);
    void drawPicture(QPainter& p, const QImage& picture, const QRect& dirty) const;
    double dividerX() const { return width() * splitFraction_; }

    std::shared_ptr<const Image> buffer_;  // keeps the bytes `picture_` reads alive
    QImage picture_;
    QColor background_{0x0e, 0x0e, 0x10};
    double zoom_ = 1;
    double panX_ = 0, panY_ = 0;
    bool panEnabled_ = false;
    bool panning_ = false;
    std::shared_ptr<const Image> splitBuffer_;
    QImage splitPicture_;
    double splitFraction_ = 0.5;
    bool draggingDivider_ = false;
    QPointF lastMouse_;
};

}  // namespace halvex
