#include "shell/SingleInstance.h"

#include "collector/CollectProtocol.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QSysInfo>
#include <QTimer>
#include <QtEndian>
#include <cstdio>
#include <memory>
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
        auto incoming = std::make_shared<Incoming>();
        connect(socket, &QLocalSocket::readyRead, this,
                [this, socket = QPointer<QLocalSocket>(socket), deadline, incoming] {
                    // Handling a hand-over waits for the user: the peer is not late meanwhile. Every part of a
                    // message that arrives gives the peer the time again; one that stalls is dropped.
                    deadline->stop();
                    readMessages(socket, *incoming);
                    if (socket && socket->state() == QLocalSocket::ConnectedState) deadline->start();
                });
    }
}

// One message as it arrives: the header, then the payload. A hand-over's text is read straight into
// its string as the parts come, so a large page is neither gathered in the socket's buffer first nor
// copied again afterwards.
struct SingleInstance::Incoming {
    bool inPayload = false;
    quint32 tag = 0;
    quint32 length = 0;
    quint32 filled = 0;
    // Only a hand-over with whole UTF-16 units is kept; other payloads are skipped.
    bool keep = false;
    QString text;
};

void SingleInstance::readMessages(const QPointer<QLocalSocket>& socket, Incoming& in) {
    while (socket) {
        if (!in.inPayload) {
            if (socket->bytesAvailable() < 8) return;
            char head[8];
            if (socket->read(head, 8) != 8) return;
            in.tag = qFromLittleEndian<quint32>(head);
            in.length = qFromLittleEndian<quint32>(head + 4);
            if (in.length > kMaxPayload) {
                socket->abort();
                return;
            }
            // Exactly the count that was sent, and whole UTF-16 units of it.
            in.keep = in.tag == kHandOverTag && in.length % 2 == 0;
            in.text = in.keep ? QString(qsizetype(in.length / 2), Qt::Uninitialized) : QString();
            in.filled = 0;
            in.inPayload = true;
        }
        while (in.filled < in.length) {
            const qint64 want = qint64(in.length - in.filled);
            const qint64 got =
                in.keep ? socket->read(reinterpret_cast<char*>(in.text.data()) + in.filled, want) : socket->skip(want);
            if (got <= 0) return;
            in.filled += quint32(got);
        }
        in.inPayload = false;
        bool taken = false;
        if (in.tag == kRestoreTag) {
            emit restoreRequested();
            taken = true;
        } else if (in.keep) {
            QString text = std::move(in.text);
            in.text = QString();
            if constexpr (QSysInfo::ByteOrder != QSysInfo::LittleEndian)
                qFromLittleEndian<char16_t>(text.constData(), text.size(), text.data());
            taken = true;
            emit handOverReceived(text, &taken);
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
