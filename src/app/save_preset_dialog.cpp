/*
 * Builds the Save Preset modal from a name field and a primary Save button. Clicking Save and
 * pressing Enter in the field both emit saveRequested with the field's text.
 */
#include "app/save_preset_dialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace halvex {

SavePresetDialog::SavePresetDialog(QWidget* host)
    : ModalDialog(QStringLiteral("modal-save-preset"), QStringLiteral("Save Preset"), Size::Small, host) {
    auto* label = new QLabel(QStringLiteral("Preset Name"));
    name_ = new QLineEdit;
    name_->setObjectName(QStringLiteral("preset-name"));
    name_->setPlaceholderText(QStringLiteral("My Custom Preset"));
    bodyLayout()->setSpacing(4);
    bodyLayout()->addWidget(label);
    bodyLayout()->addWidget(name_);
    save_ = addFooterButton(QStringLiteral("btn-do-save-preset"), QStringLiteral("Save"), QStringLiteral("primary"));
    // Focus starts in the name field, so the user can type at once.
    setInitialFocus(name_);
    // The text is sent as typed, not trimmed or checked, so it may be empty; the receiver decides.
    connect(save_, &QPushButton::clicked, this, [this] { emit saveRequested(name_->text()); });
    connect(name_, &QLineEdit::returnPressed, this, [this] { emit saveRequested(name_->text()); });
}

}  // namespace halvex
