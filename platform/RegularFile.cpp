/*
 * Opens the path once, then checks type and size on the opened descriptor, so the file that was
 * checked is the file that is read. The body is then read until the size from fstat is filled or
 * the file ends early.
 */
#include "platform/RegularFile.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zel {

bool ReadRegularFile(const QString& path, qint64 maxBytes, QByteArray& out, QString& error) {
    // O_NOFOLLOW makes the open fail on a link at the last step, and O_NONBLOCK keeps a FIFO from
    // blocking it.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = QString::fromLocal8Bit(strerror(errno));
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = QStringLiteral("not a regular file");
        return false;
    }
    if (st.st_size > maxBytes) {
        ::close(fd);
        error = QStringLiteral("larger than %1 bytes").arg(maxBytes);
        return false;
    }
    out.resize(qsizetype(st.st_size));
    qsizetype at = 0;
    while (at < out.size()) {
        const ssize_t n = ::read(fd, out.data() + at, size_t(out.size() - at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        at += n;
    }
    ::close(fd);
    // A file that shrank while being read keeps what was there.
    out.truncate(at);
    return true;
}

} // namespace zel
