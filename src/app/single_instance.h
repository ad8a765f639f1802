// One window per user and display: the first `halvex FILE` becomes a local
// server, a later one on the same display hands its file to that server and
// exits instead of starting a second copy. The protocol is one line per file:
// the absolute path in UTF-8 followed by '\n'; the server answers "ok\n" once
// it has taken the file.
//
// The server's socket lives in the user's runtime folder ($XDG_RUNTIME_DIR,
// or a private 0700 folder "halvex-<uid>" in the temporary folder when that is
// unset or unusable), named after the display the window shows on
// ($WAYLAND_DISPLAY, else $DISPLAY): a launch on another display, or in
// another user's session, finds no server and opens its own window. Both ends
// check that the other runs as the same user.
#pragma once

#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

namespace halvex {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `path` is the server's socket; socketPath() gives the program's own.
    explicit SingleInstance(QString path = socketPath(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // The socket of this user's window on the current display: in
    // runtimeFolder(), "com.halvex.tool-" followed by displayKey(). Empty when
    // no private folder can be had (then there is no hand-over).
    static QString socketPath();
    // The folder for the socket: $XDG_RUNTIME_DIR when it is a folder of this
    // user's that only they can enter, else "halvex-<uid>" in the temporary
    // folder, made 0700 when missing and used only when it is this user's
    // own, not a link, and closed to others. Empty when neither is usable.
    static QString runtimeFolder();
    // The display as a file-name part: "wayland-<WAYLAND_DISPLAY>" or
    // "x11-<DISPLAY without its screen number>" ('/' becomes '_'; a long name
    // is shortened to a hash of it); "no-display" without either.
    static QString displayKey();

    // Hands `path` (made absolute) to a running window; true when that window
    // took it within `timeoutMs`.
    bool sendToRunning(const QString& path, int timeoutMs = 2000) const;

    // Becomes the server. A socket left by a crashed instance (nobody
    // answers) is removed first. False when another live instance serves, or
    // when there is no socket path.
    bool listen();
    bool isListening() const;
    QString path() const { return path_; }

    // Whether the process at the other end of a connected local socket runs
    // as this user.
    static bool peerIsThisUser(const QLocalSocket& socket);

signals:
    // A later launch asked to open this file.
    void fileRequested(const QString& path);

private:
    void acceptConnections();

    QString path_;
    QLocalServer* server_ = nullptr;
};

}  // namespace halvex
