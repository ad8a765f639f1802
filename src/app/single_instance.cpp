#include "app/single_instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>

#include "common/log.h"

namespace halvex {
namespace {
constexpr int kConnectMs = 500;  // a live server accepts at once; a stale socket refuses at once
constexpr qint64 kMaxLine = 64 * 1024;  // longest path line taken from a client
constexpr int kMaxKeyLength = 48;  // longer display names are hashed, so the socket path fits sun_path

// A folder that this user owns, that is not a link, and that nobody else may
// enter or write.
bool isPrivateFolder(const QByteArray& path) {
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
           (st.st_mode & 077) == 0;
}

}  // namespace

SingleInstance::SingleInstance(QString path, QObject* parent) : QObject(parent), path_(std::move(path)) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::runtimeFolder() {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && runtime.startsWith('/') && isPrivateFolder(runtime)) return QString::fromLocal8Bit(runtime);
    const QByteArray own = QDir(QDir::tempPath()).filePath(QStringLiteral("halvex-%1").arg(::getuid())).toLocal8Bit();
    if (::mkdir(own.constData(), 0700) != 0 && errno != EEXIST) return {};
    if (!isPrivateFolder(own)) {
        logLine("Not handing files between windows: " + own.toStdString() +
                " is not a private folder of this user");
        return {};
    }
    return QString::fromLocal8Bit(own);
}

QString SingleInstance::displayKey() {
    QString key;
    if (const QString wayland = qEnvironmentVariable("WAYLAND_DISPLAY"); !wayland.isEmpty()) {
        key = QStringLiteral("wayland-") + wayland;
    } else if (QString x = qEnvironmentVariable("DISPLAY"); !x.isEmpty()) {
        // ":0" and ":0.0" are the same display: the screen number goes.
        const int colon = x.lastIndexOf(QLatin1Char(':'));
        const int dot = x.indexOf(QLatin1Char('.'), colon + 1);
        if (colon >= 0 && dot > colon) x.truncate(dot);
        key = QStringLiteral("x11-") + x;
    } else {
        key = QStringLiteral("no-display");
    }
    key.replace(QLatin1Char('/'), QLatin1Char('_'));
    if (key.size() > kMaxKeyLength)
        key = QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex().left(32));
    return key;
}

QString SingleInstance::socketPath() {
    const QString folder = runtimeFolder();
    if (folder.isEmpty()) return {};
    const QString path = QDir(folder).filePath(QStringLiteral("com.halvex.tool-") + displayKey());
    if (path.toLocal8Bit().size() >= static_cast<int>(sizeof(sockaddr_un::sun_path))) return {};
    return path;
}

bool SingleInstance::peerIsThisUser(const QLocalSocket& socket) {
    ucred peer{};
    socklen_t size = sizeof peer;
    const int fd = static_cast<int>(socket.socketDescriptor());
    return fd >= 0 && ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && size == sizeof peer &&
           peer.uid == ::getuid();
}

bool SingleInstance::sendToRunning(const QString& path, int timeoutMs) const {
    if (path_.isEmpty()) return false;
    QLocalSocket socket;
    socket.connectToServer(path_);
    if (!socket.waitForConnected(kConnectMs)) return false;
    if (!peerIsThisUser(socket)) return false;  // a window of another user never gets our files
    socket.write(QFileInfo(path).absoluteFilePath().toUtf8() + '\n');
    if (!socket.waitForBytesWritten(timeoutMs)) return false;
    while (!socket.canReadLine())
        if (!socket.waitForReadyRead(timeoutMs)) return false;
    return socket.readLine() == "ok\n";
}

bool SingleInstance::isListening() const { return server_ && server_->isListening(); }

bool SingleInstance::listen() {
    if (isListening()) return true;
    if (path_.isEmpty()) return false;
    // Someone answers: a live window serves. Nobody: any socket file left is a
    // crashed window's and goes. (Asked first because listening with access
    // options would take the name over even from a live server.)
    {
        QLocalSocket probe;
        probe.connectToServer(path_);
        if (probe.waitForConnected(kConnectMs)) return false;
    }
    QLocalServer::removeServer(path_);
    delete server_;
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(path_)) return false;
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
    return true;
}

void SingleInstance::acceptConnections() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsThisUser(*socket)) {
            logLine("Refused a file hand-over from a process of another user");
            socket->abort();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            while (socket->canReadLine()) {
                QByteArray line = socket->readLine(kMaxLine);
                if (!line.endsWith('\n')) break;
                line.chop(1);
                const QString path = QString::fromUtf8(line);
                socket->write("ok\n");
                socket->flush();
                if (!path.isEmpty()) emit fileRequested(path);
            }
            // A client that sends an endless line is dropped.
            if (socket->bytesAvailable() > kMaxLine) socket->abort();
        });
    }
}

}  // namespace halvex
