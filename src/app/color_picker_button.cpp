/*
 * A push button that paints itself as a rounded swatch of color_. A click opens a single
 * QColorDialog, created on first use and not modal; its live colour changes update the swatch and
 * emit colorChanged.
 */
#include "app/color_picker_button.h"

#include <QColorDialog>
#include <QPainter>

#include "app/theme.h"

namespace halvex {

ColorPickerButton::ColorPickerButton(const QString& id, QWidget* parent) : QPushButton(parent) {
    setObjectName(id);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(32);
    connect(this, &QPushButton::clicked, this, &ColorPickerButton::openDialog);
}

void ColorPickerButton::setColorText(const QString& color) {
    // The text is lower-cased so it compares equal with QColor::name(), which gives lower-case
    // hex.
    color_ = color.toLower();
    update();
}

void ColorPickerButton::openDialog() {
    if (!dialog_) {
        dialog_ = new QColorDialog(this);
        dialog_->setOption(QColorDialog::NoButtons, false);
        // Every colour the user passes over counts, as with a live picker.
        connect(dialog_, &QColorDialog::currentColorChanged, this, [this](const QColor& c) {
            if (!c.isValid()) return;
            const QString text = c.name(QColor::HexRgb);
            // Besides repeats, this skips the change that setCurrentColor in openDialog causes
            // with the button's own colour, so opening the dialog emits nothing.
            if (text == color_) return;
            setColorText(text);
            emit colorChanged(color_);
        });
    }
    dialog_->setCurrentColor(QColor(color_));
    dialog_->show();
    dialog_->raise();
}

void ColorPickerButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(roleColor(underMouse() ? "border-light" : "border-color"), 1));
    p.setBrush(roleColor("bg-tertiary"));
    // The half-pixel offset puts the 1 px border on pixel centres; the colour swatch is inset 4 px
    // inside it.
    p.drawRoundedRect(QRectF(0.5, 0.5, width() - 1, height() - 1), 6, 6);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(color_));
    p.drawRoundedRect(QRectF(4, 4, width() - 8, height() - 8), 4, 4);
}

}  // namespace halvex
