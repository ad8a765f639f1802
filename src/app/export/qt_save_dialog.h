// The host's native save dialog for HalvexExport: Qt's file dialog with the
// export's file-type filters.
#pragma once

#include "export/save_dialog.h"

class QWidget;

namespace halvex {

class QtSaveDialog : public SaveDialog {
public:
    // parent: the window the dialog is modal to (may be null).
    explicit QtSaveDialog(QWidget* parent = nullptr) : parent_(parent) {}

    // Opens QFileDialog::getSaveFileName with the bare suggested name (so it
    // starts in its default folder) and the filters; nothing when cancelled.
    // Throws std::runtime_error when there is no application to show it in.
    std::optional<std::string> chooseSavePath(const std::string& suggestedName,
                                              const std::vector<SaveFilter>& filters) override;

private:
    QWidget* parent_;
};

}  // namespace halvex
