// One window per user and display, with the real program on two virtual X
// displays: a file opened on the second display opens a window there instead
// of landing in the first display's window; a second launch on the first
// display hands its file over and exits; a window that died leaves a socket
// the next launch takes over. The window's WM_CLASS matches the desktop
// entry's StartupWMClass. Skipped where Xvfb is missing.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <sys/stat.h>

#include "app/recent_files.h"
#include "app/single_instance.h"
#include "gui_test_util.h"
#include "io/settings_qt.h"

namespace halvex {
namespace {

constexpr int kStartMs = 60000;  // a window under the sanitizers starts slowly

// A virtual X display of its own (Xvfb picks a free number and says which).
class VirtualDisplay {
public:
    bool start() {
        process_.setProgram(QStringLiteral("Xvfb"));
        process_.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                               QStringLiteral("0"), QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                               QStringLiteral("tcp")});
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.start();
        if (!process_.waitForStarted(10000)) return false;
        QElapsedTimer clock;
        clock.start();
        while (!process_.canReadLine() && clock.elapsed() < 20000) process_.waitForReadyRead(200);
        if (!process_.canReadLine()) return false;
        const QByteArray number = process_.readLine().trimmed();
        if (number.isEmpty()) return false;
        name_ = QStringLiteral(":") + QString::fromLatin1(number);
        return true;
    }
    ~VirtualDisplay() {
        process_.terminate();
        if (!process_.waitForFinished(5000)) process_.kill();
        process_.waitForFinished(2000);
    }
    QString name() const { return name_; }

private:
    QProcess process_;
    QString name_;
};

// One run of the real program.
struct Launch {
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
    QString configDir;

    ~Launch() {
        if (process->state() != QProcess::NotRunning) {
            process->terminate();
            if (!process->waitForFinished(10000)) process->kill();
            process->waitForFinished(2000);
        }
    }
    // The files this run's window has opened (its recent files).
    QStringList opened() const {
        const QString settings = QDir(configDir).filePath(QStringLiteral("settings.ini"));
        if (!QFile::exists(settings)) return {};
        const std::optional<std::string> text = openPersistentSettings(settings.toStdString())->get(RecentFiles::kKey);
        return text ? RecentFiles::parse(*text) : QStringList();
    }
};

bool hasProgram(const char* name) { return !QStandardPaths::findExecutable(QLatin1String(name)).isEmpty(); }

}  // namespace

class SessionDisplayTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QString runtime_;

    QString picture(const QString& name) {
        const QString path = dir_.filePath(name);
        if (!QFile::exists(path)) QFile::copy(QStringLiteral(HALVEX_SAMPLES_DIR "/chelsea.png"), path);
        return path;
    }
    // Starts `halvex FILE` on `display` with a settings folder of its own.
    std::unique_ptr<Launch> launch(const QString& display, const QString& file, const QString& tag) {
        auto run = std::make_unique<Launch>();
        run->configDir = dir_.filePath(QStringLiteral("config-") + tag);
        QDir().mkpath(run->configDir);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_);
        env.insert(QStringLiteral("HALVEX_CONFIG_DIR"), run->configDir);
        env.insert(QStringLiteral("HALVEX_STATE_DIR"), dir_.filePath(QStringLiteral("state-") + tag));
        env.insert(QStringLiteral("HALVEX_GPU"), QStringLiteral("off"));
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        run->process->setProcessEnvironment(env);
        run->process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        run->process->start(QStringLiteral(HALVEX_BINARY), {file});
        return run;
    }
    QString socketFor(const QString& display) const {
        return QDir(runtime_).filePath(QStringLiteral("com.halvex.tool-x11-") + display);
    }

private slots:
    void init() {
        if (!hasProgram("Xvfb")) QSKIP("Xvfb is not installed (scripts/install-deps installs it)");
        QVERIFY(dir_.isValid());
        runtime_ = dir_.filePath(QStringLiteral("runtime"));
        QVERIFY(QDir().mkpath(runtime_));
        QVERIFY(QFile::setPermissions(runtime_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    void eachDisplayHasItsOwnWindow() {
        VirtualDisplay first, second;
        QVERIFY2(first.start() && second.start(), "Xvfb did not start");

        // A window on the first display.
        auto a = launch(first.name(), picture(QStringLiteral("a.png")), QStringLiteral("a"));
        QTRY_VERIFY_WITH_TIMEOUT(a->opened().contains(picture(QStringLiteral("a.png"))), kStartMs);
        QVERIFY(QFileInfo::exists(socketFor(first.name())));

        // A file opened on the second display opens a window there.
        auto b = launch(second.name(), picture(QStringLiteral("b.png")), QStringLiteral("b"));
        QTRY_VERIFY_WITH_TIMEOUT(b->opened().contains(picture(QStringLiteral("b.png"))), kStartMs);
        QCOMPARE(b->process->state(), QProcess::Running);
        QVERIFY(QFileInfo::exists(socketFor(second.name())));

        // A second launch on the first display (its screen named too) hands its file over and ends.
        auto c = launch(first.name() + QStringLiteral(".0"), picture(QStringLiteral("c.png")), QStringLiteral("c"));
        QVERIFY(c->process->waitForFinished(kStartMs));
        QCOMPARE(c->process->exitStatus(), QProcess::NormalExit);
        QCOMPARE(c->process->exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(a->opened().contains(picture(QStringLiteral("c.png"))), kStartMs);
        QVERIFY(c->opened().isEmpty());
        QVERIFY(!a->opened().contains(picture(QStringLiteral("b.png"))));
        QVERIFY(!b->opened().contains(picture(QStringLiteral("c.png"))));

        // The socket is the user's alone.
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(socketFor(first.name())).constData(), &st), 0);
        QVERIFY(S_ISSOCK(st.st_mode));
        QCOMPARE(st.st_mode & 077, 0u);

        // The window tells the desktop the class its entry names.
        if (hasProgram("xwininfo")) {
            QProcess tree;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("DISPLAY"), first.name());
            tree.setProcessEnvironment(env);
            tree.start(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
            QVERIFY(tree.waitForFinished(10000));
            const QString windows = QString::fromLocal8Bit(tree.readAllStandardOutput());
            QVERIFY2(windows.contains(QStringLiteral("\"Halvex\": (\"halvex\" \"com.halvex.tool\")")), qPrintable(windows));
        }

        // A window that died leaves its socket: the next launch there takes it over.
        ::kill(static_cast<pid_t>(a->process->processId()), SIGKILL);
        QVERIFY(a->process->waitForFinished(10000));
        QVERIFY(QFileInfo::exists(socketFor(first.name())));
        auto d = launch(first.name(), picture(QStringLiteral("d.png")), QStringLiteral("d"));
        QTRY_VERIFY_WITH_TIMEOUT(d->opened().contains(picture(QStringLiteral("d.png"))), kStartMs);
        QCOMPARE(d->process->state(), QProcess::Running);
        auto e = launch(first.name(), picture(QStringLiteral("e.png")), QStringLiteral("e"));
        QVERIFY(e->process->waitForFinished(kStartMs));
        QCOMPARE(e->process->exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(d->opened().contains(picture(QStringLiteral("e.png"))), kStartMs);
    }
};

HALVEX_GUI_TEST(SessionDisplayTest);

}  // namespace halvex

#include "session_display_test.moc"
