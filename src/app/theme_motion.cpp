/*
 * Installs one application-wide event filter that takes over the painting of plain QPushButtons in
 * one window while they are pressed or fading. Enter and Leave start a per-button
 * QVariantAnimation, which is found again by its object name and repaints the button at each
 * value. Paint events then draw the style's look twice, without and then with hover, using the
 * animation's value as the hover layer's opacity. While a button is held down, the drawing is
 * scaled about its centre. A button that is neither pressed nor fading falls through to Qt's own
 * painting.
 */
#include "app/theme_motion.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QVariantAnimation>
#include <cmath>

namespace halvex {
namespace {

// Marks the button's fade animation, so fadeOf finds it among the button's children and no map
// from buttons to animations is kept.
constexpr const char* kFadeName = "hover-fade";

// QPushButton fills its style option in a protected member; a member pointer
// taken through a subclass reaches it for any push button.
struct ButtonOption : QPushButton {
    // Named through this subclass, the protected initStyleOption gives a pointer to QPushButton's
    // own member, which can then be called on any push button; no ButtonOption is ever created.
    static QStyleOptionButton of(const QPushButton& button) {
        QStyleOptionButton option;
        (button.*&ButtonOption::initStyleOption)(&option);
        return option;
    }
};

// Null until the button's first Enter or Leave; only direct children are searched.
QVariantAnimation* fadeOf(const QPushButton& button) {
    return button.findChild<QVariantAnimation*>(QLatin1String(kFadeName), Qt::FindDirectChildrenOnly);
}

// A stopped or finished fade counts as not fading, so paint leaves the settled hover look to the
// style sheet.
bool fading(const QPushButton& button) {
    const QVariantAnimation* fade = fadeOf(button);
    return fade && fade->state() == QAbstractAnimation::Running;
}

}  // namespace

ThemeMotion::ThemeMotion(QWidget& window, QObject* parent) : QObject(parent), window_(window) {
    // Filtering at qApp sees events of buttons created later, without registering each one;
    // watches narrows it to this window.
    qApp->installEventFilter(this);
}

ThemeMotion::~ThemeMotion() { qApp->removeEventFilter(this); }

int ThemeMotion::fadeMs(const QPushButton& button) {
    const bool wide = button.property("kind").toString() == QLatin1String("section-header") ||
                      button.objectName() == QLatin1String("btn-toggle-effects");
    return wide ? kNormalMs : kFastMs;
}

bool ThemeMotion::watches(const QObject* object) const {
    // Exactly QPushButton: subclasses paint themselves.
    if (object->metaObject() != &QPushButton::staticMetaObject) return false;
    // A button whose top-level window is another window, such as a separate dialog, is left alone.
    return static_cast<const QWidget*>(object)->window() == &window_;
}

bool ThemeMotion::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::Paint && type != QEvent::Enter && type != QEvent::Leave) return false;
    if (!watches(watched)) return false;
    auto& button = *static_cast<QPushButton*>(watched);
    // True only when paint drew the button, which swallows its own paintEvent; Enter and Leave
    // always pass through.
    if (type == QEvent::Paint) return paint(button);
    startFade(button, type == QEvent::Enter);
    return false;
}

// Runs the hover amount from where it stands towards 1 (entered) or 0 (left).
void ThemeMotion::startFade(QPushButton& button, bool hovered) {
    QVariantAnimation* fade = fadeOf(button);
    if (!fade) {
        fade = new QVariantAnimation(&button);
        fade->setObjectName(QLatin1String(kFadeName));
        connect(fade, &QVariantAnimation::valueChanged, &button, qOverload<>(&QWidget::update));
        connect(fade, &QVariantAnimation::finished, &button, qOverload<>(&QWidget::update));
    }
    // A running fade continues from its current value, so a quick leave reverses mid-way;
    // otherwise it starts from the opposite end.
    const double from = fade->state() == QAbstractAnimation::Running ? fade->currentValue().toDouble() : (hovered ? 0.0 : 1.0);
    const double to = hovered ? 1.0 : 0.0;
    fade->stop();
    // Duration scales with the distance left: reversing at 0.25 towards 0 on a 120 ms button takes
    // 30 ms.
    fade->setDuration(static_cast<int>(fadeMs(button) * std::abs(to - from)));
    fade->setStartValue(from);
    fade->setEndValue(to);
    fade->start();
}

// Draws a pressed or fading button; any other paints as usual.
bool ThemeMotion::paint(QPushButton& button) {
    const bool pressed = button.isDown();
    const bool fade = fading(button);
    if (!pressed && !fade) return false;
    QPainter painter(&button);
    // Translate, scale, translate back: the button shrinks towards its middle rather than its
    // top-left corner.
    if (pressed) {
        const QPointF centre = QRectF(button.rect()).center();
        painter.translate(centre);
        painter.scale(kPressedScale, kPressedScale);
        painter.translate(-centre);
    }
    QStyleOptionButton option = ButtonOption::of(button);
    QStyle* style = button.style();
    if (fade) {
        QStyleOptionButton plain = option;
        plain.state &= ~QStyle::State_MouseOver;
        style->drawControl(QStyle::CE_PushButton, &plain, &painter, &button);
        option.state |= QStyle::State_MouseOver;
        // The opacity is set after the plain layer is drawn, so only the hover layer is faded; at
        // 0 the plain look shows alone. fadeOf is non-null here because fading returned true.
        painter.setOpacity(fadeOf(button)->currentValue().toDouble());
    }
    style->drawControl(QStyle::CE_PushButton, &option, &painter, &button);
    return true;
}

}  // namespace halvex
