/*
 * Builds the click-or-drop invitation shown over the canvas: an icon, two lines of text and a
 * gradient button, stacked in a centred column. Highlighting is a dynamic "highlighted" property
 * that a style sheet can match, so each change re-polishes the widget and its icon before the new
 * look shows. A click on the zone counts only when a left press and a left release both land on
 * it. The button's own clicks go out as createClicked instead.
 */
#include "app/drop_zone.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace halvex {
namespace {
// Style sheets resolve property selectors when a widget is polished, so after a dynamic property
// changes the widget is unpolished and polished again, then repainted.
void repolish(QWidget* w) {
    w->style()->unpolish(w);
    w->style()->polish(w);
    w->update();
}
}  // namespace

DropZone::DropZone(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("drop-zone"));
    setAttribute(Qt::WA_StyledBackground);
    setCursor(Qt::PointingHandCursor);
    setProperty("highlighted", false);

    auto* column = new QVBoxLayout(this);
    column->setAlignment(Qt::AlignCenter);
    column->setSpacing(0);

    auto* icon = new QLabel(QStringLiteral("+"), this);
    icon->setObjectName(QStringLiteral("drop-icon"));
    icon->setFixedSize(64, 64);
    icon->setAlignment(Qt::AlignCenter);
    icon_ = icon;
    column->addWidget(icon, 0, Qt::AlignHCenter);
    column->addSpacing(16);

    auto* text = new QLabel(QStringLiteral("Drop an image here or click to upload"), this);
    text->setObjectName(QStringLiteral("drop-text"));
    column->addWidget(text, 0, Qt::AlignHCenter);
    column->addSpacing(4);
    auto* hint = new QLabel(QStringLiteral("PNG, JPG, WebP, GIF, MP4, WebM"), this);
    hint->setObjectName(QStringLiteral("drop-hint"));
    column->addWidget(hint, 0, Qt::AlignHCenter);
    column->addSpacing(12);

    createButton_ = new QPushButton(QStringLiteral("Or generate a gradient"), this);
    createButton_->setObjectName(QStringLiteral("btn-create-input"));
    createButton_->setProperty("kind", "small");
    createButton_->setCursor(Qt::PointingHandCursor);
    column->addWidget(createButton_, 0, Qt::AlignHCenter);
    connect(createButton_, &QPushButton::clicked, this, &DropZone::createClicked);
}

void DropZone::setHighlighted(bool on) {
    // Repeated calls with the same value, such as one per drag-move event, return without
    // re-polishing.
    if (on == highlighted_) return;
    highlighted_ = on;
    setProperty("highlighted", on);
    repolish(this);
    repolish(icon_);
}

void DropZone::mousePressEvent(QMouseEvent* event) {
    pressed_ = event->button() == Qt::LeftButton;
    event->accept();
}

void DropZone::mouseReleaseEvent(QMouseEvent* event) {
    // The press and the release must both be the left button, and the release must land inside the
    // zone. Dragging out before letting go cancels the click, and pressed_ is cleared either way.
    const bool click = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    pressed_ = false;
    if (click) emit clicked();
}

}  // namespace halvex
