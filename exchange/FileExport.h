#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <optional>

#include "exchange/OfficeConvert.h"

namespace zel {

class Database;

enum class ExportFormat {
    Html,
    Text,
    HelpPages, // the pages of a compiled help file: named by node id, links between them relative
};

// What happens to a file that was there before the run.
enum class ExistingFile { Refuse, Replace, Skip, Cancel };

// A caption as a file or folder name that stays where it is put: the classic replacements ('"' to "'",
// "*" and "?" to a blank, "/", ":" and "\" to "-", "<" and ">" to brackets), control characters as
// blanks, a name of dots only with "_" for each dot, at most maxBytes of UTF-8; never empty.
QString SafeExportName(const QString& caption, int maxBytes = 200);

struct ExportOptions {
    ExportFormat format = ExportFormat::Html;
    // Asked once per run when a file exists; unset: existing below.
    std::function<ExistingFile(const QString& path)> ask;
    ExistingFile existing = ExistingFile::Refuse;
    const std::atomic<bool>* cancel = nullptr;
    std::function<void(int done, const QString& caption)> progress;
    // Asked for a protected document not unlocked yet; true when it is unlocked now.
    std::function<bool(const QString& nodeId)> unlock;
    // Nodes left out with their subtrees (those not ticked below a ticked one).
    QSet<QString> skip;
};

// One document written, or why not.
struct ExportRow {
    QString nodeId;
    QString path; // the page or text file
    bool ok = false;
    QString message;
};

struct ExportReport {
    QList<ExportRow> rows;
    // The attachment files written: attachment id -> file.
    QHash<QString, QString> attachmentFiles;
    // Failures beside the documents (an attachment that could not be written).
    QStringList problems;
    bool cancelled = false;
    QString error; // the run could not start
};

// Writes the nodes with their subtrees into the folder dest: each document as
// SafeExportName(caption) + ".htm" (or ".txt"), its children and attachments in the folder of that
// name beside it. Pages refer to the attachment files by the names written, percent-encoded. Nothing
// is written outside dest's real path and no link is followed below it; names that collide within a
// run get " (2)"; a file that was there is replaced only when the options say so. Protected documents
// not unlocked in this session are listed, not written.
ExportReport ExportNodes(Database& db, const QStringList& nodeIds, const QString& dest,
                         const ExportOptions& options = {});

// How one document is written by ExportDocument.
struct DocumentExport {
    // Flat: the pictures the page refers to lie beside it as attachment id + extension ("57.png"). Otherwise
    // every attachment goes into the folder SafeExportName(caption) beside the page.
    bool flat = false;
    // The page file may be replaced (its chooser asked already); other files that exist follow the options.
    bool replacePage = false;
    // Written instead of the stored content (edits not saved yet).
    std::optional<QString> html;
};

// Writes one document, without its children, as the page file; its pictures and attachments beside it as
// the layout says, the page referring to them by the names written, percent-encoded. Nothing is written
// outside the page's folder and no link is followed.
ExportReport ExportDocument(Database& db, const QString& nodeId, const QString& file, const DocumentExport& how,
                            const ExportOptions& options = {});

// Writes the nodes with their subtrees into dest as word files (97 format), laid out as ExportNodes lays
// out pages: SafeExportName(caption) + ".doc", children in the folder of that name. The pages are made
// in a private project folder with their pictures inside them, converted there several per start of
// the office converter, and each word file is checked before it is copied to dest (existing files as
// the options say). Without the converter nothing is written and error says so.
ExportReport ExportDoc(Database& db, const QStringList& nodeIds, const QString& dest, const ExportOptions& options = {},
                       const OfficeOptions& office = {});

struct ChmOptions {
    QString title;
    QString defaultTopic; // empty: the first document
    bool fullText = true;
    bool favorites = true;
    bool overwrite = false;
    const std::atomic<bool>* cancel = nullptr;
    int timeoutMs = 600000;
    QString compiler = QStringLiteral("chmcmd");
    QString lister = QStringLiteral("chmls");
    QSet<QString> skip; // as ExportOptions::skip
};

struct ChmResult {
    bool ok = false;
    QString error;
    ExportReport pages;
};

// Writes the nodes with their subtrees as a compiled help file at chmPath: pages, pictures, nested
// contents and an index (texts escaped, each also as "zel_unicodeName" in UTF-8 encoded words), built in
// a private project folder and compiled there. The file moves into place only when the compiler ended
// well and the file it made lists every page; an existing file is replaced only with overwrite.
ChmResult ExportChm(Database& db, const QStringList& nodeIds, const QString& chmPath, const ChmOptions& options);

// The visible text of a page: script and style left out, block elements on lines of their own.
QString PageText(const QString& html);

} // namespace zel
