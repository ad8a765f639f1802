#include "app/single_instance.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <unistd.h>

namespace halvex {
namespace {
constexpr int kConnectMs = 500;  // a live server accepts at once; a stale socket refuses at once
constexpr qint64 kMaxLine = 64 * 1024;  // longest path line taken from a client
}  // namespace

SingleInstance::SingleInstance(QString name, QObject* parent) : QObject(parent), name_(std::move(name)) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::serverName() { return QStringLiteral("com.halvex.tool-%1").arg(::getuid()); }

bool SingleInstance::sendToRunning(const QString& path, int timeoutMs) const {
    QLocalSocket socket;
    socket.connectToServer(name_);
    if (!socket.waitForConnected(kConnectMs)) return false;
    socket.write(QFileInfo(path).absoluteFilePath().toUtf8() + '\n');
    if (!socket.waitForBytesWritten(timeoutMs)) return false;
    while (!socket.canReadLine())
        if (!socket.waitForReadyRead(timeoutMs)) return false;
    return socket.readLine() == "ok\n";
}

bool SingleInstance::isListening() const { return server_ && server_->isListening(); }

bool SingleInstance::listen() {
    if (isListening()) return true;
    // Someone answers: a live window serves. Nobody: any socket file left is a
    // crashed window's and goes. (Asked first because listening with access
    // options would take the name over even from a live server.)
    {
        QLocalSocket probe;
        probe.connectToServer(name_);
        if (probe.waitForConnected(kConnectMs)) return false;
    }
    QLocalServer::removeServer(name_);
    delete server_;
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(name_)) return false;
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
    return true;
}

void SingleInstance::acceptConnections() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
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
