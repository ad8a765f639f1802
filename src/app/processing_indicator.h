// "Processing..." led by a turning ring, shown top right of the canvas while
// a request is in flight; after a second the elapsed time follows ("0:03"),
// so long work (a 24-megapixel error diffusion) visibly goes on.
#pragma once

#include <QElapsedTimer>
#include <QWidget>

class QLabel;
class QTimer;

namespace halvex {

class ProcessingIndicator : public QWidget {
    Q_OBJECT
public:
    static constexpr int kElapsedAfterMs = 1000;

    explicit ProcessingIndicator(QWidget* parent = nullptr);

    // The elapsed-time text: empty below kElapsedAfterMs, else minutes and seconds ("0:03", "12:05").
    static QString elapsedText(qint64 ms);

protected:
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    class Spinner;
    void updateElapsed();

    Spinner* spinner_;
    QLabel* elapsed_;
    QTimer* elapsedTimer_;
    QElapsedTimer clock_;
};

}  // namespace halvex
