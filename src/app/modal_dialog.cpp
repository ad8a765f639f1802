/*
 * Implements a dialog as an overlay child of a host widget: it covers the host's whole rect,
 * paints a backdrop and centres a box holding a title row with a close button, a body and an
 * optional footer. open() sizes the dialog, fades it in and blurs the host's other direct
 * children. close() hides it, removes the blur once no sibling dialog is still visible, and then
 * emits closed. An event filter on the host keeps the overlay matching the host's size, and each
 * resize re-places the box. A press outside the box closes the dialog.
 */
#include "app/modal_dialog.h"

#include <QGraphicsBlurEffect>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include "app/theme.h"

namespace halvex {
namespace {
constexpr int kFadeMs = 150;
constexpr int kNormalWidth = 400;
constexpr int kSmallWidth = 320;
constexpr double kMaxShare = 0.9;  // at most 90 % of the window's width and height
constexpr double kBackdropBlur = 4;
constexpr int kBoxBorder = 1;  // the box's outline, drawn inside it

// Blurs (or un-blurs) everything the overlay covers: the host's other children.
void blurBehind(QWidget* host, bool on) {
    for (QWidget* w : host->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        // Dialogs are skipped so an open dialog never blurs another one stacked on the same host.
        if (qobject_cast<ModalDialog*>(w)) continue;
        // A child that already has an effect of any kind keeps it untouched; when switching off,
        // only blur effects are removed, so other effects survive.
        if (on && !w->graphicsEffect()) {
            auto* blur = new QGraphicsBlurEffect(w);
            blur->setBlurRadius(kBackdropBlur);
            blur->setBlurHints(QGraphicsBlurEffect::PerformanceHint);
            w->setGraphicsEffect(blur);
        } else if (!on && qobject_cast<QGraphicsBlurEffect*>(w->graphicsEffect())) {
            w->setGraphicsEffect(nullptr);
        }
    }
}
}  // namespace

ModalDialog::ModalDialog(const QString& id, const QString& title, Size size, QWidget* host)
    : QWidget(host), size_(size) {
    setObjectName(id);
    host->installEventFilter(this);

    box_ = new QWidget(this);
    box_->setObjectName(QStringLiteral("modal-box"));
    box_->setAttribute(Qt::WA_StyledBackground);
    shadow_ = new QGraphicsDropShadowEffect(box_);
    shadow_->setBlurRadius(24);
    shadow_->setOffset(0, 8);
    box_->setGraphicsEffect(shadow_);

    auto* column = new QVBoxLayout(box_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(box_);
    header_ = header;
    header->setObjectName(QStringLiteral("modal-header"));
    header->setAttribute(Qt::WA_StyledBackground);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(16, 12, 16, 12);
    auto* titleLabel = new QLabel(title, header);
    titleLabel->setObjectName(QStringLiteral("modal-title"));
    headerRow->addWidget(titleLabel);
    headerRow->addStretch(1);
    auto* closeButton = new QPushButton(QStringLiteral("×"), header);
    closeButton->setObjectName(QStringLiteral("modal-close"));
    closeButton->setCursor(Qt::PointingHandCursor);
    headerRow->addWidget(closeButton);
    column->addWidget(header);
    connect(closeButton, &QPushButton::clicked, this, &ModalDialog::close);

    // Created without a parent: a Large dialog reparents it into the box and lets it fill the
    // space, while the other sizes hand it to a scroll area so tall content scrolls vertically.
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("modal-body"));
    bodyLayout_ = new QVBoxLayout(body);
    bodyLayout_->setContentsMargins(16, 16, 16, 16);
    bodyLayout_->setSpacing(12);
    if (size == Size::Large) {
        body->setParent(box_);
        column->addWidget(body, 1);
    } else {
        auto* scroll = new QScrollArea(box_);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setWidget(body);
        column->addWidget(scroll, 1);
    }

    footer_ = new QWidget(box_);
    footer_->setObjectName(QStringLiteral("modal-footer"));
    footer_->setAttribute(Qt::WA_StyledBackground);
    footerLayout_ = new QHBoxLayout(footer_);
    footerLayout_->setContentsMargins(16, 12, 16, 12);
    footerLayout_->setSpacing(8);
    footerLayout_->addStretch(1);
    footer_->hide();  // until it holds a button: no empty strip
    column->addWidget(footer_);

    hide();
}

QPushButton* ModalDialog::addFooterButton(const QString& id, const QString& text, const QString& kind) {
    auto* button = new QPushButton(text, footer_);
    button->setObjectName(id);
    button->setProperty("kind", kind);
    button->setCursor(Qt::PointingHandCursor);
    // Added after the leading stretch, so the buttons line up at the right end in the order they
    // are added.
    footerLayout_->addWidget(button);
    footer_->show();
    return button;
}

void ModalDialog::open() {
    // Returns early when already open, so a second call neither restarts the fade nor adds another
    // effect.
    if (isVisible()) return;
    setGeometry(parentWidget()->rect());
    // Large shadow: black 50 % (dark) or 16 % (light).
    shadow_->setColor(activeTheme() == Theme::Light ? QColor(0, 0, 0, 41) : QColor(0, 0, 0, 128));
    placeBox();
    raise();
    auto* fade = new QGraphicsOpacityEffect(this);
    setGraphicsEffect(fade);
    auto* animation = new QPropertyAnimation(fade, "opacity", this);
    animation->setDuration(kFadeMs);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    // Drop the effect afterwards so the dialog draws directly again.
    connect(animation, &QPropertyAnimation::finished, this, [this] { setGraphicsEffect(nullptr); });
    blurBehind(parentWidget(), true);
    show();
    // Focus is set after show() because a hidden widget cannot take the focus.
    if (initialFocus_) initialFocus_->setFocus(Qt::PopupFocusReason);
    // The animation deletes itself when stopped, and the finished handler's
    // setGraphicsEffect(nullptr) deletes the fade effect.
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void ModalDialog::close() {
    if (!isVisible()) return;
    // Hidden first so this dialog no longer counts as visible in the check below.
    hide();
    // Other dialogs may still be open over the same backdrop.
    const auto open = parentWidget()->findChildren<ModalDialog*>(QString(), Qt::FindDirectChildrenOnly);
    if (std::none_of(open.begin(), open.end(), [](ModalDialog* m) { return m->isVisible(); }))
        blurBehind(parentWidget(), false);
    emit closed();
}

bool ModalDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    // Returns false so the host still handles its own resize.
    return false;
}

void ModalDialog::resizeEvent(QResizeEvent*) { placeBox(); }

QRect ModalDialog::boxGeometry() const { return box_->geometry(); }

void ModalDialog::placeBox() {
    if (size_ == Size::Large) {
        const int w = std::min(kLargeMaxWidth, static_cast<int>(width() * kLargeWidthShare));
        const int h = static_cast<int>(height() * kLargeHeightShare);
        box_->setGeometry((width() - w) / 2, (height() - h) / 2, w, h);
        return;
    }
    // For an 800×600 overlay, a Normal dialog gets min(400, 720) = 400 pixels of width and a Small
    // one 320.
    const int w = std::min(size_ == Size::Small ? kSmallWidth : kNormalWidth, static_cast<int>(width() * kMaxShare));
    // Measured from the rows themselves: the scroll area keeps the body's size
    // from before rows were shown or hidden until its next layout pass.
    bodyLayout_->invalidate();
    const int body = bodyLayout_->hasHeightForWidth() ? bodyLayout_->totalHeightForWidth(w)
                                                      : bodyLayout_->totalSizeHint().height();
    const int footer = footer_->isHidden() ? 0 : footer_->sizeHint().height();
    // The header, the body measured at the box width, the footer when shown and the outline on
    // both sides make the content height. It is capped at 90 % of the overlay, for example 540 for
    // a 600-high one, and body rows beyond that scroll.
    const int content = header_->sizeHint().height() + body + footer + 2 * kBoxBorder;
    const int h = std::min(content, static_cast<int>(height() * kMaxShare));
    box_->setGeometry((width() - w) / 2, (height() - h) / 2, w, h);
}

void ModalDialog::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), backdropColor(activeTheme()));
}

void ModalDialog::mousePressEvent(QMouseEvent* event) {
    // The press is accepted either way, so it does not pass on to the host behind the overlay.
    if (!box_->geometry().contains(event->position().toPoint())) close();
    event->accept();
}

}  // namespace halvex
