// Small widgets of the studio: a labelled row, a labelled slider whose
// readout the caller formats, a strip that scrolls a wide grid sideways, the
// Shape Lab angle dial, a greyscale picture (shape and wave-layer previews)
// and the Paint surface.
#pragma once

#include <QImage>
#include <QScrollArea>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <vector>

class QLabel;
class QSlider;

namespace halvex {

// The width of a row's label: every studio drop-down starts at the same x.
inline constexpr int kStudioLabelWidth = 84;

// A row: the label (kStudioLabelWidth wide), then the control taking the rest.
QWidget* labelledRow(const QString& label, QWidget* control, QWidget* parent);

// `picture` in a 1 px border of the theme's border colour, so that its light
// cells keep an edge on the light theme's surface.
QWidget* framed(QWidget* picture, QWidget* parent);

// "Label ....... readout" above a slider of whole positions; a trailing
// widget (the angle dial) sits right of the slider, under the readout, so
// that every readout keeps to the right edge.
class StudioSlider : public QWidget {
    Q_OBJECT
public:
    using Format = std::function<QString(int)>;
    StudioSlider(const QString& id, const QString& label, int min, int max, int start, Format format,
                 QWidget* parent = nullptr, QWidget* trailing = nullptr);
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

// Holds a widget of fixed size at its full height and scrolls it sideways
// when it is wider than the strip (a 16 × 16 threshold map in the 420 px
// column); the scroll bar shows only then.
class SidewaysStrip : public QScrollArea {
    Q_OBJECT
public:
    SidewaysStrip(QWidget* content, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// 40 × 40: a "#888" circle of radius 18, a 2 px line from the centre at the
// angle (clockwise as it grows, y down) ending inside the circle, and a dot
// of radius 2 at the centre; line and dot in the theme's main text colour, so
// they show on the dark and the light surface alike.
class AngleDial : public QWidget {
    Q_OBJECT
public:
    explicit AngleDial(QWidget* parent = nullptr);
    void setAngle(double radians);
    double angle() const { return angle_; }
    // Where the line ends: inside the circle, clear of its 1 px ring.
    static constexpr double kPointerLength = 16;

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
