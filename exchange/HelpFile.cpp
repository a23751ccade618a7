/*
 * Finds the program's help file, seeds a new knowledge base with it, and serves its pages.
 * HelpFilePath tries the program directory first, then the running program's folder.
 * CreateDefaultKnowledgeBaseWithHelp passes a callback that imports the file under the root node.
 * HelpFilePages unpacks the file once through the limited helper into a work subfolder; page()
 * then reads single files from it by checked relative paths and finds nothing until open() has
 * succeeded.
 */
#include "exchange/HelpFile.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMimeDatabase>

#include "base/Resources.h"
#include "base/Strings.h"
#include "exchange/ChmImport.h"
#include "platform/RegularFile.h"
#include "platform/TempFolder.h"
#include "store/KnowledgeBase.h"

namespace zel {

QString HelpFilePath() {
    const QString name = GetString(20001);
    const QString inProgramDirectory = programDirectory() + name;
    if (QFileInfo(inProgramDirectory).isFile()) return inProgramDirectory;
    // applicationDirPath needs an application object, so without one only the program directory is
    // tried.
    if (QCoreApplication::instance()) {
        const QString beside = QCoreApplication::applicationDirPath() + u'/' + name;
        if (QFileInfo(beside).isFile()) return beside;
    }
    // A path that may not exist; callers such as the knowledge-base callback check isFile
    // themselves.
    return inProgramDirectory;
}

bool CreateDefaultKnowledgeBaseWithHelp(Catalogue& catalogue, const QString& adminCode, const QString& adminPassword,
                                        ChmImportReport* report) {
    return CreateDefaultKnowledgeBase(catalogue, adminCode, adminPassword, [report](Database& db) {
        const QString help = HelpFilePath();
        // No help file: the callback returns before importing, so report keeps whatever the caller
        // put there.
        if (!QFileInfo(help).isFile()) return;
        ChmImportOptions options;
        options.parentId = QStringLiteral("0");
        const ChmImportReport r = ImportChm(db, help, options);
        if (report) *report = r;
    });
}

HelpFilePages::HelpFilePages(QString chmFile, QString helper)
    : file_(std::move(chmFile)), helper_(helper.isEmpty() ? ChmHelperPath() : std::move(helper)) {}

HelpFilePages::~HelpFilePages() = default;

bool HelpFilePages::open(QString* error) {
    // The first result is cached, failures included, so a later call never unpacks again.
    if (!tried_) {
        tried_ = true;
        auto folder = std::make_unique<TempSubfolder>(QStringLiteral("help"));
        if (!folder->isValid()) {
            error_ = QStringLiteral("no private work folder");
        } else if (!QFileInfo(file_).isFile()) {
            error_ = QStringLiteral("%1 does not exist").arg(file_);
        } else {
            // Our own file, yet read through the same guarded helper as any other: small limits suffice.
            ChmLimits limits;
            limits.maxBytes = kMaxBytes;
            limits.maxEntries = 10000;
            limits.cpuSeconds = 20;
            limits.memoryMb = 512;
            limits.timeoutMs = 30000;
            const ChmUnpackResult r = UnpackChm(file_, folder->path(), limits, nullptr, helper_);
            ok_ = r.ok;
            error_ = r.error;
            // The folder is kept only on success; otherwise folder_ stays null, which page()
            // checks.
            if (ok_) folder_ = std::move(folder);
        }
    }
    if (error) *error = error_;
    return ok_;
}

HelpFilePages::Page HelpFilePages::page(const QString& path) const {
    Page p;
    if (!ok_ || !folder_) return p;
    // "/manual/a.htm" becomes "manual/a.htm"; "manual//a.htm" still has an empty part and finds
    // nothing.
    QString relative = path;
    while (relative.startsWith(u'/'))
        relative.remove(0, 1);
    const QStringList parts = relative.split(u'/');
    for (const QString& part : parts) {
        if (part.isEmpty() || part == QStringLiteral(".") || part == QStringLiteral("..") || part.contains(u'\\'))
            return p;
        for (const QChar c : part)
            if (c.unicode() < 0x20 || c.unicode() == 0x7f) return p;
    }
    QString error;
    if (!ReadRegularFile(folder_->path() + u'/' + relative, kMaxPageBytes, p.data, error)) return p;
    // The helper made every folder itself and follows no link; the last step is checked above.
    p.found = true;
    p.mimeType = QMimeDatabase().mimeTypeForFile(relative, QMimeDatabase::MatchExtension).name().toUtf8();
    // The type is found by extension alone; ".htm" in any case is forced to text/html.
    if (p.mimeType == "application/x-extension-htm" || relative.endsWith(QStringLiteral(".htm"), Qt::CaseInsensitive))
        p.mimeType = "text/html";
    return p;
}

} // namespace zel
