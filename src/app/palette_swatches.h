// The palette preview: one 18 px square per colour, in palette order,
// wrapping onto further lines.
#pragma once

#include <QWidget>

#include "engine/image.h"

namespace halvex {

class PaletteSwatches : public QWidget {
    Q_OBJECT
public:
    explicit PaletteSwatches(QWidget* parent = nullptr);

    void setColors(const Palette& colors);
    const Palette& colors() const { return colors_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    int columnsFor(int width) const;
    Palette colors_;
};

}  // namespace halvex
