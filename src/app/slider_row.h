// A labelled slider with its value readout: "Label ........ 1.5" above the
// track. Steps of 1 or 0.1; values are kept as the decimal the step implies
// (0.1 steps read as tenths / 10, so 1.1 is the double nearest 1.1).
#pragma once

#include <QWidget>

class QLabel;
class QSlider;

namespace halvex {

class SliderRow : public QWidget {
    Q_OBJECT
public:
    // `id` names the slider; the readout is named `readoutId`.
    SliderRow(const QString& id, const QString& readoutId, const QString& label, double min, double max, double step,
              double start, QWidget* parent = nullptr);

    double value() const;
    // Moves the slider and readout without emitting valueChanged.
    void setValue(double value);
    QSlider* slider() const { return slider_; }

    // The readout text: an integral value as an integer, any other with one decimal.
    static QString formatValue(double value);

signals:
    void valueChanged(double value);

private:
    double valueAt(int position) const;
    int positionOf(double value) const;

    QSlider* slider_;
    QLabel* readout_;
    int divisor_;  // slider positions per unit: 1 or 10
};

}  // namespace halvex
