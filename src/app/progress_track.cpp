/*
 * Draws a rounded track with an accent bar whose width is the shown fraction of the value.
 * setValue eases the bar from where it stands to the new percentage over kMoveMs, with a 16 ms
 * timer repainting until the move ends. reset jumps straight to a value without animating.
 */
#include "app/progress_track.h"

#include <QPainter>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "app/theme.h"

namespace halvex {
namespace {
constexpr int kFrameMs = 16;  // redraws while moving
}  // namespace

ProgressTrack::ProgressTrack(QWidget* parent) : QWidget(parent) {
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("Progress"));
    redraw_ = new QTimer(this);
    redraw_->setInterval(kFrameMs);
    connect(redraw_, &QTimer::timeout, this, [this] {
        // Once the move has lasted kMoveMs, the clock is invalidated and the timer stops. The
        // final update then draws the bar exactly at the target.
        if (!moving_.isValid() || moving_.elapsed() >= kMoveMs) {
            moving_.invalidate();
            redraw_->stop();
        }
        update();
    });
}

double ProgressTrack::shownFraction() const {
    const double target = value_ / 100.0;
    if (!moving_.isValid()) return target;
    const double t = std::min(1.0, static_cast<double>(moving_.elapsed()) / kMoveMs);
    // Cubic ease-out: halfway through the time (t = 0.5), the bar has covered 1 − 0.125 = 0.875 of
    // the distance.
    const double eased = 1 - std::pow(1 - t, 3);  // ease out
    return from_ + (target - from_) * eased;
}

void ProgressTrack::setValue(int percent) {
    percent = std::clamp(percent, 0, 100);
    // Compares after clamping, so repeated calls at 100 or 120 do not restart the animation.
    if (percent == value_) return;
    // A new target during a move starts from the drawn position, so the bar never jumps back.
    from_ = shownFraction();  // from where the bar stands now
    value_ = percent;
    moving_.start();
    setAccessibleDescription(QStringLiteral("%1%").arg(percent));
    if (!redraw_->isActive()) redraw_->start();
    update();
}

void ProgressTrack::reset(int percent) {
    value_ = std::clamp(percent, 0, 100);
    from_ = value_ / 100.0;
    moving_.invalidate();
    redraw_->stop();
    update();
}

int ProgressTrack::barWidth() const { return static_cast<int>(std::lround(shownFraction() * width())); }

void ProgressTrack::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const qreal radius = height() / 2.0;
    p.setBrush(roleColor(QStringLiteral("bg-elevated")));
    p.drawRoundedRect(rect(), radius, radius);
    const int w = barWidth();
    // At 0 % only the track is drawn.
    if (w <= 0) return;
    p.setBrush(roleColor(QStringLiteral("accent")));
    p.drawRoundedRect(QRectF(0, 0, w, height()), radius, radius);
}

}  // namespace halvex
