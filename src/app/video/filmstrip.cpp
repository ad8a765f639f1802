/*
 * Builds the filmstrip's widgets and keeps its thumbnail strip in step with the caller's calls.
 * buildThumbnails makes one clickable Thumb per frame number and setThumbnail swaps a placeholder
 * for a picture. setActive moves the highlight border and animates the horizontal scroll to centre
 * it. The control-row widgets are public for the owner to connect; this class only changes the
 * play button's text and the render status itself. thumbs_ keeps the labels in strip order, and
 * active_ is an index into it or −1; clearing and truncating keep that in range.
 */
#include "app/video/filmstrip.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <algorithm>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include "app/progress_track.h"
#include "video/video_timing.h"

namespace halvex {
namespace {

constexpr int kControlRowHeight = 32;
constexpr int kThumbFrameHeight = 80;
constexpr int kThumbSpacing = 4;
constexpr int kScrollMs = 200;
constexpr int kPlayButtonPadding = 32;  // the button's side padding and border, both sides
constexpr int kActiveBorder = 2;
// Fill colour of every thumbnail until its picture arrives.
const QColor kPlaceholder(0x1A, 0x1A, 0x1E);

// A thumbnail: a label that reports clicks.
class Thumb : public QLabel {
public:
    // Keeps the frame number, not the position in the strip, so a click reports the frame.
    Thumb(int frame, std::function<void(int)> onClick, QWidget* parent)
        : QLabel(parent), frame_(frame), onClick_(std::move(onClick)) {}

protected:
    void mousePressEvent(QMouseEvent* event) override {
        // A null callback is allowed and leaves the thumbnail inert.
        if (event->button() == Qt::LeftButton && onClick_) onClick_(frame_);
    }

private:
    int frame_;
    std::function<void(int)> onClick_;
};

// A scrubber that jumps to the point clicked on its track (a plain slider
// pages by ten frames), and follows the pointer while the button is held.
class Scrubber : public QSlider {
public:
    using QSlider::QSlider;

protected:
    void mousePressEvent(QMouseEvent* event) override {
        // A press on the handle keeps QSlider's usual drag; a press anywhere else on the track
        // jumps there.
        if (event->button() == Qt::LeftButton && !handleRect().contains(event->position().toPoint())) {
            jumping_ = true;
            // Marked down as during a handle drag, so sliderPressed and sliderReleased bracket the
            // jump.
            setSliderDown(true);
            setSliderPosition(valueAt(event->position().x()));
            event->accept();
            return;
        }
        QSlider::mousePressEvent(event);
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (jumping_) {
            // Moves past either end of the track clamp inside valueAt.
            setSliderPosition(valueAt(event->position().x()));
            event->accept();
            return;
        }
        QSlider::mouseMoveEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (jumping_) {
            jumping_ = false;
            setSliderDown(false);
            event->accept();
            return;
        }
        QSlider::mouseReleaseEvent(event);
    }

private:
    QRect handleRect() const {
        QStyleOptionSlider option;
        initStyleOption(&option);
        return style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    }
    // Maps a pointer x to a value with the handle's centre under the pointer. For a groove at 0,
    // 210 wide, and a 10 px handle: span is 200 and x = 105 gives pos 100, which is the middle of
    // the range.
    int valueAt(double x) const {
        QStyleOptionSlider option;
        initStyleOption(&option);
        const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
        const QRect handle = handleRect();
        const int span = groove.width() - handle.width();
        const int pos = static_cast<int>(x) - groove.x() - handle.width() / 2;
        return QStyle::sliderValueFromPosition(minimum(), maximum(), std::clamp(pos, 0, std::max(0, span)), span);
    }
    bool jumping_ = false;
};

// With NoFocus, clicking these buttons does not take keyboard focus from the widget that had it.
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
    // As wide as its wider text, so Play and Pause do not shift the row.
    {
        const QFontMetrics metrics(playButton->font());
        const int text = std::max(metrics.horizontalAdvance(QStringLiteral("Play")),
                                  metrics.horizontalAdvance(QStringLiteral("Pause")));
        playButton->setFixedWidth(text + kPlayButtonPadding);
    }
    nextButton = button(controls, "btn-frame-next", QStringLiteral("▶"));
    counter = new QLabel(QString::fromStdString(frameCounterText(0, 0)), controls);
    counter->setObjectName(QStringLiteral("frame-counter"));
    // Wide enough for "99999 / 99999", so the scrubber does not move as the counter grows.
    counter->setMinimumWidth(QFontMetrics(counter->font()).horizontalAdvance(QStringLiteral("99999 / 99999")) + 8);
    scrubber = new Scrubber(Qt::Horizontal, controls);
    scrubber->setObjectName(QStringLiteral("frame-scrubber"));
    // An empty range until a video is loaded.
    scrubber->setRange(0, 0);
    time = new QLabel(QString::fromStdString(frameTimeText(0)), controls);
    time->setObjectName(QStringLiteral("frame-time"));
    for (QWidget* w : {static_cast<QWidget*>(prevButton), static_cast<QWidget*>(playButton),
                       static_cast<QWidget*>(nextButton), static_cast<QWidget*>(counter)})
        row->addWidget(w);
    row->addWidget(scrubber, 1);
    row->addWidget(time);
    renderStatus = new QWidget(controls);
    renderStatus->setObjectName(QStringLiteral("filmstrip-render"));
    auto* statusRow = new QHBoxLayout(renderStatus);
    statusRow->setContentsMargins(8, 0, 0, 0);
    statusRow->setSpacing(6);
    renderText = new QLabel(renderStatus);
    renderText->setObjectName(QStringLiteral("filmstrip-render-text"));
    renderText->setProperty("kind", QStringLiteral("readout"));
    // Sized for the widest text, so changing percentages do not shift the row.
    renderText->setMinimumWidth(QFontMetrics(renderText->font()).horizontalAdvance(QStringLiteral("Rendering 100%")) + 4);
    renderTrack = new ProgressTrack(renderStatus);
    renderTrack->setObjectName(QStringLiteral("filmstrip-render-bar"));
    renderTrack->setFixedWidth(80);
    statusRow->addWidget(renderText);
    statusRow->addWidget(renderTrack);
    // Hidden until setRenderProgress receives a value of 0 or more.
    renderStatus->hide();
    row->addWidget(renderStatus);
    column->addWidget(controls);

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("filmstrip-strip"));
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The strip fills the viewport's height and grows sideways as thumbnails are added.
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    strip_ = new QWidget(scroll_);
    stripLayout_ = new QHBoxLayout(strip_);

    stripLayout_->setSpacing(kThumbSpacing);
    // The trailing stretch keeps thumbnails packed to the left; buildThumbnails inserts them
    // before it.
    stripLayout_->addStretch(1);
    scroll_->setWidget(strip_);
    fitStripHeight();
    column->addWidget(scroll_);

    scrollAnimation_ = new QVariantAnimation(this);
    scrollAnimation_->setDuration(kScrollMs);
    scrollAnimation_->setEasingCurve(QEasingCurve::OutCubic);
    connect(scrollAnimation_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { scroll_->horizontalScrollBar()->setValue(v.toInt()); });
}

void Filmstrip::clearThumbnails() {
    // Deleting a widget also removes it from stripLayout_; the stretch stays.
    for (QLabel* t : thumbs_) delete t;
    thumbs_.clear();
    active_ = -1;
}

void Filmstrip::fitStripHeight() {
    // Thumbnails with their active border, and the scroll bar below them.
    scroll_->setFixedHeight(kThumbFrameHeight + 2 * kActiveBorder + scroll_->horizontalScrollBar()->sizeHint().height());
    // The top and bottom margins match the two kActiveBorder rows added to the height above.
    stripLayout_->setContentsMargins(kThumbSpacing, kActiveBorder, kThumbSpacing, kActiveBorder);
}

void Filmstrip::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // A new style sheet can change the scroll bar's height, so the strip is refitted.
    if (event->type() == QEvent::StyleChange) fitStripHeight();
}

void Filmstrip::truncateThumbnails(int count) {
    // A negative count clears every thumbnail.
    while (thumbnailCount() > std::max(0, count)) {
        delete thumbs_.back();
        thumbs_.pop_back();
    }
    // A highlight that was cut away is dropped without scrolling.
    if (active_ >= thumbnailCount()) active_ = -1;
}

void Filmstrip::setRenderProgress(int percent) {
    // Any negative value hides the status and resets the bar.
    if (percent < 0) {
        renderStatus->hide();
        renderTrack->reset(0);
        return;
    }
    renderText->setText(QStringLiteral("Rendering %1%").arg(percent));
    renderTrack->setValue(percent);
    renderStatus->show();
}

void Filmstrip::setPlaying(bool playing) {
    playButton->setText(playing ? QStringLiteral("Pause") : QStringLiteral("Play"));
}

void Filmstrip::buildThumbnails(const std::vector<int>& frames, int width, std::function<void(int)> onClick) {
    clearThumbnails();
    // Its size is also the size setThumbnail later scales pictures to.
    QPixmap placeholder(width, kThumbHeight);
    placeholder.fill(kPlaceholder);
    for (size_t i = 0; i < frames.size(); ++i) {
        auto* t = new Thumb(frames[i], onClick, strip_);
        t->setObjectName(QStringLiteral("frame-thumb-%1").arg(frames[i]));
        t->setToolTip(QStringLiteral("Frame %1").arg(frames[i]));
        // The label is 4 px wider than the picture, which is centred within it.
        t->setFixedSize(width + 4, kThumbFrameHeight);
        t->setAlignment(Qt::AlignCenter);
        t->setPixmap(placeholder);
        t->setProperty("active", false);
        // Index i keeps the thumbnails in order and ahead of the stretch.
        stripLayout_->insertWidget(static_cast<int>(i), t);
        thumbs_.push_back(t);
    }
}

void Filmstrip::setThumbnail(int position, const QImage& picture) {
    // Positions out of range are ignored, for example a picture arriving after truncation.
    if (position < 0 || position >= thumbnailCount()) return;
    QLabel* t = thumbs_[position];
    const QSize size = t->pixmap().size();
    // Aspect is ignored so the picture exactly fills the placeholder's size.
    t->setPixmap(QPixmap::fromImage(picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
}

void Filmstrip::setActive(int position) {
    // Repeated calls for the same position do not restart the scroll.
    if (position == active_) return;
    auto mark = [this](int p, bool on) {
        if (p < 0 || p >= thumbnailCount()) return;
        QLabel* t = thumbs_[p];
        t->setProperty("active", on);
        // Clearing the label's own sheet returns it to the application's style.
        t->setStyleSheet(on ? QStringLiteral("border: 2px solid palette(highlight);") : QString());
    };
    mark(active_, false);
    active_ = position;
    mark(active_, true);
    // A position of −1 or out of range only removes the highlight.
    if (active_ < 0 || active_ >= thumbnailCount()) return;
    QLabel* t = thumbs_[active_];
    // Example: a thumbnail at x = 500, 84 wide, in a 400 px viewport gives 500 + 42 − 200 = 342.
    const int target = t->x() + t->width() / 2 - scroll_->viewport()->width() / 2;
    scrollAnimation_->stop();
    // Starts from where the bar stands, so a scroll already in progress continues smoothly.
    scrollAnimation_->setStartValue(scroll_->horizontalScrollBar()->value());
    // Near either end the thumbnail cannot be centred; the value stops at the scroll range.
    scrollAnimation_->setEndValue(std::clamp(target, 0, scroll_->horizontalScrollBar()->maximum()));
    scrollAnimation_->start();
}

}  // namespace halvex
