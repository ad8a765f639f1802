// The parts of the buttons' look that a style sheet cannot express: a pressed
// button shrinks to 97 % of its size, and a hover's change of colours fades
// over the theme's transition (120 ms fast, 200 ms normal) instead of jumping.
// Watches the push buttons of one window, the dialogs drawn inside it
// included; buttons that draw themselves (the colour picker) keep their own
// look. The style sheet still decides every colour: a fade draws the button's
// look without and with hover, the second over the first at the fade's opacity.
#pragma once

#include <QObject>

class QPushButton;
class QVariantAnimation;
class QWidget;

namespace halvex {

class ThemeMotion : public QObject {
    Q_OBJECT
public:
    static constexpr double kPressedScale = 0.97;
    static constexpr int kFastMs = 120;
    static constexpr int kNormalMs = 200;

    explicit ThemeMotion(QWidget& window, QObject* parent = nullptr);
    ~ThemeMotion() override;

    // How long a hover fade of the button lasts: normal for the wide panel
    // buttons (section headers, the Effects Layer button), fast for the rest.
    static int fadeMs(const QPushButton& button);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool watches(const QObject* object) const;
    void startFade(QPushButton& button, bool hovered);
    bool paint(QPushButton& button);

    QWidget& window_;
};

}  // namespace halvex
