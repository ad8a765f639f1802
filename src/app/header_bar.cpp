#include "app/header_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace halvex {
namespace {
constexpr int kHeaderHeight = 48;
constexpr int kThemeButtonSize = 28;

QPushButton* makeButton(QWidget* parent, const char* id, const QString& text, const char* kind,
                        const QString& tooltip = {}) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(id));
    b->setProperty("kind", kind);
    b->setCursor(Qt::PointingHandCursor);
    if (!tooltip.isEmpty()) b->setToolTip(tooltip);
    return b;
}
}  // namespace

HeaderBar::HeaderBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("header"));
    setAttribute(Qt::WA_StyledBackground);
    setFixedHeight(kHeaderHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 0, 16, 1);
    row->setSpacing(8);

    auto* logo = new QLabel(QStringLiteral("Halvex"), this);
    logo->setObjectName(QStringLiteral("logo"));
    QFont f = logo->font();
    f.setPixelSize(18);
    f.setBold(true);
    f.setLetterSpacing(QFont::AbsoluteSpacing, -0.5);
    logo->setFont(f);

    auto* tools = new QHBoxLayout;
    tools->setSpacing(2);
    flipH = makeButton(this, "btn-flip-h", QStringLiteral("Flip H"), "tool", QStringLiteral("Flip horizontal"));
    flipV = makeButton(this, "btn-flip-v", QStringLiteral("Flip V"), "tool", QStringLiteral("Flip vertical"));
    rotate = makeButton(this, "btn-rotate", QStringLiteral("Rotate"), "tool", QStringLiteral("Rotate 90 clockwise"));
    reset = makeButton(this, "btn-reset", QStringLiteral("Reset"), "tool", QStringLiteral("Reset to original image"));
    auto* divider = new QWidget(this);
    divider->setObjectName(QStringLiteral("header-divider"));
    divider->setAttribute(Qt::WA_StyledBackground);
    divider->setFixedSize(1, 20);
    tools->addWidget(flipH);
    tools->addWidget(flipV);
    tools->addWidget(rotate);
    tools->addSpacing(6);
    tools->addWidget(divider);
    tools->addSpacing(6);
    tools->addWidget(reset);

    themeToggle = makeButton(this, "btn-theme-toggle", QStringLiteral("Lt"), "icon", QStringLiteral("Toggle theme"));
    themeToggle->setFixedSize(kThemeButtonSize, kThemeButtonSize);
    importButton = makeButton(this, "btn-import", QStringLiteral("Import"), "secondary");
    exportButton = makeButton(this, "btn-export", QStringLiteral("Export"), "primary");
    renderButton = makeButton(this, "btn-render-video", QStringLiteral("Render"), "primary");
    studioButton = makeButton(this, "btn-studio", QStringLiteral("Studio"), "accent");
    exportButton->hide();
    renderButton->hide();
    studioButton->hide();

    // Logo left, tools centred, actions right: equal stretch on both sides of the tools.
    auto* left = new QHBoxLayout;
    left->addWidget(logo);
    left->addStretch(1);
    auto* right = new QHBoxLayout;
    right->setSpacing(8);
    right->addStretch(1);
    for (QPushButton* b : {themeToggle, importButton, exportButton, renderButton, studioButton}) right->addWidget(b);
    row->addLayout(left, 1);
    row->addLayout(tools);
    row->addLayout(right, 1);
}

}  // namespace halvex
