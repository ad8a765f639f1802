/*
 * Shows Qt's save-file dialog for an export with the given filters, and remembers the folder of
 * each chosen path so the next dialog starts there.
 */
#include "app/export/qt_save_dialog.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <stdexcept>

namespace halvex {

std::optional<std::string> QtSaveDialog::chooseSavePath(const std::string& suggestedName,
                                                        const std::vector<SaveFilter>& filters) {
    // Widget dialogs need a QApplication; a plain QCoreApplication fails the cast and throws.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr)
        throw std::runtime_error("save dialog: no window application is running");
    // The dialog opens where the user last saved (its own default the first time).
    const QString name = QString::fromStdString(suggestedName);
    const QString start = lastFolder_.isEmpty() ? name : QDir(lastFolder_).filePath(name);
    const QString path = QFileDialog::getSaveFileName(parent_, QString(), start,
                                                      QString::fromStdString(saveFilterText(filters)));
    // An empty path means the user cancelled, and lastFolder_ is left unchanged.
    if (path.isEmpty()) return std::nullopt;
    lastFolder_ = QFileInfo(path).absolutePath();
    return path.toStdString();
}

}  // namespace halvex
