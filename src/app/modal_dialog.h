// A modal dialog drawn inside the window: a full-window overlay with a dimmed
// backdrop and a centred box (header with title and "×", scrolling body,
// footer with buttons at the right, shown once it has a button). A click on
// "×" or on the backdrop hides it; Escape is handled by the controller.
//
// Normal and small boxes fit their contents, up to 90 % of the window. The
// large box is a fixed frame: 90 % of the window's width (at most 1200 px)
// and 85 % of its height whatever it holds, its body not scrolling (its
// content scrolls where it needs to).
#pragma once

#include <QWidget>

class QGraphicsDropShadowEffect;
class QHBoxLayout;
class QPushButton;
class QVBoxLayout;

namespace halvex {

class ModalDialog : public QWidget {
    Q_OBJECT
public:
    enum class Size { Normal, Small, Large };  // 400 px, 320 px, or the large frame
    static constexpr int kLargeMaxWidth = 1200;
    static constexpr double kLargeWidthShare = 0.9;
    static constexpr double kLargeHeightShare = 0.85;

    // `host` is the widget the overlay covers (the window's central widget).
    ModalDialog(const QString& id, const QString& title, Size size, QWidget* host);

    QVBoxLayout* bodyLayout() const { return bodyLayout_; }
    // Adds a button to the footer (at the right, 8 px apart).
    QPushButton* addFooterButton(const QString& id, const QString& text, const QString& kind);
    // The widget that takes the keyboard focus each time the dialog opens.
    void setInitialFocus(QWidget* widget) { initialFocus_ = widget; }
    // The box, where it sits inside the overlay.
    QRect boxGeometry() const;

    void open();   // shows it, fading in over 150 ms
    void close();  // hides it

signals:
    void closed();

protected:
    // Fits the box to its contents again after rows were shown or hidden.
    void refitBox() { placeBox(); }
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void placeBox();

    QWidget* box_;
    QWidget* header_;
    QGraphicsDropShadowEffect* shadow_;
    QVBoxLayout* bodyLayout_;
    QHBoxLayout* footerLayout_;
    QWidget* footer_;
    QWidget* initialFocus_ = nullptr;
    Size size_;
};

}  // namespace halvex
