#include "app/export/qt_save_dialog.h"

#include <QApplication>
#include <QFileDialog>
#include <stdexcept>

namespace halvex {

std::optional<std::string> QtSaveDialog::chooseSavePath(const std::string& suggestedName,
                                                        const std::vector<SaveFilter>& filters) {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr)
        throw std::runtime_error("save dialog: no window application is running");
    const QString path = QFileDialog::getSaveFileName(parent_, QString(), QString::fromStdString(suggestedName),
                                                      QString::fromStdString(saveFilterText(filters)));
    if (path.isEmpty()) return std::nullopt;
    return path.toStdString();
}

}  // namespace halvex
