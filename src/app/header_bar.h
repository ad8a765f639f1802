// The window's header: the logo, the picture tools (flip, rotate, reset) and
// the theme, import, export, render and studio buttons. Export, Render and
// Studio start hidden; the features that own them show them. The command
// buttons are made from the window's actions.
#pragma once

#include <QWidget>

class QPushButton;

namespace halvex {

class WindowActions;

class HeaderBar : public QWidget {
    Q_OBJECT
public:
    explicit HeaderBar(const WindowActions& actions, QWidget* parent = nullptr);

    QPushButton* flipH;
    QPushButton* flipV;
    QPushButton* rotate;
    QPushButton* reset;
    QPushButton* themeToggle;
    QPushButton* importButton;
    QPushButton* recentButton;   // the menu beside Import: Export folder… and the recent files
    QPushButton* compareButton;  // shows the source while held
    QPushButton* exportButton;
    QPushButton* renderButton;
    QPushButton* studioButton;
};

}  // namespace halvex
