/*
 * Implements the import and export command groups of zel-cli. The import handler sends "chm", "oe"
 * and "--into" to their own handlers and otherwise imports files and folders below a parent node;
 * the export handler picks html, text, doc or chm output, or a flat single-document mode. Each
 * handler checks its arguments, opens the session only when the knowledge base is needed, and
 * turns the routine's report into path/status/result rows on stdout, with warnings and notes on
 * stderr. During the long-running routine a CancelOnSignal object turns Ctrl+C or SIGTERM into a
 * shared flag passed through the routine's options, and document passwords come from
 * --doc-password through promptOf.
 */
#include <QFileInfo>
#include <atomic>
#include <csignal>

#include "base/Strings.h"
#include "cli/Cli.h"
#include "exchange/ChmImport.h"
#include "exchange/DbxImport.h"
#include "exchange/DbxReader.h"
#include "exchange/FileExport.h"
#include "exchange/FileImport.h"
#include "platform/Database.h"
#include "store/Nodes.h"

namespace zel {

namespace {

// Static storage, so the pointer handed out by flag() stays valid for the whole run; the lock-free
// check lets a signal handler store to it.
std::atomic<bool> gCancel{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// C linkage for use as a sigaction handler; it does nothing but store to the lock-free atomic.
extern "C" void onInterrupt(int) {
    gCancel.store(true);
}

// Ctrl+C (and a polite kill) ask the running import or export to stop after the file at hand; the
// work done so far stays. A second Ctrl+C ends the process at once.
class CancelOnSignal {
public:
    CancelOnSignal() {
        // Reset first, so a signal during an earlier import or export in the same process does not
        // cancel this one.
        gCancel.store(false);
        struct sigaction sa {};
        sa.sa_handler = onInterrupt;
        // SA_RESETHAND restores the default action after the first signal, so a second Ctrl+C or
        // SIGTERM ends the process.
        sa.sa_flags = SA_RESETHAND;
        sigemptyset(&sa.sa_mask);
        // The previous actions are saved for the destructor to put back; callers declare the
        // object just before the import or export call, and it lives to the end of their handler.
        sigaction(SIGINT, &sa, &oldInt_);
        sigaction(SIGTERM, &sa, &oldTerm_);
    }
    ~CancelOnSignal() {
        sigaction(SIGINT, &oldInt_, nullptr);
        sigaction(SIGTERM, &oldTerm_, nullptr);
    }
    const std::atomic<bool>* flag() const { return &gCancel; }

private:
    // Zero-initialised; filled in by sigaction in the constructor.
    struct sigaction oldInt_ {
    }, oldTerm_{};
};

// The returned prompt ignores both arguments and answers the same for every document: no answer
// when --doc-password is absent, otherwise its value, an empty one included. It captures by value,
// so it outlives a.
PasswordPrompt promptOf(const CliArgs& a) {
    const bool given = a.has(QStringLiteral("--doc-password"));
    const QString pw = a.option(QStringLiteral("--doc-password"));
    return [given, pw](const QString&, const QString&) -> std::optional<QString> {
        if (!given) return std::nullopt;
        return pw;
    };
}

QString parentArg(Database& db, const CliArgs& a) {
    // Example: no --parent gives "0", which is returned without a lookup or password check; " 5 "
    // trims to "5", which must name an existing node and pass CheckDocumentPassword; "-3" or "x"
    // is a usage error.
    const QString parent = a.option(QStringLiteral("--parent"), QStringLiteral("0")).trimmed();
    bool ok = false;
    if (parent.toLongLong(&ok) < 0 || !ok) throw CliError{QStringLiteral("bad node id: %1").arg(parent), kExitUsage};
    if (parent == QStringLiteral("0")) return parent;
    const PasswordPrompt prompt = promptOf(a);
    // An empty child path is taken as no such node, so a missing parent fails before any import
    // starts.
    if (GetChildPath(db, parent).isEmpty()) throw CliError{QStringLiteral("no node %1").arg(parent)};
    if (!CheckDocumentPassword(db, parent, prompt))
        throw CliError{QStringLiteral("the document password of node %1 was not given or is wrong").arg(parent)};
    return parent;
}

// "import chm FILE": a row per node made and per entry that failed or was left out; 1 on any failure.
int importChm(Cli& cli, const CliArgs& a) {
    // The two words are "chm" and FILE; rest(1).first() below is FILE.
    if (a.size() != 2) throw CliError{QStringLiteral("usage: import chm FILE [--parent ID]"), kExitUsage};
    // The session opens only after the usage check, so a usage error needs no login.
    Database& db = cli.session();
    ChmImportOptions o;
    o.parentId = parentArg(db, a);
    // From here to the end of the handler, Ctrl+C sets the flag instead of ending the process; the
    // flag reaches ImportChm through o.cancel.
    const CancelOnSignal interrupt;
    o.cancel = interrupt.flag();
    const ChmImportReport r = ImportChm(db, a.rest(1).first(), o);
    if (!r.error.isEmpty()) throw CliError{r.error};
    // An import that found no contents ends the command with an error before any rows are printed.
    if (r.noContents) throw CliError{GetString(40572)};
    for (const QString& n : r.notes)
        cli.printError(QStringLiteral("left as written: %1").arg(n));
    // Rows come in three groups: OK with each new node id, ERROR with each failure, DROPPED with
    // each entry left out.
    QList<QStringList> rows;
    for (const QString& id : r.nodeIds)
        rows << QStringList{QStringLiteral("OK"), id};
    for (const QString& f : r.failures)
        rows << QStringList{QStringLiteral("ERROR"), f};
    for (const QString& d : r.dropped)
        rows << QStringList{QStringLiteral("DROPPED"), d};
    cli.printRows({QStringLiteral("status"), QStringLiteral("result")}, rows);
    // A cancel fails the command even when every finished entry succeeded; the rows printed above
    // list what was made.
    if (r.cancelled) {
        cli.printError(QStringLiteral("cancelled; the nodes listed were made"));
        return kExitError;
    }
    // Dropped entries alone do not change the exit status.
    return r.failures.isEmpty() ? kExitOk : kExitError;
}

// "import FILE --into ID": the page or text file becomes the node's content, its pictures new
// attachments of the node; one row, 1 when it failed.
int importInto(Cli& cli, const CliArgs& a) {
    // The single word is the file; --parent is refused because the content goes into the existing
    // node named by --into.
    if (a.size() != 1 || a.has(QStringLiteral("--parent")))
        throw CliError{QStringLiteral("usage: import FILE --into ID"), kExitUsage};
    const QString node = a.option(QStringLiteral("--into")).trimmed();
    bool ok = false;
    // Node ids must be positive integers; "0" or text is a usage error found before the session
    // opens.
    if (node.toLongLong(&ok) <= 0 || !ok) throw CliError{QStringLiteral("bad node id: %1").arg(node), kExitUsage};
    Database& db = cli.session();
    if (GetChildPath(db, node).isEmpty()) throw CliError{QStringLiteral("no node %1").arg(node)};
    // The check runs before ReimportIntoNode, so that call is never made for a node whose password
    // is missing or wrong.
    if (!CheckDocumentPassword(db, node, promptOf(a)))
        throw CliError{QStringLiteral("the document password of node %1 was not given or is wrong").arg(node)};
    const QString path = a.rest(0).first();
    const ReimportResult r = ReimportIntoNode(db, path, node);
    for (const QString& n : r.notes)
        cli.printError(QStringLiteral("left as written: %1").arg(n));
    cli.printRows({QStringLiteral("path"), QStringLiteral("status"), QStringLiteral("result")},
                  {{path, r.ok ? QStringLiteral("OK") : QStringLiteral("ERROR"), r.ok ? node : r.error}});
    return r.ok ? kExitOk : kExitError;
}

// "import oe (--store DIR | --file F.dbx...) [--list] --parent ID": the mail files of a store (found at
// or below DIR) or the files given; --list prints their messages and imports nothing. A row per
// message; 1 on any file that cannot be read or any message that fails.
int importOe(Cli& cli, const CliArgs& a) {
    // --file is a flag, so the file names are the words after "oe"; --store takes the folder as
    // its value.
    const bool byFiles = a.flag(QStringLiteral("--file"));
    const bool byStore = a.has(QStringLiteral("--store"));
    // Exactly one of the two forms: --file needs at least one file word after "oe", and --store
    // allows no word besides "oe".
    if (byFiles == byStore || (byFiles && a.size() < 2) || (byStore && a.size() != 1))
        throw CliError{QStringLiteral("usage: import oe (--store DIR | --file F.dbx...) [--list] --parent ID"),
                       kExitUsage};
    QList<DbxMailFile> files;
    QList<QStringList> failedRows;
    if (byStore) {
        const QString start = a.option(QStringLiteral("--store"));
        const QString store = FindDbxStoreFolder(start);
        if (store.isEmpty()) throw CliError{QStringLiteral("no mail store (folders.dbx) at or below %1").arg(start)};
        QStringList problems;
        // Files of the store that cannot be read come back as problems and become ERROR rows with
        // an empty result column.
        files = ReadDbxStore(store, &problems);
        for (const QString& p : std::as_const(problems))
            failedRows << QStringList{p, QStringLiteral("ERROR"), QString()};
    } else {
        for (const QString& path : a.rest(1)) {
            QString error;
            // No file comes back both when reading fails (error set) and when the file holds no
            // messages (error empty); only the first counts as a failure.
            if (auto file = ReadDbxMailFile(path, &error))
                files << *file;
            else if (!error.isEmpty())
                failedRows << QStringList{path, QStringLiteral("ERROR"), error};
            else
                cli.printError(QStringLiteral("no messages: %1").arg(path));
        }
    }
    // Listing never calls session, so neither --parent nor the login options are needed for it.
    if (a.flag(QStringLiteral("--list"))) {
        QList<QStringList> rows;
        for (const DbxMailFile& f : std::as_const(files))
            for (qsizetype i = 0; i < f.messages.size(); ++i) {
                const Toe5_MessageInfo& m = f.messages.at(i);
                const QDateTime received = DbxFileTimeToLocal(m.receivedFileTime);
                rows << QStringList{f.path,
                                    QString::number(i + 1),
                                    DbxText(m.from),
                                    DbxText(m.to),
                                    DbxText(m.subject),
                                    received.isValid() ? received.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))
                                                       : QString(),
                                    QString::number(m.size)};
            }
        cli.printRows({QStringLiteral("file"), QStringLiteral("number"), QStringLiteral("from"), QStringLiteral("to"),
                       QStringLiteral("subject"), QStringLiteral("received"), QStringLiteral("size")},
                      rows);
        // Failed files go to stderr instead of the table, whose seven columns their rows do not
        // fit; an empty error prints the path alone.
        for (const QStringList& r : std::as_const(failedRows))
            cli.printError(r.at(0) + (r.at(2).isEmpty() ? QString() : QStringLiteral(": ") + r.at(2)));
        return failedRows.isEmpty() ? kExitOk : kExitError;
    }
    if (!a.has(QStringLiteral("--parent")))
        throw CliError{QStringLiteral("import oe needs --parent ID (or --list)"), kExitUsage};
    Database& db = cli.session();
    DbxImportOptions o;
    o.parentId = parentArg(db, a);
    const CancelOnSignal interrupt;
    o.cancel = interrupt.flag();
    const ImportReport report = ImportDbx(db, files, o);
    if (!report.error.isEmpty()) throw CliError{report.error};
    // Unreadable files head the table, followed by a row per message the import reports.
    QList<QStringList> rows = failedRows;
    bool failed = !failedRows.isEmpty();
    for (const ImportRow& r : report.rows) {
        rows << QStringList{r.path, r.ok ? QStringLiteral("OK") : QStringLiteral("ERROR"), r.ok ? r.nodeId : r.message};
        failed = failed || !r.ok;
    }
    cli.printRows({QStringLiteral("path"), QStringLiteral("status"), QStringLiteral("result")}, rows);
    if (report.cancelled) {
        cli.printError(QStringLiteral("cancelled; the messages listed were done"));
        return kExitError;
    }
    return failed ? kExitError : kExitOk;
}

// Dispatches on the first word: a first word of "chm" or "oe" always selects those forms, so a
// path spelled that way cannot start a plain import; --into selects the single-node import.
int importCommand(Cli& cli, const CliArgs& a) {
    if (a.size() < 1) throw CliError{QStringLiteral("usage: import PATH... [--parent ID]"), kExitUsage};
    if (a.rest(0).first() == QStringLiteral("chm")) return importChm(cli, a);
    if (a.rest(0).first() == QStringLiteral("oe")) return importOe(cli, a);
    if (a.has(QStringLiteral("--into"))) return importInto(cli, a);
    ImportOptions o;
    // --types is parsed before the session opens, so a bad list fails without a login.
    if (a.has(QStringLiteral("--types"))) {
        bool ok = false;
        o.types = ParseImportTypes(a.option(QStringLiteral("--types")), &ok);
        if (!ok) throw CliError{QStringLiteral("--types takes a list of html, mht, txt, pic, doc, other"), kExitUsage};
    }
    o.subfolders = !a.flag(QStringLiteral("--no-subfolders"));
    Database& db = cli.session();
    o.parentId = parentArg(db, a);
    const CancelOnSignal interrupt;
    o.cancel = interrupt.flag();
    // Every word, the first included, is a path to import.
    const ImportReport report = ImportPaths(db, a.rest(0), o);
    if (!report.error.isEmpty()) throw CliError{report.error};
    for (const QString& w : report.warnings)
        cli.printError(w);
    for (const QString& n : report.notes)
        cli.printError(QStringLiteral("left as written: %1").arg(n));
    QList<QStringList> rows;
    bool failed = false;
    // One row per entry of the report; any failed row makes the exit status 1.
    for (const ImportRow& r : report.rows) {
        rows << QStringList{r.path, r.ok ? QStringLiteral("OK") : QStringLiteral("ERROR"), r.ok ? r.nodeId : r.message};
        failed = failed || !r.ok;
    }
    cli.printRows({QStringLiteral("path"), QStringLiteral("status"), QStringLiteral("result")}, rows);
    if (report.cancelled) {
        cli.printError(QStringLiteral("cancelled; the files listed were done"));
        return kExitError;
    }
    return failed ? kExitError : kExitOk;
}

// The last word is the destination and the others must be positive integer ids. Example: "export
// 12 40 out" gives ids {"12", "40"} and dest "out". exportCommand checks for at least two words
// first, so ids is never empty.
QStringList exportIds(const CliArgs& a, QString* dest) {
    QStringList ids = a.rest(0);
    *dest = ids.takeLast();
    for (const QString& id : ids) {
        bool ok = false;
        if (id.toLongLong(&ok) <= 0 || !ok) throw CliError{QStringLiteral("bad node id: %1").arg(id), kExitUsage};
    }
    return ids;
}

int exportChm(Cli& cli, const CliArgs& a) {
    QString dest;
    const QStringList ids = exportIds(a, &dest);
    ChmOptions o;
    o.title = a.option(QStringLiteral("--title"));
    o.defaultTopic = a.option(QStringLiteral("--default-topic"));
    o.fullText = !a.flag(QStringLiteral("--no-full-text"));
    o.favorites = !a.flag(QStringLiteral("--no-favorites"));
    o.overwrite = a.flag(QStringLiteral("--overwrite"));
    Database& db = cli.session();
    const CancelOnSignal interrupt;
    o.cancel = interrupt.flag();
    const ChmResult r = ExportChm(db, ids, dest, o);
    QList<QStringList> rows;
    // Only failed pages become rows; the pages that succeeded are counted in the destination row.
    for (const ExportRow& row : r.pages.rows)
        if (!row.ok) rows << QStringList{row.path, QStringLiteral("ERROR"), row.message};
    for (const QString& p : r.pages.problems)
        cli.printError(p);
    rows << QStringList{dest, r.ok ? QStringLiteral("OK") : QStringLiteral("ERROR"),
                        r.ok ? QString::number(r.pages.rows.size()) : r.error};
    cli.printRows({QStringLiteral("path"), QStringLiteral("status"), QStringLiteral("result")}, rows);
    // Exit 0 only when the help file was made and no page failed, that is, when the destination
    // row is the only row; the problems printed above do not change it.
    return r.ok && rows.size() == 1 ? kExitOk : kExitError;
}

int exportCommand(Cli& cli, const CliArgs& a) {
    if (a.size() < 2) throw CliError{QStringLiteral("usage: export ID... DEST --format html|text|chm|doc"), kExitUsage};
    // Without --format the export is html; "doc" uses the html format but goes to ExportDoc below.
    const QString format = a.option(QStringLiteral("--format"), QStringLiteral("html"));
    ExportOptions o;
    const bool word = format == QStringLiteral("doc");
    if (format == QStringLiteral("html") || word)
        o.format = ExportFormat::Html;
    else if (format == QStringLiteral("text"))
        o.format = ExportFormat::Text;
    else if (format == QStringLiteral("chm"))
        return exportChm(cli, a);
    else
        throw CliError{QStringLiteral("--format takes html, text, chm or doc"), kExitUsage};
    QString dest;
    const QStringList ids = exportIds(a, &dest);
    o.existing = a.flag(QStringLiteral("--overwrite")) ? ExistingFile::Replace : ExistingFile::Refuse;
    Database& db = cli.session();
    const PasswordPrompt prompt = promptOf(a);
    // db is captured by reference; it is the session's database, which belongs to MainData and
    // outlives the export call.
    o.unlock = [&db, prompt](const QString& id) { return CheckDocumentPassword(db, id, prompt); };
    const CancelOnSignal interrupt;
    o.cancel = interrupt.flag();
    ExportReport report;
    // --flat needs the format "html" exactly and one id; "doc" is refused too, since format is
    // compared as given.
    if (a.flag(QStringLiteral("--flat"))) {
        // One document as the page file DEST, the pictures it shows beside it by attachment id.
        if (format != QStringLiteral("html") || ids.size() != 1)
            throw CliError{QStringLiteral("usage: export ID FILE.htm --flat [--overwrite]"), kExitUsage};
        DocumentExport how;
        how.flat = true;
        // --overwrite carries into replacePage as well as into o.existing.
        how.replacePage = o.existing == ExistingFile::Replace;
        report = ExportDocument(db, ids.first(), dest, how, o);
    } else {
        // Without --flat, doc goes to ExportDoc, and html or text to ExportNodes.
        report = word ? ExportDoc(db, ids, dest, o) : ExportNodes(db, ids, dest, o);
    }
    if (!report.error.isEmpty()) throw CliError{report.error};
    for (const QString& p : report.problems)
        cli.printError(p);
    QList<QStringList> rows;
    // Unlike exportChm, any reported problem fails the command even when every row succeeded.
    bool failed = !report.problems.isEmpty();
    for (const ExportRow& r : report.rows) {
        rows << QStringList{r.path, r.ok ? QStringLiteral("OK") : QStringLiteral("ERROR"), r.ok ? r.nodeId : r.message};
        failed = failed || !r.ok;
    }
    cli.printRows({QStringLiteral("path"), QStringLiteral("status"), QStringLiteral("result")}, rows);
    // A cancel gives exit status 1 after the rows of the files written so far.
    if (report.cancelled) {
        cli.printError(QStringLiteral("cancelled; the files listed were written"));
        return kExitError;
    }
    return failed ? kExitError : kExitOk;
}

} // namespace

void registerExchangeCommands() {
    // Value options take one value each; --overwrite, --flat and the chm switches are flags.
    registerCommand(QStringLiteral("export"), exportCommand,
                    {QStringLiteral("--format"), QStringLiteral("--doc-password"), QStringLiteral("--title"),
                     QStringLiteral("--default-topic")},
                    {QStringLiteral("--overwrite"), QStringLiteral("--no-full-text"), QStringLiteral("--no-favorites"),
                     QStringLiteral("--flat")});
    // --file and --list are flags, so "import oe --file a.dbx b.dbx" leaves both files as
    // positional words.
    registerCommand(QStringLiteral("import"), importCommand,
                    {QStringLiteral("--parent"), QStringLiteral("--types"), QStringLiteral("--doc-password"),
                     QStringLiteral("--into"), QStringLiteral("--store")},
                    {QStringLiteral("--no-subfolders"), QStringLiteral("--file"), QStringLiteral("--list")});
}

} // namespace zel
