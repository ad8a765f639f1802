#include "app/desktop_app.h"

#include <QApplication>

#include "app/desktop_session.h"
#include "app/main_window.h"
#include "io/settings_qt.h"

namespace halvex {

int runDesktopApp(int argc, char** argv) {
    QApplication app(argc, argv);
    setApplicationIdentity();
    DesktopSession session(openPersistentSettings());
    session.window().show();
    return app.exec();
}

}  // namespace halvex
