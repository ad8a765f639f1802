// The overlay over the canvas container inviting a drop or a click: hidden,
// shown, or shown highlighted while files are dragged over the container.
#pragma once

#include <QWidget>

class QPushButton;

namespace halvex {

class DropZone : public QWidget {
    Q_OBJECT
public:
    explicit DropZone(QWidget* parent = nullptr);

    void setHighlighted(bool on);
    bool isHighlighted() const { return highlighted_; }
    QPushButton* createButton() const { return createButton_; }

signals:
    // A click on the zone itself (not on the gradient button).
    void clicked();
    void createClicked();

protected:
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    QWidget* icon_;
    QPushButton* createButton_;
    bool highlighted_ = false;
    bool pressed_ = false;
};

}  // namespace halvex
