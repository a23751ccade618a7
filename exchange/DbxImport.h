#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <optional>

#include "exchange/DbxReader.h"
#include "exchange/FileImport.h"

namespace zel {

class Database;

// One mail file offered for import: its messages in index order, each with a tick.
struct DbxMailFile {
    QString path;
    QString caption; // the file name without its last four characters
    bool ticked = true;
    QList<Toe5_MessageInfo> messages;
    QList<bool> messageTicked;
};

// A mail file mapped read-only, opened without following a link; empty (with *error) when it is no
// regular file or cannot be read.
class DbxFileView {
public:
    explicit DbxFileView(const QString& path, QString* error = nullptr);
    ~DbxFileView();
    DbxFileView(const DbxFileView&) = delete;
    DbxFileView& operator=(const DbxFileView&) = delete;
    QByteArrayView bytes() const { return bytes_; }
    bool ok() const { return ok_; }

private:
    void* map_ = nullptr;
    qsizetype mapSize_ = 0;
    QByteArray copy_;
    QByteArrayView bytes_;
    bool ok_ = false;
};

// Reads one mail file; a file without messages gives nothing.
std::optional<DbxMailFile> ReadDbxMailFile(const QString& path, QString* error = nullptr);
// Every mail file the store folder's folder list names (plain names found in that folder), in list
// order, each once; problems receives a line per file that could not be read.
QList<DbxMailFile> ReadDbxStore(const QString& storeFolder, QStringList* problems = nullptr);

struct DbxImportOptions {
    QString parentId = QStringLiteral("0");
    const std::atomic<bool>* cancel = nullptr;
    // (items done, items in all); called on the calling thread.
    std::function<void(int done, int total)> progress;
    qint64 maxMessageBytes = 64LL * 1024 * 1024;
};

// Imports the ticked messages: a folder node per ticked file under the parent (its caption made
// unique among the siblings), each message converted as an imported mail (type "E"). A row per
// message; a failed one names the mail file.
ImportReport ImportDbx(Database& db, const QList<DbxMailFile>& files, const DbxImportOptions& options = {});

} // namespace zel
