/*
 * Runs two loopback fake servers, each on one background thread that polls in 50 ms slices so that
 * stop() can end it. FakeSmtp serves one connection at a time. It records every received byte
 * under the mutex, splits the input into lines, and picks each reply from per-verb scripts, the
 * behaviour flags, or fixed defaults. FakeDns answers UDP and TCP queries on one shared port
 * through the answer callback. Free functions build DNS records in wire format, read the external
 * test servers' settings and spool files, and run a Python parser over a message. Call start()
 * before stop(): stop() joins the thread before closing the descriptors.
 */
#include "support/MailFakes.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QTemporaryFile>
#include <QThread>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zel::test {

namespace {

// Binds to 127.0.0.1. Port 0 lets the system choose a free port, which is read back through
// getsockname into actual. Returns -1 if socket, bind or listen fails.
int listenOn(int type, quint16 port, quint16* actual) {
    const int fd = ::socket(AF_INET, type, 0);
    if (fd < 0) return -1;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    // Only stream sockets listen; datagram sockets are ready once bound.
    if (type == SOCK_STREAM && ::listen(fd, 8) != 0) {
        ::close(fd);
        return -1;
    }
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    if (actual) *actual = ntohs(a.sin_port);
    return fd;
}

// False both on timeout and on a poll error.
bool readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}

// Loops over partial sends. It stops silently on the first failure, and MSG_NOSIGNAL turns a
// closed peer into an error instead of SIGPIPE.
void sendAll(int fd, const QByteArray& b) {
    qsizetype at = 0;
    while (at < b.size()) {
        const ssize_t n = ::send(fd, b.constData() + at, size_t(b.size() - at), MSG_NOSIGNAL);
        if (n <= 0) return;
        at += n;
    }
}

// Sends what the peer takes within 50 ms; false once the connection is gone.
bool sendSome(int fd, const QByteArray& b) {
    pollfd p{fd, POLLOUT, 0};
    // A timeout means the peer is not reading yet, which still counts as connected unless poll
    // reported an error or hang-up.
    if (::poll(&p, 1, 50) <= 0) return !(p.revents & (POLLERR | POLLHUP));
    // A full send buffer (EAGAIN) counts as still connected; any other send error ends the
    // caller's loop.
    return ::send(fd, b.constData(), size_t(b.size()), MSG_NOSIGNAL | MSG_DONTWAIT) >= 0 || errno == EAGAIN;
}

// Network byte order: the high byte goes first.
void put16(QByteArray& b, quint16 v) {
    b += char(v >> 8);
    b += char(v & 0xFF);
}

// Each label is prefixed by its length and the name ends with a zero byte: "mx.test" becomes 2 m x
// 4 t e s t 0. Empty labels from doubled dots are skipped.
QByteArray encodeName(const QString& name) {
    QByteArray out;
    for (const QString& label : name.split(u'.', Qt::SkipEmptyParts)) {
        out += char(label.size());
        out += label.toLatin1();
    }
    out += char(0);
    return out;
}

// Owner, type, class 1 (IN), a 32-bit TTL written as the words 0 and 60 (so 60 seconds), then the
// rdata length and the rdata.
QByteArray record(const QString& owner, quint16 type, const QByteArray& rdata) {
    QByteArray r = encodeName(owner);
    put16(r, type);
    put16(r, 1);
    put16(r, 0);
    put16(r, 60);
    put16(r, quint16(rdata.size()));
    return r + rdata;
}

} // namespace

FakeSmtp::~FakeSmtp() {
    stop();
}

quint16 FakeSmtp::start() {
    quint16 port = 0;
    listenFd_ = listenOn(SOCK_STREAM, 0, &port);
    // Accepts a connection only after serve() has returned for the previous one, so clients are
    // handled one after another.
    thread_ = std::thread([this] {
        while (!stop_) {
            if (!readable(listenFd_, 50)) continue;
            const int fd = ::accept(listenFd_, nullptr, nullptr);
            if (fd < 0) continue;
            ++connections_;
            serve(fd);
            ::close(fd);
        }
    });
    return port;
}

void FakeSmtp::stop() {
    // The thread sees stop_ within one 50 ms poll. The listener is closed only after the join, so
    // the thread never polls a closed descriptor.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listenFd_ >= 0) ::close(listenFd_);
    listenFd_ = -1;
}

QByteArray FakeSmtp::received() const {
    std::lock_guard<std::mutex> g(mutex_);
    return received_;
}

QList<QByteArray> FakeSmtp::messages() const {
    std::lock_guard<std::mutex> g(mutex_);
    return messages_;
}

// Every chunk goes into received_ before any parsing, so stall mode and closeAfterData still
// record everything the client sent.
void FakeSmtp::serve(int fd) {
    if (!greeting.isEmpty()) sendAll(fd, greeting + "\r\n");
    QByteArray buffer;
    bool inData = false;
    int authStep = 0;
    while (!stop_) {
        if (!readable(fd, 50)) continue;
        char chunk[65536];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return;
        {
            std::lock_guard<std::mutex> g(mutex_);
            received_.append(chunk, n);
        }
        buffer.append(chunk, n);
        // With stall set, input keeps piling up in buffer and is never answered.
        if (stall) continue;
        for (;;) {
            if (inData) {
                // A message ends at CR LF . CR LF, or is empty when the buffer starts with ". CR
                // LF". For "Hi\r\n.\r\nQUIT\r\n", end is 2 and cut is 4, so the message is
                // "Hi\r\n" and removing 7 bytes leaves "QUIT\r\n".
                const qsizetype end = buffer.indexOf("\r\n.\r\n");
                if (end < 0 && !buffer.startsWith(".\r\n")) break;
                const qsizetype cut = buffer.startsWith(".\r\n") ? 0 : end + 2;
                {
                    std::lock_guard<std::mutex> g(mutex_);
                    messages_ += buffer.left(cut);
                }
                buffer.remove(0, cut + 3);
                inData = false;
                sendAll(fd, "250 2.0.0 queued\r\n");
                // The caller closes the descriptor once serve() returns.
                if (closeAfterData) return;
                continue;
            }
            const qsizetype lf = buffer.indexOf("\r\n");
            if (lf < 0) break;
            const QByteArray line = buffer.left(lf);
            buffer.remove(0, lf + 2);
            // The verb is the first four characters, upper-cased: "mail FROM:<a>" gives "MAIL".
            const QByteArray verb = line.left(4).toUpper();
            {
                QByteArray reply;
                {
                    std::lock_guard<std::mutex> g(mutex_);
                    // scriptedIndex_ lives in the object, so a script runs on across connections.
                    // An empty entry uses up its turn and lets the usual reply go out.
                    const QList<QByteArray> script = scripted.value(verb);
                    int& next = scriptedIndex_[verb];
                    if (next < script.size()) reply = script[next++];
                }
                if (!reply.isEmpty()) {
                    sendAll(fd, reply + "\r\n");
                    continue;
                }
            }
            // The two lines after AUTH LOGIN are answered whatever they contain, before any verb
            // matching. Other AUTH mechanisms succeed at once.
            if (authStep > 0) {
                // AUTH LOGIN: the user name, then the password.
                sendAll(fd, authStep == 1 ? "334 UGFzc3dvcmQ6\r\n" : "235 2.7.0 ok\r\n");
                authStep = authStep == 1 ? 2 : 0;
                continue;
            }
            if (verb == "AUTH") {
                if (line.toUpper().startsWith("AUTH LOGIN")) {
                    sendAll(fd, "334 VXNlcm5hbWU6\r\n");
                    authStep = 1;
                } else {
                    sendAll(fd, "235 2.7.0 ok\r\n");
                }
            } else if (verb == "EHLO" && endlessEhlo) {
                QByteArray block;
                // Each line is 76 bytes, so the block grows to 863 lines (65588 bytes), the first
                // size of at least 65536. No final "250 " line is ever sent.
                while (block.size() < 65536)
                    block += "250-" + QByteArray(70, 'X') + "\r\n";
                // Until the client drops the connection (send fails) or the server stops.
                while (!stop_ && sendSome(fd, block)) {
                }
                return;
            } else if (verb == "EHLO") {
                for (const QByteArray& l : ehlo)
                    sendAll(fd, l + "\r\n");
            } else if (verb == "HELO") {
                sendAll(fd, "250 fake.test\r\n");
            } else if (verb == "MAIL" || verb == "RSET" || verb == "NOOP") {
                sendAll(fd, "250 ok\r\n");
            } else if (verb == "RCPT" && rcptReply) {
                // The address lies between the first '<' and the last '>'. It is empty when either
                // is missing or they are out of order.
                const qsizetype lt = line.indexOf('<'), gt = line.lastIndexOf('>');
                sendAll(fd, rcptReply(lt >= 0 && gt > lt ? line.mid(lt + 1, gt - lt - 1) : QByteArray()) + "\r\n");
            } else if (verb == "RCPT") {
                QByteArray reply = "250 ok";
                {
                    std::lock_guard<std::mutex> g(mutex_);
                    // rcptIndex_ is never reset, so the replies run on across connections.
                    if (rcptIndex_ < rcptReplies.size()) reply = rcptReplies[rcptIndex_++];
                }
                sendAll(fd, reply + "\r\n");
            } else if (verb == "DATA") {
                sendAll(fd, "354 go ahead\r\n");
                inData = true;
            } else if (verb == "QUIT" && silentQuit) {
                // The line is dropped and the connection stays open until the client closes it or
                // the server stops.
                continue;
            } else if (verb == "QUIT") {
                sendAll(fd, "221 bye\r\n");
                return;
            } else {
                sendAll(fd, "502 not here\r\n");
            }
        }
    }
}

FakeDns::~FakeDns() {
    stop();
}

quint16 FakeDns::start() {
    quint16 port = 0;
    // The same port for UDP and TCP.
    for (int attempt = 0; attempt < 50; ++attempt) {
        udpFd_ = listenOn(SOCK_DGRAM, 0, &port);
        tcpFd_ = listenOn(SOCK_STREAM, port, nullptr);
        if (tcpFd_ >= 0) break;
        ::close(udpFd_);
        udpFd_ = -1;
    }
    thread_ = std::thread([this] {
        while (!stop_) {
            pollfd p[2] = {{udpFd_, POLLIN, 0}, {tcpFd_, POLLIN, 0}};
            if (::poll(p, 2, 50) <= 0) continue;
            if (p[0].revents & POLLIN) {
                char buf[4096];
                sockaddr_in from{};
                socklen_t len = sizeof from;
                const ssize_t n = ::recvfrom(udpFd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
                if (n > 0) {
                    ++udp_;
                    // An empty reply sends nothing, so the client sees no answer to that datagram.
                    const QByteArray reply = answer ? answer(QByteArray(buf, n), false) : QByteArray();
                    if (!reply.isEmpty())
                        ::sendto(udpFd_, reply.constData(), size_t(reply.size()), 0, reinterpret_cast<sockaddr*>(&from),
                                 len);
                }
            }
            if (p[1].revents & POLLIN) {
                const int fd = ::accept(tcpFd_, nullptr, nullptr);
                if (fd < 0) continue;
                ++tcp_;
                QByteArray in;
                QElapsedTimer t;
                t.start();
                // Reads one TCP query: the 2-byte big-endian length plus that many bytes. It stops
                // early after 2 s or when the peer closes. A prefix of 00 1D waits for 31 bytes.
                while (t.elapsed() < 2000 &&
                       (in.size() < 2 || in.size() < 2 + ((quint8(in[0]) << 8) | quint8(in[1])))) {
                    if (!readable(fd, 50)) continue;
                    char buf[4096];
                    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                    if (n <= 0) break;
                    in.append(buf, n);
                }
                // The reply is framed with its own 2-byte length, even when empty (length 0), and
                // the connection is closed after one answer. UDP queries wait while a TCP query is
                // handled.
                if (in.size() >= 2) {
                    const QByteArray reply = answer ? answer(in.mid(2), true) : QByteArray();
                    QByteArray framed;
                    put16(framed, quint16(reply.size()));
                    sendAll(fd, framed + reply);
                }
                ::close(fd);
            }
        }
    });
    return port;
}

void FakeDns::stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (udpFd_ >= 0) ::close(udpFd_);
    if (tcpFd_ >= 0) ::close(tcpFd_);
    udpFd_ = tcpFd_ = -1;
}

// Skips the 12-byte header and joins the length-prefixed labels up to the zero byte;
// "\x02mx\x04test\x00" gives "mx.test".
QString DnsQuestionName(const QByteArray& q) {
    QStringList labels;
    qsizetype at = 12;
    while (at < q.size() && q[at] != 0) {
        const int len = quint8(q[at]);
        labels += QString::fromLatin1(q.mid(at + 1, len));
        at += 1 + len;
    }
    return labels.join(u'.');
}

quint16 DnsQuestionType(const QByteArray& q) {
    qsizetype at = 12;
    while (at < q.size() && q[at] != 0)
        at += 1 + quint8(q[at]);
    // After the name loop, at is on the zero byte, and the type is the next two bytes in
    // big-endian order. Returns 0 when the query is too short to hold them.
    return at + 2 < q.size() ? quint16((quint8(q[at + 1]) << 8) | quint8(q[at + 2])) : 0;
}

QByteArray DnsReplyFor(const QByteArray& query, quint16 flags, const QList<QByteArray>& answers,
                       const QList<QByteArray>& authority, const QList<QByteArray>& additional) {
    // Keeps the query's 2-byte ID so the client can match the reply.
    QByteArray r = query.left(2);
    // Adds QR, RD and RA to the caller's flags; the question count is always 1.
    put16(r, quint16(flags | 0x8000 | 0x0100 | 0x0080));
    put16(r, 1);
    put16(r, quint16(answers.size()));
    put16(r, quint16(authority.size()));
    put16(r, quint16(additional.size()));
    // The question as asked.
    qsizetype at = 12;
    while (at < query.size() && query[at] != 0)
        at += 1 + quint8(query[at]);
    // The question is copied from byte 12 through the zero byte, plus 2 bytes of type and 2 of
    // class, hence at + 5.
    r += query.mid(12, at + 5 - 12);
    for (const QByteArray& x : answers)
        r += x;
    for (const QByteArray& x : authority)
        r += x;
    for (const QByteArray& x : additional)
        r += x;
    return r;
}

QByteArray DnsMx(const QString& owner, quint16 preference, const QString& exchange) {
    QByteArray rdata;
    put16(rdata, preference);
    rdata += encodeName(exchange);
    return record(owner, 15, rdata);
}

QByteArray DnsA(const QString& owner, const QString& ipv4) {
    // The address comes back in host order, and the two big-endian halves write it in network
    // order. An address that does not parse gives 0.0.0.0.
    const quint32 a = QHostAddress(ipv4).toIPv4Address();
    QByteArray rdata;
    put16(rdata, quint16(a >> 16));
    put16(rdata, quint16(a & 0xFFFF));
    return record(owner, 1, rdata);
}

QByteArray DnsNs(const QString& owner, const QString& host) {
    return record(owner, 2, encodeName(host));
}

QHash<QString, QString> MailSendServers() {
    QHash<QString, QString> env;
    QString dir = qEnvironmentVariable("ZEL_TEST_MAIL_SEND_DIR");
    if (dir.isEmpty() && qEnvironmentVariableIsSet("ZEL_TEST_MAIL_DIR"))
        dir = qEnvironmentVariable("ZEL_TEST_MAIL_DIR") + QStringLiteral("/send");
    if (dir.isEmpty()) return env;
    QFile f(dir + QStringLiteral("/mail-send.env"));
    if (!f.open(QIODevice::ReadOnly)) return env;
    while (!f.atEnd()) {
        // Lines are trimmed and split at the first '='. Lines without '=' or starting with it are
        // skipped, and a later duplicate name replaces the earlier value.
        const QString line = QString::fromUtf8(f.readLine()).trimmed();
        const qsizetype eq = line.indexOf(u'=');
        if (eq > 0) env.insert(line.left(eq), line.mid(eq + 1));
    }
    return env;
}

QList<StoredMail> SpoolOf(const QHash<QString, QString>& env, const QString& label) {
    QList<StoredMail> out;
    QDir d(env.value(QStringLiteral("SPOOL")) + u'/' + label);
    // Sorted by name. Each .json file is paired with the .eml of the same stem, and the pair is
    // skipped if either file cannot be opened.
    for (const QString& name : d.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name)) {
        QFile j(d.filePath(name));
        QFile e(d.filePath(name.chopped(5) + QStringLiteral(".eml")));
        if (!j.open(QIODevice::ReadOnly) || !e.open(QIODevice::ReadOnly)) continue;
        out += StoredMail{j.readAll(), e.readAll()};
    }
    return out;
}

QList<StoredMail> WaitForSpool(const QHash<QString, QString>& env, const QString& label, int count) {
    QElapsedTimer t;
    t.start();
    QList<StoredMail> got = SpoolOf(env, label);
    // Rereads every 20 ms for up to 5 s, then returns whatever was found, which may be fewer than
    // count.
    while (got.size() < count && t.elapsed() < 5000) {
        QThread::msleep(20);
        got = SpoolOf(env, label);
    }
    return got;
}

QByteArray ParseWithPython(const QByteArray& eml) {
    QTemporaryFile f;
    if (!f.open()) return {};
    f.write(eml);
    // Flushed so the child process reads the whole message; the file is removed when f goes out of
    // scope.
    f.flush();
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral(ZEL_TEST_SOURCE_DIR "/mail/parse_mail.py"), f.fileName()});
    // Returns empty on timeout (30 s) or a non-zero exit, and also when the temporary file cannot
    // be opened.
    if (!p.waitForFinished(30000) || p.exitCode() != 0) return {};
    return p.readAllStandardOutput();
}

} // namespace zel::test
