#include "exchange/OfficeConvert.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/TempFolder.h"

namespace zel {

namespace {

QString findProgram(const QString& program) {
    if (program.contains(u'/')) return QFileInfo(program).isExecutable() ? program : QString();
    return QStandardPaths::findExecutable(program);
}

// The file made is there, regular, not empty and of the kind asked for; a converter that fails on a
// file still ends with status 0.
bool madeWell(const QString& path, OfficeTarget target) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return false;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QByteArray head = f.read(4096);
    if (target == OfficeTarget::Word97) return head.startsWith("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
    return head.toLower().contains("<html");
}

// One start of the converter for a group of files; false when it could not run or ran out of time.
bool runOnce(const QString& program, const QStringList& files, const QString& outDir, OfficeTarget target,
             const QString& profile, int timeoutMs, const std::atomic<bool>* cancel, QString& error) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.setWorkingDirectory(outDir);
    // A group of its own: the launcher starts the real converter as a child, and both end on a timeout.
    p.setChildProcessModifier([] { ::setpgid(0, 0); });
    QStringList args{
        QStringLiteral("--headless"),
        QStringLiteral("--invisible"),
        QStringLiteral("--nologo"),
        QStringLiteral("--norestore"),
        QStringLiteral("--nodefault"),
        QStringLiteral("--nolockcheck"),
        QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(profile).toString(QUrl::FullyEncoded),
        QStringLiteral("--convert-to"),
        target == OfficeTarget::Word97 ? QStringLiteral("doc:MS Word 97") : QStringLiteral("html:HTML (StarWriter)"),
        QStringLiteral("--outdir"),
        outDir};
    args += files;
    p.start(program, args);
    if (!p.waitForStarted(10000)) {
        error = QStringLiteral("%1 cannot be started: %2").arg(program, p.errorString());
        return false;
    }
    const qint64 pid = p.processId();
    QElapsedTimer t;
    t.start();
    while (!p.waitForFinished(100)) {
        p.readAll(); // the converter's chatter is not kept
        if ((cancel && cancel->load()) || t.elapsed() > timeoutMs) {
            if (pid > 0) ::kill(-pid_t(pid), SIGKILL);
            p.kill();
            p.waitForFinished();
            error = cancel && cancel->load() ? QStringLiteral("cancelled")
                                             : QStringLiteral("%1 did not finish in time").arg(program);
            return false;
        }
    }
    // Whatever the launcher left behind in its group goes with it.
    if (pid > 0) ::kill(-pid_t(pid), SIGKILL);
    return true;
}

} // namespace

bool OfficeAvailable(const QString& program) {
    return !findProgram(program).isEmpty();
}

OfficeResult ConvertWithOffice(const QStringList& inputs, const QString& outDir, OfficeTarget target,
                               const OfficeOptions& options) {
    OfficeResult result;
    for (qsizetype i = 0; i < inputs.size(); ++i)
        result.outputs << QString();
    const QString program = findProgram(options.program);
    if (program.isEmpty()) {
        result.error = QStringLiteral("%1 is not installed").arg(options.program);
        return result;
    }
    // A profile of the run's own: no user settings, macros or recent files, and no lock shared with a
    // converter someone else runs.
    TempSubfolder profile(QStringLiteral("office-"));
    if (!profile.isValid()) {
        result.error = QStringLiteral("no profile folder");
        return result;
    }
    const QString ext = target == OfficeTarget::Word97 ? QStringLiteral(".doc") : QStringLiteral(".html");
    const int group = std::max(1, options.filesPerStart);
    for (qsizetype from = 0; from < inputs.size(); from += group) {
        const QStringList files = inputs.mid(from, group);
        QString error;
        const int timeout = options.startTimeoutMs + options.perFileMs * int(files.size());
        const bool ran = runOnce(program, files, outDir, target, profile.path(), timeout, options.cancel, error);
        for (qsizetype i = 0; i < files.size(); ++i) {
            const QString made = outDir + u'/' + QFileInfo(files[i]).completeBaseName() + ext;
            if (madeWell(made, target)) result.outputs[from + i] = made;
        }
        if (!ran) {
            result.cancelled = options.cancel && options.cancel->load();
            if (result.cancelled) return result;
            // A start that hung leaves its files unconverted; the next group gets a fresh start.
            result.error = error;
        }
    }
    return result;
}

} // namespace zel
