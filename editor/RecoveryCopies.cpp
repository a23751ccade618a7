/*
 * Keeps recovery copies as JSON files in a private folder, reaching every file through one
 * directory descriptor. The constructor creates or checks the folder, stores its descriptor in fd_
 * and deletes temp files left by writers that have died. write serialises a copy and renames a
 * temp file onto the copy's hashed name. list reads each file with readOwnFile, parses it with
 * fromJson and keeps it only when the name matches its content. Every operation needs usable() to
 * be true.
 */
#include "editor/RecoveryCopies.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Paths.h"

namespace zel {

namespace {

constexpr int kFormat = 1;
const QString kSuffix = QStringLiteral(".zrc");

// write may accept only part of the buffer, so this loops until all of it is written. An
// interrupted call is retried, and a zero or failed write returns false so the loop cannot spin
// forever.
bool writeAll(int fd, const QByteArray& bytes) {
    const char* p = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        left -= n;
    }
    return true;
}

// Reads one regular file of this user, opened without following a link, up to the size bound.
bool readOwnFile(int dirFd, const QByteArray& name, QByteArray* out) {
    // O_NONBLOCK stops a FIFO placed under a copy's name from blocking the open. fstat then
    // rejects anything that is not a regular file owned by the effective user, or that is larger
    // than kMaxBytes.
    const int fd = ::openat(dirFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
              st.st_size <= RecoveryFolder::kMaxBytes;
    if (ok) {
        out->resize(qsizetype(st.st_size));
        qint64 got = 0;
        while (got < st.st_size) {
            const ssize_t n = ::read(fd, out->data() + got, size_t(st.st_size - got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += n;
        }
        // A file that changed size meanwhile is not one whole copy.
        char extra;
        ok = got == st.st_size && ::read(fd, &extra, 1) == 0;
    }
    ::close(fd);
    return ok;
}

// The time is stored in UTC with milliseconds. html and properties are written only when they are
// flagged, so when the file is read back, a missing key sets hasContent or hasProperties to false.
QJsonObject toJson(const RecoveryCopy& c) {
    QJsonObject o{{QStringLiteral("format"), kFormat},
                  {QStringLiteral("source"), c.source},
                  {QStringLiteral("knowledgeBase"), c.knowledgeBase},
                  {QStringLiteral("user"), c.userCode},
                  {QStringLiteral("node"), c.nodeId},
                  {QStringLiteral("caption"), c.caption},
                  {QStringLiteral("kept"), c.kept.toUTC().toString(Qt::ISODateWithMs)}};
    if (c.hasContent) o.insert(QStringLiteral("html"), c.html);
    if (c.hasProperties)
        o.insert(QStringLiteral("properties"), QJsonObject{{QStringLiteral("keywords"), c.keywords},
                                                           {QStringLiteral("memo"), c.memo},
                                                           {QStringLiteral("protected"), c.isProtected},
                                                           {QStringLiteral("hidden"), c.hidden}});
    return o;
}

std::optional<RecoveryCopy> fromJson(const QByteArray& bytes) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    const QJsonObject o = doc.object();
    if (o.value(QStringLiteral("format")).toInt() != kFormat) return std::nullopt;
    RecoveryCopy c;
    c.source = o.value(QStringLiteral("source")).toString();
    c.knowledgeBase = o.value(QStringLiteral("knowledgeBase")).toString();
    c.userCode = o.value(QStringLiteral("user")).toString();
    c.nodeId = o.value(QStringLiteral("node")).toString();
    c.caption = o.value(QStringLiteral("caption")).toString();
    c.kept = QDateTime::fromString(o.value(QStringLiteral("kept")).toString(), Qt::ISODateWithMs);
    // Only the type is tested, so an empty html string still counts as content.
    c.hasContent = o.value(QStringLiteral("html")).isString();
    c.html = o.value(QStringLiteral("html")).toString();
    const QJsonValue p = o.value(QStringLiteral("properties"));
    c.hasProperties = p.isObject();
    if (c.hasProperties) {
        const QJsonObject po = p.toObject();
        c.keywords = po.value(QStringLiteral("keywords")).toString();
        c.memo = po.value(QStringLiteral("memo")).toString();
        c.isProtected = po.value(QStringLiteral("protected")).toBool();
        c.hidden = po.value(QStringLiteral("hidden")).toBool();
    }
    // Rejects a copy with no source, with a node id that is not a positive number (such as "abc"
    // or "0"), or with nothing to restore.
    if (c.source.isEmpty() || c.nodeId.toLongLong() <= 0 || (!c.hasContent && !c.hasProperties)) return std::nullopt;
    return c;
}

} // namespace

// Drops every password part, matching keys without regard to case. A data source that names an
// existing file is rewritten to its canonical path, so "./kb.db" and the same file's absolute path
// give one source. Other parts keep their order and are only trimmed.
QString RecoverySourceOf(const QString& connectionString) {
    QStringList kept;
    for (const QString& part : connectionString.split(u';', Qt::SkipEmptyParts)) {
        const QString key = part.section(u'=', 0, 0).trimmed().toLower();
        if (key == QStringLiteral("password")) continue;
        if (key == QStringLiteral("data source")) {
            // A file reached by two spellings of its path is one knowledge base.
            const QString value = part.section(u'=', 1).trimmed();
            const QFileInfo fi(value);
            if (fi.isFile()) {
                kept << QStringLiteral("data source=") + fi.canonicalFilePath();
                continue;
            }
        }
        kept << part.trimmed();
    }
    return kept.join(u';');
}

QString RecoveryFolderPath() {
    return homeFolder() + QStringLiteral("recovery");
}

// Creates the folder with mode 0700 relative to an open parent descriptor, then reopens it with
// O_NOFOLLOW so that a symlink in its place fails. A folder owned by someone else is refused, and
// one with group or other bits is narrowed to 0700. On any failure fd_ stays -1.
RecoveryFolder::RecoveryFolder(const QString& dir) : dir_(dir) {
    const QFileInfo fi(dir);
    const QByteArray parent = QFile::encodeName(fi.absolutePath());
    const QByteArray name = QFile::encodeName(fi.fileName());
    const int parentFd = ::open(parent.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0) return;
    if (::mkdirat(parentFd, name.constData(), 0700) != 0 && errno != EEXIST) {
        ::close(parentFd);
        return;
    }
    const int fd = ::openat(parentFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(parentFd);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        ((st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0)) {
        ::close(fd);
        return;
    }
    fd_ = fd;
    // Half-written copies of a process that died while writing.
    const int scan = ::dup(fd_);
    if (DIR* d = scan >= 0 ? ::fdopendir(scan) : nullptr) {
        while (const dirent* e = ::readdir(d)) {
            const QByteArray n(e->d_name);
            if (!n.startsWith('.') || !n.endsWith(".tmp")) continue;
            const QList<QByteArray> parts = n.split('.');
            // Temp names are "." + target + "." + pid + "." + random + ".tmp". Splitting
            // ".h.zrc.4711.9f.tmp" on "." gives six parts, and the third from the end, "4711", is
            // the pid.
            const pid_t pid = parts.size() >= 4 ? pid_t(parts[parts.size() - 3].toLong()) : 0;
            // The file is kept while its writer's pid exists, and also when kill fails for a
            // reason other than ESRCH, such as a lack of permission.
            if (pid > 0 && (::kill(pid, 0) == 0 || errno != ESRCH)) continue;
            ::unlinkat(fd_, n.constData(), 0);
        }
        ::closedir(d);
    } else if (scan >= 0) {
        ::close(scan);
    }
}

RecoveryFolder::~RecoveryFolder() {
    if (fd_ >= 0) ::close(fd_);
}

// Joins the source, the lowercased user code and the trimmed node id with newlines, hashes them
// with SHA-256 and keeps 40 hex digits. User codes that differ only in case therefore share one
// file.
QString RecoveryFolder::fileName(const QString& source, const QString& userCode, const QString& nodeId) {
    const QByteArray key = source.toUtf8() + '\n' + userCode.toLower().toUtf8() + '\n' + nodeId.trimmed().toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(40)) + kSuffix;
}

bool RecoveryFolder::write(const RecoveryCopy& copy) {
    if (fd_ < 0 || copy.source.isEmpty() || copy.nodeId.toLongLong() <= 0) return false;
    const QByteArray bytes = QJsonDocument(toJson(copy)).toJson(QJsonDocument::Compact);
    if (bytes.size() > kMaxBytes) return false;
    const QByteArray target = QFile::encodeName(fileName(copy.source, copy.userCode, copy.nodeId));
    // The pid and a random part make each temp name unique, and O_EXCL fails rather than reuse an
    // existing file. The pid also lets a later constructor tell whether this writer is still
    // alive.
    const QByteArray temp = '.' + target + '.' + QByteArray::number(::getpid()) + '.' +
                            QByteArray::number(QRandomGenerator::global()->generate64(), 16) + ".tmp";
    const int fd = ::openat(fd_, temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // The fsync makes the bytes durable before the name points at them. The result of close is
    // checked as well, because a write error can show up only there.
    bool ok = writeAll(fd, bytes) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    // The rename replaces the old copy in one step; a link planted under the target name is replaced,
    // never followed.
    ok = ok && ::renameat(fd_, temp.constData(), fd_, target.constData()) == 0;
    if (!ok) {
        ::unlinkat(fd_, temp.constData(), 0);
        return false;
    }
    ::fsync(fd_);
    return true;
}

bool RecoveryFolder::remove(const QString& source, const QString& userCode, const QString& nodeId) {
    if (fd_ < 0) return false;
    const QByteArray target = QFile::encodeName(fileName(source, userCode, nodeId));
    // A copy that is already gone counts as removed.
    return ::unlinkat(fd_, target.constData(), 0) == 0 || errno == ENOENT;
}

QList<RecoveryCopy> RecoveryFolder::list(const QString& source, const QString& userCode) const {
    QList<RecoveryCopy> out;
    if (fd_ < 0) return out;
    const int scan = ::dup(fd_);
    DIR* d = scan >= 0 ? ::fdopendir(scan) : nullptr;
    if (!d) {
        if (scan >= 0) ::close(scan);
        return out;
    }
    ::rewinddir(d);
    while (const dirent* e = ::readdir(d)) {
        const QByteArray n(e->d_name);
        // Skipping names that start with a dot excludes temp files as well as "." and "..".
        if (n.startsWith('.') || !n.endsWith(kSuffix.toLatin1())) continue;
        QByteArray bytes;
        if (!readOwnFile(fd_, n, &bytes)) continue;
        std::optional<RecoveryCopy> c = fromJson(bytes);
        // A copy is only taken under its own name: a file renamed onto another node's name is not.
        if (!c || c->source != source || QFile::encodeName(fileName(c->source, c->userCode, c->nodeId)) != n) continue;
        if (c->userCode.compare(userCode, Qt::CaseInsensitive) != 0) continue;
        out << *c;
    }
    ::closedir(d);
    std::sort(out.begin(), out.end(), [](const RecoveryCopy& a, const RecoveryCopy& b) { return a.kept < b.kept; });
    return out;
}

} // namespace zel
