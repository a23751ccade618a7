/*
 * Keeps one private temporary folder per process, made on first use under a mutex and afterwards
 * reached only through its directory descriptor, so every file and subfolder is created with
 * openat or mkdirat relative to it. A single static Folder holds the path, the descriptor, the
 * creating pid, the folder's device and inode, a name counter, the identities of the subfolders
 * made here and the top-level names to keep. The creating functions call ensureLocked first, while
 * file creation and read-back in a subfolder go through openOwnSubfolder, which accepts only a
 * recorded subfolder whose identity still matches. Removal walks entries with fstatat and unlinkat
 * without following links and skips kept names. The folder itself goes only when it was emptied
 * and its path still leads to the same inode.
 */
#include "platform/TempFolder.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Paths.h"

namespace zel {

namespace {

// Deep enough for anything an editor or a viewer unpacks beside a copy; deeper trees are left alone.
constexpr int kMaxRemoveDepth = 32;

// All state lives in one instance from folder(), and every member is read or changed with mutex
// held.
struct Folder {
    QMutex mutex;
    QString path; // with trailing "/"
    // -1 while no folder is open; removeLocked sets it back to -1.
    int fd = -1;
    // After a fork the child's pid differs, so ensureLocked makes the child its own folder and
    // neither the destructor nor RemoveTempFolder removes the parent's.
    pid_t owner = 0;
    FileIdentity identity;
    // Only ever grows, so each name is unique within the process: prefix "ed" and suffix ".txt"
    // give "ed1.txt", then "ed2.txt".
    quint64 counter = 0;
    QHash<QString, FileIdentity> subfolders; // name -> what mkdirat made
    QSet<QString> kept;                      // top-level names

    ~Folder() {
        // Also for programs that never call RemoveTempFolder (the command line, tests).
        if (fd >= 0 && owner == ::getpid()) removeLocked();
    }

    bool ensureLocked() {
        // An open folder counts only in the process that made it.
        if (fd >= 0 && owner == ::getpid()) return true;
        const QByteArray pattern = QFile::encodeName(withSlash(tempBase()) + QStringLiteral("zel-XXXXXX"));
        QByteArray buffer = pattern;
        if (!::mkdtemp(buffer.data())) return false;
        const int d = ::open(buffer.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat st {};
        // The new directory is used only if it is owned by the effective user and has no group or
        // other permission bits.
        if (d < 0 || ::fstat(d, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
            if (d >= 0) ::close(d);
            return false;
        }
        fd = d;
        owner = ::getpid();
        identity = {st.st_dev, st.st_ino};
        path = QFile::decodeName(buffer) + u'/';
        // Records of an earlier folder must not be matched against the new one.
        subfolders.clear();
        kept.clear();
        return true;
    }

    QString nextName(const QString& prefix, const QString& suffix) {
        return prefix + QString::number(++counter) + suffix;
    }

    void removeLocked();

    static QString withSlash(QString s) {
        if (!s.endsWith(u'/')) s += u'/';
        return s;
    }
};

// A function-local static, built on first use; its destructor runs at program exit.
Folder& folder() {
    static Folder f;
    return f;
}

// Empties the folder open as dir without following any link; false when something stayed.
bool removeEntries(int dir, int depth, const QSet<QString>* keep) {
    // fdopendir takes over the descriptor and closedir closes it, so a copy is used and dir stays
    // open for fstatat and unlinkat.
    const int copy = ::dup(dir);
    if (copy < 0) return false;
    DIR* listing = ::fdopendir(copy);
    if (!listing) {
        ::close(copy);
        return false;
    }
    bool all = true;
    // The names are gathered and the stream closed before anything is unlinked, so removal never
    // runs while the listing is still being read.
    QList<QByteArray> names;
    while (const dirent* e = ::readdir(listing)) {
        const QByteArray name(e->d_name);
        if (name == "." || name == "..") continue;
        names << name;
    }
    ::closedir(listing);
    for (const QByteArray& name : std::as_const(names)) {
        // keep is passed only at the top level; a kept entry leaves the folder non-empty, so the
        // result is false.
        if (keep && keep->contains(QFile::decodeName(name))) {
            all = false;
            continue;
        }
        struct stat st {};
        // An entry that vanished meanwhile is skipped and does not count as left behind.
        if (::fstatat(dir, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            const int sub = ::openat(dir, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // Depth 0 is the folder itself; a subdirectory found at depth 32 is left in place and
            // makes the result false.
            if (sub < 0 || depth >= kMaxRemoveDepth) {
                if (sub >= 0) ::close(sub);
                all = false;
                continue;
            }
            const bool emptied = removeEntries(sub, depth + 1, nullptr);
            ::close(sub);
            if (!emptied || ::unlinkat(dir, name.constData(), AT_REMOVEDIR) != 0) all = false;
        } else if (::unlinkat(dir, name.constData(), 0) != 0) {
            all = false;
        }
    }
    return all;
}

// The descriptor is closed and the state cleared even when entries remain.
void Folder::removeLocked() {
    const bool emptied = removeEntries(fd, 0, &kept);
    ::close(fd);
    fd = -1;
    if (emptied) {
        // Only while the name still leads to the folder made here; rmdir takes nothing but an empty one.
        const QByteArray name = QFile::encodeName(path.chopped(1));
        struct stat st {};
        if (::lstat(name.constData(), &st) == 0 && FileIdentity{st.st_dev, st.st_ino} == identity)
            ::rmdir(name.constData());
    }
    path.clear();
    subfolders.clear();
    kept.clear();
}

// The descriptor of a subfolder this process made, or -1 (caller holds the mutex).
int openOwnSubfolder(Folder& f, const QString& folderPath) {
    // With f.path "T/" and folderPath "T/job3/", name becomes "job3", which must be a recorded
    // subfolder whose device and inode still match.
    if (f.fd < 0 || !folderPath.startsWith(f.path)) return -1;
    QString name = folderPath.mid(f.path.size());
    if (name.endsWith(u'/')) name.chop(1);
    const auto made = f.subfolders.constFind(name);
    if (made == f.subfolders.constEnd()) return -1;
    const int dir =
        ::openat(f.fd, QFile::encodeName(name).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return -1;
    struct stat st {};
    if (::fstat(dir, &st) != 0 || !(FileIdentity{st.st_dev, st.st_ino} == *made)) {
        ::close(dir);
        return -1;
    }
    return dir;
}

// Rejects empty, ".", ".." and any name with a slash, so the name stays a single entry of the
// directory it is opened in.
bool plainName(const QString& fileName) {
    return !fileName.isEmpty() && !fileName.contains(u'/') && fileName != QStringLiteral(".") &&
           fileName != QStringLiteral("..");
}

// On success QFile owns fd and closes it; on failure fd is closed here.
bool attach(QFile& file, int fd) {
    if (fd < 0) return false;
    if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

} // namespace

bool IsPrivateFolder(const QString& path) {
    struct stat st {};
    // lstat, so a symbolic link to a directory is not a directory.
    return !path.isEmpty() && ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

QString tempBase() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return QDir::isAbsolutePath(runtime) && IsPrivateFolder(runtime) ? runtime : QDir::tempPath();
}

// Empty when the folder cannot be made.
QString tempFolder() {
    Folder& f = folder();
    QMutexLocker lock(&f.mutex);
    return f.ensureLocked() ? f.path : QString();
}

QString CreateTempFile(const QString& prefix, const QString& suffix, QFile& file) {
    Folder& f = folder();
    QMutexLocker lock(&f.mutex);
    if (!f.ensureLocked()) return {};
    for (int tries = 0; tries < 100; ++tries) {
        const QString name = f.nextName(prefix, suffix);
        const int fd = ::openat(f.fd, QFile::encodeName(name).constData(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // Only a name clash moves to the next number; any other error gives an empty result
        // through attach.
        if (fd < 0 && errno == EEXIST) continue;
        return attach(file, fd) ? f.path + name : QString();
    }
    return {};
}

QString CreateTempSubfolder(const QString& prefix) {
    Folder& f = folder();
    QMutexLocker lock(&f.mutex);
    if (!f.ensureLocked()) return {};
    for (int tries = 0; tries < 100; ++tries) {
        const QString name = f.nextName(prefix, {});
        const QByteArray encoded = QFile::encodeName(name);
        if (::mkdirat(f.fd, encoded.constData(), 0700) != 0) {
            if (errno == EEXIST) continue;
            return {};
        }
        struct stat st {};
        // The identity is taken right after mkdirat, without following a link, and is what
        // openOwnSubfolder later checks.
        if (::fstatat(f.fd, encoded.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
        f.subfolders.insert(name, {st.st_dev, st.st_ino});
        return f.path + name + u'/';
    }
    return {};
}

TempSubfolder::TempSubfolder(const QString& prefix)
    : made_(CreateTempSubfolder(prefix)), path_(made_.isEmpty() ? QString() : QDir::cleanPath(made_)) {}

TempSubfolder::~TempSubfolder() {
    if (!made_.isEmpty()) RemoveTempEntry(made_);
}

bool CreateFileInTempSubfolder(const QString& folderPath, const QString& fileName, QFile& file) {
    Folder& f = folder();
    QMutexLocker lock(&f.mutex);
    if (!plainName(fileName)) return false;
    const int dir = openOwnSubfolder(f, folderPath);
    if (dir < 0) return false;
    // Runs after plainName, so the new file is a direct entry of the subfolder.
    const int fd = ::openat(dir, QFile::encodeName(fileName).constData(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    ::close(dir);
    return attach(file, fd);
}

FileIdentity IdentityOf(const QFile& openFile) {
    struct stat st {};
    // A zero identity, whose valid() is false, when the file is not open or fstat fails.
    if (openFile.handle() < 0 || ::fstat(openFile.handle(), &st) != 0) return {};
    return {st.st_dev, st.st_ino};
}

ReadBack ReadBackTempFile(const QString& folderPath, const QString& fileName, FileIdentity& identity, QByteArray& out,
                          qint64 maxBytes) {
    out.clear();
    int dir = -1;
    {
        Folder& f = folder();
        // The mutex covers only finding the subfolder; opening and reading the file happen without
        // it.
        QMutexLocker lock(&f.mutex);
        if (!plainName(fileName)) return ReadBack::Refused;
        dir = openOwnSubfolder(f, folderPath);
    }
    if (dir < 0) return ReadBack::Refused;
    // O_NONBLOCK: a fifo put in the file's place must not hang the program.
    const int fd =
        ::openat(dir, QFile::encodeName(fileName).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // Saved because close may change errno.
    const int openError = errno;
    ::close(dir);
    if (fd < 0) return openError == ENOENT ? ReadBack::Missing : ReadBack::Refused;
    struct stat st {};
    const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                    (FileIdentity{st.st_dev, st.st_ino} == identity || st.st_nlink == 1);
    if (!ok) {
        ::close(fd);
        return ReadBack::Refused;
    }
    if (st.st_size > maxBytes) {
        ::close(fd);
        return ReadBack::TooLarge;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return ReadBack::Refused;
    }
    // Reading one byte past the limit catches a file that grew after fstat: with maxBytes 100, 101
    // bytes read give TooLarge.
    out = file.read(maxBytes + 1);
    if (out.size() > maxBytes) {
        out.clear();
        return ReadBack::TooLarge;
    }
    if (file.error() != QFileDevice::NoError) {
        out.clear();
        return ReadBack::Refused;
    }
    // The next read-back then accepts this file by identity even if it gains a second name.
    identity = {st.st_dev, st.st_ino};
    return ReadBack::Taken;
}

void RemoveTempEntry(const QString& path) {
    Folder& f = folder();
    QMutexLocker lock(&f.mutex);
    if (f.fd < 0 || !path.startsWith(f.path)) return;
    QString name = path.mid(f.path.size());
    if (name.endsWith(u'/')) name.chop(1);
    // Only a direct entry of the folder can be removed; "T/a/b" gives name "a/b", which is
    // refused.
    if (!plainName(name)) return;
    const QByteArray encoded = QFile::encodeName(name);
    struct stat st {};
    if (::fstatat(f.fd, encoded.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        const int sub = ::openat(f.fd, encoded.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) return;
        const bool emptied = removeEntries(sub, 1, nullptr);
        ::close(sub);
        if (emptied) ::unlinkat(f.fd, encoded.constData(), AT_REMOVEDIR);
        // The record goes even when the subfolder could not be emptied.
        f.subfolders.remove(name);
    } else {
        ::unlinkat(f.fd, encoded.constData(), 0);
    }
    f.kept.remove(name);
}

void KeepTempEntry(const QString& path) {
    Folder& f = folder();
    QMutexLocker lock(&f.mutex);
    if (f.path.isEmpty() || !path.startsWith(f.path)) return;
    QString rest = path.mid(f.path.size());
    // Only the first component is kept: "T/job3/a.txt" keeps "job3".
    rest = rest.left(rest.indexOf(u'/') < 0 ? rest.size() : rest.indexOf(u'/'));
    if (!rest.isEmpty()) f.kept.insert(rest);
}

void RemoveTempFolder() {
    Folder& f = folder();
    QMutexLocker lock(&f.mutex);
    // A child after fork does nothing here, since owner is the parent's pid.
    if (f.fd >= 0 && f.owner == ::getpid()) f.removeLocked();
}

} // namespace zel
