/*
 * Builds a header button over a body widget in a vertical column. A click on the header flips
 * expanded_ through setExpanded, which shows or hides the body and turns the nested Chevron to
 * match. The chevron sits inside the button's own layout, pushed to its right edge by a stretch.
 */
#include "app/collapsible_section.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/theme.h"

namespace halvex {

// The "v" at the right of the header, drawn rotated while collapsed.
class CollapsibleSection::Chevron : public QWidget {
public:
    explicit Chevron(QWidget* parent) : QWidget(parent) {
        setFixedSize(12, 12);
        // Clicks pass through it to the header button underneath.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void setCollapsed(bool collapsed) {
        collapsed_ = collapsed;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::TextAntialiasing);
        // The origin is moved to the centre first, so the rotation turns the glyph about its
        // middle.
        p.translate(width() / 2.0, height() / 2.0);
        if (collapsed_) p.rotate(-90);
        p.setPen(roleColor("text-muted"));
        QFont f = font();
        f.setPixelSize(10);
        p.setFont(f);
        p.drawText(QRectF(-6, -6, 12, 12), Qt::AlignCenter, QStringLiteral("v"));
    }

private:
    bool collapsed_ = false;
};

CollapsibleSection::CollapsibleSection(const QString& title, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    header_ = new QPushButton(title.toUpper(), this);
    header_->setProperty("kind", "section-header");
    header_->setCursor(Qt::PointingHandCursor);
    QFont f = header_->font();
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    header_->setFont(f);
    auto* headerRow = new QHBoxLayout(header_);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->addStretch(1);
    chevron_ = new Chevron(header_);
    headerRow->addWidget(chevron_);
    column->addWidget(header_);

    body_ = new QWidget(this);
    bodyLayout_ = new QVBoxLayout(body_);
    bodyLayout_->setContentsMargins(0, 0, 0, 0);
    bodyLayout_->setSpacing(8);
    column->addWidget(body_);

    // Each click flips the state. The starting value true already matches the visible body and the
    // unrotated chevron, so the constructor does not call setExpanded.
    connect(header_, &QPushButton::clicked, this, [this] { setExpanded(!expanded_); });
}

void CollapsibleSection::setExpanded(bool expanded) {
    expanded_ = expanded;
    body_->setVisible(expanded);
    chevron_->setCollapsed(!expanded);
}

}  // namespace halvex
