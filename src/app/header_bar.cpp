#include "app/header_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "app/header_icons.h"
#include "app/window_actions.h"

namespace halvex {
namespace {
constexpr int kHeaderHeight = 48;
constexpr int kThemeButtonSize = 28;

QPushButton* makeButton(QWidget* parent, const char* id, const QString& text, const char* kind) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(id));
    b->setProperty("kind", kind);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}
}  // namespace

HeaderBar::HeaderBar(const WindowActions& actions, QWidget* parent) : QWidget(parent) {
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
    flipH = WindowActions::makeButton(actions.flipH, "btn-flip-h", "tool", this);
    flipV = WindowActions::makeButton(actions.flipV, "btn-flip-v", "tool", this);
    rotate = WindowActions::makeButton(actions.rotate, "btn-rotate", "tool", this);
    reset = WindowActions::makeButton(actions.resetSource, "btn-reset", "tool", this);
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

    // Icon buttons: the controller gives them their glyphs (sun or moon, the
    // compare circle) in the theme's colours, with their tooltips and names.
    themeToggle = makeButton(this, "btn-theme-toggle", QString(), "icon");
    WindowActions::bindButton(themeToggle, actions.toggleTheme);
    themeToggle->setFixedSize(kThemeButtonSize, kThemeButtonSize);
    themeToggle->setIconSize(QSize(kHeaderIconSize, kHeaderIconSize));
    importButton = WindowActions::makeButton(actions.open, "btn-import", "secondary", this);
    recentButton = makeButton(this, "btn-recent-files", QStringLiteral("\u25BE"), "secondary");
    recentButton->setToolTip(QStringLiteral("Export folder and recent files"));
    recentButton->setAccessibleName(QStringLiteral("Export folder and recent files"));
    // The button's own arrow says it opens a menu; Qt's indicator would draw a second one.
    recentButton->setStyleSheet(QStringLiteral("QPushButton::menu-indicator { image: none; width: 0; }"));
    // As small as the theme button, so the header fits the narrowest window.
    compareButton = makeButton(this, "btn-compare", QString(), "icon");
    compareButton->setFixedSize(kThemeButtonSize, kThemeButtonSize);
    compareButton->setIconSize(QSize(kHeaderIconSize, kHeaderIconSize));
    compareButton->setToolTip(QStringLiteral("Compare: hold to show the original (or hold C); right click or Shift+C splits the view"));
    compareButton->setAccessibleName(QStringLiteral("Compare with the original"));
    exportButton = WindowActions::makeButton(actions.exportImage, "btn-export", "primary", this);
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
    // Render leads the group and keeps its place while hidden, so the buttons
    // do not move when a video brings it in.
    QSizePolicy keepPlace = renderButton->sizePolicy();
    keepPlace.setRetainSizeWhenHidden(true);
    renderButton->setSizePolicy(keepPlace);
    for (QPushButton* b : {renderButton, themeToggle, compareButton, importButton, recentButton, exportButton, studioButton})
        right->addWidget(b);
    row->addLayout(left, 1);
    row->addLayout(tools);
    row->addLayout(right, 1);
}

}  // namespace halvex
