// "Processing..." led by a turning ring, shown top right of the canvas while
// a request is in flight.
#pragma once

#include <QWidget>

class QTimer;

namespace halvex {

class ProcessingIndicator : public QWidget {
    Q_OBJECT
public:
    explicit ProcessingIndicator(QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    class Spinner;
    Spinner* spinner_;
};

}  // namespace halvex
