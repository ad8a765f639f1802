// A full-width colour picker: a 32 px bar filled with the colour that opens
// the platform's colour dialog and reports every colour chosen in it.
#pragma once

#include <QPushButton>

class QColorDialog;

namespace halvex {

class ColorPickerButton : public QPushButton {
    Q_OBJECT
public:
    ColorPickerButton(const QString& id, QWidget* parent = nullptr);

    // "#rrggbb".
    QString colorText() const { return color_; }
    // Shows the colour without emitting colorChanged.
    void setColorText(const QString& color);

signals:
    void colorChanged(const QString& color);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void openDialog();
    QString color_ = QStringLiteral("#000000");
    QColorDialog* dialog_ = nullptr;
};

}  // namespace halvex
