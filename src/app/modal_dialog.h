// A modal dialog drawn inside the window: a full-window overlay with a dimmed
// backdrop and a centred box (header with title and "×", scrolling body,
// footer with buttons at the right). A click on "×" or on the backdrop hides
// it; Escape is handled by the controller.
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
    enum class Size { Normal, Small, Large };  // 400 px, 320 px or 1040 px wide

    // `host` is the widget the overlay covers (the window's central widget).
    ModalDialog(const QString& id, const QString& title, Size size, QWidget* host);

    QVBoxLayout* bodyLayout() const { return bodyLayout_; }
    // Adds a button to the footer (at the right, 8 px apart).
    QPushButton* addFooterButton(const QString& id, const QString& text, const QString& kind);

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
    int boxWidth_;
};

}  // namespace halvex
