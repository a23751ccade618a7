#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>

#include "exchange/OfficeConvert.h"

namespace zel {

class Database;

// What a file becomes, found from its extension.
enum class ImportType { None, Html, Mht, Txt, Pic, Other, Doc };

// The type of a file name by its lower-cased extension ("*.shtml" is a web page too).
ImportType ImportTypeOf(const QString& fileName);
// "html,mht,txt,pic,doc,other" to a set; nullopt-like empty set with *ok false for an unknown word.
QSet<ImportType> ParseImportTypes(const QString& list, bool* ok);
// The wizard's default rows: every type but word files and "other".
QSet<ImportType> DefaultImportTypes();

// The caption a file becomes: its name cut at the last extension, the whole name when that leaves
// nothing (".htm"), line breaks as blanks.
QString ImportCaption(const QString& fileName);

// One entry of a scanned folder: a folder with its children, or a file. Folders without any file
// of a wanted type below them are dropped.
struct ScanItem {
    QString path;     // as found below the scanned folder
    QString realPath; // links resolved: what is read
    QString name;     // the entry's name in its folder
    bool folder = false;
    QList<ScanItem> children;
};

// An entry of a scan that names a file of a wanted type but cannot be imported (a FIFO, a device, a
// link that leads out of the folder).
struct ScanSkip {
    QString path;
    QString message;
};

struct ScanOptions {
    QSet<ImportType> types = DefaultImportTypes();
    bool subfolders = true;
    const std::atomic<bool>* cancel = nullptr;
    int maxDepth = 64;
    int maxEntries = 1000000;
    // The path being looked at, for a status line.
    std::function<void(const QString& path)> visiting;
};

struct ScanResult {
    QList<ScanItem> items;
    QList<ScanSkip> skipped;
    bool cancelled = false;
};

// Scans a folder: each folder entered once by its real path (a link loop ends), dot folders, FIFOs,
// devices and anything whose real path leaves the folder passed over, entries sorted by name so that
// the result never depends on the order the file system lists them in.
ScanResult ScanFolder(const QString& folder, const ScanOptions& options = {});

// One row of an import run: a file tried, and what became of it.
struct ImportRow {
    QString path;
    bool ok = false;
    QString nodeId;  // when ok
    QString message; // when not ok
};

struct ImportOptions {
    QString parentId = QStringLiteral("0");
    QSet<ImportType> types = DefaultImportTypes();
    bool subfolders = true;
    const std::atomic<bool>* cancel = nullptr;
    // (files done, files in all, the file at hand); called on the calling thread.
    std::function<void(int done, int total, const QString& path)> progress;
    qint64 maxFileBytes = 64LL * 1024 * 1024;
    // A batch is committed after this many files or this long, whichever comes first.
    int batchFiles = 200;
    int batchMs = 200;
    // Parsing and compressing run on this many worker threads (0: the machine's cores).
    int workers = 0;
    // Word and rich-text files go through this converter to web pages.
    OfficeOptions office;
};

struct ImportReport {
    QList<ImportRow> rows;
    // References a page keeps as written because they may not be read (outside the import folder,
    // absolute paths, "file:" addresses, links out): "file: reference".
    QStringList notes;
    // Said once per run (no converter for word files).
    QStringList warnings;
    bool cancelled = false;
    QString error; // the run could not start (no such parent, parent in the recycle bin)
};

// Imports files and folders under a node: a file becomes one document, a folder's entries are scanned
// and imported with their folder structure below the parent. Each file is one transaction (node,
// attachments, content) inside short batches on db; files are read, parsed and compressed on worker
// threads. Local pictures and backgrounds are captured only as regular files whose real path is inside
// the import root (the folder given, or for a single file its folder).
ImportReport ImportPaths(Database& db, const QStringList& paths, const ImportOptions& options = {});
// Imports what a scan of folder found, as ImportPaths does for that folder; the scan may have lost
// entries since (the user unticked them). Files are read by the real paths the scan recorded, and pages
// capture pictures only from inside folder.
ImportReport ImportScanned(Database& db, const QString& folder, const ScanResult& scan,
                           const ImportOptions& options = {});

// A re-import: what became of the node, and the references its page keeps as written.
struct ReimportResult {
    bool ok = false;
    QString error;
    QStringList notes;
    QStringList addedAttachments; // pictures stored anew for the page
    // The real path of each picture stored anew -> its attachment: a later re-import of the same page
    // passes these on so that they map back instead of being stored again.
    QHash<QString, QString> addedFiles;
};

// Reads a web page or text file back into an existing node: the node keeps its record, its content
// becomes the file's, and the pictures the page shows are stored as its attachments, all in one
// transaction (a failure changes nothing). A picture maps back to an attachment the node already has
// only when exported names it: the real path of a file the export wrote, to that attachment's id. Any
// other local picture (one the user added, though named like an attachment id) is stored as new;
// pictures are taken only from inside the file's folder, as for an import. The node's other
// attachments stay.
ReimportResult ReimportIntoNode(Database& db, const QString& path, const QString& nodeId,
                                const QHash<QString, QString>& exported = {}, qint64 maxFileBytes = 64LL * 1024 * 1024);

} // namespace zel
