// One window per user: the first `halvex FILE` becomes a local server, a
// later one hands its file to that server and exits instead of starting a
// second copy. The protocol is one line per file: the absolute path in UTF-8
// followed by '\n'; the server answers "ok\n" once it has taken the file.
#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

namespace halvex {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `name` is the server's name; serverName() gives the program's own.
    explicit SingleInstance(QString name = serverName(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // The per-user server name ("com.halvex.tool-" and the user id).
    static QString serverName();

    // Hands `path` (made absolute) to a running window; true when that window
    // took it within `timeoutMs`.
    bool sendToRunning(const QString& path, int timeoutMs = 2000) const;

    // Becomes the server. A socket left by a crashed instance (nobody
    // answers) is removed first. False when another live instance serves.
    bool listen();
    bool isListening() const;

signals:
    // A later launch asked to open this file.
    void fileRequested(const QString& path);

private:
    void acceptConnections();

    QString name_;
    QLocalServer* server_ = nullptr;
};

}  // namespace halvex
