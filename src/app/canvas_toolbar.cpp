#include "app/canvas_toolbar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace halvex {
namespace {
constexpr int kToolbarHeight = 36;

QPushButton* iconButton(QWidget* parent, const char* id, const QString& text, const QString& tooltip) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(id));
    b->setProperty("kind", "icon");
    b->setToolTip(tooltip);
    b->setCursor(Qt::PointingHandCursor);
    b->setFixedSize(28, 28);
    return b;
}

QFont monospace(QFont f) {
    f.setFamily(QStringLiteral("monospace"));
    f.setStyleHint(QFont::Monospace);
    f.setPixelSize(11);
    return f;
}
}  // namespace

CanvasToolbar::CanvasToolbar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("canvas-toolbar"));
    setAttribute(Qt::WA_StyledBackground);
    setFixedHeight(kToolbarHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 1, 12, 0);
    row->setSpacing(6);

    zoomIn = iconButton(this, "btn-zoom-in", QStringLiteral("+"), QStringLiteral("Zoom In"));
    zoomOut = iconButton(this, "btn-zoom-out", QStringLiteral("-"), QStringLiteral("Zoom Out"));
    zoomReset = iconButton(this, "btn-zoom-reset", QStringLiteral("1:1"), QStringLiteral("Reset Zoom"));
    zoomFit = iconButton(this, "btn-zoom-fit", QStringLiteral("Fit"), QStringLiteral("Fit to View"));

    zoomLevel = new QLabel(QStringLiteral("100%"), this);
    zoomLevel->setObjectName(QStringLiteral("zoom-level"));
    zoomLevel->setFont(monospace(zoomLevel->font()));
    zoomLevel->setMinimumWidth(40);
    zoomLevel->setAlignment(Qt::AlignCenter);

    auto* separator = new QWidget(this);
    separator->setObjectName(QStringLiteral("toolbar-separator"));
    separator->setAttribute(Qt::WA_StyledBackground);
    separator->setFixedSize(1, 16);

    imageInfo = new QLabel(this);
    imageInfo->setObjectName(QStringLiteral("image-info"));
    imageInfo->setFont(monospace(imageInfo->font()));

    row->addWidget(zoomIn);
    row->addWidget(zoomLevel);
    row->addWidget(zoomOut);
    row->addWidget(zoomReset);
    row->addWidget(zoomFit);
    row->addWidget(separator);
    row->addWidget(imageInfo, 1);
}

}  // namespace halvex
