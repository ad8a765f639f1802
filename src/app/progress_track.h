// A thin progress bar: a 6 px track in `bg-elevated` holding an `accent` bar
// whose width moves over 200 ms toward each new value. Where the bar stands
// is worked out from the clock (where it started, when, and toward what), not
// from animation ticks, so updates that come faster than the window draws,
// or while its thread is busy, never hold it back: it always heads for the
// newest value and reaches it 200 ms after the last one.
#pragma once

#include <QElapsedTimer>
#include <QWidget>

class QTimer;

namespace halvex {

class ProgressTrack : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 6;
    static constexpr int kMoveMs = 200;

    explicit ProgressTrack(QWidget* parent = nullptr);

    // The target, 0–100.
    void setValue(int percent);
    int value() const { return value_; }
    // Jumps to `percent` at once (a new start).
    void reset(int percent = 0);
    // The fraction shown now, 0–1.
    double shownFraction() const;
    // The shown bar's width in pixels.
    int barWidth() const;

    QSize sizeHint() const override { return {120, kHeight}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    int value_ = 0;
    double from_ = 0;  // the fraction the current move started at
    QElapsedTimer moving_;  // since the current move started (invalid: at rest)
    QTimer* redraw_;
};

}  // namespace halvex
