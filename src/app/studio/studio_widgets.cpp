/*
 * Builds the studio's small widgets and two helpers that wrap a given control, either in a
 * labelled row or in a 1 px frame, taking the control over as a child. StudioSlider pairs a
 * ThumbSlider with a readout label whose text comes from the caller's format function, and
 * re-emits each value change. SidewaysStrip keeps its height equal to its content's height, plus
 * the horizontal bar while that bar has a range. AngleDial and GreyPicture only paint what they
 * are given. PaintSurface draws a borrowed grid and turns mouse and touch strokes into paintAt
 * signals, with painting_ as the one flag that both input paths share.
 */
#include "app/studio/studio_widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTouchEvent>
#include <QVBoxLayout>
#include <cmath>

#include "app/theme.h"
#include "app/thumb_slider.h"
#include "engine/pattern_designer.h"

namespace halvex {

// The row's layout owns both the label and the control, which is reparented here. Stretch 1 gives
// the control all the width beyond the fixed-width label.
QWidget* labelledRow(const QString& label, QWidget* control, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* text = new QLabel(label, row);
    text->setFixedWidth(kStudioLabelWidth);
    layout->addWidget(text);
    control->setParent(row);
    layout->addWidget(control, 1);
    return row;
}

// The 1 px contents margins leave a band around the picture where the frame's own background shows
// as a border. A plain QWidget paints a style-sheet background only when WA_StyledBackground is
// set.
QWidget* framed(QWidget* picture, QWidget* parent) {
    auto* frame = new QWidget(parent);
    frame->setObjectName(QStringLiteral("studio-picture-frame"));
    frame->setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(1, 1, 1, 1);
    picture->setParent(frame);
    layout->addWidget(picture);
    return frame;
}

namespace {
// kDialCentre is half of kDialSize, and the radius of 18 leaves 2 px between the ring and the
// widget's edge.
constexpr int kDialSize = 40;
constexpr double kDialCentre = 20;
constexpr double kDialRadius = 18;
constexpr int kGridLineAlpha = 38;  // 15 % of 255
}  // namespace

// With id "levels" the readout is named "levels-value". Its kind "readout" picks up the
// QLabel[kind="readout"] rule of the theme's style sheet.
StudioSlider::StudioSlider(const QString& id, const QString& label, int min, int max, int start, Format format,
                           QWidget* parent, QWidget* trailing)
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
    if (trailing) {
        auto* sliderRow = new QHBoxLayout;
        sliderRow->setSpacing(8);
        sliderRow->addWidget(slider_, 1);
        trailing->setParent(this);
        sliderRow->addWidget(trailing);
        column->addLayout(sliderRow);
    } else {
        column->addWidget(slider_);
    }
    // setValue(start) ran before the connection below existed, so no signal reached the lambda.
    // Without this line the readout stays empty until the slider first moves.
    readout_->setText(format_(start));
    // The readout is updated before the signal goes out, so a listener that reads readout()
    // already sees the new text.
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

// With y pointing down, angle 0 points right and π/2 points down. At π/2 the line ends at (20, 20
// + 16) = (20, 36).
void AngleDial::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(QStringLiteral("#888")), 1));
    p.drawEllipse(QPointF(kDialCentre, kDialCentre), kDialRadius, kDialRadius);
    const QColor ink = roleColor(QStringLiteral("text-primary"));
    p.setPen(QPen(ink, 2, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(QPointF(kDialCentre, kDialCentre), QPointF(kDialCentre + kPointerLength * std::cos(angle_),
                                                          kDialCentre + kPointerLength * std::sin(angle_)));
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawEllipse(QPointF(kDialCentre, kDialCentre), 2, 2);
}

// With widget resizing off, the content keeps its own size and is scrolled rather than squeezed.
// The fixed vertical policy makes layouts take the height from sizeHint.
SidewaysStrip::SidewaysStrip(QWidget* content, QWidget* parent) : QScrollArea(parent) {
    setObjectName(QStringLiteral("studio-sideways-strip"));
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setWidgetResizable(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setWidget(content);
    // The content's size decides the strip's height; the bar's appearing adds its own.
    content->installEventFilter(this);
    // The range changes when the content becomes wider or narrower than the viewport. That shows
    // or hides the bar, and so changes the height that sizeHint reports.
    connect(horizontalScrollBar(), &QScrollBar::rangeChanged, this, [this] { updateGeometry(); });
}

// A positive maximum means the content is wider than the viewport. For a 400 × 120 content and a
// bar hint 8 px high, the hint is 400 × 130 while the bar shows and 400 × 120 otherwise.
QSize SidewaysStrip::sizeHint() const {
    const QSize content = widget() ? widget()->sizeHint() : QSize();
    const int bar = horizontalScrollBar()->maximum() > 0 ? horizontalScrollBar()->sizeHint().height() + 2 : 0;
    return {content.width(), content.height() + bar};
}

// A minimum width of 0 lets layouts narrow the strip freely, since sideways scrolling absorbs the
// loss, while the height stays the full one.
QSize SidewaysStrip::minimumSizeHint() const { return {0, sizeHint().height()}; }

// Resizes and layout requests of the content change its hint, so the strip asks its layout to
// query sizeHint again. The base filter still runs afterwards.
bool SidewaysStrip::eventFilter(QObject* watched, QEvent* event) {
    if (watched == widget() && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest))
        updateGeometry();
    return QScrollArea::eventFilter(watched, event);
}

GreyPicture::GreyPicture(int side, QWidget* parent) : QWidget(parent), side_(side) { setFixedSize(side, side); }

// grey must hold at least side × side bytes. Pixel (x, y) is at index y × side + x, computed in
// size_t, so with side 64 pixel (3, 2) is byte 131. Each byte becomes equal R, G and B values with
// opaque alpha.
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

// Before the first setPixels call the image is null, so nothing is drawn.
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

// The scale maps the kPaintSurfaceSize square onto the widget, a factor of 1 while the fixed size
// holds. The grid is only borrowed through setGrid and is read as n rows of n grey levels each. A
// null or empty grid leaves the surface unpainted. With a size of 256 and 16 rows, each cell is 16
// units wide.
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
    // Drawing n + 1 lines in each direction covers both outer edges as well as the inner ones.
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

// Touch events are taken here before QWidget::event sees them, and only the first point counts. An
// event without points is consumed and does nothing. An update paints only after a TouchBegin has
// started a stroke, and TouchEnd ends the stroke without painting.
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
