// A check box drawn as a switch: a 32 × 18 track with a 12 px knob.
#pragma once

#include <QAbstractButton>

namespace halvex {

class ToggleSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit ToggleSwitch(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
};

}  // namespace halvex
