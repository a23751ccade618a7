#include "shell/SingleInstance.h"

#include "collector/CollectProtocol.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>
#include <QtEndian>
#include <cstdio>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace zel {

namespace {
constexpr quint32 kMaxPayload = collect::kMaxMessageBytes;

bool samePeer(QLocalSocket& socket) {
    return PeerUserId(socket.socketDescriptor()) == long(::geteuid());
}
} // namespace

long PeerUserId(qintptr socketDescriptor) {
    ucred cred{};
    socklen_t size = sizeof cred;
    if (socketDescriptor < 0 || ::getsockopt(int(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0)
        return -1;
    return long(cred.uid);
}

SingleInstance::SingleInstance(const QString& homeFolder, QObject* parent)
    : QObject(parent), name_(collect::InstanceSocketPath(homeFolder, true)) {}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::listen() {
    if (name_.isEmpty()) return true;
    if (send(kRestoreTag, {}, 1500)) return false;
    // Nobody of this user answered: a socket file left by a crashed instance is stale.
    QLocalServer::removeServer(name_);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::takeConnection);
    if (!server_->listen(name_)) {
        std::fprintf(stderr, "zel: no single-instance socket at %s: %s\n", qPrintable(name_),
                     qPrintable(server_->errorString()));
        delete server_;
        server_ = nullptr;
    }
    return true;
}

bool SingleInstance::listening() const {
    return server_ && server_->isListening();
}

void SingleInstance::takeConnection() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!samePeer(*socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // A peer that stops in the middle of a message, or never sends one, is dropped.
        auto* deadline = new QTimer(socket);
        deadline->setSingleShot(true);
        connect(deadline, &QTimer::timeout, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        deadline->start(messageTimeoutMs_);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket = QPointer<QLocalSocket>(socket), deadline] {
            // Handling a hand-over waits for the user: the peer is not late meanwhile. Every part of a
            // message that arrives gives the peer the time again; one that stalls is dropped.
            deadline->stop();
            readMessages(socket);
            if (socket && socket->state() == QLocalSocket::ConnectedState) deadline->start();
        });
    }
}

void SingleInstance::readMessages(const QPointer<QLocalSocket>& socket) {
    while (socket && socket->bytesAvailable() >= 8) {
        char head[8];
        socket->peek(head, 8);
        const quint32 tag = qFromLittleEndian<quint32>(head);
        const quint32 length = qFromLittleEndian<quint32>(head + 4);
        if (length > kMaxPayload) {
            socket->abort();
            return;
        }
        if (socket->bytesAvailable() < qint64(8 + length)) return;
        socket->read(8);
        const QByteArray payload = socket->read(length);
        bool taken = false;
        if (tag == kRestoreTag) {
            emit restoreRequested();
            taken = true;
        } else if (tag == kHandOverTag) {
            // Exactly the count that was sent, and whole UTF-16 units of it.
            if (const std::optional<QString> text = collect::TextOfUtf16(payload)) {
                taken = true;
                emit handOverReceived(*text, &taken);
            }
        }
        // The sender may have given up while the hand-over was handled.
        if (!socket) return;
        socket->write(taken ? "\x01" : "\x00", 1);
        socket->flush();
    }
}

bool SingleInstance::send(quint32 tag, const QByteArray& payload, int timeoutMs) const {
    if (name_.isEmpty()) return false;
    QLocalSocket socket;
    socket.connectToServer(name_);
    if (!socket.waitForConnected(timeoutMs)) return false;
    // A socket of another user is nobody to hand anything to.
    if (!samePeer(socket)) return false;
    char head[8];
    qToLittleEndian<quint32>(tag, head);
    qToLittleEndian<quint32>(quint32(payload.size()), head + 4);
    socket.write(head, 8);
    socket.write(payload);
    if (!socket.waitForBytesWritten(timeoutMs)) return false;
    if (!socket.waitForReadyRead(timeoutMs)) return false;
    return socket.read(1) == QByteArray(1, '\x01');
}

} // namespace zel
