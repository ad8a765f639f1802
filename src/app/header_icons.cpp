/*
 * Builds the header's glyph icons from small drawing functions wrapped in a QIconEngine, so each
 * icon is painted as vector shapes at the size and device scale asked for instead of being scaled
 * from a fixed bitmap. glyph() pairs a drawing function with two theme colours, one for the
 * disabled mode and one for every other mode. Pixmap requests go through scaledPixmap, which
 * paints into a transparent pixmap in logical coordinates. Each drawing function first shrinks its
 * area with box(), so the three glyphs share the same centred square.
 */
#include "app/header_icons.h"

#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QtMath>
#include <functional>

namespace halvex {
namespace {

// Draws its glyph at whatever size and scale the button asks for.
class GlyphEngine : public QIconEngine {
public:
    using Draw = std::function<void(QPainter&, const QRectF&, const QColor&)>;
    GlyphEngine(Draw draw, QColor normal, QColor disabled)
        : draw_(std::move(draw)), normal_(normal), disabled_(disabled) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // Only the Disabled mode changes colour; Active, Selected and Normal all use the normal
        // colour.
        draw_(*painter, QRectF(rect), mode == QIcon::Disabled ? disabled_ : normal_);
        painter->restore();
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        // The pixmap holds size × scale device pixels (16×16 at scale 2 becomes 32×32), while the
        // device pixel ratio lets paint() keep drawing in the 16×16 logical rect.
        QPixmap pm(size * scale);
        pm.fill(Qt::transparent);
        pm.setDevicePixelRatio(scale);
        QPainter p(&pm);
        paint(&p, QRect(QPoint(0, 0), size), mode, state);
        return pm;
    }
    QIconEngine* clone() const override { return new GlyphEngine(draw_, normal_, disabled_); }
    QString key() const override { return QStringLiteral("halvex-glyph"); }

private:
    Draw draw_;
    QColor normal_, disabled_;
};

QIcon glyph(Theme theme, GlyphEngine::Draw draw) {
    return QIcon(new GlyphEngine(std::move(draw), themeColor(theme, QStringLiteral("text-secondary")),
                                 themeColor(theme, QStringLiteral("text-muted"))));
}

// The largest centred square of `r`, inset by an eighth of its side.
QRectF box(const QRectF& r) {
    // For a 16×16 rect: side 16, inset 2, giving a 12×12 square at (2, 2); a non-square rect uses
    // its shorter side.
    const qreal side = std::min(r.width(), r.height());
    const qreal inset = side / 8;
    return QRectF(r.center().x() - side / 2 + inset, r.center().y() - side / 2 + inset, side - 2 * inset,
                  side - 2 * inset);
}

void drawSun(QPainter& p, const QRectF& area, const QColor& colour) {
    const QRectF b = box(area);
    const QPointF c = b.center();
    // With a 12-wide box: outer 6, core about 2.5, and rays running from about 3.8 to 6, which
    // leaves a gap between the disc and the rays.
    const qreal outer = b.width() / 2, core = outer * 0.42, rayFrom = outer * 0.64;
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(c, core, core);
    p.setPen(QPen(colour, std::max<qreal>(1.0, b.width() / 10), Qt::SolidLine, Qt::RoundCap));
    for (int i = 0; i < 8; ++i) {
        const qreal a = i * M_PI / 4;
        p.drawLine(c + QPointF(std::cos(a), std::sin(a)) * rayFrom, c + QPointF(std::cos(a), std::sin(a)) * outer);
    }
}

void drawMoon(QPainter& p, const QRectF& area, const QColor& colour) {
    const QRectF b = box(area);
    QPainterPath disc;
    disc.addEllipse(b);
    QPainterPath bite;
    const qreal r = b.width() * 0.42;
    bite.addEllipse(QPointF(b.right() - r * 0.55, b.top() + r * 0.75), r, r);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPath(disc.subtracted(bite));
}

void drawCompare(QPainter& p, const QRectF& area, const QColor& colour) {
    const QRectF b = box(area);
    const qreal pen = std::max<qreal>(1.0, b.width() / 10);
    // Inset by half the pen width so the stroked outline stays inside the box instead of being
    // clipped at its edge.
    const QRectF ring = b.adjusted(pen / 2, pen / 2, -pen / 2, -pen / 2);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPie(ring, 90 * 16, 180 * 16);  // the left half: the original
    p.setPen(QPen(colour, pen));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(ring);
    p.drawLine(QPointF(ring.center().x(), ring.top()), QPointF(ring.center().x(), ring.bottom()));
}

}  // namespace

QIcon themeToggleIcon(Theme current) { return glyph(current, current == Theme::Dark ? drawSun : drawMoon); }

QIcon compareIcon(Theme current) { return glyph(current, drawCompare); }

}  // namespace halvex
