/*
 * A modal dialog that reports an export's progress: a label naming the file and a 0..100 bar.
 * Every close of the dialog emits cancelRequested unless finish() is doing the closing, which it
 * marks by setting finishing_ around its own call to close().
 */
#include "app/export_progress.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace halvex {

ExportProgressDialog::ExportProgressDialog(QWidget* host)
    : ModalDialog(QStringLiteral("modal-export-progress"), QStringLiteral("Exporting"), Size::Small, host) {
    text_ = new QLabel;
    text_->setObjectName(QStringLiteral("export-progress-text"));
    text_->setWordWrap(true);
    bodyLayout()->addWidget(text_);
    bar_ = new QProgressBar;
    bar_->setObjectName(QStringLiteral("export-progress-bar"));
    bar_->setRange(0, 100);
    bar_->setTextVisible(true);
    bar_->setAccessibleName(QStringLiteral("Export progress"));
    bodyLayout()->addWidget(bar_);
    QPushButton* cancel =
        addFooterButton(QStringLiteral("btn-export-cancel"), QStringLiteral("Cancel"), QStringLiteral("secondary"));
    connect(cancel, &QPushButton::clicked, this, &ModalDialog::close);
    connect(this, &ModalDialog::closed, this, [this] {
        if (!finishing_) emit cancelRequested();
    });
}

void ExportProgressDialog::setFileName(const QString& name) {
    text_->setText(QStringLiteral("Encoding %1\u2026").arg(name));
}

void ExportProgressDialog::setPercent(int percent) {
    if (percent < 0) {
        // A 0..0 range makes QProgressBar show its busy animation instead of a value.
        bar_->setRange(0, 0);  // busy: the format does not say how far it is
        return;
    }
    bar_->setRange(0, 100);
    // Restoring the range leaves busy mode, and values above 100 are capped at 100.
    bar_->setValue(std::min(percent, 100));
}

// A zero maximum means busy mode and is reported as -1, matching what setPercent takes.
int ExportProgressDialog::percent() const { return bar_->maximum() == 0 ? -1 : bar_->value(); }

void ExportProgressDialog::finish() {
    // The closed handler reads this flag, so the cancel is suppressed only when closed is emitted
    // during close().
    finishing_ = true;
    close();
    finishing_ = false;
}

}  // namespace halvex
