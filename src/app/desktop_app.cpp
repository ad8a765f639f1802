#include "app/desktop_app.h"

#include <QApplication>
#include <QFileInfo>

#include "app/desktop_session.h"
#include "app/halvex_app.h"
#include "app/main_window.h"
#include "app/single_instance.h"
#include "cli/cli.h"
#include "io/settings_qt.h"

namespace halvex {

bool isOpenFileCommandLine(int argc, char** argv) {
    // A path that cannot be opened goes on to the command line, which says why.
    return argc == 2 && cli::namesPath(argv[1]) && !cli::openFailure(argv[1]);
}

void openInSession(DesktopSession& session, SingleInstance& instance, const QString& file) {
    MainWindow& window = session.window();
    QObject::connect(&instance, &SingleInstance::fileRequested, &session.app(), [&session, &window](const QString& path) {
        session.app().loadFile(path);
        window.setWindowState((window.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
        window.raise();
        window.activateWindow();
    });
    if (!file.isEmpty()) session.app().loadFile(file);
}

int runDesktopApp(int argc, char** argv, const char* file) {
    QApplication app(argc, argv);
    setApplicationIdentity();
    const QString path = file ? QFileInfo(QString::fromLocal8Bit(file)).absoluteFilePath() : QString();
    SingleInstance instance;
    if (!path.isEmpty() && instance.sendToRunning(path)) return 0;
    instance.listen();  // a bare `halvex` beside a live window opens a second one that does not serve

    DesktopSession session(openPersistentSettings());
    session.window().show();
    openInSession(session, instance, path);
    return app.exec();
}

}  // namespace halvex
