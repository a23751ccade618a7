/*
 * Maps mail files read-only, lists their messages and folders through ReadDbx, and imports the
 * ticked messages as nodes under a parent. ReadDbxStore reads the store's folder list, resolves
 * each named file inside the store folder and reads it with ReadDbxMailFile. ImportDbx makes a
 * folder node per ticked file, then decodes each ticked message with TMimeDecorder and stores it
 * inside batched transactions. A batch closes after kBatchMessages messages, after kBatchMs
 * milliseconds, on a retryable failure or at the end of a folder. Every file and every ticked
 * message advances progress, and cancel is checked after each step.
 */
#include "exchange/DbxImport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "base/Strings.h"
#include "mail/TMimeDecorder.h"
#include "platform/Database.h"
#include "store/Nodes.h"

namespace zel {

// The descriptor is closed on every path, and the mapping outlives it. O_NONBLOCK keeps the open
// call from waiting on a FIFO, which the S_ISREG check then refuses; O_NOFOLLOW makes a symbolic
// link fail to open.
DbxFileView::DbxFileView(const QString& path, QString* error) {
    auto fail = [&](const QString& why) {
        if (error) *error = why;
    };
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        fail(QString::fromLocal8Bit(strerror(errno)));
        return;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        fail(QStringLiteral("not a regular file"));
        return;
    }
    // An empty regular file counts as ok with no mapping, so bytes() stays an empty view.
    ok_ = true;
    if (st.st_size > 0) {
        void* m = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (m != MAP_FAILED) {
            map_ = m;
            mapSize_ = qsizetype(st.st_size);
            bytes_ = QByteArrayView(static_cast<const char*>(m), mapSize_);
        } else {
            ok_ = false;
            fail(QString::fromLocal8Bit(strerror(errno)));
        }
    }
    ::close(fd);
}

DbxFileView::~DbxFileView() {
    // Unmaps only when a mapping was made.
    if (map_) ::munmap(map_, size_t(mapSize_));
}

std::optional<DbxMailFile> ReadDbxMailFile(const QString& path, QString* error) {
    const DbxFileView view(path, error);
    if (!view.ok()) return std::nullopt;
    DbxMailFile file;
    file.path = path;
    const QString name = QFileInfo(path).fileName();
    // Drops the last four characters only when the name is longer than four, so "Inbox.dbx"
    // becomes "Inbox".
    file.caption = name.size() > 4 ? name.left(name.size() - 4) : name;
    file.messages = ReadDbx(view.bytes(), false).messages;
    // A file without messages gives nullopt with *error left untouched; ReadDbxStore relies on
    // this to tell an empty file from an unreadable one.
    if (file.messages.isEmpty()) return std::nullopt;
    file.messageTicked = QList<bool>(file.messages.size(), true);
    return file;
}

QList<DbxMailFile> ReadDbxStore(const QString& storeFolder, QStringList* problems) {
    QList<DbxMailFile> out;
    const QString list = ResolveDbxStoreFile(storeFolder, "folders.dbx");
    // With no folder list in the store the result is empty and no problem is reported.
    if (list.isEmpty()) return out;
    QString error;
    QList<Toe5_FolderInfo> folders;
    {
        const DbxFileView view(list, &error);
        if (!view.ok()) {
            if (problems) problems->append(list + QStringLiteral(": ") + error);
            return out;
        }
        folders = ReadDbx(view.bytes(), true).folders;
    }
    QSet<QString> seen;
    for (const Toe5_FolderInfo& f : std::as_const(folders)) {
        if (f.fileName.isEmpty()) continue;
        const QString path = ResolveDbxStoreFile(storeFolder, f.fileName);
        // The folder list itself is never read as mail, and a file named twice is offered once.
        if (path.isEmpty() || IsDbxFolderList(path) || seen.contains(path)) continue;
        seen.insert(path);
        // Cleared so that an empty file does not report the previous file's error.
        error.clear();
        if (auto file = ReadDbxMailFile(path, &error))
            out.append(*file);
        else if (!error.isEmpty() && problems)
            problems->append(path + QStringLiteral(": ") + error);
    }
    return out;
}

namespace {

// Inserts a folder node after its last sibling. When the insert is refused with the caption-clash
// text (string 40434), it retries with a random suffix "_0" to "_9999", up to 100 times. Any other
// failure returns the empty id at once, with db.lastError set.
QString folderNode(Database& db, const QString& parent, const QString& caption) {
    Tinfoproperty rec;
    rec.caption = caption;
    rec.sortNumber = MaxSortNumber(db, parent) + 1;
    const QString clash = GetString(40434);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString id = InsertNode(db, rec, parent, SiblingCheck::RefuseClash);
        if (!id.isEmpty() || db.lastError() != clash) return id;
        rec.caption = caption + u'_' + QString::number(QRandomGenerator::global()->bounded(10000));
    }
    return {};
}

} // namespace

// Messages share a commit, each a savepoint of its own: a commit per message cost more than the rest of
// the message's writes on a server. The batch stays short, so other writers wait at most about this long.
constexpr int kBatchMessages = 100;
constexpr qint64 kBatchMs = 250;

// total counts each file plus its messages, so two files with 3 and 5 messages give 10.
ImportReport ImportDbx(Database& db, const QList<DbxMailFile>& files, const DbxImportOptions& options) {
    ImportReport report;
    int total = 0;
    for (const DbxMailFile& f : files)
        total += 1 + int(f.messages.size());
    int done = 0;
    QStringList touched;
    // Advances done before reporting it, and returns false once cancel is set.
    auto step = [&]() {
        ++done;
        if (options.progress) options.progress(done, total);
        return !(options.cancel && options.cancel->load());
    };
    std::optional<Transaction> batch;
    qsizetype batchFirstRow = 0;
    int batchMessages = 0;
    int nextSort = 0;
    QElapsedTimer batchTime;
    // Ends the open batch; when its commit fails, none of its messages is there.
    auto endBatch = [&] {
        if (!batch) return;
        const bool ok = batch->commit();
        batch.reset();
        if (ok) return;
        const QString why = db.lastError();
        // Rows from batchFirstRow onward that reported success become failures carrying the
        // commit's error; rows of earlier batches are not touched.
        for (qsizetype r = batchFirstRow; r < report.rows.size(); ++r) {
            ImportRow& row = report.rows[r];
            if (!row.ok) continue;
            row.ok = false;
            row.nodeId.clear();
            row.message = why;
        }
    };
    for (const DbxMailFile& f : files) {
        if (!f.ticked) {
            // An unticked file adds its messages at once, and step adds the file itself, so done
            // still reaches total.
            done += int(f.messages.size());
            if (!step()) break;
            continue;
        }
        QString error;
        const DbxFileView view(f.path, &error);
        QString folder;
        // If the file cannot be opened or its folder cannot be made, each ticked message still
        // gets a row carrying that error.
        if (view.ok()) {
            folder = folderNode(db, options.parentId, f.caption.simplified());
            if (folder.isEmpty())
                error = db.lastError();
            else
                touched << options.parentId << folder;
        }
        bool go = true;
        for (qsizetype i = 0; i < f.messages.size() && go; ++i) {
            // An unticked message counts toward done without calling progress or checking cancel.
            if (!f.messageTicked.value(i, true)) {
                ++done;
                continue;
            }
            ImportRow row;
            row.path = f.path;
            if (!folder.isEmpty()) {
                const QByteArray raw = ReadDbxMessage(view.bytes(), f.messages[i].bodyOffset, options.maxMessageBytes);
                TMimeDecorder message;
                message.decode(raw);
                bool markFolder = false;
                // If the transaction fails to start, this message is stored on its own; the next
                // message tries to start a batch again.
                if (!batch) {
                    batch.emplace(db);
                    if (batch->ok()) {
                        batchFirstRow = report.rows.size();
                        batchMessages = 0;
                        batchTime.start();
                        // Asked once a batch: other writers may add below the folder between batches.
                        nextSort = MaxSortNumber(db, folder) + 1;
                        // Only the first message of each batch is asked to mark the folder.
                        markFolder = true;
                    } else {
                        batch.reset();
                    }
                }
                if (batch) {
                    row.nodeId = message.storeInBatch(db, folder, QStringLiteral("E"), nextSort, markFolder);
                    ++batchMessages;
                    if (row.nodeId.isEmpty() && db.retryableFailure()) {
                        // A deadlock or conflict: keep what the batch has, then this message alone.
                        endBatch();
                        row.nodeId = message.store(db, folder, QStringLiteral("E"));
                    }
                } else {
                    row.nodeId = message.store(db, folder, QStringLiteral("E"));
                }
                row.ok = !row.nodeId.isEmpty();
                // nextSort advances only on success, so failed messages leave no gaps in the sort
                // numbers.
                if (row.ok) ++nextSort;
                if (!row.ok) row.message = db.lastError();
            } else {
                row.message = error;
            }
            report.rows.append(row);
            // The batch closes after the row is appended, so a failed commit marks this row as
            // well.
            if (batch && (batchMessages >= kBatchMessages || batchTime.elapsed() >= kBatchMs)) endBatch();
            go = step();
        }
        // A batch never spans two folders: the next one asks its own folder.
        endBatch();
        // This step counts the file itself; a cancel seen during the messages or here ends the
        // import.
        if (!go || !step()) {
            report.cancelled = true;
            break;
        }
    }
    endBatch();
    if (options.cancel && options.cancel->load()) report.cancelled = true;
    // The folder marks follow the rows written: the tree shows the new nodes as it reads them.
    for (const QString& id : std::as_const(touched))
        if (id != QStringLiteral("0")) RefreshHasChild(db, id);
    return report;
}

} // namespace zel
