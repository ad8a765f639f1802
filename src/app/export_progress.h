// "Exporting": shown when an export's encoding takes longer than half a
// second, with the file's name, a bar of the share encoded (a moving bar when
// the format does not report it) and "Cancel". Closing it in any way (Cancel,
// "×", the backdrop, Escape) cancels the export.
#pragma once

#include "app/modal_dialog.h"

class QLabel;
class QProgressBar;

namespace halvex {

class ExportProgressDialog : public ModalDialog {
    Q_OBJECT
public:
    explicit ExportProgressDialog(QWidget* host);

    // What is being written ("halvex-export.webp").
    void setFileName(const QString& name);
    // The share done, 0..100; below 0 the bar moves without a share.
    void setPercent(int percent);
    int percent() const;

    // Hides it without counting as a cancel (the export ended).
    void finish();

signals:
    // The user closed the dialog while the export ran.
    void cancelRequested();

private:
    QLabel* text_;
    QProgressBar* bar_;
    bool finishing_ = false;
};

}  // namespace halvex
