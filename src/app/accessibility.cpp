#include "app/accessibility.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QLabel>
#include <QWidget>

namespace halvex {
namespace {

bool takesTab(const QWidget* w) { return (w->focusPolicy() & Qt::TabFocus) != 0; }

// A button's own text names it when it reads as a word ("Import"), not as a glyph ("+", "Lt").
bool hasWordText(const QWidget* w) {
    const auto* button = qobject_cast<const QAbstractButton*>(w);
    if (!button) return false;
    const QString text = button->text().trimmed();
    return text.size() > 2 || (text.size() == 2 && text.at(0).isLetter() && text.at(1).isLetter() && text.toUpper() == text);
}

// The label of the row that holds `control`: a plain QLabel among the
// children of its parent or grandparent, the nearest one above it.
QLabel* rowLabel(QWidget* control) {
    QWidget* scope = control->parentWidget();
    for (int level = 0; level < 2 && scope; ++level, scope = scope->parentWidget()) {
        QLabel* best = nullptr;
        for (QLabel* label : scope->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
            if (label->property("kind").toString() == QLatin1String("readout") || label->text().trimmed().isEmpty())
                continue;
            if (label->buddy() && label->buddy() != control) continue;
            if (!best) best = label;
        }
        // Only a row that holds this one control (and its label) names it.
        int controls = 0;
        for (QWidget* w : scope->findChildren<QWidget*>())
            if (takesTab(w) && w->isVisibleTo(scope)) ++controls;  // not a drop-down's closed list
        if (best && controls == 1) return best;
        if (controls > 1) return nullptr;
    }
    return nullptr;
}

}  // namespace

QString accessibleNameOf(QWidget* widget) {
    // A name set on the widget wins; on Linux a drop-down reports its current
    // text as its name, so the set name is read first.
    if (!widget->accessibleName().isEmpty()) return widget->accessibleName();
    if (QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget))
        return iface->text(QAccessible::Name).trimmed();
    return {};
}

void nameControls(QWidget* root) {
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (!takesTab(w) || !w->accessibleName().isEmpty() || hasWordText(w)) continue;
        if (qobject_cast<QAbstractButton*>(w) && !w->toolTip().isEmpty()) {
            w->setAccessibleName(w->toolTip());
            continue;
        }
        if (QLabel* label = rowLabel(w)) {
            label->setBuddy(w);
            w->setAccessibleName(label->text().remove(QLatin1Char('&')).trimmed());
            continue;
        }
        if (!w->toolTip().isEmpty()) {
            w->setAccessibleName(w->toolTip());
            continue;
        }
        // A scrolling area is named after the panel it scrolls ("control-panel": "Control panel").
        if (qobject_cast<QAbstractScrollArea*>(w)) {
            for (QWidget* a = w->parentWidget(); a; a = a->parentWidget()) {
                QString id = a->objectName();
                if (id.isEmpty() || id.startsWith(QLatin1String("qt_"))) continue;
                id.replace(QLatin1Char('-'), QLatin1Char(' '));
                id[0] = id[0].toUpper();
                w->setAccessibleName(id);
                break;
            }
        }
    }
}

}  // namespace halvex
