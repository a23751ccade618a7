/*
 * Writes and removes the native-messaging host manifests that let browsers start the collector
 * host. HostManifestPaths fixes three files under the user's config and home folders. RegisterHost
 * builds a JSON manifest for each and replaces the file through a temporary one, and
 * UnregisterHost deletes whichever of the three exist.
 */
#include "collector/Registration.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zel::collect {

namespace {

QString configHome() {
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative or unset XDG_CONFIG_HOME is ignored in favour of ~/.config.
    return QDir::isAbsolutePath(xdg) ? xdg : QDir::homePath() + QStringLiteral("/.config");
}

QByteArray manifest(const QString& hostPath, bool firefox) {
    QJsonObject o;
    o.insert(QStringLiteral("name"), QString::fromLatin1(kHostName));
    o.insert(QStringLiteral("description"), QStringLiteral("ZEL Lite Edition page collector"));
    o.insert(QStringLiteral("path"), hostPath);
    o.insert(QStringLiteral("type"), QStringLiteral("stdio"));
    // The manifest for the third path lists allowed extension ids; the others list allowed origins
    // as extension URLs.
    if (firefox)
        o.insert(QStringLiteral("allowed_extensions"), QJsonArray{QString::fromLatin1(kFirefoxExtensionId)});
    else
        o.insert(QStringLiteral("allowed_origins"),
                 QJsonArray{QStringLiteral("chrome-extension://%1/").arg(QString::fromLatin1(kChromiumExtensionId))});
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

bool makeFolders(const QString& dir) {
    // Folders made here are the user's own; existing ones stay as they are.
    QString at;
    // Walks from the root down and creates each missing level with mode 0700; EEXIST is tolerated
    // because the level may already exist.
    for (const QString& part : dir.split(u'/', Qt::SkipEmptyParts)) {
        at += u'/' + part;
        if (::mkdir(QFile::encodeName(at).constData(), 0700) != 0 && errno != EEXIST) return false;
    }
    // EEXIST also comes from a plain file of that name, so this final check confirms the path is a
    // folder.
    return QFileInfo(dir).isDir();
}

bool writeAtomically(const QString& path, const QByteArray& data) {
    const QString dir = QFileInfo(path).absolutePath();
    if (!makeFolders(dir)) return false;
    for (int n = 0; n < 100; ++n) {
        // The temporary name carries the process id and a counter. O_EXCL with O_NOFOLLOW makes an
        // existing file or link there fail with EEXIST, and the next counter is then tried, up to
        // 100 times.
        const QString temp = path + QStringLiteral(".%1.%2.tmp").arg(::getpid()).arg(n);
        const QByteArray tempName = QFile::encodeName(temp);
        const int fd = ::open(tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return false;
        qsizetype done = 0;
        while (done < data.size()) {
            const ssize_t w = ::write(fd, data.constData() + done, size_t(data.size() - done));
            if (w < 0 && errno == EINTR) continue;
            // A write of zero bytes, or an error, ends the loop; the size check below then reports
            // failure.
            if (w <= 0) break;
            done += w;
        }
        // The data is flushed with fsync before the rename makes it visible under the real name.
        const bool ok = done == data.size() && ::fsync(fd) == 0;
        ::close(fd);
        // The rename replaces whatever stood there (a link included) in one step.
        if (ok && ::rename(tempName.constData(), QFile::encodeName(path).constData()) == 0) return true;
        ::unlink(tempName.constData());
        return false;
    }
    return false;
}

} // namespace

QStringList HostManifestPaths() {
    const QString file = QString::fromLatin1(kHostName) + QStringLiteral(".json");
    return {configHome() + QStringLiteral("/chromium/NativeMessagingHosts/") + file,
            configHome() + QStringLiteral("/google-chrome/NativeMessagingHosts/") + file,
            QDir::homePath() + QStringLiteral("/.mozilla/native-messaging-hosts/") + file};
}

bool RegisterHost(const QString& hostPath, QString* error) {
    if (!QFileInfo(hostPath).isAbsolute()) {
        if (error) *error = QStringLiteral("the host path is not absolute");
        return false;
    }
    const QStringList paths = HostManifestPaths();
    bool ok = true;
    // Every path is attempted even after a failure, and error keeps the last path that failed.
    for (int i = 0; i < paths.size(); ++i)
        if (!writeAtomically(paths[i], manifest(hostPath, i == 2))) {
            ok = false;
            if (error) *error = QStringLiteral("cannot write %1").arg(paths[i]);
        }
    return ok;
}

bool UnregisterHost() {
    bool ok = true;
    for (const QString& path : HostManifestPaths()) {
        struct stat st {};
        const QByteArray name = QFile::encodeName(path);
        // A name that lstat cannot see is skipped, not counted as a failure.
        if (::lstat(name.constData(), &st) != 0) continue;
        // Only the file itself goes, never what a link points at, nor the folders.
        if (::unlink(name.constData()) != 0) ok = false;
    }
    return ok;
}

} // namespace zel::collect
