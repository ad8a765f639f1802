/*
 * Builds a note bar from a wrapping, selectable label, an optional action button and a close
 * button, and refills it on each showNotice. showNotice replaces the text, the "kind" style
 * property and the stored action, and starts a 6-second single-shot timer only for Info notes
 * without action text. dismiss is reached from that timer, the close button and the action button;
 * it stops the timer, drops the stored action and hides the bar. openFailureNotice is a free
 * helper that turns a loader's error into the note's text.
 */
#include "app/notice_bar.h"

#include <QAccessible>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTimer>

namespace halvex {

NoticeBar::NoticeBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("notice"));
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
    action_->setObjectName(QStringLiteral("btn-notice-action"));
    action_->setFocusPolicy(Qt::TabFocus);  // showing a note never takes the keys
    action_->setProperty("kind", QStringLiteral("small"));
    action_->setCursor(Qt::PointingHandCursor);
    close_ = new QPushButton(QStringLiteral("×"), this);
    close_->setObjectName(QStringLiteral("btn-notice-close"));
    // Kept out of the focus chain; it still works by mouse, and its accessible name gives screen
    // readers a label for the "×".
    close_->setFocusPolicy(Qt::NoFocus);
    close_->setAccessibleName(QStringLiteral("Dismiss"));
    close_->setToolTip(QStringLiteral("Dismiss"));
    close_->setCursor(Qt::PointingHandCursor);
    row->addWidget(text_, 1);
    row->addWidget(action_);
    // Top-aligned so the "×" stays beside the first line when the text wraps onto several lines.
    row->addWidget(close_, 0, Qt::AlignTop);
    timer_ = new QTimer(this);
    // One timeout per start; showNotice restarts or stops it for each new note.
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, &NoticeBar::dismiss);
    connect(close_, &QPushButton::clicked, this, &NoticeBar::dismiss);
    connect(action_, &QPushButton::clicked, this, [this] {
        // The action may show a new note: take it before closing this one.
        const std::function<void()> run = std::move(onAction_);
        // dismiss clears onAction_, so without the move the callback would be lost; running it
        // after dismiss also means a note the action shows is not hidden straight away.
        dismiss();
        if (run) run();
    });
    // Starts hidden; only showNotice makes it visible.
    hide();
}

void NoticeBar::showNotice(const QString& text, Kind kind, const QString& actionText, std::function<void()> action) {
    kind_ = kind;
    text_->setText(text);
    setAccessibleDescription(text);
    // Style sheet rules pick the colours by this property.
    setProperty("kind", kind == Kind::Error ? QStringLiteral("error")
                        : kind == Kind::Warning ? QStringLiteral("warning")
                                                : QStringLiteral("info"));
    // Qt style sheets do not re-evaluate property selectors when a property changes, so the widget
    // is re-polished to pick up the new kind's look.
    style()->unpolish(this);
    style()->polish(this);
    onAction_ = std::move(action);
    action_->setText(actionText);
    action_->setAccessibleName(actionText);
    action_->setVisible(!actionText.isEmpty() && onAction_);
    // Cancels the previous note's countdown, so a warning that replaces an info note is not hidden
    // by the old timer.
    timer_->stop();
    // For example, showNotice("Render saved") hides itself after kInfoMs (6000 ms); the same text
    // with an action, or with kind Warning, stays until closed or replaced.
    if (kind == Kind::Info && actionText.isEmpty()) timer_->start(kInfoMs);
    show();
    // Lifts the bar above sibling widgets that overlap it.
    raise();
    // Screen readers announce it without the focus moving.
    QAccessibleEvent alert(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
    emit shown(text);
}

void NoticeBar::dismiss() {
    timer_->stop();
    onAction_ = nullptr;
    hide();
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
    // Covers an empty or blank error and "cannot open ()", which leaves an empty reason.
    if (reason.isEmpty()) reason = QStringLiteral("unknown error");
    QString name = QFileInfo(path).fileName();
    // fileName is empty for an empty path or one ending in a separator, so the path itself is
    // shown.
    if (name.isEmpty()) name = path;
    return QStringLiteral("Cannot open %1: %2").arg(name, reason);
}

}  // namespace halvex
