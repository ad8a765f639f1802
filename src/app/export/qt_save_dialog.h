// The host's native save dialog for HalvexExport: Qt's file dialog with the
// export's file-type filters.
#pragma once

#include <QString>

#include "export/save_dialog.h"

class QWidget;

namespace halvex {

class QtSaveDialog : public SaveDialog {
public:
    // parent: the window the dialog is modal to (may be null).
    explicit QtSaveDialog(QWidget* parent = nullptr) : parent_(parent) {}

    // Opens QFileDialog::getSaveFileName with the suggested name in the
    // folder of the last path chosen (the dialog's default folder the first
    // time) and the filters; nothing when cancelled.
    // Throws std::runtime_error when there is no application to show it in.
    std::optional<std::string> chooseSavePath(const std::string& suggestedName,
                                              const std::vector<SaveFilter>& filters) override;

    // The folder the next dialog opens in (empty: the dialog's default).
    QString lastFolder() const { return lastFolder_; }
    void setLastFolder(const QString& folder) { lastFolder_ = folder; }

private:
    QWidget* parent_;
    QString lastFolder_;
};

}  // namespace halvex
