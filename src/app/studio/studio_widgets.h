// Small widgets of the studio's generator tabs: a labelled slider whose
// readout the caller formats, the Shape Lab angle dial, a greyscale picture
// (shape and wave-layer previews) and the Paint surface.
#pragma once

#include <QImage>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <vector>

class QLabel;
class QSlider;

namespace halvex {

// A row: the label, then the control taking the rest of the width.
QWidget* labelledRow(const QString& label, QWidget* control, QWidget* parent);

// "Label ....... readout" above a slider of whole positions.
class StudioSlider : public QWidget {
    Q_OBJECT
public:
    using Format = std::function<QString(int)>;
    StudioSlider(const QString& id, const QString& label, int min, int max, int start, Format format,
                 QWidget* parent = nullptr);
    QSlider* slider() const { return slider_; }
    QLabel* readout() const { return readout_; }
    int value() const;

signals:
    void valueChanged(int value);

private:
    QSlider* slider_;
    QLabel* readout_;
    Format format_;
};

// 40 × 40: a "#888" circle of radius 18, a white 2 px line from the centre at
// the angle (clockwise as it grows, y down) and a white centre dot.
class AngleDial : public QWidget {
    Q_OBJECT
public:
    explicit AngleDial(QWidget* parent = nullptr);
    void setAngle(double radians);
    double angle() const { return angle_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double angle_ = 0;
};

// A fixed-size greyscale picture.
class GreyPicture : public QWidget {
    Q_OBJECT
public:
    GreyPicture(int side, QWidget* parent = nullptr);
    // side × side grey bytes, row-major.
    void setPixels(const std::vector<uint8_t>& grey);
    const QImage& image() const { return image_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    int side_;
    QImage image_;
};

// The 256 × 256 paint surface. A press starts a stroke and paints, moves
// paint while the stroke lasts, release or leaving the surface ends it
// (coming back with the button held does not paint). Touch acts the same with
// the first touch point. Each painted point is reported in surface pixels.
class PaintSurface : public QWidget {
    Q_OBJECT
public:
    explicit PaintSurface(QWidget* parent = nullptr);
    // Draws the grid: cells in grey, white 15 % lines at every cell edge.
    void setGrid(const std::vector<std::vector<int>>* grid) {
        grid_ = grid;
        update();
    }
    bool isPainting() const { return painting_; }

signals:
    // A point to paint, relative to the surface's top-left corner.
    void paintAt(QPointF point);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    const std::vector<std::vector<int>>* grid_ = nullptr;
    bool painting_ = false;
};

}  // namespace halvex
