/*
 * Builds a labelled slider row: a label line with the caption, a stretch and a monospace readout,
 * above a horizontal ThumbSlider. The slider holds integer positions, and divisor_ scales them to
 * values. positionOf and valueAt convert between the two. setValue moves the slider while its
 * signals are blocked and writes the readout itself. A move by the user goes through the
 * valueChanged connection instead, which refreshes the readout and re-emits the position as a
 * double.
 */
#include "app/slider_row.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>
#include <cmath>

#include "app/thumb_slider.h"

namespace halvex {

SliderRow::SliderRow(const QString& id, const QString& readoutId, const QString& label, double min, double max,
                     double step, double start, QWidget* parent)
    : QWidget(parent), divisor_(step < 1 ? static_cast<int>(std::lround(1 / step)) : 1) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);

    auto* labelRow = new QHBoxLayout;
    labelRow->setContentsMargins(0, 0, 0, 0);
    auto* text = new QLabel(label, this);
    readout_ = new QLabel(this);
    readout_->setObjectName(readoutId);
    readout_->setProperty("kind", "readout");
    readout_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    readout_->setMinimumWidth(24);
    QFont mono = readout_->font();
    mono.setStyleHint(QFont::Monospace);
    mono.setFamily(QStringLiteral("monospace"));
    readout_->setFont(mono);
    labelRow->addWidget(text);
    labelRow->addStretch(1);
    labelRow->addWidget(readout_);
    column->addLayout(labelRow);

    slider_ = new ThumbSlider(Qt::Horizontal, this);
    slider_->setObjectName(id);
    // The range is in positions: min 0, max 5 with step 0.1 becomes 0..50. It is set before
    // setValue so the start value is not clamped to the slider's default range.
    slider_->setRange(positionOf(min), positionOf(max));
    slider_->setSingleStep(1);
    // One page step moves a whole unit whatever the divisor.
    slider_->setPageStep(divisor_);
    slider_->setCursor(Qt::PointingHandCursor);
    column->addWidget(slider_);

    // The start value is set with signals blocked and before the connection exists, so
    // construction emits no valueChanged.
    setValue(start);
    connect(slider_, &QSlider::valueChanged, this, [this](int position) {
        const double v = valueAt(position);
        readout_->setText(formatValue(v));
        emit valueChanged(v);
    });
}

double SliderRow::valueAt(int position) const {
    // Position 15 with divisor 10 reads as 1.5.
    return divisor_ == 1 ? static_cast<double>(position) : static_cast<double>(position) / divisor_;
}

// Rounds rather than truncates, so a product that lands a hair off, such as 1.1 × 10, still maps
// to position 11.
int SliderRow::positionOf(double value) const { return static_cast<int>(std::lround(value * divisor_)); }

double SliderRow::value() const { return valueAt(slider_->value()); }

void SliderRow::setValue(double value) {
    const QSignalBlocker block(slider_);
    slider_->setValue(positionOf(value));
    // Reads back through value(), so the readout shows what the slider actually holds after
    // clamping and rounding: a start above max shows max.
    readout_->setText(formatValue(this->value()));
}

QString SliderRow::formatValue(double value) {
    // 2.0 reads "2" and 1.5 reads "1.5".
    if (value == std::trunc(value)) return QString::number(static_cast<long long>(value));
    return QString::number(value, 'f', 1);
}

}  // namespace halvex
