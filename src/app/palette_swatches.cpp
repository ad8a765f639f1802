/*
 * Paints the palette as a grid of 18 px rounded squares whose column count follows the widget's
 * width. heightForWidth uses the same column count, so the layout gives the widget the height its
 * rows need. setColors stores the palette, then asks for a new size and a repaint.
 */
#include "app/palette_swatches.h"

#include <QPainter>
#include <QStyleOption>
#include <algorithm>

#include "app/theme.h"

namespace halvex {
namespace {
constexpr int kSwatch = 18;
constexpr int kGap = 2;
constexpr int kPadding = 4;
constexpr int kMinHeight = 28;
}  // namespace

PaletteSwatches::PaletteSwatches(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("palette-preview"));
    setAttribute(Qt::WA_StyledBackground);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void PaletteSwatches::setColors(const Palette& colors) {
    colors_ = colors;
    updateGeometry();
    update();
}

// Each square takes 18 px plus a 2 px gap, with the last gap not needed. At width 200: (200 − 8 +
// 2) / 20 = 9 columns (9·18 + 8·2 + 8 = 186 ≤ 200). Narrow widths still give 1 column.
int PaletteSwatches::columnsFor(int width) const { return std::max(1, (width - 2 * kPadding + kGap) / (kSwatch + kGap)); }

int PaletteSwatches::heightForWidth(int width) const {
    const int n = static_cast<int>(colors_.size());
    const int rows = (n + columnsFor(width) - 1) / columnsFor(width);
    // For example, 16 colours at width 200: 9 columns give 2 rows, so 8 + 36 + 2 = 46. An empty
    // palette gives 8, raised to kMinHeight (28).
    return std::max(kMinHeight, 2 * kPadding + rows * kSwatch + std::max(0, rows - 1) * kGap);
}

QSize PaletteSwatches::sizeHint() const { return {200, heightForWidth(200)}; }

void PaletteSwatches::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QStyleOption opt;
    opt.initFrom(this);
    style()->drawPrimitive(QStyle::PE_Widget, &opt, &p, this);
    p.setRenderHint(QPainter::Antialiasing);
    const int columns = columnsFor(width());
    const QColor border = swatchBorderColor(activeTheme());
    for (int i = 0; i < static_cast<int>(colors_.size()); ++i) {
        const int x = kPadding + (i % columns) * (kSwatch + kGap);
        const int y = kPadding + (i / columns) * (kSwatch + kGap);
        const Color& c = colors_[static_cast<size_t>(i)];
        p.setPen(QPen(border, 1));
        p.setBrush(QColor(c.r, c.g, c.b));
        // The half-pixel offset and 1 px shrink put the 1 px border on pixel centres inside the 18
        // px cell, so it stays sharp.
        p.drawRoundedRect(QRectF(x + 0.5, y + 0.5, kSwatch - 1, kSwatch - 1), 2, 2);
    }
}

}  // namespace halvex
