/*
 * Shows a spinner, a "Processing..." label and an elapsed-time label in one row. It ignores the
 * mouse, so clicks pass through to whatever lies beneath. showEvent restarts the spinner and the
 * clock and ticks the elapsed text every 250 ms; hideEvent stops both timers. Each showing
 * therefore counts from zero.
 */
#include "app/processing_indicator.h"

#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>

#include "app/theme.h"

namespace halvex {
namespace {
constexpr int kSpinnerSize = 12;
constexpr int kTurnMs = 600;  // one turn per 0.6 s
constexpr int kFrameMs = 33;
constexpr int kElapsedTickMs = 250;
}  // namespace

// A 12 px ring in border-light whose accent-coloured top turns once per 0.6 s.
class ProcessingIndicator::Spinner : public QWidget {
public:
    explicit Spinner(QWidget* parent) : QWidget(parent) {
        setFixedSize(kSpinnerSize, kSpinnerSize);
        timer_.setInterval(kFrameMs);
        // Each 33 ms tick only repaints; the angle comes from the clock, so a late tick does not
        // slow the turn.
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { update(); });
    }
    void start() {
        clock_.start();
        timer_.start();
    }
    void stop() { timer_.stop(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF ring(1, 1, kSpinnerSize - 2, kSpinnerSize - 2);
        p.setPen(QPen(roleColor("border-light"), 2));
        p.drawEllipse(ring);
        // The fraction of the current turn: 900 ms elapsed gives 300 / 600 = 0.5. Before start,
        // the clock is invalid and the fraction is 0.
        const double turn = clock_.isValid() ? static_cast<double>(clock_.elapsed() % kTurnMs) / kTurnMs : 0;
        p.setPen(QPen(roleColor("accent"), 2));
        // Qt angles are in sixteenths of a degree, counter-clockwise from three o'clock. At turn 0
        // the arc starts at 135° and spans −90°, which centres it at the top; a growing turn
        // lowers the angle, so the arc moves clockwise.
        const int startAngle = static_cast<int>((90 - turn * 360) * 16) + 45 * 16;
        p.drawArc(ring, startAngle, -90 * 16);
    }

private:
    QTimer timer_;
    QElapsedTimer clock_;
};

ProcessingIndicator::ProcessingIndicator(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("processing-indicator"));
    setAttribute(Qt::WA_StyledBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 4, 10, 4);
    row->setSpacing(6);
    spinner_ = new Spinner(this);
    row->addWidget(spinner_);
    auto* text = new QLabel(QStringLiteral("Processing..."), this);
    text->setObjectName(QStringLiteral("processing-text"));
    row->addWidget(text);
    elapsed_ = new QLabel(this);
    elapsed_->setObjectName(QStringLiteral("processing-elapsed"));
    elapsed_->hide();
    row->addWidget(elapsed_);
    elapsedTimer_ = new QTimer(this);
    elapsedTimer_->setInterval(kElapsedTickMs);
    connect(elapsedTimer_, &QTimer::timeout, this, &ProcessingIndicator::updateElapsed);
    hide();
}

QString ProcessingIndicator::elapsedText(qint64 ms) {
    // For example, 999 gives "", 3500 gives "0:03" and 725000 gives "12:05"; seconds are padded to
    // two digits.
    if (ms < kElapsedAfterMs) return {};
    const qint64 s = ms / 1000;
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

void ProcessingIndicator::updateElapsed() {
    const QString text = elapsedText(clock_.elapsed());
    elapsed_->setText(text);
    // Visibility is only touched when it must change, so a steady state causes no relayout on each
    // tick.
    if (elapsed_->isHidden() != text.isEmpty()) {
        elapsed_->setVisible(!text.isEmpty());
    }
}

void ProcessingIndicator::showEvent(QShowEvent*) {
    spinner_->start();
    clock_.start();
    // Updating at once hides any time left from the previous showing before the first 250 ms tick.
    updateElapsed();
    elapsedTimer_->start();
}

void ProcessingIndicator::hideEvent(QHideEvent*) {
    spinner_->stop();
    elapsedTimer_->stop();
}

}  // namespace halvex
