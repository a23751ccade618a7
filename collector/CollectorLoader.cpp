/*
 * Finds the collector library among fixed candidate paths and runs its registration entry point
 * once at start-up. CollectorLibraryCandidates builds the list from the program's folder, and
 * RegisterCollector walks that list, loads the first existing file, calls DllRegisterServer and
 * unloads the library again.
 */
#include "collector/CollectorLoader.h"

#include <QFile>
#include <QFileInfo>
#include <dlfcn.h>

namespace zel {

QStringList CollectorLibraryCandidates(const QString& programFolder) {
    return {programFolder + QStringLiteral("/libSheafer.so"),
            programFolder + QStringLiteral("/../lib/zel/libSheafer.so")};
}

CollectorRegistration RegisterCollector(const QStringList& candidates, QString* detail) {
    for (const QString& path : candidates) {
        const QFileInfo info(path);
        // Only the first existing file is tried, and a failure there ends the search.
        if (!info.isFile()) continue;
        void* handle = ::dlopen(QFile::encodeName(info.canonicalFilePath()).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            if (detail) *detail = QString::fromLocal8Bit(::dlerror());
            return CollectorRegistration::Failed;
        }
        using Register = int (*)();
        const auto reg = reinterpret_cast<Register>(::dlsym(handle, "DllRegisterServer"));
        // A missing entry point counts as status -1, so the result is Failed.
        const int status = reg ? reg() : -1;
        ::dlclose(handle);
        if (detail) *detail = reg ? QString() : QStringLiteral("no DllRegisterServer in %1").arg(path);
        return status == 0 ? CollectorRegistration::Registered : CollectorRegistration::Failed;
    }
    if (detail) *detail = QStringLiteral("no libSheafer.so");
    return CollectorRegistration::Missing;
}

} // namespace zel
