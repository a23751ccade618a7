/*
 * Runs a blocking POP3 session over one QSslSocket on the calling thread. Each public call goes
 * through command(), which writes one line, arms the whole-reply deadline with startReply() and
 * reads the status line with readLine(). Multi-line replies (CAPA, UIDL, LIST, RETR) then come
 * through readMultiLine() from the same buffer_, where scan_ marks how far it has been consumed.
 * waitForData() is the only reader of the socket and the only place the stop callbacks are polled.
 * Failures go through fail(), which records lastError() and returns false; connectToServer() must
 * succeed before any other command, and abort() resets socket, buffer and scan offset together.
 */
#include "mail/TPop3Cli.h"

#include <QElapsedTimer>
#include <QSslConfiguration>
#include <QSslSocket>

namespace zel {

namespace {

constexpr int kSlice = 20;                   // ms between stop checks
// Passed to setReadBufferSize(), so the socket stops taking data from the network once this much
// waits unread; waitForData() drains it with readAll().
constexpr qint64 kSocketBuffer = 256 * 1024; // what Qt may hold unread on our behalf

// Any reply starting with '+' counts as success, so a bare "+" passes as well as "+OK"; "-ERR" and
// anything else fail.
bool isOk(const QByteArray& reply) {
    return reply.startsWith('+');
}

// First two runs of digits: "+OK 3 1200" -> 3, 1200.
bool twoNumbers(const QByteArray& text, qint64* a, qint64* b) {
    // Digits are taken greedily up to the next non-digit and signs are skipped, so "-5" reads as
    // 5; a run too long for qint64 converts to 0.
    QList<qint64> found;
    qsizetype i = 0;
    // Scanning stops after the second number, so trailing text is never looked at; "1 2 3" gives 1
    // and 2.
    while (i < text.size() && found.size() < 2) {
        if (text[i] >= '0' && text[i] <= '9') {
            const qsizetype s = i;
            while (i < text.size() && text[i] >= '0' && text[i] <= '9')
                ++i;
            found << text.mid(s, i - s).toLongLong();
        } else {
            ++i;
        }
    }
    if (found.size() < 2) return false;
    *a = found[0];
    *b = found[1];
    return true;
}

// "+OK 3 1200": exactly two numbers after the status, as RFC 1939 has it; anything else is no count.
bool statNumbers(const QByteArray& reply, int* count, qint64* size) {
    // mid(3) drops "+OK" and simplified() collapses blank runs: "+OK  3   1200" gives the words
    // "3" and "1200". Only the first two words are checked.
    const QList<QByteArray> w = reply.mid(3).simplified().split(' ');
    if (w.size() < 2) return false;
    auto digits = [](const QByteArray& t, int most) {
        if (t.isEmpty() || t.size() > most) return false;
        for (char ch : t)
            if (ch < '0' || ch > '9') return false;
        return true;
    };
    // Nine digits always fit an int and eighteen a qint64, so the conversions below cannot
    // overflow.
    if (!digits(w[0], 9) || !digits(w[1], 18)) return false;
    *count = w[0].toInt();
    *size = w[1].toLongLong();
    return true;
}

} // namespace

TPop3Cli::TPop3Cli() = default;
// Dropping the socket here sends no QUIT; call quit() first for an orderly end.
TPop3Cli::~TPop3Cli() {
    abort();
}

// Each failure overwrites error_, so lastError() holds the most recent one.
bool TPop3Cli::fail(const QString& e) {
    error_ = e;
    return false;
}

bool TPop3Cli::isConnected() const {
    return socket_ && socket_->state() == QAbstractSocket::ConnectedState;
}

bool TPop3Cli::secure() const {
    return socket_ && socket_->isEncrypted();
}

// request_ is cleared but error_ and reply_ are kept, so the reason for a failure stays readable
// after the reset.
void TPop3Cli::abort() {
    if (socket_) {
        socket_->abort();
        socket_.reset();
    }
    buffer_.clear();
    scan_ = 0;
    request_.clear();
}

void TPop3Cli::startReply() {
    // One deadline covers every wait of a reply: with the default 60000 ms it is 600 s, whether
    // the reply is one status line or a whole listing.
    replyDeadline_.setRemainingTime(qint64(options_.timeoutMs) * kReplyDeadlineFactor);
}

// The timer t restarts on every call, limiting each single wait; the reply deadline does not. Hard
// stop is checked before soft stop, and soft stop only when the caller allows it.
bool TPop3Cli::waitForData(bool softStoppable) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < options_.timeoutMs) {
        if (hardStop && hardStop()) return fail(QStringLiteral("stopped"));
        if (softStoppable && softStop && softStop()) return fail(QStringLiteral("cancelled"));
        if (!socket_) return fail(QStringLiteral("not connected"));
        // Bytes trickling in restart the wait above, never this one.
        if (replyDeadline_.hasExpired())
            return fail(QStringLiteral("the reply did not end within %1 s")
                            .arg(qint64(options_.timeoutMs) * kReplyDeadlineFactor / 1000));
        // waitForReadyRead() blocks at most kSlice ms, so the stop callbacks are asked again about
        // every 20 ms.
        if (socket_->bytesAvailable() > 0 || socket_->waitForReadyRead(kSlice)) {
            buffer_ += socket_->readAll();
            return true;
        }
        if (socket_->state() != QAbstractSocket::ConnectedState) {
            // Bytes that arrived before the close are still appended, though the call fails.
            buffer_ += socket_->readAll();
            return fail(QStringLiteral("the server closed the connection"));
        }
    }
    return fail(QStringLiteral("no reply from the server within %1 s").arg(options_.timeoutMs / 1000));
}

// Returns the next line without its CR LF and advances scan_ past it. For "+OK\r\n+OK 2" from
// scan_ 0, line is "+OK" and scan_ becomes 5.
bool TPop3Cli::readLine(QByteArray* line, bool softStoppable) {
    for (;;) {
        const qsizetype nl = buffer_.indexOf('\n', scan_);
        if (nl >= 0) {
            qsizetype end = nl;
            if (end > scan_ && buffer_[end - 1] == '\r') --end;
            if (end - scan_ > kMaxLine) return fail(QStringLiteral("a reply line longer than %1 bytes").arg(kMaxLine));
            *line = buffer_.mid(scan_, end - scan_);
            scan_ = nl + 1;
            // Consumed bytes are removed only when the whole buffer is used up or more than 1 MiB
            // lies behind scan_, which keeps repeated removals rare.
            if (scan_ > (1 << 20) || scan_ == buffer_.size()) {
                buffer_.remove(0, scan_);
                scan_ = 0;
            }
            return true;
        }
        // No line end yet: a partial line already past the limit fails before more of it is waited
        // for, which bounds how far buffer_ can grow.
        if (buffer_.size() - scan_ > kMaxLine)
            return fail(QStringLiteral("a reply line longer than %1 bytes").arg(kMaxLine));
        if (!waitForData(softStoppable)) return false;
    }
}

// Reads lines until one consisting of a lone "." and appends each with LF, or CR LF when joinLines
// is set. Bytes after the terminator stay in buffer_ for the next reply.
bool TPop3Cli::readMultiLine(QByteArray* out, bool joinLines, bool softStoppable, qsizetype maxBytes,
                             qsizetype maxLine) {
    // Lines are taken straight from the buffer: a multi-megabyte message costs one copy.
    for (;;) {
        qsizetype nl;
        while ((nl = buffer_.indexOf('\n', scan_)) >= 0) {
            qsizetype end = nl;
            if (end > scan_ && buffer_[end - 1] == '\r') --end;
            const char* p = buffer_.constData() + scan_;
            qsizetype len = end - scan_;
            scan_ = nl + 1;
            if (len == 1 && p[0] == '.') {
                // Removing the consumed bytes resets scan_ to 0, so the next reply starts at the
                // front of buffer_.
                buffer_.remove(0, scan_);
                scan_ = 0;
                return true;
            }
            // Only a stuffed dot goes: ".x" from a careless server stays as it came.
            if (len > 1 && p[0] == '.' && p[1] == '.') {
                ++p;
                --len;
            }
            // The +2 reserves room for the line end: with maxBytes 100, 95 bytes already out and a
            // 4-byte line, 101 exceeds the bound and the read fails.
            if (out->size() + len + 2 > maxBytes)
                return fail(QStringLiteral("the reply is larger than %1 bytes").arg(maxBytes));
            if (len > maxLine) return fail(QStringLiteral("a line longer than %1 bytes").arg(maxLine));
            out->append(p, len);
            if (joinLines)
                out->append("\r\n", 2);
            else
                out->append('\n');
        }
        // Every complete line has been handled, so buffer_ now holds only the unfinished tail.
        buffer_.remove(0, scan_);
        scan_ = 0;
        // An unfinished line counts against both bounds before more of it is read.
        if (out->size() + buffer_.size() > maxBytes + 3)
            return fail(QStringLiteral("the reply is larger than %1 bytes").arg(maxBytes));
        if (buffer_.size() > maxLine + 2) return fail(QStringLiteral("a line longer than %1 bytes").arg(maxLine));
        if (!waitForData(softStoppable)) return false;
    }
}

bool TPop3Cli::readListing(QByteArray* out) {
    // Listings are joined with LF only, which is what the callers split on.
    return readMultiLine(out, false, true, kMaxListing, kMaxLine);
}

// request_ is set before writing so currentRequest() names the command during the wait. On a
// refusal reply_ keeps the server's "-ERR" line, and that becomes lastError().
bool TPop3Cli::command(const QByteArray& line, const QString& request, bool softStoppable) {
    if (!isConnected()) return fail(QStringLiteral("not connected"));
    // CR, LF and NUL would end or corrupt the command line: never sent.
    if (line.contains('\r') || line.contains('\n') || line.contains('\0'))
        return fail(QStringLiteral("refused: a line break in the command"));
    request_ = request;
    socket_->write(line + "\r\n");
    startReply();
    QByteArray reply;
    if (!readLine(&reply, softStoppable)) return false;
    reply_ = QString::fromLatin1(reply);
    if (!isOk(reply)) return fail(reply_);
    return true;
}

// abort() first, so a reused object starts with no socket, buffer or old capabilities. Peer
// verification is required in both TLS modes, and an unreadable or empty CA file fails before any
// connection is attempted.
bool TPop3Cli::connectToServer(const Options& options) {
    abort();
    options_ = options;
    error_.clear();
    capabilities_.clear();
    socket_ = std::make_unique<QSslSocket>();
    socket_->setReadBufferSize(kSocketBuffer);
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    if (!options.caFile.isEmpty()) {
        const QList<QSslCertificate> extra = QSslCertificate::fromPath(options.caFile);
        if (extra.isEmpty()) return fail(QStringLiteral("cannot read CA certificates from %1").arg(options.caFile));
        config.addCaCertificates(extra);
    }
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    socket_->setSslConfiguration(config);
    socket_->setPeerVerifyName(options.host);
    request_ = QStringLiteral("CONNECT");
    if (options.tls == MailTls::Tls)
        socket_->connectToHostEncrypted(options.host, quint16(options.port));
    else
        socket_->connectToHost(options.host, quint16(options.port));
    QElapsedTimer t;
    t.start();
    const bool tls = options.tls == MailTls::Tls;
    // Implicit TLS waits until the handshake is done; the other modes only until the TCP
    // connection stands.
    while (!(tls ? socket_->isEncrypted() : socket_->state() == QAbstractSocket::ConnectedState)) {
        if ((hardStop && hardStop()) || (softStop && softStop())) {
            abort();
            return fail(QStringLiteral("cancelled"));
        }
        if (t.elapsed() > options.timeoutMs) {
            abort();
            return fail(QStringLiteral("no connection within %1 s").arg(options.timeoutMs / 1000));
        }
        const bool done = tls ? socket_->waitForEncrypted(kSlice) : socket_->waitForConnected(kSlice);
        if (done) break;
        if (socket_->state() == QAbstractSocket::UnconnectedState) {
            QString e = socket_->errorString();
            // A handshake error is more specific than the socket's generic error string, so it is
            // preferred.
            if (!socket_->sslHandshakeErrors().isEmpty()) e = socket_->sslHandshakeErrors().first().errorString();
            abort();
            return fail(e);
        }
    }
    QByteArray greeting;
    startReply();
    if (!readLine(&greeting, true)) {
        abort();
        return false;
    }
    reply_ = QString::fromLatin1(greeting);
    if (!isOk(greeting)) {
        abort();
        return fail(QStringLiteral("greeting refused: %1").arg(reply_));
    }
    request_ = QStringLiteral("CAPA");
    // A refused CAPA with the connection still up is not fatal: capabilities simply stay empty.
    if (command("CAPA", request_, true)) {
        QByteArray lines;
        if (!readListing(&lines)) {
            abort();
            return false;
        }
        // Each line is trimmed and upper-cased, so "stls" is stored as "STLS" and "SASL PLAIN"
        // stays one entry.
        for (const QByteArray& l : lines.split('\n'))
            if (!l.trimmed().isEmpty()) capabilities_ << QString::fromLatin1(l.trimmed()).toUpper();
    } else if (!isConnected()) {
        abort();
        return false;
    }
    if (options.tls == MailTls::StartTls) {
        bool offered = false;
        for (const QString& c : capabilities_)
            offered = offered || c == QStringLiteral("STLS");
        if (!offered) {
            request_.clear();
            return true; // plain text; the caller decides whether to go on
        }
        if (!command("STLS", QStringLiteral("STLS"), true)) {
            abort();
            return false;
        }
        // Plain-text bytes left after the STLS reply are thrown away, so nothing received before
        // the handshake is read as a reply of the encrypted session.
        buffer_.clear();
        scan_ = 0;
        socket_->startClientEncryption();
        t.restart();
        while (!socket_->isEncrypted()) {
            if ((hardStop && hardStop()) || (softStop && softStop()) || t.elapsed() > options.timeoutMs ||
                (!socket_->waitForEncrypted(kSlice) && socket_->state() == QAbstractSocket::UnconnectedState)) {
                QString e = socket_->sslHandshakeErrors().isEmpty()
                                ? QStringLiteral("TLS negotiation failed: %1").arg(socket_->errorString())
                                : socket_->sslHandshakeErrors().first().errorString();
                abort();
                return fail(e);
            }
        }
        // Capabilities may change after the upgrade.
        capabilities_.clear();
        // A refused CAPA here leaves the capability list empty.
        if (command("CAPA", QStringLiteral("CAPA"), true)) {
            QByteArray lines;
            if (!readListing(&lines)) {
                abort();
                return false;
            }
            for (const QByteArray& l : lines.split('\n'))
                if (!l.trimmed().isEmpty()) capabilities_ << QString::fromLatin1(l.trimmed()).toUpper();
        }
    }
    request_.clear();
    return true;
}

// The user name is trimmed and the password sent as given. rejected is set only for a '-' reply on
// a still-open connection, so a stop or a lost link leaves it false.
bool TPop3Cli::login(const QString& user, const QString& password, bool* rejected) {
    *rejected = false;
    if (!command("USER " + user.trimmed().toUtf8(), QStringLiteral("USER"), true)) {
        *rejected = isConnected() && reply_.startsWith(u'-');
        return false;
    }
    if (!command("PASS " + password.toUtf8(), QStringLiteral("PASS"), true)) {
        *rejected = isConnected() && reply_.startsWith(u'-');
        return false;
    }
    request_.clear();
    return true;
}

bool TPop3Cli::stat(int* count, qint64* size) {
    if (!command("STAT", QStringLiteral("STAT"), true)) return false;
    // Checked on the Latin-1 form of the stored reply, the same bytes the server sent.
    if (!statNumbers(reply_.toLatin1(), count, size)) return fail(QStringLiteral("bad STAT reply: %1").arg(reply_));
    request_.clear();
    return true;
}

bool TPop3Cli::uidl(QMap<int, QByteArray>* ids, bool* unsupported) {
    *unsupported = false;
    if (!command("UIDL", QStringLiteral("UIDL"), true)) {
        *unsupported = isConnected() && reply_.startsWith(u'-');
        return false;
    }
    QByteArray lines;
    if (!readListing(&lines)) return false;
    for (const QByteArray& l : lines.split('\n')) {
        const QList<QByteArray> w = l.simplified().split(' ');
        // A non-numeric message number converts to 0, and a repeated number replaces the earlier
        // entry.
        if (w.size() >= 2) ids->insert(w[0].toInt(), w[1]);
    }
    request_.clear();
    return true;
}

bool TPop3Cli::list(QMap<int, qint64>* sizes) {
    if (!command("LIST", QStringLiteral("LIST"), true)) return false;
    QByteArray lines;
    if (!readListing(&lines)) return false;
    for (const QByteArray& l : lines.split('\n')) {
        qint64 n = 0, s = 0;
        // Lines without two numbers are skipped.
        if (twoNumbers(l, &n, &s)) sizes->insert(int(n), s);
    }
    request_.clear();
    return true;
}

bool TPop3Cli::retr(int number, QByteArray* message) {
    message->clear();
    if (!command("RETR " + QByteArray::number(number), QStringLiteral("RETR"), true)) return false;
    // The line limit equals the message limit, so long lines arrive whole. On failure the partial
    // message is discarded.
    if (!readMultiLine(message, true, true, options_.maxMessageBytes, options_.maxMessageBytes)) {
        message->clear();
        return fail(error_.isEmpty() ? QStringLiteral("download cut") : error_);
    }
    request_.clear();
    return true;
}

bool TPop3Cli::dele(int number) {
    // Not soft-stoppable: a cancel cannot abandon a DELE mid-reply, only a hard stop or a timeout
    // can.
    const bool ok = command("DELE " + QByteArray::number(number), QStringLiteral("DELE"), false);
    if (ok) request_.clear();
    return ok;
}

bool TPop3Cli::quit() {
    if (!isConnected()) return false;
    // The connection is dropped whatever the answer; the result tells only whether the server
    // replied with '+'.
    const bool ok = command("QUIT", QStringLiteral("QUIT"), false);
    abort();
    return ok;
}

} // namespace zel
