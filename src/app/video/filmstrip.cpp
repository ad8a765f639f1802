#include "app/video/filmstrip.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include "video/video_timing.h"

namespace halvex {
namespace {

constexpr int kControlRowHeight = 32;
constexpr int kStripHeight = 92;
constexpr int kThumbFrameHeight = 80;
constexpr int kThumbSpacing = 4;
constexpr int kScrollMs = 200;
const QColor kPlaceholder(0x1A, 0x1A, 0x1E);

// A thumbnail: a label that reports clicks.
class Thumb : public QLabel {
public:
    Thumb(int frame, std::function<void(int)> onClick, QWidget* parent)
        : QLabel(parent), frame_(frame), onClick_(std::move(onClick)) {}

protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && onClick_) onClick_(frame_);
    }

private:
    int frame_;
    std::function<void(int)> onClick_;
};

QPushButton* button(QWidget* parent, const char* id, const QString& text) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(id));
    b->setProperty("kind", QStringLiteral("secondary"));
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

}  // namespace

Filmstrip::Filmstrip(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("video-filmstrip"));
    setAttribute(Qt::WA_StyledBackground);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* controls = new QWidget(this);
    controls->setFixedHeight(kControlRowHeight);
    auto* row = new QHBoxLayout(controls);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(6);
    prevButton = button(controls, "btn-frame-prev", QStringLiteral("◀"));
    playButton = button(controls, "btn-frame-play", QStringLiteral("Play"));
    nextButton = button(controls, "btn-frame-next", QStringLiteral("▶"));
    counter = new QLabel(QString::fromStdString(frameCounterText(0, 0)), controls);
    counter->setObjectName(QStringLiteral("frame-counter"));
    counter->setMinimumWidth(80);
    scrubber = new QSlider(Qt::Horizontal, controls);
    scrubber->setObjectName(QStringLiteral("frame-scrubber"));
    scrubber->setRange(0, 0);
    time = new QLabel(QString::fromStdString(frameTimeText(0)), controls);
    time->setObjectName(QStringLiteral("frame-time"));
    for (QWidget* w : {static_cast<QWidget*>(prevButton), static_cast<QWidget*>(playButton),
                       static_cast<QWidget*>(nextButton), static_cast<QWidget*>(counter)})
        row->addWidget(w);
    row->addWidget(scrubber, 1);
    row->addWidget(time);
    column->addWidget(controls);

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("filmstrip-strip"));
    scroll_->setFixedHeight(kStripHeight);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    strip_ = new QWidget(scroll_);
    stripLayout_ = new QHBoxLayout(strip_);
    stripLayout_->setContentsMargins(kThumbSpacing, 0, kThumbSpacing, 0);
    stripLayout_->setSpacing(kThumbSpacing);
    stripLayout_->addStretch(1);
    scroll_->setWidget(strip_);
    column->addWidget(scroll_);

    scrollAnimation_ = new QVariantAnimation(this);
    scrollAnimation_->setDuration(kScrollMs);
    scrollAnimation_->setEasingCurve(QEasingCurve::OutCubic);
    connect(scrollAnimation_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { scroll_->horizontalScrollBar()->setValue(v.toInt()); });
}

void Filmstrip::clearThumbnails() {
    for (QLabel* t : thumbs_) delete t;
    thumbs_.clear();
    active_ = -1;
}

void Filmstrip::buildThumbnails(const std::vector<int>& frames, int width, std::function<void(int)> onClick) {
    clearThumbnails();
    QPixmap placeholder(width, kThumbHeight);
    placeholder.fill(kPlaceholder);
    for (size_t i = 0; i < frames.size(); ++i) {
        auto* t = new Thumb(frames[i], onClick, strip_);
        t->setObjectName(QStringLiteral("frame-thumb-%1").arg(frames[i]));
        t->setToolTip(QStringLiteral("Frame %1").arg(frames[i]));
        t->setFixedSize(width + 4, kThumbFrameHeight);
        t->setAlignment(Qt::AlignCenter);
        t->setPixmap(placeholder);
        t->setProperty("active", false);
        stripLayout_->insertWidget(static_cast<int>(i), t);
        thumbs_.push_back(t);
    }
}

void Filmstrip::setThumbnail(int position, const QImage& picture) {
    if (position < 0 || position >= thumbnailCount()) return;
    QLabel* t = thumbs_[position];
    const QSize size = t->pixmap().size();
    t->setPixmap(QPixmap::fromImage(picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
}

void Filmstrip::setActive(int position) {
    if (position == active_) return;
    auto mark = [this](int p, bool on) {
        if (p < 0 || p >= thumbnailCount()) return;
        QLabel* t = thumbs_[p];
        t->setProperty("active", on);
        t->setStyleSheet(on ? QStringLiteral("border: 2px solid palette(highlight);") : QString());
    };
    mark(active_, false);
    active_ = position;
    mark(active_, true);
    if (active_ < 0 || active_ >= thumbnailCount()) return;
    QLabel* t = thumbs_[active_];
    const int target = t->x() + t->width() / 2 - scroll_->viewport()->width() / 2;
    scrollAnimation_->stop();
    scrollAnimation_->setStartValue(scroll_->horizontalScrollBar()->value());
    scrollAnimation_->setEndValue(std::clamp(target, 0, scroll_->horizontalScrollBar()->maximum()));
    scrollAnimation_->start();
}

}  // namespace halvex
