// The window as a desktop citizen: files from the command line and from a
// second launch, recent files, the clipboard, compare, export of a folder and
// the busy indicator's elapsed time.
#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>
#include <QUuid>
#include <QLocalServer>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QWindow>
#include <future>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstring>

#include "app/accessibility.h"
#include "app/batch_export.h"
#include "app/canvas_view.h"
#include "app/clipboard.h"
#include "app/compare.h"
#include "app/desktop_app.h"
#include "app/halvex_app.h"
#include "app/halvex_canvas.h"
#include "app/halvex_ui.h"
#include "app/processing_indicator.h"
#include "app/recent_files.h"
#include "app/single_instance.h"
#include "common/log.h"
#include "common/settings_store.h"
#include "gui_test_util.h"
#include "io/image_codec.h"

namespace halvex {
namespace {

// Opens a window on its own sandbox and offers helpers that wait for loads and processing to
// finish.
struct DesktopRig {
    guitest::Sandbox sandbox;
    // Initialised from sandbox, which works only because sandbox is declared above and so is built
    // first.
    std::unique_ptr<DesktopSession> session = guitest::openSession(sandbox);

    MainWindow& w() { return session->window(); }
    HalvexApp& app() { return session->app(); }
    HalvexCanvas& canvas() { return session->canvas(); }
    QString imageInfo() { return guitest::byId<QLabel>(w(), "image-info")->text(); }

    // Polls until the canvas has finished its current processing run.
    void waitIdle() { QTRY_VERIFY(!canvas().isProcessing()); }
    void load(const QString& path) {
        // The spy is made before loadFile so a finish signal sent during the call is still
        // counted.
        QSignalSpy done(&app(), &HalvexApp::fileLoadFinished);
        app().loadFile(path);
        QTRY_COMPARE(done.count(), 1);
        // Waits for processing too, so the result image is ready when load returns.
        waitIdle();
    }
    // Writes a w × h PNG of one grey; returns its path.
    QString writeGrey(const QString& name, int width, int height, uint8_t grey) {
        const QString path = sandbox.path(name);
        // Creates missing folders such as "in/" first, since saving does not create them.
        QDir().mkpath(QFileInfo(path).absolutePath());
        toQImage(guitest::solidImage(width, height, grey, grey, grey)).save(path, "PNG");
        return path;
    }
    // The colour the view shows at its centre.
    QColor centreColour() {
        QWidget* view = w().findChild<QWidget*>(QStringLiteral("preview-canvas"));
        // Grabs what the view draws, so the colour reflects zoom, compare and split state.
        const QImage shot = view->grab().toImage();
        return shot.pixelColor(shot.width() / 2, shot.height() / 2);
    }
    void pressKey(QEvent::Type type, int key, Qt::KeyboardModifiers mods = Qt::NoModifier, bool autoRepeat = false) {
        QKeyEvent event(type, key, mods, QString(), autoRepeat);
        // Sent to the window handle, as a key from the platform arrives, so the window's own key
        // handling sees it; autoRepeat lets a test mimic a held key.
        QApplication::sendEvent(w().windowHandle(), &event);
    }
};

// A socket path of its own in the temporary folder.
QString uniqueServerName() {
    // Id128 writes the UUID as 32 hex digits without braces or dashes; each call gives a new name,
    // so tests never share a socket.
    return QDir(QDir::tempPath()).filePath(QStringLiteral("halvex-test-") + QUuid::createUuid().toString(QUuid::Id128));
}

// Sets an environment variable for one scope (unset when `value` is null).
class ScopedEnv {
public:
    // had_ is needed because qgetenv gives an empty array both for an unset variable and for one
    // set to empty.
    ScopedEnv(const char* name, const char* value) : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
        if (value) qputenv(name, value);
        else qunsetenv(name);
    }
    // Puts back the old value, or unsets the variable when it was not set before.
    ~ScopedEnv() {
        if (had_) qputenv(name_, old_);
        else qunsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; every use here passes a
    // string literal.
    const char* name_;
    // Whether the variable was set when the object was made.
    bool had_;
    // The value before the object changed it.
    QByteArray old_;
};

// A socket file nobody listens on, as a crashed window leaves it.
void leaveStaleSocket(const QString& name) {
    const QByteArray path = name.toLocal8Bit();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // Zero-initialised, and the copy below takes at most size − 1 bytes, so sun_path stays
    // terminated even for a long name.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
    // bind creates the socket file; no listen follows, so nothing answers there.
    QVERIFY(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
    ::close(fd);  // the file stays, with no server behind it
    QVERIFY(QFile::exists(QString::fromLocal8Bit(path)));
}

}  // namespace

// Each slot builds its own rig, sandbox or socket name, so no test depends on another's files or
// sockets.
class DesktopTest : public QObject {
    Q_OBJECT
private slots:
    void commandLineOpensFile_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("opens");
        QTest::newRow("a picture by relative path") << QStringList{"photo.png"} << true;
        QTest::newRow("a picture by absolute path") << QStringList{"ABS/photo.png"} << true;
        QTest::newRow("a command beside a file of its name") << QStringList{"list"} << false;
        QTest::newRow("a missing file stays an error") << QStringList{"missing.png"} << false;
        QTest::newRow("a folder") << QStringList{"shots.d"} << false;
        QTest::newRow("an option") << QStringList{"--help"} << false;
        QTest::newRow("two files") << QStringList{"photo.png", "photo.png"} << false;
        QTest::newRow("a command with a file") << QStringList{"dither", "photo.png"} << false;
    }
    void commandLineOpensFile() {
        QFETCH(QStringList, args);
        QFETCH(bool, opens);
        guitest::Sandbox sandbox;
        // The sandbox holds a picture, a text file named like a command, and a folder, so each row
        // tests one kind of argument.
        sandbox.writePicture(QStringLiteral("photo.png"), 4, 4);
        sandbox.writeText(QStringLiteral("list"), "not a command");
        QDir().mkpath(sandbox.path(QStringLiteral("shots.d")));
        const QString old = QDir::currentPath();
        // Relative arguments are resolved against the sandbox.
        QDir::setCurrent(sandbox.path(QString()));
        // argv[0] is a program name, as the system passes it.
        std::vector<QByteArray> bytes{QByteArrayLiteral("halvex")};
        // Taken by value because replace changes the string; ABS becomes the sandbox path.
        for (QString a : args) bytes.push_back(a.replace(QStringLiteral("ABS"), sandbox.path(QString())).toLocal8Bit());
        std::vector<char*> argv;
        // The pointers are taken only after bytes is complete, in a second loop.
        for (QByteArray& b : bytes) argv.push_back(b.data());
        const bool result = isOpenFileCommandLine(static_cast<int>(argv.size()), argv.data());
        // The folder is restored before the comparison, since a failing QCOMPARE returns at once
        // and would leave the test in the sandbox.
        QDir::setCurrent(old);
        QCOMPARE(result, opens);
    }

    // Taskbars match a window to its desktop entry by the entry's
    // StartupWMClass (X11: the class half of WM_CLASS, which Qt takes from the
    // application name) or by the entry's file name (Wayland: the app id).
    void desktopEntryNamesTheWindowsClass() {
        // The desktop entry is read from the source tree.
        QFile entry(QStringLiteral(HALVEX_SOURCE_DIR "/data/com.halvex.tool.desktop"));
        QVERIFY(entry.open(QIODevice::ReadOnly));
        QString wmClass;
        for (const QByteArray& line : entry.readAll().split('\n'))
            if (line.startsWith("StartupWMClass=")) wmClass = QString::fromUtf8(line.mid(15)).trimmed();
        QCOMPARE(wmClass, QString::fromLatin1(kDesktopId));
        // The application name must equal the entry's StartupWMClass.
        QCOMPARE(QCoreApplication::applicationName(), wmClass);
        // The app id plus ".desktop" must equal the entry's file name.
        QCOMPARE(QGuiApplication::desktopFileName() + QStringLiteral(".desktop"), QFileInfo(entry).fileName());
    }

    void fileFromCommandLineIsLoaded() {
        DesktopRig rig;
        SingleInstance instance(uniqueServerName());
        QSignalSpy done(&rig.app(), &HalvexApp::fileLoadFinished);
        // writePicture returns the path it wrote, which openInSession then loads.
        openInSession(*rig.session, instance, rig.sandbox.writePicture(QStringLiteral("start.png"), 30, 20));
        QTRY_COMPARE(done.count(), 1);
        // The signal's first argument is true for a load that succeeded.
        QCOMPARE(done.first().first().toBool(), true);
        QCOMPARE(rig.imageInfo(), QStringLiteral("start.png | 30 x 20"));
        QCOMPARE(rig.app().sourceMode(), QStringLiteral("image"));
    }

    void secondLaunchHandsItsFileOver() {
        DesktopRig rig;
        const QString name = uniqueServerName();
        SingleInstance first(name);
        // With nobody listening, sending fails within the 200 ms given.
        QVERIFY(!SingleInstance(name).sendToRunning(QStringLiteral("x.png"), 200));  // nobody serves yet
        QVERIFY(first.listen());
        // A second listen on a name that is already served fails.
        QVERIFY(!SingleInstance(name).listen());  // a live window keeps serving
        // An empty path connects the instance to the session without loading anything.
        openInSession(*rig.session, first, QString());

        const QString second = rig.sandbox.writePicture(QStringLiteral("second.png"), 12, 8);
        QSignalSpy done(&rig.app(), &HalvexApp::fileLoadFinished);
        // The second launch blocks while it waits for the answer: another thread, as another process would.
        std::future<bool> handed = std::async(std::launch::async, [&] { return SingleInstance(name).sendToRunning(second); });
        QTRY_COMPARE(done.count(), 1);
        QVERIFY(handed.get());
        QCOMPARE(rig.imageInfo(), QStringLiteral("second.png | 12 x 8"));
    }

    // The socket lives in the user's runtime folder and is named after the
    // display, so windows of other displays and sessions never meet.
    void socketIsKeyedByTheDisplay_data() {
        QTest::addColumn<QString>("wayland");
        QTest::addColumn<QString>("x11");
        QTest::addColumn<QString>("key");
        // The screen number after the dot is dropped.
        QTest::newRow("X display") << "" << ":1" << "x11-:1";
        QTest::newRow("X display with its screen") << "" << ":1.0" << "x11-:1";
        // A remote host stays in the key; only the screen part is dropped.
        QTest::newRow("remote X display") << "" << "host.example:10.0" << "x11-host.example:10";
        // When both are set the Wayland display is used.
        QTest::newRow("Wayland wins") << "wayland-0" << ":0" << "wayland-wayland-0";
        // Slashes in a Wayland path become underscores.
        QTest::newRow("Wayland by path") << "/run/user/1000/wayland-1" << "" << "wayland-_run_user_1000_wayland-1";
        QTest::newRow("no display") << "" << "" << "no-display";
        // A long name gives 32 lowercase hex digits instead; the test checks only that shape.
        QTest::newRow("a long name is hashed") << QString(80, QLatin1Char('w')) << "" << "HASH";
    }
    void socketIsKeyedByTheDisplay() {
        QFETCH(QString, wayland);
        QFETCH(QString, x11);
        QFETCH(QString, key);
        const QByteArray w = wayland.toLocal8Bit(), x = x11.toLocal8Bit();
        // An empty column unsets the variable through ScopedEnv's null case.
        ScopedEnv waylandEnv("WAYLAND_DISPLAY", wayland.isEmpty() ? nullptr : w.constData());
        ScopedEnv xEnv("DISPLAY", x11.isEmpty() ? nullptr : x.constData());
        QTemporaryDir runtime;
        // Owner-only permissions make the folder acceptable as the runtime folder, which
        // socketFolderIsPrivate shows is refused when others may enter it.
        QVERIFY(QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QByteArray r = runtime.path().toLocal8Bit();
        ScopedEnv runtimeEnv("XDG_RUNTIME_DIR", r.constData());
        const QString got = SingleInstance::displayKey();
        if (key == QLatin1String("HASH")) {
            QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(got).hasMatch());
        } else {
            QCOMPARE(got, key);
        }
        // The socket is the runtime folder, then "/com.halvex.tool-" and the key.
        QCOMPARE(SingleInstance::socketPath(), runtime.path() + QStringLiteral("/com.halvex.tool-") + got);
    }

    // Without a usable runtime folder the socket goes to a private folder in
    // the temporary folder; a folder there that others could enter is refused.
    void socketFolderIsPrivate() {
        QTemporaryDir tmp;
        const QByteArray t = tmp.path().toLocal8Bit();
        // The temporary folder is redirected to the test's own folder, so the fallback is made
        // inside it.
        ScopedEnv tmpEnv("TMPDIR", t.constData());
        // The fallback folder's name carries the user id.
        const QString own = QDir(tmp.path()).filePath(QStringLiteral("halvex-%1").arg(::getuid()));
        {
            ScopedEnv runtimeEnv("XDG_RUNTIME_DIR", nullptr);
            QCOMPARE(SingleInstance::runtimeFolder(), own);
            // The fallback folder must carry no group or other permissions.
            QVERIFY(!(QFileInfo(own).permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                                       QFile::ReadOther | QFile::WriteOther | QFile::ExeOther)));
        }
        {
            QTemporaryDir open;  // a runtime folder others may enter is not used
            QVERIFY(QFile::setPermissions(open.path(), QFile::Permissions(0x7755)));
            const QByteArray o = open.path().toLocal8Bit();
            ScopedEnv runtimeEnv("XDG_RUNTIME_DIR", o.constData());
            QCOMPARE(SingleInstance::runtimeFolder(), own);
        }
        {
            ScopedEnv runtimeEnv("XDG_RUNTIME_DIR", nullptr);
            // A fallback folder open to everyone is refused, not used and not repaired.
            QVERIFY(QFile::setPermissions(own, QFile::Permissions(0x7777)));
            // Collects log output for as long as it lives, for the contains() check below.
            LogCapture log;
            QCOMPARE(SingleInstance::runtimeFolder(), QString());
            QCOMPARE(SingleInstance::socketPath(), QString());
            QVERIFY(log.contains("is not a private folder"));
            // An instance on an empty socket path can neither serve nor hand a file over.
            SingleInstance none(SingleInstance::socketPath());
            QVERIFY(!none.listen());
            QVERIFY(!none.sendToRunning(QStringLiteral("/x.png"), 100));
        }
    }

    // Both ends check that the other runs as this user. (Another user can be
    // had only as root: the peer is then a child that gave up root.)
    void handOverChecksTheUser() {
        const QString name = uniqueServerName();
        QLocalServer server;
        // Lets other users connect, so the child that gives up root can reach the server and the
        // user check is what rejects it.
        server.setSocketOptions(QLocalServer::WorldAccessOption);
        QVERIFY(server.listen(name));
        QLocalSocket mine;
        mine.connectToServer(name);
        QVERIFY(mine.waitForConnected(2000));
        QVERIFY(server.waitForNewConnection(2000));
        // The server end sees a client of this user.
        QVERIFY(SingleInstance::peerIsThisUser(*server.nextPendingConnection()));
        // The client end sees a server of this user.
        QVERIFY(SingleInstance::peerIsThisUser(mine));
        // Skipped after the same-user checks, so those run for every user.
        if (::getuid() != 0) QSKIP("another user's process needs root to make");
        sockaddr_un address{};  // made before the fork: the child only makes system calls
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, name.toLocal8Bit().constData(), sizeof address.sun_path - 1);
        const pid_t child = ::fork();
        if (child == 0) {
            // The group id is changed first, since once the user id is dropped the process may no
            // longer change its group; exit code 2 marks that step as failed.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            // Exit code 3 marks a failed connect.
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(3);
            char byte;
            (void)::read(fd, &byte, 1);  // until the server drops the connection
            ::_exit(0);
        }
        QVERIFY(server.waitForNewConnection(5000));
        QLocalSocket* other = server.nextPendingConnection();
        // The other user's connection is rejected.
        QVERIFY(!SingleInstance::peerIsThisUser(*other));
        // Dropping the connection ends the child's blocking read, so it can exit.
        other->abort();
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        // Exit status 0 means the child changed user, connected and saw the drop.
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    void staleSocketIsReplaced() {
        const QString name = uniqueServerName();
        leaveStaleSocket(name);
        SingleInstance instance(name);
        // listen succeeds even though a socket file already sits at the path.
        QVERIFY(instance.listen());
        QVERIFY(instance.isListening());
    }

    void recentFilesReadStoredText_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QStringList>("files");
        // Text that is not JSON gives an empty list.
        QTest::newRow("not JSON") << "{[" << QStringList{};
        QTest::newRow("not an array") << R"({"a":1})" << QStringList{};
        // Numbers, nulls and empty strings are skipped; the order of the rest is kept.
        QTest::newRow("other entries skipped") << R"(["/a.png",3,null,"","/b.png"])" << QStringList{"/a.png", "/b.png"};
        // A repeated path keeps only its first place.
        QTest::newRow("duplicates dropped") << R"(["/a.png","/b.png","/a.png"])" << QStringList{"/a.png", "/b.png"};
        // Entries past the eighth are dropped.
        QTest::newRow("eight at most") << R"(["/1","/2","/3","/4","/5","/6","/7","/8","/9"])"
                                       << QStringList{"/1", "/2", "/3", "/4", "/5", "/6", "/7", "/8"};
    }
    void recentFilesReadStoredText() {
        QFETCH(QString, stored);
        QFETCH(QStringList, files);
        QCOMPARE(RecentFiles::parse(stored.toStdString()), files);
    }

    void recentFilesKeepNewestFirst() {
        MemorySettingsStore store;
        RecentFiles recent(store);
        // After nine adds the list is 9 down to 2: newest first, capped at eight, so 1 is dropped.
        for (int i = 1; i <= 9; ++i) recent.add(QStringLiteral("/p/%1.png").arg(i));
        // Adding 5 again moves it to the front without a duplicate: 5, 9, 8, 7, 6, 4, 3, 2.
        recent.add(QStringLiteral("/p/5.png"));
        QCOMPARE(recent.files(), (QStringList{"/p/5.png", "/p/9.png", "/p/8.png", "/p/7.png", "/p/6.png", "/p/4.png",
                                              "/p/3.png", "/p/2.png"}));
        // The first 22 characters are the opening bracket and the first two quoted paths with
        // their comma: 1 + 10 + 1 + 10.
        QCOMPARE(QString::fromStdString(*store.get(RecentFiles::kKey)).left(22), QStringLiteral("[\"/p/5.png\",\"/p/9.png\""));
        store.refuseWrites(true);
        recent.add(QStringLiteral("/p/1.png"));  // a refused write is logged; the list stays
        // The first entry stays /p/5.png, so a refused write does not change the list in memory
        // either.
        QCOMPARE(recent.files().first(), QStringLiteral("/p/5.png"));
    }

    void recentFilesMenuReopensAFile() {
        DesktopRig rig;
        const QString a = rig.sandbox.writePicture(QStringLiteral("a.png"), 10, 10);
        const QString b = rig.sandbox.writePicture(QStringLiteral("b.png"), 6, 4);
        rig.load(a);
        rig.load(b);
        QSignalSpy failed(&rig.app(), &HalvexApp::fileLoadFinished);
        rig.app().loadFile(rig.sandbox.path(QStringLiteral("gone.png")));  // a failed load is not listed
        QTRY_COMPARE(failed.count(), 1);
        // Newest first: b was loaded last.
        QTRY_COMPARE(rig.app().recentFiles().files(), (QStringList{b, a}));
        QFile::remove(b);  // files that went away are not offered

        auto* button = guitest::byId<QPushButton>(rig.w(), "btn-recent-files");
        QMenu* menu = button->menu();
        QVERIFY(menu);
        // The menu's entries are read only after aboutToShow is emitted by hand, without opening
        // the menu.
        emit menu->aboutToShow();
        QStringList texts;
        for (QAction* item : menu->actions())
            if (!item->isSeparator()) texts << item->text();
        // b.png is no longer offered because its file is gone.
        QCOMPARE(texts, (QStringList{"Export folder\u2026", "a.png", "Clear Recent Files"}));
        QSignalSpy done(&rig.app(), &HalvexApp::fileLoadFinished);
        // Index 2 counts a separator skipped in the text list above, so it is the a.png entry.
        menu->actions().at(2)->trigger();
        QTRY_COMPARE(done.count(), 1);
        QCOMPARE(rig.imageInfo(), QStringLiteral("a.png | 10 x 10"));
    }

    // Two files of one name are told apart by the fewest folders that differ;
    // the menu shows each full path as its tooltip.
    void recentFilesOfOneNameAreToldApart_data() {
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QStringList>("labels");
        QTest::newRow("different names") << QStringList{"/p/a.png", "/q/b.png"} << QStringList{"a.png", "b.png"};
        QTest::newRow("one name, folders differ")
            << QStringList{"/home/u/2023/chelsea.png", "/home/u/2024/chelsea.png", "/home/u/2024/other.png"}
            << QStringList{"chelsea.png \u2014 2023", "chelsea.png \u2014 2024", "other.png"};
        QTest::newRow("one name, a folder further up differs")
            << QStringList{"/a/trip/chelsea.png", "/b/trip/chelsea.png", "/c/walk/chelsea.png"}
            << QStringList{"chelsea.png \u2014 a/trip", "chelsea.png \u2014 b/trip", "chelsea.png \u2014 walk"};
        QTest::newRow("one folder inside the other's")
            << QStringList{"/x/a/chelsea.png", "/a/chelsea.png"}
            << QStringList{"chelsea.png \u2014 x/a", "chelsea.png \u2014 /a"};
        // The ampersand is doubled, since a single one in an action's text marks a shortcut
        // letter.
        QTest::newRow("an ampersand is shown") << QStringList{"/p/salt & pepper.png"} << QStringList{"salt && pepper.png"};
    }
    void recentFilesOfOneNameAreToldApart() {
        QFETCH(QStringList, paths);
        QFETCH(QStringList, labels);
        QCOMPARE(RecentFiles::menuLabels(paths), labels);
    }

    void recentFilesMenuShowsPathsAsTooltips() {
        DesktopRig rig;
        QDir().mkpath(rig.sandbox.path(QStringLiteral("one")));
        QDir().mkpath(rig.sandbox.path(QStringLiteral("two")));
        const QString first = rig.sandbox.writePicture(QStringLiteral("one/chelsea.png"), 4, 4);
        const QString second = rig.sandbox.writePicture(QStringLiteral("two/chelsea.png"), 4, 4);
        rig.load(first);
        rig.load(second);
        QMenu* menu = guitest::byId<QPushButton>(rig.w(), "btn-recent-files")->menu();
        emit menu->aboutToShow();
        QVERIFY(menu->toolTipsVisible());
        QStringList texts, tips;
        for (QAction* item : menu->actions())
            if (item->data().isValid()) texts << item->text(), tips << item->toolTip();
        // Newest first, each told apart by its folder.
        QCOMPARE(texts, (QStringList{"chelsea.png \u2014 two", "chelsea.png \u2014 one"}));
        QCOMPARE(tips, (QStringList{second, first}));
    }

    void pasteTakesPictureOrFile() {
        DesktopRig rig;
        QClipboard* clipboard = QGuiApplication::clipboard();
        // Ctrl+V is handled by the window only while the view, not a text field, holds the focus.
        rig.w().view()->setFocus();

        Image picture = guitest::solidImage(3, 2, 10, 20, 30);
        // The exact comparison below then also checks that a half-transparent pixel survives the
        // paste.
        picture.pixel(2, 1)[3] = 128;  // alpha travels straight
        clipboard->setImage(toQImage(picture));
        QTest::keyClick(rig.w().windowHandle(), Qt::Key_V, Qt::ControlModifier);
        rig.waitIdle();
        QCOMPARE(rig.app().sourceMode(), QStringLiteral("image"));
        // A pasted picture has no file name and is shown as "pasted".
        QCOMPARE(rig.imageInfo(), QStringLiteral("pasted | 3 x 2"));
        QVERIFY(*rig.canvas().getSourceImageData() == picture);

        // A file copied in a file manager: its path, with its icon as picture data beside it.
        const QString file = rig.sandbox.writePicture(QStringLiteral("copied.png"), 7, 5);
        auto* mime = new QMimeData;
        mime->setUrls({QUrl::fromLocalFile(file)});
        mime->setImageData(toQImage(guitest::solidImage(2, 2, 0, 0, 0)));
        // The clipboard takes ownership of the mime data.
        clipboard->setMimeData(mime);
        QSignalSpy done(&rig.app(), &HalvexApp::fileLoadFinished);
        QTest::keyClick(rig.w().windowHandle(), Qt::Key_V, Qt::ControlModifier);
        QTRY_COMPARE(done.count(), 1);
        // The file's path wins over the picture data beside it: 7 x 5 is the file, not the 2 x 2
        // icon.
        QCOMPARE(rig.imageInfo(), QStringLiteral("copied.png | 7 x 5"));

        // Text alone changes nothing; in a text field Ctrl+V is the field's own paste.
        clipboard->setText(QStringLiteral("hello"));
        QTest::keyClick(rig.w().windowHandle(), Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(rig.imageInfo(), QStringLiteral("copied.png | 7 x 5"));
        clipboard->setImage(toQImage(picture));
        auto* field = guitest::byId<QLineEdit>(rig.w(), "batch-input");
        // Opened first, so the field is shown and can take the focus.
        rig.app().openBatchExport();
        field->setFocus();
        QTest::keyClick(rig.w().windowHandle(), Qt::Key_V, Qt::ControlModifier);
        // The field's paste took the picture, so the window's image is unchanged.
        QCOMPARE(rig.imageInfo(), QStringLiteral("copied.png | 7 x 5"));
    }

    void copyPutsTheResultOnTheClipboard() {
        DesktopRig rig;
        rig.load(rig.writeGrey(QStringLiteral("grey.png"), 8, 6, 128));
        rig.w().view()->setFocus();
        // Cleared so an image left there earlier cannot pass the check.
        QGuiApplication::clipboard()->clear();
        QTest::keyClick(rig.w().windowHandle(), Qt::Key_C, Qt::ControlModifier);
        const QImage copied = QGuiApplication::clipboard()->image();
        QVERIFY(!copied.isNull());
        QVERIFY(fromQImage(copied) == *rig.canvas().getResultImageData());
        QVERIFY(!(fromQImage(copied) == *rig.canvas().getSourceImageData()));  // the result, not the source
    }

    void compareShowsTheSourceAndBack() {
        DesktopRig rig;
        rig.load(rig.writeGrey(QStringLiteral("grey.png"), 64, 64, 128));
        CanvasView* view = rig.w().view();
        // Zoomed in so the check can show that compare keeps the zoom.
        view->zoomIn();
        view->zoomIn();
        const double zoom = view->zoom();
        view->setFocus();
        const auto isSourceGrey = [&] { return rig.centreColour() == QColor(128, 128, 128); };
        // The grey source is dithered to black and white, so the centre is not grey.
        QVERIFY(!isSourceGrey());  // the dithered result: black and white

        // Held key: press shows the source, auto-repeat keeps it, release ends it.
        rig.pressKey(QEvent::KeyPress, Qt::Key_C);
        QVERIFY(rig.app().compare().isActive());
        QVERIFY(isSourceGrey());
        QCOMPARE(view->zoom(), zoom);
        // Auto-repeat sends a release and a press, both flagged as repeats; the pair must not end
        // compare.
        rig.pressKey(QEvent::KeyRelease, Qt::Key_C, Qt::NoModifier, true);
        rig.pressKey(QEvent::KeyPress, Qt::Key_C, Qt::NoModifier, true);
        QVERIFY(isSourceGrey());
        rig.pressKey(QEvent::KeyRelease, Qt::Key_C);
        QVERIFY(!rig.app().compare().isActive());
        QVERIFY(!isSourceGrey());
        QCOMPARE(view->zoom(), zoom);

        // The header button, held with the pointer.
        auto* button = guitest::byId<QPushButton>(rig.w(), "btn-compare");
        QTest::mousePress(button, Qt::LeftButton);
        QVERIFY(isSourceGrey());
        QTest::mouseRelease(button, Qt::LeftButton);
        QVERIFY(!isSourceGrey());

        // Shift+C: the source left of the divider, the result right of it; the divider drags.
        const auto colourAt = [&](int dx) {
            const QImage shot = view->grab().toImage();
            return shot.pixelColor(shot.width() / 2 + dx, shot.height() / 2);
        };
        const auto isBlackOrWhite = [](const QColor& c) { return c == Qt::black || c == Qt::white; };
        rig.pressKey(QEvent::KeyPress, Qt::Key_C, Qt::ShiftModifier);
        rig.pressKey(QEvent::KeyRelease, Qt::Key_C, Qt::ShiftModifier);
        QVERIFY(rig.canvas().isSplitView());
        // With the divider at the centre, 20 pixels left is source and 20 pixels right is result.
        QCOMPARE(colourAt(-20), QColor(128, 128, 128));
        QVERIFY(isBlackOrWhite(colourAt(20)));
        const int middle = view->width() / 2;
        QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, QPoint(middle, 10));
        // A move with the left button held, as during a drag, sent straight to the view.
        QMouseEvent move(QEvent::MouseMove, QPointF(middle + 40, 10), view->mapToGlobal(QPointF(middle + 40, 10)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view, &move);
        QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, QPoint(middle + 40, 10));
        QCOMPARE(colourAt(20), QColor(128, 128, 128));  // the divider moved right past this point
        QCOMPARE(view->zoom(), zoom);
        // panX is still 0.0, so the drag moved only the divider.
        QCOMPARE(view->panX(), 0.0);  // dragging the divider does not pan
        // Shift+C again ends split view.
        rig.pressKey(QEvent::KeyPress, Qt::Key_C, Qt::ShiftModifier);
        QVERIFY(!rig.canvas().isSplitView());
        QVERIFY(isBlackOrWhite(colourAt(-20)));
        // Each context-menu request on the button toggles split view.
        emit button->customContextMenuRequested(QPoint(4, 4));  // the pointer's way in and out
        QVERIFY(rig.canvas().isSplitView());
        emit button->customContextMenuRequested(QPoint(4, 4));
        QVERIFY(!rig.canvas().isSplitView());

        // Ctrl+C copies instead, and a focused value control keeps its keys.
        rig.pressKey(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
        QVERIFY(!rig.app().compare().isActive());
        rig.pressKey(QEvent::KeyRelease, Qt::Key_C, Qt::ControlModifier);
        rig.app().openBatchExport();
        guitest::byId<QLineEdit>(rig.w(), "batch-input")->setFocus();
        // With a text field focused, C is the field's key and compare stays off.
        rig.pressKey(QEvent::KeyPress, Qt::Key_C);
        QVERIFY(!rig.app().compare().isActive());
    }

    void exportFolderWritesGoodPicturesAndReportsTheBadOne() {
        DesktopRig rig;
        const QString in = rig.sandbox.path(QStringLiteral("in"));
        // A folder two levels deep that does not exist yet.
        const QString out = rig.sandbox.path(QStringLiteral("out/made"));  // made when missing
        rig.writeGrey(QStringLiteral("in/a.png"), 24, 16, 100);
        rig.writeGrey(QStringLiteral("in/b.png"), 9, 9, 200);
        // Named like a picture but not one, so decoding it fails.
        rig.sandbox.writeText(QStringLiteral("in/broken.png"), "not a picture");
        rig.sandbox.writeText(QStringLiteral("in/notes.txt"), "skipped");
        // The window's own result for a.png is what the folder export must write.
        rig.load(in + QStringLiteral("/a.png"));
        // Copied, so the later comparison uses the window's result for a.png as it was after
        // loading.
        const Image shown = *rig.canvas().getResultImageData();

        BatchExportDialog* dialog = rig.app().batchExportDialog();
        QVERIFY(dialog);
        // The folder export is reached through its action, which must show the dialog.
        rig.app().exportFolderAction()->trigger();
        QVERIFY(dialog->isVisible());
        dialog->inputField()->setText(in);
        dialog->outputField()->setText(out);
        std::optional<BatchSummary> summary;
        // this is the connection's context, so the lambda is disconnected when the test object
        // goes.
        connect(dialog, &BatchExportDialog::batchFinished, this, [&](const BatchSummary& s) { summary = s; });
        QTest::mouseClick(guitest::byId<QPushButton>(rig.w(), "batch-start"), Qt::LeftButton);
        QTRY_VERIFY(summary.has_value());

        // Only the three .png files count; notes.txt is reported as skipped.
        QCOMPARE(summary->total, 3);
        QCOMPARE(summary->written, 2);
        QCOMPARE(summary->failures.size(), size_t(1));
        QCOMPARE(QFileInfo(summary->failures[0].file).fileName(), QStringLiteral("broken.png"));
        QCOMPARE(summary->skipped.size(), 1);
        QVERIFY(!summary->cancelled);
        QVERIFY(QFile::exists(out + QStringLiteral("/b.png")));
        QVERIFY(!QFile::exists(out + QStringLiteral("/broken.png")));
        // The written a.png decodes to exactly the window's result, so the export uses the
        // window's settings.
        QVERIFY(decodeImageFile((out + QStringLiteral("/a.png")).toStdString()) == shown);
        const QString text = guitest::byId<QLabel>(rig.w(), "batch-summary")->text();
        QVERIFY2(text.startsWith(QStringLiteral("2 of 3 pictures exported. 1 other file skipped.\n1 failed:\nbroken.png: ")), qPrintable(text));
        // After the run the action reads "Export folder…".
        QCOMPARE(rig.app().exportFolderAction()->text(), QStringLiteral("Export folder\u2026"));
    }

    void exportFolderRefusesToWriteOverItsInputs() {
        DesktopRig rig;
        const QString in = rig.sandbox.path(QStringLiteral("in"));
        const QString a = rig.writeGrey(QStringLiteral("in/a.png"), 5, 5, 90);
        QFile file(a);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray before = file.readAll();
        file.close();
        BatchExport batch;
        std::optional<BatchSummary> summary;
        connect(&batch, &BatchExport::finished, this, [&](const BatchSummary& s) { summary = s; });
        ProcessingJob job;
        job.params = rig.session->ui().getProcessingParams();
        // Output equal to input is refused before anything is written.
        QVERIFY(!batch.start(in, in, job, QStringLiteral("png")));
        // The summary with its plan error is set before start returns, so finished is sent even
        // for a refused start.
        QVERIFY(summary && !summary->planError.isEmpty());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The input file's bytes are unchanged.
        QCOMPARE(file.readAll(), before);
        QVERIFY(describeSummary(*summary).startsWith(QStringLiteral("Nothing exported: ")));
    }

    void everyControlHasANameAndTabFollowsTheLayout() {
        DesktopRig rig;
        // Gradient mode shows the source controls, so they are checked too.
        rig.app().activateGradientMode();  // the source controls are shown
        rig.waitIdle();
        rig.w().resize(1200, 2400);        // the whole panel in view, so every control is laid out
        // The window takes its new size from the platform; the layouts it
        // starts are posted events, run here until none is left.
        QTRY_COMPARE(rig.w().size(), QSize(1200, 2400));
        // Runs the posted layout requests now, so every widget has its final place before
        // positions are compared.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const auto takesTab = [](QWidget* w) {
            // A widget takes Tab only when visible, enabled and with a focus policy that includes
            // Tab.
            return w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus);
        };
        const auto idOf = [](QWidget* w) {
            // Unnamed widgets are reported by class name.
            return w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
        };
        QStringList unnamed;
        for (QWidget* w : rig.w().findChildren<QWidget*>())
            if (takesTab(w) && accessibleNameOf(w).isEmpty()) unnamed << idOf(w);
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(QLatin1Char(' '))));
        // Labelled rows name their control by the label.
        QCOMPARE(accessibleNameOf(rig.w().findChild<QWidget*>(QStringLiteral("style-algorithm"))), QStringLiteral("Algorithm"));
        QCOMPARE(accessibleNameOf(rig.w().findChild<QWidget*>(QStringLiteral("source-width"))), QStringLiteral("Width"));
        QCOMPARE(accessibleNameOf(rig.w().findChild<QWidget*>(QStringLiteral("slider-contrast"))), QStringLiteral("Contrast"));
        // A button's name can describe its action rather than repeat its text.
        QCOMPARE(accessibleNameOf(rig.w().findChild<QWidget*>(QStringLiteral("btn-theme-toggle"))), QStringLiteral("Switch to light mode"));

        // Tab from the panel's first control visits every panel control, top to bottom, left to right in a row.
        QWidget* panel = rig.w().findChild<QWidget*>(QStringLiteral("control-panel-content"));
        std::vector<QWidget*> expected;
        for (QWidget* w : panel->findChildren<QWidget*>())
            if (takesTab(w)) expected.push_back(w);
        QVERIFY(!expected.empty());
        QWidget* start = panel;
        while (!(takesTab(start) && panel->isAncestorOf(start))) start = start->nextInFocusChain();
        std::vector<QWidget*> visited;
        QWidget* w = start;
        // The focus chain is circular, so the walk ends back at its start and visits each widget
        // once.
        do {
            if (takesTab(w) && panel->isAncestorOf(w)) visited.push_back(w);
            w = w->nextInFocusChain();
        } while (w != start);
        // At least 20 stops shows the walk covered the panel, not a stray pair.
        QVERIFY(visited.size() >= 20);  // the whole panel, not a stray pair
        QStringList missed;
        for (QWidget* e : expected)
            if (std::find(visited.begin(), visited.end(), e) == visited.end()) missed << idOf(e);
        QVERIFY2(missed.isEmpty(), qPrintable(QStringLiteral("not reached: ") + missed.join(QLatin1Char(' '))));
        for (size_t i = 1; i < visited.size(); ++i) {
            const QPoint a = visited[i - 1]->mapTo(panel, QPoint(0, 0)), b = visited[i]->mapTo(panel, QPoint(0, 0));
            // Two controls share a row when their tops differ by less than half the smaller height
            // plus one: heights 30 and 20 give 20 / 2 + 1 = 11, so tops 5 pixels apart share a row
            // and 12 apart do not.
            const bool sameRow = std::abs(a.y() - b.y()) < std::min(visited[i - 1]->height(), visited[i]->height()) / 2 + 1;
            // Within a row Tab must move right; between rows it must move down.
            QVERIFY2(sameRow ? a.x() < b.x() : a.y() < b.y(),
                     qPrintable(QStringLiteral("%1 then %2").arg(idOf(visited[i - 1]), idOf(visited[i]))));
        }
    }

    void headerFitsTheNarrowestWindow() {
        DesktopRig rig;
        rig.load(rig.sandbox.writePicture(QStringLiteral("p.png"), 8, 8));
        QWidget* header = rig.w().findChild<QWidget*>(QStringLiteral("header"));
        // Shown by hand so the header is measured with the extra button of video mode.
        rig.w().findChild<QWidget*>(QStringLiteral("btn-render-video"))->show();  // as in video mode
        QVERIFY2(header->minimumSizeHint().width() <= MainWindow::kMinWidth,
                 qPrintable(QString::number(header->minimumSizeHint().width())));
    }

    void cancelledExportLeavesOnlyWholePictures() {
        DesktopRig rig;
        constexpr int kPictures = 40;
        // Zero-padded names, p00 to p39; greys 0 to 234 in steps of 6 stay within a byte.
        for (int i = 0; i < kPictures; ++i) rig.writeGrey(QStringLiteral("in/p%1.png").arg(i, 2, 10, QLatin1Char('0')), 48, 48, uint8_t(i * 6));
        const QString out = rig.sandbox.path(QStringLiteral("out"));
        BatchExport batch(1);
        std::optional<BatchSummary> summary;
        QList<int> progress;
        connect(&batch, &BatchExport::progress, this, [&](int done, int total) {
            QCOMPARE(total, kPictures);
            progress << done;
        });
        connect(&batch, &BatchExport::finished, this, [&](const BatchSummary& s) { summary = s; });
        ProcessingJob job;
        job.params = rig.session->ui().getProcessingParams();
        QVERIFY(batch.start(rig.sandbox.path(QStringLiteral("in")), out, job, QStringLiteral("webp")));
        QVERIFY(batch.isRunning());
        // A second start while one is running is refused.
        QVERIFY(!batch.start(rig.sandbox.path(QStringLiteral("in")), out, job, QStringLiteral("webp")));  // one at a time
        // Cancelled right away; the run may still finish first.
        batch.cancel();
        QTRY_VERIFY(summary.has_value());
        QVERIFY(!batch.isRunning());
        // If the cancel came too late, every picture was written and that also passes.
        QVERIFY(summary->cancelled || summary->written == kPictures);
        QVERIFY(summary->failures.empty());
        // Every picture reported is there whole; nothing else (no temporary file) is left behind.
        const QStringList written = QDir(out).entryList(QDir::Files);
        // Every file in the output folder is a reported picture, so nothing temporary is left.
        QCOMPARE(written.size(), summary->written);
        // Each file decodes to the full width of 48, so no file is cut short.
        for (const QString& name : written) QCOMPARE(decodeImageFile(QDir(out).filePath(name).toStdString()).width, 48);
        // Progress starts at 0 and adds one step per written picture: written + 1 reports.
        QCOMPARE(progress.size(), summary->written + 1);  // 0, then one step per picture
        if (!progress.isEmpty()) QCOMPARE(progress.last(), summary->written);
    }

    void busyIndicatorShowsElapsedTime_data() {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        // Under one second no time is shown.
        QTest::newRow("under a second") << qint64(999) << QString();
        QTest::newRow("one second") << qint64(1000) << QStringLiteral("0:01");
        // 61500 ms is 61 whole seconds, one minute and one second; the half second is dropped.
        QTest::newRow("a minute and a bit") << qint64(61500) << QStringLiteral("1:01");
        // 725000 ms is 725 seconds: 12 × 60 + 5, so "12:05".
        QTest::newRow("long") << qint64(725000) << QStringLiteral("12:05");
    }
    void busyIndicatorShowsElapsedTime() {
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        // The text is minutes, a colon and two-digit seconds.
        QCOMPARE(ProcessingIndicator::elapsedText(ms), text);
    }
};

HALVEX_GUI_TEST(DesktopTest);

}  // namespace halvex

#include "desktop_test.moc"
