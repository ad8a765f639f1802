// The "Render Video" dialog (modal-video-render): frame rate, quality and
// file name, and while a render runs its progress bar, text and Cancel.
#pragma once

#include "app/modal_dialog.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

namespace halvex {

class ProgressTrack;

class RenderDialog : public ModalDialog {
    Q_OBJECT
public:
    explicit RenderDialog(QWidget* host);

    int fps() const;
    int quality() const;
    // The file name without extension; "halvex-video" when the field is empty.
    QString fileName() const;

    // Describes what a render writes for a video of `duration` seconds: the
    // container and codec, the frame count and length at the chosen rate,
    // and that effects are left out.
    void setVideo(double duration);
    QString summary() const;

    // Shows the progress area at 0 % and disables "Render".
    void startProgress();
    // p = fraction × 100 rounded (halves up): the bar at p %, the text "p%".
    void setProgress(double fraction);
    // Hides the progress area and enables "Render" again.
    void endProgress();

    QComboBox* fpsBox;
    QSlider* qualitySlider;
    QLabel* qualityValue;
    QLineEdit* fileNameEdit;
    QLabel* summaryText;   // render-summary
    QLabel* noteText;      // render-note
    QWidget* progressArea;
    ProgressTrack* progressBar;
    QLabel* progressText;
    QPushButton* cancelButton;
    QPushButton* renderButton;

signals:
    void renderRequested();
    void cancelRequested();

private:
    void updateSummary();
    double duration_ = 0;
};

}  // namespace halvex
