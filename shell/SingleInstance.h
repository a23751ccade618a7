#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QLocalServer;
class QLocalSocket;

namespace zel {

// One running program per user and home folder: the first instance listens on a local socket, a later
// one sends it the restore request (1133) and exits. Messages are framed as a 32-bit little-endian tag,
// a 32-bit little-endian length and the payload; every message is answered with one byte, 1 when taken.
// The socket lives where only this user can make one ($XDG_RUNTIME_DIR when it is private, else the home
// folder), and both ends check that the other one runs as this user.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    static constexpr quint32 kRestoreTag = 1133;
    static constexpr quint32 kHandOverTag = 13004;

    explicit SingleInstance(const QString& homeFolder, QObject* parent = nullptr);
    ~SingleInstance() override;
    // The socket's full path; empty when no private place for it was found.
    QString serverName() const { return name_; }
    // Becomes the first instance; false only when another instance of this user answered. Where no
    // socket can be made the program still starts, without the single-instance check.
    bool listen();
    bool listening() const;
    // Sends a message to the first instance and waits for its answer; false when none of this user
    // answered within the time.
    bool send(quint32 tag, const QByteArray& payload = {}, int timeoutMs = 3000) const;
    // How long a connection may take to deliver a whole message before it is dropped.
    void setMessageTimeout(int ms) { messageTimeoutMs_ = ms; }

signals:
    void restoreRequested();
    // The text of a hand-over (UTF-16 little-endian payload). The connection is answered once the
    // handlers return; a handler sets *taken to false to answer that it was refused. A handler may move
    // the text out (it can be 64 Mi characters): nobody reads it after the handlers.
    void handOverReceived(QString& text, bool* taken);

private:
    void takeConnection();
    struct Incoming;
    void readMessages(const QPointer<QLocalSocket>& socket, Incoming& in);
    QString name_;
    QLocalServer* server_ = nullptr;
    int messageTimeoutMs_ = 5000;
};

// The user id of the process at the other end of a connected local socket, or -1.
long PeerUserId(qintptr socketDescriptor);

} // namespace zel
