// "Export Failed": tells the user that an exported file could not be saved,
// neither where they chose nor in the download folder, with the path and the
// reason. An "OK" button closes it.
#pragma once

#include "app/modal_dialog.h"

class QLabel;

namespace halvex {

class SaveErrorDialog : public ModalDialog {
    Q_OBJECT
public:
    explicit SaveErrorDialog(QWidget* host);

    // Sets the message for a file that could not be written at `path`.
    void setFailure(const QString& path, const QString& reason);
    QString message() const;

private:
    QLabel* text_;
};

}  // namespace halvex
