/*
 * Builds the Export Failed modal: a word-wrapped, selectable label that setFailure fills and
 * message() reads back, plus an OK button that closes the dialog.
 */
#include "app/save_error_dialog.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace halvex {

SaveErrorDialog::SaveErrorDialog(QWidget* host)
    : ModalDialog(QStringLiteral("modal-save-error"), QStringLiteral("Export Failed"), Size::Normal, host) {
    text_ = new QLabel;
    text_->setObjectName(QStringLiteral("save-error-text"));
    text_->setWordWrap(true);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);  // the path can be copied
    bodyLayout()->addWidget(text_);
    QPushButton* ok = addFooterButton(QStringLiteral("btn-save-error-ok"), QStringLiteral("OK"), QStringLiteral("primary"));
    connect(ok, &QPushButton::clicked, this, &ModalDialog::close);
}

void SaveErrorDialog::setFailure(const QString& path, const QString& reason) {
    // A single arg() call with two strings fills both places in one pass, so a "%2" inside the
    // path is not replaced by the reason.
    text_->setText(QStringLiteral("The file could not be saved to %1.\n\nReason: %2").arg(path, reason));
}

QString SaveErrorDialog::message() const { return text_->text(); }

}  // namespace halvex
