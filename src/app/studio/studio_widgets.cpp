#include "app/studio/studio_widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTouchEvent>
#include <QVBoxLayout>
#include <cmath>

#include "app/thumb_slider.h"
#include "engine/pattern_designer.h"

namespace halvex {

QWidget* labelledRow(const QString& label, QWidget* control, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QLabel(label, row));
    layout->addWidget(control, 1);
    return row;
}

namespace {
constexpr int kDialSize = 40;
constexpr double kDialCentre = 20;
constexpr double kDialRadius = 18;
constexpr int kGridLineAlpha = 38;  // 15 % of 255
}  // namespace

StudioSlider::StudioSlider(const QString& id, const QString& label, int min, int max, int start, Format format,
                           QWidget* parent)
    : QWidget(parent), format_(std::move(format)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(label, this));
    row->addStretch(1);
    readout_ = new QLabel(this);
    readout_->setObjectName(id + QStringLiteral("-value"));
    readout_->setProperty("kind", "readout");
    row->addWidget(readout_);
    column->addLayout(row);
    slider_ = new ThumbSlider(Qt::Horizontal, this);
    slider_->setObjectName(id);
    slider_->setRange(min, max);
    slider_->setValue(start);
    slider_->setCursor(Qt::PointingHandCursor);
    column->addWidget(slider_);
    readout_->setText(format_(start));
    connect(slider_, &QSlider::valueChanged, this, [this](int v) {
        readout_->setText(format_(v));
        emit valueChanged(v);
    });
}

int StudioSlider::value() const { return slider_->value(); }

AngleDial::AngleDial(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("studio-shape-dial"));
    setFixedSize(kDialSize, kDialSize);
}

void AngleDial::setAngle(double radians) {
    angle_ = radians;
    update();
}

void AngleDial::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(QStringLiteral("#888")), 1));
    p.drawEllipse(QPointF(kDialCentre, kDialCentre), kDialRadius, kDialRadius);
    p.setPen(QPen(Qt::white, 2));
    p.drawLine(QPointF(kDialCentre, kDialCentre), QPointF(kDialCentre + kDialRadius * std::cos(angle_),
                                                          kDialCentre + kDialRadius * std::sin(angle_)));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(kDialCentre, kDialCentre), 2, 2);
}

GreyPicture::GreyPicture(int side, QWidget* parent) : QWidget(parent), side_(side) { setFixedSize(side, side); }

void GreyPicture::setPixels(const std::vector<uint8_t>& grey) {
    image_ = QImage(side_, side_, QImage::Format_RGBA8888);
    for (int y = 0; y < side_; ++y) {
        uchar* line = image_.scanLine(y);
        for (int x = 0; x < side_; ++x) {
            const uint8_t v = grey[static_cast<size_t>(y) * side_ + x];
            line[x * 4] = line[x * 4 + 1] = line[x * 4 + 2] = v;
            line[x * 4 + 3] = 255;
        }
    }
    update();
}

void GreyPicture::paintEvent(QPaintEvent*) {
    if (image_.isNull()) return;
    QPainter p(this);
    p.drawImage(rect(), image_);
}

PaintSurface::PaintSurface(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("studio-paint-surface"));
    setFixedSize(static_cast<int>(kPaintSurfaceSize), static_cast<int>(kPaintSurfaceSize));
    setAttribute(Qt::WA_AcceptTouchEvents);
    setCursor(Qt::CrossCursor);
}

void PaintSurface::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.scale(width() / kPaintSurfaceSize, height() / kPaintSurfaceSize);
    if (!grid_ || grid_->empty()) return;
    const int n = static_cast<int>(grid_->size());
    const double cell = kPaintSurfaceSize / n;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const int v = (*grid_)[y][x];
            p.fillRect(QRectF(x * cell, y * cell, cell, cell), QColor(v, v, v));
        }
    p.setPen(QPen(QColor(255, 255, 255, kGridLineAlpha), 1));
    for (int i = 0; i <= n; ++i) {
        const double at = i * cell;
        p.drawLine(QPointF(at, 0), QPointF(at, kPaintSurfaceSize));
        p.drawLine(QPointF(0, at), QPointF(kPaintSurfaceSize, at));
    }
}

void PaintSurface::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    painting_ = true;
    emit paintAt(event->position());
}

void PaintSurface::mouseMoveEvent(QMouseEvent* event) {
    if (!painting_) return;
    // The button is held, so Qt keeps sending moves after the pointer left:
    // outside the surface the stroke has ended.
    if (!rect().contains(event->position().toPoint())) {
        painting_ = false;
        return;
    }
    emit paintAt(event->position());
}

void PaintSurface::mouseReleaseEvent(QMouseEvent*) { painting_ = false; }

void PaintSurface::leaveEvent(QEvent*) { painting_ = false; }

bool PaintSurface::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd: {
        auto* touch = static_cast<QTouchEvent*>(event);
        if (touch->points().isEmpty()) return true;
        const QPointF at = touch->points().first().position();
        if (event->type() == QEvent::TouchBegin) {
            painting_ = true;
            emit paintAt(at);
        } else if (event->type() == QEvent::TouchUpdate) {
            if (painting_) emit paintAt(at);
        } else {
            painting_ = false;
        }
        event->accept();  // no scrolling from touches on the surface
        return true;
    }
    default:
        return QWidget::event(event);
    }
}

}  // namespace halvex
