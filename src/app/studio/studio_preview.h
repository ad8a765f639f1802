// The studio's preview surface ("studio-canvas"): draws the picture it was
// last given at its own zoom (0.1–32) and pan, nearest-neighbour, on the
// theme's tertiary background. Wheel zooms around the pointer, a left-button
// drag pans; both redraw the kept picture without dithering again. Drawn as a
// rounded surface with a 1 px border, the picture unsmoothed inside it.
#pragma once

#include <QImage>
#include <QPoint>
#include <QWidget>
#include <memory>

#include "engine/image.h"

namespace halvex {

class StudioPreview : public QWidget {
    Q_OBJECT
public:
    static constexpr double kMinZoom = 0.1;
    static constexpr double kMaxZoom = 32;
    static constexpr double kWheelOut = 0.9;  // a step towards the user
    static constexpr double kWheelIn = 1.1;   // any other step
    static constexpr double kMaxFitZoom = 2;
    static constexpr int kFitMargin = 20;
    static constexpr int kFallbackWidth = 320;  // when the area reports no size
    static constexpr int kFallbackHeight = 400;
    static constexpr int kMinSurfaceHeight = 200;
    static constexpr int kMinimumSide = 160;
    static constexpr double kRadius = 6;

    explicit StudioPreview(QWidget* parent = nullptr);

    // Keeps the picture (cachedPreviewData) and draws it.
    void renderToCanvas(std::shared_ptr<const Image> picture);
    // Forgets the picture; zoom 1, pan 0.
    void resetView();
    // zoom = min((W − 20) / w, (H − 20) / h, 2), pan 0.
    void zoomFit(int imageWidth, int imageHeight);
    // One wheel step at (mx, my): dy > 0 zooms out by 0.9, anything else in by 1.1.
    void wheelStep(double dy, double mx, double my);

    bool hasPicture() const { return cached_ != nullptr; }
    std::shared_ptr<const Image> picture() const { return cached_; }
    double zoom() const { return zoom_; }
    QPointF pan() const { return {panX_, panY_}; }
    bool isPanning() const { return panning_; }
    // Where the picture's top-left corner is drawn.
    QPointF pictureOrigin() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    int areaWidth() const { return width() > 0 ? width() : kFallbackWidth; }
    int areaHeight() const { return height() > 0 ? std::max(kMinSurfaceHeight, height()) : kFallbackHeight; }

    std::shared_ptr<const Image> cached_;
    QImage image_;  // the cached picture as Qt draws it
    double zoom_ = 1;
    double panX_ = 0, panY_ = 0;
    bool panning_ = false;
    QPointF lastPointer_;
};

}  // namespace halvex
