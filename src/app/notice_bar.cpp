#include "app/notice_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTimer>

namespace halvex {

NoticeBar::NoticeBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("notice-bar"));
    setAttribute(Qt::WA_StyledBackground);
    setMaximumWidth(640);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 8, 8);
    row->setSpacing(8);
    text_ = new QLabel(this);
    text_->setObjectName(QStringLiteral("notice-text"));
    text_->setWordWrap(true);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    action_ = new QPushButton(this);
    action_->setObjectName(QStringLiteral("notice-action"));
    action_->setProperty("kind", QStringLiteral("small"));
    action_->setCursor(Qt::PointingHandCursor);
    close_ = new QPushButton(QStringLiteral("×"), this);
    close_->setObjectName(QStringLiteral("notice-close"));
    close_->setAccessibleName(QStringLiteral("Close the note"));
    close_->setToolTip(QStringLiteral("Close"));
    close_->setCursor(Qt::PointingHandCursor);
    row->addWidget(text_, 1);
    row->addWidget(action_);
    row->addWidget(close_, 0, Qt::AlignTop);
    timer_ = new QTimer(this);
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, &NoticeBar::dismiss);
    connect(close_, &QPushButton::clicked, this, &NoticeBar::dismiss);
    connect(action_, &QPushButton::clicked, this, [this] {
        // The action may show a new note: take it before closing this one.
        const std::function<void()> run = std::move(onAction_);
        dismiss();
        if (run) run();
    });
    hide();
}

void NoticeBar::showNotice(const QString& text, Kind kind, const QString& actionText, std::function<void()> action) {
    kind_ = kind;
    text_->setText(text);
    setAccessibleDescription(text);
    setProperty("kind", kind == Kind::Error ? QStringLiteral("error")
                        : kind == Kind::Warning ? QStringLiteral("warning")
                                                : QStringLiteral("info"));
    style()->unpolish(this);
    style()->polish(this);
    onAction_ = std::move(action);
    action_->setText(actionText);
    action_->setAccessibleName(actionText);
    action_->setVisible(!actionText.isEmpty() && onAction_);
    timer_->stop();
    if (kind == Kind::Info && actionText.isEmpty()) timer_->start(kInfoMs);
    show();
    raise();
    emit shown(text);
}

void NoticeBar::dismiss() {
    timer_->stop();
    onAction_ = nullptr;
    hide();
}

QString NoticeBar::text() const { return text_->text(); }

}  // namespace halvex
