/*
 * Finds the program's resource folder by trying, in turn, an override, an environment variable, an
 * installed share folder and the program's own folder. Only the override is shared state, so only
 * it is read and written under the mutex. Every path returned ends in "/".
 */
#include "base/Resources.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMutex>

namespace zel {

namespace {
QMutex mutex;
QString overridden;

QString withSlash(QString s) {
    if (!s.endsWith(u'/')) s += u'/';
    return s;
}

bool holdsResources(const QString& dir) {
    return QFileInfo(dir + QStringLiteral("/language")).isDir();
}
} // namespace

void setProgramDirectory(const QString& dir) {
    QMutexLocker lock(&mutex);
    // An empty dir clears the override, so the next call runs the search again.
    overridden = dir.isEmpty() ? QString() : withSlash(QDir(dir).absolutePath());
}

QString programDirectory() {
    {
        QMutexLocker lock(&mutex);
        if (!overridden.isEmpty()) return overridden;
    }
    const QString env = qEnvironmentVariable("ZEL_RESOURCES");
    if (!env.isEmpty()) return withSlash(QDir(env).absolutePath());
    const QString appDir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
    if (!appDir.isEmpty()) {
        // Example: a program in /usr/bin gives /usr/share/zel, which is taken only when it holds a
        // language folder.
        const QString installed = QDir(appDir + QStringLiteral("/../share/zel")).absolutePath();
        if (holdsResources(installed)) return withSlash(installed);
        if (holdsResources(appDir)) return withSlash(appDir);
    }
#ifdef ZEL_SOURCE_RESOURCES
    return withSlash(QString::fromUtf8(ZEL_SOURCE_RESOURCES));
#else
    return withSlash(appDir);
#endif
}

} // namespace zel
