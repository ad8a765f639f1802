// "Save Preset": a name field and a Save button. Reports the typed name; the
// caller decides whether it is saved.
#pragma once

#include "app/modal_dialog.h"

class QLineEdit;
class QPushButton;

namespace halvex {

class SavePresetDialog : public ModalDialog {
    Q_OBJECT
public:
    explicit SavePresetDialog(QWidget* host);

    QLineEdit* nameField() const { return name_; }
    QPushButton* saveButton() const { return save_; }

signals:
    void saveRequested(const QString& name);

private:
    QLineEdit* name_;
    QPushButton* save_;
};

}  // namespace halvex
