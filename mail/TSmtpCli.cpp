/*
 * Builds mail and sends it over SMTP on the calling thread with one QSslSocket. Connect() reads
 * the 220 greeting; Ehlo() or Helo() record extensions; StartTls() upgrades and clears them, so
 * Ehlo() must run again; then Auth(), MailFrom(), RcptTo() and Data() follow, and Quit() or
 * Abort() end the session. Commands go through sendCommand(), which writes one line with
 * writeAll() and reads the answer with readReply(); that reader drops the connection on any
 * malformed, oversized or surplus reply. Results are 0 on success or a reply or local failure
 * code, while the free functions produce the header encoding, folding and body forms
 * BuildMessage() uses.
 */
#include "mail/TSmtpCli.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QHostInfo>
#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QUuid>

#include "platform/CodePage.h"

namespace zel {

// Fixed outer boundary; IdentityEncodingOf() refuses attachment data with a line starting with it,
// since such a line would end the outer multipart early.
const QByteArray TSmtpCli::OuterBoundary = "----=_NextPart_000_005F_01C370D1.27826A80";

namespace {

constexpr int kSlice = 100; // ms between looks at the cancel flag
// A reply, all its lines together; real ones stay under a few kilobytes.
constexpr qsizetype kMaxReplyBytes = 64 * 1024;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The code of a reply line: three digits, the first 2 to 5, then a blank, a hyphen or nothing.
// -1 for anything else ("2500 ok" is not 250).
int replyCodeOf(const QByteArray& line) {
    // "250-hello" gives 250 and "250" alone gives 250; "199 x" and "25" give -1, since the first
    // digit must be 2 to 5 and three digits are required.
    if (line.size() < 3 || line[0] < '2' || line[0] > '5' || !isDigit(line[1]) || !isDigit(line[2])) return -1;
    if (line.size() > 3 && line[3] != ' ' && line[3] != '-') return -1;
    return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

// Characters that structure a header word: a word containing any of them is encoded, and qEncode()
// escapes them.
bool isSpecial(unsigned char c) {
    switch (c) {
    case '"':
    case '(':
    case ')':
    case ',':
    case '.':
    case ':':
    case ';':
    case '<':
    case '>':
    case '@':
    case '[':
    case ']':
    case '\\':
        return true;
    default:
        return false;
    }
}

// "Hello" stays as it is, while "a.b" (a special) and any word with a non-ASCII byte are encoded.
bool needsEncoding(const QByteArray& word) {
    for (const char ch : word) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 32 || c >= 127 || isSpecial(c)) return true;
    }
    return false;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Length of the UTF-8 sequence starting with lead byte c (1 for anything that is not a lead).
int utf8Length(unsigned char c) {
    if (c >= 0xF0 && c <= 0xF7) return 4;
    if (c >= 0xE0) return c <= 0xEF ? 3 : 1;
    if (c >= 0xC0) return 2;
    return 1;
}

// Space becomes '_', and '=', '?', '_', specials and bytes outside printable ASCII become =XX: "a
// b=c" gives "a_b=3Dc".
QByteArray qEncode(const QByteArray& bytes) {
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == ' ') {
            out += '_';
        } else if (c < 32 || c >= 127 || isSpecial(c) || c == '=' || c == '?' || c == '_') {
            out += '=';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += char(c);
        }
    }
    return out;
}

// A run of words as encoded words, continued on new lines before one would pass 75 characters.
QByteArray encodeRun(const QByteArray& run, const QByteArray& charset, const QByteArray& letter) {
    const QByteArray opening = "=?" + charset + "?" + letter + "?";
    const bool base64 = letter.toLower() == "b";
    const bool utf8 = charset.toLower() == "utf-8";
    // The 2 is for the closing "?=". For "=?utf-8?b?" this leaves 63 characters, and whole base64
    // groups fit 60 of them, which is 45 input bytes per encoded word.
    const qsizetype room = 75 - (opening.size() + 2);
    QByteArray out;
    qsizetype at = 0;
    while (at < run.size()) {
        // Take whole characters while the encoded form fits; never split a UTF-8 sequence.
        qsizetype end = at;
        qsizetype encodedSize = 0;
        while (end < run.size()) {
            const qsizetype step =
                utf8 ? qMin<qsizetype>(utf8Length(static_cast<unsigned char>(run[end])), run.size() - end) : 1;
            const QByteArray chunk = run.mid(at, end - at + step);
            // Base64 size is whole groups of four: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
            encodedSize = base64 ? (chunk.size() + 2) / 3 * 4 : qEncode(chunk).size();
            // The end > at test always takes at least one character, so a single character wider
            // than the room still makes progress.
            if (encodedSize > room && end > at) break;
            end += step;
        }
        const QByteArray chunk = run.mid(at, end - at);
        // Each further encoded word starts a folded line with CR LF and a tab.
        if (!out.isEmpty()) out += "\r\n\t";
        out += opening + (base64 ? chunk.toBase64() : qEncode(chunk)) + "?=";
        at = end;
    }
    return out;
}

QByteArray quoteParam(const QString& value) {
    QByteArray v = CleanHeaderValue(value.toUtf8());
    // Backslashes are doubled before quotes are escaped, so the backslashes added for quotes are
    // not doubled again: a"b\c becomes a\"b\\c.
    v.replace('\\', "\\\\");
    v.replace('"', "\\\"");
    return v;
}

bool isAscii(const QByteArray& b) {
    for (const char c : b)
        if (static_cast<unsigned char>(c) >= 128) return false;
    return true;
}

// RFC 2231 form of a parameter value: charset''percent-encoded.
QByteArray extendedValue(const QByteArray& utf8) {
    // Letters, digits, "-._~" and the listed characters stay as they are; other bytes are
    // percent-encoded, so "ü.txt" becomes utf-8''%C3%BC.txt.
    return "utf-8''" + utf8.toPercentEncoding("!#$&+-.^_`|~");
}

const QRegularExpression& hostNamePattern() {
    // Accepts a bracketed address literal, or dot-separated labels of 1 to 63 letters, digits and
    // hyphens that neither start nor end with a hyphen.
    static const QRegularExpression re(QStringLiteral("^(\\[[0-9A-Fa-f:.IPv]+\\]|[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-"
                                                      "z0-9])?(\\.[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*)$"));
    return re;
}

} // namespace

// Each CR, LF and NUL becomes one space rather than being dropped, so a value can never start a
// new header line and neighbouring words stay apart.
QByteArray CleanHeaderValue(const QByteArray& value) {
    QByteArray v = value;
    for (char& c : v)
        if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    return v;
}

// Blanks and plain words are copied; consecutive words that need encoding are merged with the
// blanks between them into one run, because blanks between adjacent encoded words are lost when
// decoded. "Hi Grüße Welt" gives "Hi ", an encoded "Grüße" and " Welt". Encoding "8" returns the
// text untouched.
QByteArray EncodeHeaderWords(const QByteArray& text, const QByteArray& charset, const QByteArray& encoding) {
    if (encoding == "8") return text;
    QByteArray out;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        // Blanks before a word are copied.
        qsizetype wordStart = i;
        while (wordStart < n && isBlank(text[wordStart]))
            ++wordStart;
        out += text.mid(i, wordStart - i);
        if (wordStart >= n) break;
        qsizetype wordEnd = wordStart;
        while (wordEnd < n && !isBlank(text[wordEnd]))
            ++wordEnd;
        const QByteArray word = text.mid(wordStart, wordEnd - wordStart);
        if (!needsEncoding(word)) {
            out += word;
            i = wordEnd;
            continue;
        }
        // Extend the run over following words that need encoding, with the blanks between them.
        qsizetype runEnd = wordEnd;
        while (runEnd < n) {
            qsizetype next = runEnd;
            while (next < n && isBlank(text[next]))
                ++next;
            if (next >= n) break;
            qsizetype nextEnd = next;
            while (nextEnd < n && !isBlank(text[nextEnd]))
                ++nextEnd;
            // The run stops before the first plain word; its leading blanks are copied on the next
            // pass of the outer loop.
            if (!needsEncoding(text.mid(next, nextEnd - next))) break;
            runEnd = nextEnd;
        }
        out += encodeRun(text.mid(wordStart, runEnd - wordStart), charset, encoding);
        i = runEnd;
    }
    return out;
}

// The value is split at commas, each item after the first is trimmed and given back its comma, and
// items are rejoined with a space, or with CR LF and a tab once the line would pass 76 characters;
// a folded line counts 1 for its tab.
QByteArray FoldHeader(const QByteArray& name, const QByteArray& value) {
    const QByteArray clean = CleanHeaderValue(value);
    QByteArray out = name + ": ";
    qsizetype lineLength = out.size();
    const QList<QByteArray> items = clean.split(',');
    for (qsizetype i = 0; i < items.size(); ++i) {
        QByteArray item = i == 0 ? items[i] : items[i].trimmed();
        if (i + 1 < items.size()) item += ',';
        if (i > 0) {
            if (lineLength + 1 + item.size() > 76) {
                out += "\r\n\t";
                lineLength = 1;
            } else {
                out += ' ';
                ++lineLength;
            }
        }
        out += item;
        lineLength += item.size();
    }
    return out;
}

// Encodes each line separately. Space and tab stay literal except at the line's end; '=' is always
// encoded, and a leading '-' or '.' too, so no line can look like a boundary or the end-of-data
// dot. "a=b" becomes "a=3Db".
QList<QByteArray> QuotedPrintableLines(const QList<QByteArray>& lines) {
    static const char hex[] = "0123456789ABCDEF";
    QList<QByteArray> out;
    for (const QByteArray& line : lines) {
        QByteArray cur;
        for (qsizetype i = 0; i < line.size(); ++i) {
            const auto c = static_cast<unsigned char>(line[i]);
            const bool last = i + 1 == line.size();
            QByteArray piece;
            const bool literal = (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !last);
            if (literal && !(cur.isEmpty() && (c == '-' || c == '.'))) {
                piece = QByteArray(1, char(c));
            } else {
                piece = QByteArray("=") + hex[c >> 4] + hex[c & 15];
            }
            // A piece is at most three characters, so a soft-broken line with its '=' stays within
            // 76.
            if (cur.size() + piece.size() > 75) {
                out += cur + '=';
                cur.clear();
                // The continuation starts a new line: a leading "-" or "." is encoded there too.
                if (piece == "-" || piece == ".") piece = QByteArray("=") + hex[c >> 4] + hex[c & 15];
            }
            cur += piece;
        }
        out += cur;
    }
    return out;
}

// Gives "7bit" or "8bit" when the data can travel unencoded, else an empty result, which means
// base64. A line over 998 bytes, a NUL, a CR inside a line or a line starting with the outer
// boundary marker rules it out; bytes of 128 and above allow "8bit" only when eightBitOk is set.
QByteArray IdentityEncodingOf(const QByteArray& message, bool eightBitOk) {
    const QByteArray closing = "--" + TSmtpCli::OuterBoundary;
    bool eightBit = false;
    for (qsizetype at = 0; at < message.size();) {
        qsizetype lf = message.indexOf('\n', at);
        if (lf < 0) lf = message.size();
        qsizetype end = lf;
        if (end > at && message[end - 1] == '\r') --end;
        if (end - at > 998) return {};
        const QByteArrayView l(message.constData() + at, end - at);
        if (l.startsWith(closing)) return {};
        for (const char ch : l) {
            const auto c = static_cast<unsigned char>(ch);
            if (c == 0 || c == '\r') return {};
            if (c >= 128) eightBit = true;
        }
        at = lf + 1;
    }
    if (!eightBit) return "7bit";
    return eightBitOk ? QByteArray("8bit") : QByteArray();
}

TSmtpCli::TSmtpCli() = default;
TSmtpCli::~TSmtpCli() = default;

bool TSmtpCli::connected() const {
    return socket_ && socket_->state() == QAbstractSocket::ConnectedState;
}

bool TSmtpCli::encrypted() const {
    return socket_ && socket_->isEncrypted();
}

// Extensions were upper-cased by Ehlo(), so the keyword is too. "SIZE 35882577" matches SIZE, and
// "STARTTLSX" does not match STARTTLS.
bool TSmtpCli::hasExtension(const QString& keyword) const {
    const QString k = keyword.toUpper();
    for (const QString& e : Extensions)
        if (e == k || e.startsWith(k + u' ') || e.startsWith(k + u'=')) return true;
    return false;
}

// Both "AUTH LOGIN PLAIN" and "AUTH=LOGIN" count; each mechanism is listed once, in the order
// first seen.
QStringList TSmtpCli::authMechanisms() const {
    QStringList out;
    for (const QString& e : Extensions)
        if (e.startsWith(QStringLiteral("AUTH ")) || e.startsWith(QStringLiteral("AUTH=")))
            for (const QString& m : e.mid(5).split(u' ', Qt::SkipEmptyParts))
                if (!out.contains(m)) out += m;
    return out;
}

// ErrorMessage keeps the first error since it was last cleared, while LastResponse always takes
// the newest text.
int TSmtpCli::fail(int code, const QByteArray& message) {
    if (ErrorMessage.isEmpty()) ErrorMessage = message;
    LastResponse = message;
    return code;
}

bool TSmtpCli::waitForRead() {
    QElapsedTimer t;
    t.start();
    while (!cancelled() && t.elapsed() < qint64(Timeout) * 1000) {
        if (socket_->bytesAvailable() > 0) return true;
        if (socket_->waitForReadyRead(kSlice)) return true;
        if (socket_->state() != QAbstractSocket::ConnectedState) return socket_->bytesAvailable() > 0;
    }
    return false;
}

// The connection is dropped first, so a reply that cannot be trusted is never followed by another
// command on it.
int TSmtpCli::dropConnection(const QByteArray& message) {
    Abort();
    return fail(kSmtpBadReply, message);
}

// Reads one whole reply, possibly several lines, under one timer. Lines with '-' after the code
// continue and the first with a blank or nothing ends it. "250-hello", "250-SIZE", "250 OK" yield
// 250 with three lines. ReplyCode is set only for a complete, well-formed reply.
int TSmtpCli::readReply(QByteArray* lastLine, QList<QByteArray>* lines) {
    QElapsedTimer t;
    t.start();
    qsizetype replyBytes = 0; // all lines of this reply so far
    int firstCode = -1;
    for (;;) {
        const qsizetype lf = buffer_.indexOf('\n');
        if (lf >= 0) {
            // The count includes line ends and covers every line of the reply, not just the
            // current one.
            replyBytes += lf + 1;
            if (replyBytes > kMaxReplyBytes) return dropConnection("500 reply too long");
            QByteArray line = buffer_.left(lf);
            buffer_.remove(0, lf + 1);
            if (line.endsWith('\r')) line.chop(1);
            LastResponse = line;
            // A line we cannot read, or a multi-line reply whose lines disagree, leaves us unsure which
            // reply answers which command: the connection cannot be trusted any more.
            const int code = replyCodeOf(line);
            if (code < 0 || (firstCode >= 0 && code != firstCode))
                return dropConnection("500 malformed reply from the server: " + line.left(80));
            firstCode = code;
            if (lines) *lines += line;
            if (line.size() > 3 && line[3] == '-') continue; // continuation line
            if (lastLine) *lastLine = line;
            // Commands are never pipelined, so bytes after a complete reply answer nothing we sent.
            if (!buffer_.isEmpty() || (socket_ && socket_->bytesAvailable() > 0))
                return dropConnection("500 the server sent more than one reply");
            ReplyCode = code;
            return code;
        }
        // No line end yet: the partial line is counted against the reply bound before more is
        // read.
        if (replyBytes + buffer_.size() > kMaxReplyBytes) return dropConnection("500 reply too long");
        if (cancelled()) {
            Abort();
            return fail(kSmtpCancelled, "500 cancelled");
        }
        if (!socket_ || socket_->state() != QAbstractSocket::ConnectedState) {
            if (socket_ && socket_->bytesAvailable() > 0) {
                // Reads are capped so buffer_ never grows past the bound plus one byte, just
                // enough for the next check to trip.
                buffer_ += socket_->read(kMaxReplyBytes + 1 - buffer_.size());
                continue;
            }
            return fail(kSmtpClosed, "500 connection closed by the server");
        }
        if (t.elapsed() >= qint64(Timeout) * 1000) {
            Abort();
            return fail(kSmtpTimeout, "500 no reply from the server in time");
        }
        if (socket_->bytesAvailable() > 0 || socket_->waitForReadyRead(kSlice))
            buffer_ += socket_->read(kMaxReplyBytes + 1 - buffer_.size());
    }
}

// Waits until both the plain and the encrypted write queues are empty, so reading the reply starts
// only after everything is on the wire; cancel, timeout, disconnection or a short write give
// false.
bool TSmtpCli::writeAll(const QByteArray& bytes) {
    if (!socket_) return false;
    if (Record) Transcript += bytes;
    if (socket_->write(bytes) != bytes.size()) return false;
    QElapsedTimer t;
    t.start();
    while (socket_->bytesToWrite() > 0 || (socket_->isEncrypted() && socket_->encryptedBytesToWrite() > 0)) {
        if (cancelled() || t.elapsed() >= qint64(Timeout) * 1000) return false;
        if (socket_->state() != QAbstractSocket::ConnectedState) return false;
        socket_->waitForBytesWritten(kSlice);
    }
    return true;
}

// An empty accepted list passes any code below 500, so 4xx replies count as success there. With
// {250, 251} a 251 gives 0, and a 550 returns 550 with ErrorMessage set to the server's line.
int TSmtpCli::sendCommand(const QByteArray& line, std::initializer_list<int> accepted) {
    if (!connected()) return fail(500, "500 SMTP component not connected");
    // A command is one line: nothing the caller passes can start another one.
    QByteArray clean = line;
    clean.replace('\r', "").replace('\n', "").replace('\0', "");
    if (!writeAll(clean + "\r\n")) {
        if (cancelled()) {
            Abort();
            return fail(kSmtpCancelled, "500 cancelled");
        }
        return fail(kSmtpClosed, "500 connection lost while sending");
    }
    const int code = readReply();
    if (code >= kSmtpSocketError) return code;
    bool ok = false;
    if (accepted.size() == 0) {
        ok = code < 500;
    } else {
        for (const int a : accepted)
            ok = ok || a == code;
    }
    if (ok) return 0;
    if (ErrorMessage.isEmpty()) ErrorMessage = LastResponse;
    return code;
}

// Falls back from SignOn to the local host name to "localhost", taking the first that matches the
// host-name pattern.
QByteArray TSmtpCli::signOnName() const {
    if (hostNamePattern().match(SignOn).hasMatch()) return SignOn.toLatin1();
    const QString local = QHostInfo::localHostName();
    if (hostNamePattern().match(local).hasMatch()) return local.toLatin1();
    return "localhost";
}

QByteArray TSmtpCli::envelopeAddress(const QString& address) const {
    QString a = address.trimmed();
    const qsizetype lt = a.indexOf(u'<');
    if (lt >= 0) {
        const qsizetype gt = a.indexOf(u'>', lt);
        a = gt > lt ? a.mid(lt + 1, gt - lt - 1) : a.mid(lt + 1);
    }
    QByteArray b = a.trimmed().toUtf8();
    b.replace('\r', "").replace('\n', "").replace('\0', "").replace(' ', "").replace('<', "").replace('>', "");
    return "<" + b + ">";
}

// Extra CA certificates are added to the defaults. VerifyPeer chooses between requiring and only
// querying the peer certificate. ConnectAddress, when set, is where the socket connects, while the
// certificate is still checked against Host.
int TSmtpCli::Connect() {
    ErrorMessage.clear();
    if (connected()) return fail(500, "500 SMTP component already connected");
    Abort();
    Esmtp = false;
    Extensions.clear();
    verified_ = false;
    socket_ = std::make_unique<QSslSocket>();
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    if (!CaFile.isEmpty()) {
        QList<QSslCertificate> cas = conf.caCertificates();
        cas += QSslCertificate::fromPath(CaFile, QSsl::Pem);
        conf.setCaCertificates(cas);
    }
    conf.setPeerVerifyMode(VerifyPeer ? QSslSocket::VerifyPeer : QSslSocket::QueryPeer);
    socket_->setSslConfiguration(conf);
    socket_->setPeerVerifyName(Host);
    const QString target = ConnectAddress.isEmpty() ? Host : ConnectAddress;
    if (Tls == SmtpTlsMode::Implicit)
        socket_->connectToHostEncrypted(target, Port, Host);
    else
        socket_->connectToHost(target, Port);
    QElapsedTimer t;
    t.start();
    const bool wantTls = Tls == SmtpTlsMode::Implicit;
    for (;;) {
        if (cancelled()) {
            Abort();
            return fail(kSmtpCancelled, "500 cancelled");
        }
        if (socket_->state() == QAbstractSocket::ConnectedState && (!wantTls || socket_->isEncrypted())) break;
        // Any socket error ends the attempt, and its code is offset by kSmtpSocketError so it
        // cannot be taken for an SMTP reply code.
        if (socket_->state() == QAbstractSocket::UnconnectedState ||
            socket_->error() != QAbstractSocket::UnknownSocketError) {
            const int code = kSmtpSocketError + int(socket_->error());
            const QByteArray text = "500 " + socket_->errorString().toUtf8();
            Abort();
            return fail(code, text);
        }
        if (t.elapsed() >= qint64(Timeout) * 1000) {
            Abort();
            return fail(kSmtpTimeout, "500 connection timed out");
        }
        if (socket_->state() != QAbstractSocket::ConnectedState)
            socket_->waitForConnected(kSlice);
        else
            socket_->waitForEncrypted(kSlice);
    }
    // Only implicit TLS with verification on and no handshake errors counts as verified; a plain
    // connection stays unverified until StartTls() succeeds.
    verified_ = wantTls && VerifyPeer && socket_->sslHandshakeErrors().isEmpty();
    buffer_.clear();
    const int code = readReply();
    if (code >= kSmtpSocketError) return code;
    // Any greeting other than 220 ends the connection.
    if (code != 220) {
        ErrorMessage = LastResponse;
        Abort();
        return code;
    }
    return 0;
}

// HELO returns no extension list, so the session is left with Esmtp false and none recorded.
int TSmtpCli::Helo() {
    ErrorMessage.clear();
    Esmtp = false;
    Extensions.clear();
    return sendCommand("HELO " + signOnName(), {250});
}

// Written directly rather than through sendCommand(), because every reply line is needed. The
// first line is the server's greeting; each later one loses its code and separator: "250-SIZE
// 1000" becomes "SIZE 1000".
int TSmtpCli::Ehlo() {
    ErrorMessage.clear();
    Esmtp = false;
    Extensions.clear();
    if (!connected()) return fail(500, "500 SMTP component not connected");
    if (!writeAll("EHLO " + signOnName() + "\r\n")) return fail(kSmtpClosed, "500 connection lost while sending");
    QList<QByteArray> lines;
    const int code = readReply(nullptr, &lines);
    if (code >= kSmtpSocketError) return code;
    if (code != 250) {
        ErrorMessage = LastResponse;
        return code;
    }
    for (qsizetype i = 1; i < lines.size(); ++i)
        Extensions += QString::fromLatin1(lines[i].mid(4)).trimmed().toUpper();
    Esmtp = true;
    return 0;
}

int TSmtpCli::StartTls() {
    ErrorMessage.clear();
    // Depends on Extensions, so Ehlo() has to run before this.
    if (!hasExtension(QStringLiteral("STARTTLS"))) return fail(530, "530 the server offers no STARTTLS");
    const int code = sendCommand("STARTTLS", {220});
    if (code != 0) return code;
    // Anything the server sent before the handshake could be an injected command reply.
    if (!buffer_.isEmpty() || socket_->bytesAvailable() > 0) {
        Abort();
        return fail(500, "500 data after STARTTLS reply");
    }
    socket_->startClientEncryption();
    QElapsedTimer t;
    t.start();
    while (!socket_->isEncrypted()) {
        if (cancelled()) {
            Abort();
            return fail(kSmtpCancelled, "500 cancelled");
        }
        if (socket_->state() != QAbstractSocket::ConnectedState) {
            const QByteArray text = "500 TLS handshake failed: " + socket_->errorString().toUtf8();
            Abort();
            return fail(kSmtpSocketError + int(QAbstractSocket::SslHandshakeFailedError), text);
        }
        if (t.elapsed() >= qint64(Timeout) * 1000) {
            Abort();
            return fail(kSmtpTimeout, "500 TLS handshake timed out");
        }
        socket_->waitForEncrypted(kSlice);
    }
    // The extensions before the handshake are discarded, and Auth() refuses while Esmtp is false,
    // so Ehlo() must be sent again.
    verified_ = VerifyPeer && socket_->sslHandshakeErrors().isEmpty();
    Esmtp = false;
    Extensions.clear();
    return 0;
}

int TSmtpCli::Auth() {
    ErrorMessage.clear();
    if (!Esmtp) return fail(500, "500 ESMTP not supported.");
    TSmtpAuthType type = AuthType;
    if (type == smtpAuthNone) return fail(500, "500 No Authorization Type Selected.");
    // Unless verified() holds or AllowPlainAuth is set, no credentials are sent.
    if (!verified() && !AllowPlainAuth) return fail(530, "530 credentials need a verified TLS connection");
    // Automatic choice prefers LOGIN, then PLAIN, then CRAM-MD5, among the mechanisms the server
    // announced.
    if (type == smtpAuthAutoSelect) {
        const QStringList mechs = authMechanisms();
        if (mechs.contains(QStringLiteral("LOGIN")))
            type = smtpAuthLogin;
        else if (mechs.contains(QStringLiteral("PLAIN")))
            type = smtpAuthPlain;
        else if (mechs.contains(QStringLiteral("CRAM-MD5")))
            type = smtpAuthCramMD5;
        else
            return fail(504, "504 no AUTH mechanism in common with the server");
    }
    const QByteArray user = Username.toUtf8();
    const QByteArray pass = Password.toUtf8();
    int code = 0;
    switch (type) {
    case smtpAuthLogin:
        // Three exchanges: the command, then the base64 user name and the base64 password, each
        // answered with 334 until the final 235.
        if ((code = sendCommand("AUTH LOGIN", {334})) != 0) return code;
        if ((code = sendCommand(user.toBase64(), {334})) != 0) return code;
        return sendCommand(pass.toBase64(), {235});
    case smtpAuthPlain:
        // Empty authorization identity: the server derives it from the authentication identity.
        return sendCommand("AUTH PLAIN " + (QByteArray(1, '\0') + user + '\0' + pass).toBase64(), {235});
    case smtpAuthCramMD5: {
        if ((code = sendCommand("AUTH CRAM-MD5", {334})) != 0) return code;
        if (LastResponse.size() <= 4) return fail(500, "500 Malformed MD5 Challege: " + LastResponse);
        // LastResponse is "334 " followed by the base64 challenge, so mid(4) leaves only the
        // challenge.
        const QByteArray challenge = QByteArray::fromBase64(LastResponse.mid(4));
        // QMessageAuthenticationCode hashes keys longer than the block size, as RFC 2104 asks.
        const QByteArray digest = QMessageAuthenticationCode::hash(challenge, pass, QCryptographicHash::Md5).toHex();
        // The answer is the user name, a space and the hex digest, all base64-encoded.
        return sendCommand((user + ' ' + digest).toBase64(), {235});
    }
    default:
        return fail(500, "500 No Authorization Type Selected.");
    }
}

int TSmtpCli::Vrfy() {
    ErrorMessage.clear();
    return sendCommand("VRFY " + CleanHeaderValue(HdrTo), {250});
}

int TSmtpCli::MailFrom() {
    ErrorMessage.clear();
    // MailFromParameters is appended as given, so it has to begin with its own blank;
    // sendCommand() still removes line breaks from it.
    return sendCommand("MAIL FROM:" + envelopeAddress(FromName) + MailFromParameters, {250});
}

// Each recipient is sent on its own and the counters start from zero. Local failures stop at once,
// refusals are recorded with the server's answer, and a 421 ends the loop because the server is
// closing.
int TSmtpCli::RcptTo() {
    ErrorMessage.clear();
    RejectedRcpt.clear();
    AcceptedRcpt = 0;
    AcceptedRcptNames.clear();
    if (RcptName.isEmpty()) return fail(500, "500 RcptName list is empty");
    int lastCode = 0;
    for (const QString& r : RcptName) {
        const int code = sendCommand("RCPT TO:" + envelopeAddress(r), {250, 251});
        if (code >= kSmtpSocketError) return code;
        if (code == 0) {
            ++AcceptedRcpt;
            AcceptedRcptNames += r;
        } else {
            RejectedRcpt += envelopeAddress(r) + ": " + LastResponse;
            lastCode = code;
            if (code == 421) return code; // the server is closing the connection
        }
    }
    // The message goes when anyone accepted it; the refused recipients are reported by the caller.
    return AcceptedRcpt > 0 ? 0 : lastCode;
}

// The message comes from PreparedMessage, or BuildMessage() when that is empty. Every line is
// re-ended with CR LF and a leading '.' doubled, so ".x" goes as "..x", then ".\r\n" ends the
// data. A last line without LF still gets CR LF, and a final LF adds no empty line.
int TSmtpCli::Data() {
    ErrorMessage.clear();
    int code = sendCommand("DATA", {354});
    if (code != 0) return code;
    const QByteArray message = PreparedMessage.isEmpty() ? BuildMessage() : PreparedMessage;
    QByteArray wire;
    // The extra 1/64 covers CRs added and dots doubled, so most messages need no reallocation.
    wire.reserve(message.size() + message.size() / 64 + 8);
    qsizetype at = 0;
    while (at < message.size()) {
        qsizetype lf = message.indexOf('\n', at);
        if (lf < 0) lf = message.size();
        QByteArray line = message.mid(at, lf - at);
        if (line.endsWith('\r')) line.chop(1);
        if (line.startsWith('.')) wire += '.';
        wire += line;
        wire += "\r\n";
        at = lf + 1;
    }
    wire += ".\r\n";
    if (!writeAll(wire)) {
        if (cancelled()) {
            Abort();
            return fail(kSmtpCancelled, "500 cancelled");
        }
        return fail(kSmtpClosed, "500 connection lost while sending the message");
    }
    code = readReply();
    if (code >= kSmtpSocketError) return code;
    if (code == 250) return 0;
    ErrorMessage = LastResponse;
    return code;
}

// Best effort: waits up to 2 s for the server to close, then drops the socket whatever happened,
// and always returns 0.
int TSmtpCli::Quit() {
    ErrorMessage.clear();
    if (connected() && writeAll("QUIT\r\n")) {
        // A reply that never comes, or a broken one, drops the connection and frees the socket.
        readReply();
        QElapsedTimer t;
        t.start();
        while (socket_ && socket_->state() == QAbstractSocket::ConnectedState && t.elapsed() < 2000 && !cancelled())
            socket_->waitForDisconnected(kSlice);
    }
    Abort();
    return 0;
}

int TSmtpCli::Rset() {
    ErrorMessage.clear();
    return sendCommand("RSET", {250});
}

// Extensions and Esmtp are kept; only the connection, the buffer and the verified state go.
void TSmtpCli::Abort() {
    if (socket_) {
        socket_->abort();
        socket_.reset();
    }
    buffer_.clear();
    verified_ = false;
}

QByteArray TSmtpCli::FormatDate(const QDateTime& utc) {
    // dayOfWeek() runs 1 for Monday to 7 for Sunday, hence the minus one.
    static const char* days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDateTime t = utc.toUTC();
    const QDate d = t.date();
    const QTime tm = t.time();
    // The day is not padded, the year is padded with blanks to four places, and the time fields
    // are zero-padded to two digits.
    return QByteArray(days[d.dayOfWeek() - 1]) + ", " + QByteArray::number(d.day()) + ' ' + months[d.month() - 1] +
           ' ' + QByteArray::number(d.year()).rightJustified(4, ' ') + ' ' +
           QByteArray::number(tm.hour()).rightJustified(2, '0') + ':' +
           QByteArray::number(tm.minute()).rightJustified(2, '0') + ':' +
           QByteArray::number(tm.second()).rightJustified(2, '0') + " GMT";
}

// Without OwnHeaders it writes the header block, so with it the caller's text must supply one. The
// body is an outer multipart/mixed holding a multipart/alternative with one text part, then one
// outer part per attachment. MailMessage lines go in as given, so they must already match
// TransferEncoding.
QByteArray TSmtpCli::BuildMessage() const {
    QByteArray out;
    auto line = [&out](const QByteArray& l) { out += l + "\r\n"; };
    if (!OwnHeaders) {
        if (!HdrReplyTo.trimmed().isEmpty()) line(FoldHeader("Reply-To", HdrReplyTo));
        if (!HdrReturnPath.trimmed().isEmpty()) line(FoldHeader("Return-Path", HdrReturnPath));
        if (!HdrFrom.isEmpty()) line(FoldHeader("From", HdrFrom));
        if (!HdrTo.isEmpty()) line(FoldHeader("To", HdrTo));
        if (!HdrCc.isEmpty()) line(FoldHeader("Cc", HdrCc));
        const QString subject = QString::fromUtf8(CleanHeaderValue(HdrSubject.toUtf8()));
        // The subject is encoded as UTF-8 only when CharSet is utf-8; otherwise it is converted to
        // the system code page and labelled with it.
        if (CharSet.toLower() == "utf-8")
            line("Subject: " + EncodeHeaderWords(subject.toUtf8(), "utf-8", "b"));
        else
            line("Subject: " + EncodeHeaderWords(toSystemCodePage(subject), systemCodePage(), "b"));
        // Sender falls back to From when it is blank.
        if (!HdrSender.trimmed().isEmpty())
            line(FoldHeader("Sender", HdrSender));
        else if (!HdrFrom.trimmed().isEmpty())
            line(FoldHeader("Sender", HdrFrom));
        line("Mime-Version: 1.0");
        line("Content-Type: multipart/mixed;");
        line("        boundary=\"" + OuterBoundary + "\"");
        line("Date: " + FormatDate(QDateTime::currentDateTimeUtc()));
        // Without a MessageId a random UUID at MessageIdDomain is used.
        line("Message-ID: <" +
             (MessageId.isEmpty() ? QUuid::createUuid().toByteArray(QUuid::WithoutBraces) + "@" + MessageIdDomain
                                  : CleanHeaderValue(MessageId)) +
             ">");
        line("X-Mailer: Orvane Zel Edition V1.0.0");
        for (const auto& [name, value] : ExtraHeaders)
            line(FoldHeader(name, value));
        // The empty line ends the header block.
        line(QByteArray());
    }
    line("This is a multipart MIME message.");
    line(QByteArray());
    line("--" + OuterBoundary);
    line("Content-Type: multipart/alternative;");
    line("    boundary=\"" + InnerBoundary + "\"");
    line(QByteArray());
    line("--" + InnerBoundary);
    line(QByteArray("Content-Type: ") + (ContentType == smtpHTML ? "text/html" : "text/plain") + "; charset=\"" +
         CharSet + "\"");
    line("Content-Transfer-Encoding: " + TransferEncoding);
    line(QByteArray());
    for (const QByteArray& l : MailMessage)
        line(l);
    line("--" + InnerBoundary + "--");
    for (const SmtpFilePart& f : EmailFiles) {
        const QByteArray utf8Name = CleanHeaderValue(f.name.toUtf8());
        const bool ascii = isAscii(utf8Name);
        // Inside the quoted name= value the encoded words are unfolded with spaces; filename*
        // carries the RFC 2231 form instead.
        const QByteArray shown =
            ascii ? quoteParam(f.name) : EncodeHeaderWords(utf8Name, "utf-8", "b").replace("\r\n\t", " ");
        // A message part travels as it is or not as a message at all: base64 is not allowed there.
        const QByteArray identity = f.transferEncoding == "7bit" || f.transferEncoding == "8bit"
                                        ? IdentityEncodingOf(f.data, f.transferEncoding == "8bit")
                                        : QByteArray();
        QByteArray type = f.contentType;
        if (identity.isEmpty() && type.trimmed().toLower().startsWith("message/")) type = "application/octet-stream";
        line("--" + OuterBoundary);
        line("Content-Type: " + type + ";");
        line("\tname=\"" + shown + "\"");
        line("Content-Transfer-Encoding: " + (identity.isEmpty() ? QByteArray("base64") : identity));
        line("Content-Disposition: attachment;");
        if (ascii)
            line("\tfilename=\"" + shown + "\"");
        else
            line("\tfilename*=" + extendedValue(utf8Name));
        if (!f.headerLine.isEmpty()) line(CleanHeaderValue(f.headerLine));
        line(QByteArray());
        if (!identity.isEmpty()) {
            for (qsizetype at = 0; at < f.data.size();) {
                qsizetype lf = f.data.indexOf('\n', at);
                if (lf < 0) lf = f.data.size();
                QByteArray l = f.data.mid(at, lf - at);
                if (l.endsWith('\r')) l.chop(1);
                line(l);
                at = lf + 1;
            }
            // The line end before a boundary belongs to the boundary: the message's own last one is kept
            // (after the last part, the blank line before the closing boundary does that).
            if (f.data.endsWith('\n') && &f != &EmailFiles.last()) line(QByteArray());
            continue;
        }
        // 45 bytes become 60 base64 characters per line.
        for (qsizetype at = 0; at < f.data.size(); at += 45)
            line(f.data.mid(at, 45).toBase64());
    }
    // This blank line ends the last part, including the final line end of an unencoded message
    // attachment.
    line(QByteArray());
    line("--" + OuterBoundary + "--");
    return out;
}

} // namespace zel
