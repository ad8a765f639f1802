#include "app/desktop_app.h"

#include <QApplication>
#include <QFileInfo>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "app/desktop_session.h"
#include "app/halvex_app.h"
#include "app/main_window.h"
#include "app/single_instance.h"
#include "cli/cli.h"
#include "common/detached.h"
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

    int status = 0;
    {
        DesktopSession session(openPersistentSettings());
        session.window().show();
        openInSession(session, instance, path);
        status = app.exec();
    }
    // Work left running when the window closed (a cancelled render finishing
    // its frame, a video's decoder) gets a moment to end; the program never
    // waits on it for long.
    if (!waitForDetached(std::chrono::seconds(2))) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}

}  // namespace halvex
