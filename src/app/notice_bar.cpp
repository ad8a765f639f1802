#include "app/notice_bar.h"

#include <QAccessible>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace halvex {

NoticeBar::NoticeBar(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("notice"));
    setAttribute(Qt::WA_StyledBackground);
    setFocusPolicy(Qt::NoFocus);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 6, 6, 6);
    row->setSpacing(8);
    text_ = new QLabel(this);
    text_->setObjectName(QStringLiteral("notice-text"));
    text_->setWordWrap(true);
    text_->setTextFormat(Qt::PlainText);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text_->setMaximumWidth(560);
    row->addWidget(text_, 1);
    close_ = new QPushButton(QStringLiteral("\u00d7"), this);
    close_->setObjectName(QStringLiteral("btn-notice-close"));
    close_->setToolTip(QStringLiteral("Dismiss"));
    close_->setAccessibleName(QStringLiteral("Dismiss"));
    close_->setCursor(Qt::PointingHandCursor);
    close_->setFocusPolicy(Qt::NoFocus);  // the keys stay with the window
    row->addWidget(close_, 0, Qt::AlignTop);
    connect(close_, &QPushButton::clicked, this, &QWidget::hide);
    hide();
}

void NoticeBar::showNotice(const QString& text) {
    text_->setText(text);
    setAccessibleName(text);
    show();
    raise();
    QAccessibleEvent alert(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}

QString NoticeBar::text() const { return text_->text(); }

QString openFailureNotice(const QString& path, const QString& error) {
    QString reason = error.trimmed();
    // The loaders name the file in their errors ("Cannot decode /a/b.png: damaged
    // PNG data"); the notice names it once, by its file name.
    for (const QString& named : {path, QFileInfo(path).absoluteFilePath()}) {
        const QString marker = named + QStringLiteral(": ");
        if (const qsizetype at = reason.indexOf(marker); at >= 0) {
            reason = reason.mid(at + marker.size());
            break;
        }
    }
    // "cannot open (Invalid data found when processing input)": the part in brackets says it.
    if (reason.startsWith(QLatin1String("cannot open (")) && reason.endsWith(QLatin1Char(')')))
        reason = reason.mid(13, reason.size() - 14);
    if (reason.isEmpty()) reason = QStringLiteral("unknown error");
    QString name = QFileInfo(path).fileName();
    if (name.isEmpty()) name = path;
    return QStringLiteral("Cannot open %1: %2").arg(name, reason);
}

}  // namespace halvex
