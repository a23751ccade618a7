/*
 * Holds the rules both ends share for reaching the running program over a Unix socket and for the
 * hand-over message. InstanceSocketPath picks a socket path from the home folder, using
 * IsOwnPrivateFolder and the sun_path bound. FrameMessage and HandOverMessage build tag, length
 * and payload frames. BuildHandOverText makes the type, URL, title and page layout around three
 * markers, and SplitHandOverText cuts it apart. Utf16Bytes and TextOfUtf16 convert between text
 * and little-endian UTF-16 bytes.
 */
#include "collector/CollectProtocol.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <QSysInfo>
#include <QtEndian>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace zel::collect {

namespace {
constexpr qsizetype kMaxSocketPath = qsizetype(sizeof(sockaddr_un::sun_path)) - 1;

// Measured in bytes of the file-system encoding, not in characters, because sun_path holds bytes.
bool fits(const QString& path) {
    return QFile::encodeName(path).size() <= kMaxSocketPath;
}
} // namespace

QString DefaultHomeFolder() {
    const QString env = qEnvironmentVariable("ZEL_HOME");
    if (!env.isEmpty()) return QDir(env).absolutePath();
    const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
    if (!xdg.isEmpty()) return QDir(xdg).absolutePath() + QStringLiteral("/zel");
    return QDir::homePath() + QStringLiteral("/.local/share/zel");
}

// lstat, not stat, so a symbolic link to a folder fails the S_ISDIR test. The folder must also
// belong to the effective user and grant nothing to group or others.
bool IsOwnPrivateFolder(const QString& path) {
    struct stat st {};
    return !path.isEmpty() && ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

QString InstanceSocketPath(const QString& homeFolder, bool makeFolder) {
    // One program per user and home folder: two homes are two separate programs.
    const QString home = QDir(homeFolder).absolutePath();
    // The first 12 hex digits of the SHA-1 of the absolute home path, so one home always maps to
    // one socket name and relative spellings of it agree.
    const QString hash =
        QString::fromLatin1(QCryptographicHash::hash(home.toUtf8(), QCryptographicHash::Sha1).toHex().left(12));
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString inRuntime = runtime + QStringLiteral("/zel-%1.sock").arg(hash);
    const QString inHome = home + QStringLiteral("/instance.sock");
    // A path in the shared temporary folder could be taken first by anybody; these two cannot.
    if (QDir::isAbsolutePath(runtime) && IsOwnPrivateFolder(runtime) && fits(inRuntime)) return inRuntime;
    if (IsOwnPrivateFolder(home) && fits(inHome)) return inHome;
    // The fallback folder is named by effective user id, and the socket path's length is checked
    // before any folder is made.
    const QString own = QDir::tempPath() + QStringLiteral("/zel-%1").arg(::geteuid());
    const QString inOwn = own + QStringLiteral("/zel-%1.sock").arg(hash);
    if (!fits(inOwn)) return {};
    if (IsOwnPrivateFolder(own)) return inOwn;
    // mkdir fails when the name already exists, so a folder found but not private is never
    // adopted; a new folder is checked again before use.
    if (makeFolder && ::mkdir(QFile::encodeName(own).constData(), 0700) == 0 && IsOwnPrivateFolder(own)) return inOwn;
    return {};
}

// Tag 1133 with a 10-byte payload gives 18 bytes: the tag, then 10, both little-endian, then the
// payload.
QByteArray FrameMessage(quint32 tag, const QByteArray& payload) {
    QByteArray out(8, '\0');
    qToLittleEndian<quint32>(tag, out.data());
    qToLittleEndian<quint32>(quint32(payload.size()), out.data() + 4);
    out += payload;
    return out;
}

QString BodyStartTag(const QString& bodyOuterHtml) {
    const qsizetype end = bodyOuterHtml.indexOf(u'>');
    // "<body class=x><p>hi</p>" gives "<body class=x>"; text without ">" comes back whole.
    return end < 0 ? bodyOuterHtml : bodyOuterHtml.left(end + 1);
}

QString BuildHandOverText(bool part, const QString& url, const QString& title, const QString& pageHtml,
                          const QString& bodyTag, const QString& selectionHtml) {
    QString text;
    const QString html =
        part ? QStringLiteral("<html>") + bodyTag + selectionHtml + QStringLiteral("</body></html>") : pageHtml;
    // 64 covers the type and the three markers: 4 + 15 + 14 + 16 = 49 characters.
    text.reserve(html.size() + url.size() + title.size() + 64);
    text += part ? QStringLiteral("PART") : QStringLiteral("ALL");
    text += QString::fromUtf16(kEndType);
    text += url;
    text += QString::fromUtf16(kEndUrl);
    text += title;
    text += QString::fromUtf16(kEndTitle);
    text += html;
    return text;
}

std::optional<QByteArray> HandOverMessage(bool part, QByteArrayView url, QByteArrayView title, QByteArrayView pageHtml,
                                          QByteArrayView bodyTag, QByteArrayView selectionHtml) {
    // Only the start tag is kept, so the body's whole outer HTML may be passed instead.
    if (const qsizetype end = bodyTag.indexOf('>'); end >= 0) bodyTag = bodyTag.first(end + 1);
    // The same layout as BuildHandOverText, in UTF-8; for a whole page the last three pieces are
    // empty and add nothing.
    const QByteArrayView pieces[] = {part ? QByteArrayView("PART") : QByteArrayView("ALL"),
                                     "<!--end type-->",
                                     url,
                                     "<!--end url-->",
                                     title,
                                     "<!--end title-->",
                                     part ? QByteArrayView("<html>") : pageHtml,
                                     part ? bodyTag : QByteArrayView(),
                                     part ? selectionHtml : QByteArrayView(),
                                     part ? QByteArrayView("</body></html>") : QByteArrayView()};
    // The input bound checked below is kMaxMessageBytes / 2 * 3, which is 192 MiB of UTF-8 for the
    // 128 MiB message bound.
    qint64 bytes = 0;
    for (const QByteArrayView piece : pieces)
        bytes += piece.size();
    // A UTF-8 byte gives at most one UTF-16 unit, and three bytes at least one: past this the text cannot
    // fit, and below it twice the bytes is room enough.
    if (bytes > qint64(kMaxMessageBytes) / 2 * 3) return std::nullopt;
    // Two bytes per input byte is room for the decoded text; the 8-byte header is filled in last,
    // once the payload length is known.
    QByteArray out(8 + 2 * qsizetype(bytes), Qt::Uninitialized);
    auto* const text = reinterpret_cast<QChar*>(out.data() + 8);
    QChar* end = text;
    for (const QByteArrayView piece : pieces) {
        // Each piece on its own, as the separate texts they are: a cut-off sequence at the end of one
        // does not run into the next.
        QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        // appendToBuffer returns the position after the last unit it wrote, so end advances across
        // the pieces.
        end = utf8.appendToBuffer(end, piece);
    }
    const qint64 payload = 2 * qint64(end - text);
    // The exact bound, checked on the decoded size at 2 bytes per UTF-16 unit.
    if (payload > qint64(kMaxMessageBytes)) return std::nullopt;
    out.truncate(8 + qsizetype(payload));
    // Decoding writes native-order units, so on a big-endian host they are swapped in place before
    // the header goes in.
    if constexpr (QSysInfo::ByteOrder != QSysInfo::LittleEndian)
        qToLittleEndian<char16_t>(out.constData() + 8, end - text, out.data() + 8);
    qToLittleEndian<quint32>(kHandOverTag, out.data());
    qToLittleEndian<quint32>(quint32(payload), out.data() + 4);
    return out;
}

QByteArray Utf16Bytes(const QString& text) {
    QByteArray out(text.size() * 2, Qt::Uninitialized);
    qToLittleEndian<char16_t>(text.utf16(), text.size(), out.data());
    return out;
}

// An empty array gives an empty text; an odd size, such as a cut-off last unit, gives nullopt.
std::optional<QString> TextOfUtf16(const QByteArray& bytes) {
    if (bytes.size() % 2) return std::nullopt;
    QString text(bytes.size() / 2, Qt::Uninitialized);
    qFromLittleEndian<char16_t>(bytes.constData(), text.size(), text.data());
    return text;
}

std::optional<HandOverParts> SplitHandOverText(QString text) {
    const QString endType = QString::fromUtf16(kEndType), endUrl = QString::fromUtf16(kEndUrl),
                  endTitle = QString::fromUtf16(kEndTitle);
    // Each marker is searched from where the previous one ended, so "ALL<!--end type-->u<!--end
    // url-->t<!--end title--><p>" splits into "ALL", "u", "t" and "<p>".
    const qsizetype a = text.indexOf(endType);
    if (a < 0) return std::nullopt;
    const qsizetype urlAt = a + endType.size();
    const qsizetype b = text.indexOf(endUrl, urlAt);
    if (b < 0) return std::nullopt;
    const qsizetype titleAt = b + endUrl.size();
    const qsizetype c = text.indexOf(endTitle, titleAt);
    if (c < 0) return std::nullopt;
    HandOverParts p;
    p.type = text.left(a);
    p.url = text.mid(urlAt, b - urlAt);
    p.title = text.mid(titleAt, c - titleAt);
    // The page is the rest: dropping the front of an unshared text moves no characters.
    p.html = std::move(text);
    p.html.remove(0, c + endTitle.size());
    return p;
}

} // namespace zel::collect
