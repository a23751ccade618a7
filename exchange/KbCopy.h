#pragma once

#include <QList>
#include <QString>
#include <atomic>
#include <functional>

namespace zel {

class Database;

struct KbCopyOptions {
    const std::atomic<bool>* cancel = nullptr;
    // Called before each node: how many were done, of how many, and the node's caption.
    std::function<void(int done, int total, const QString& caption)> progress;
};

// One source node copied, or why not.
struct KbCopyRow {
    qint64 sourceId = 0;
    QString caption;
    qint64 newId = 0; // 0 when the node was not copied
    QString message;  // why not
};

struct KbCopyReport {
    QList<KbCopyRow> rows;
    bool cancelled = false;
    QString error; // the run could not start
    int failures() const;
};

// Copies the listed live nodes of source (each node by itself; list a subtree to copy it) below
// destParent ("0": the root) of dest, which may be another kind of database. The list is fixed and
// read from one snapshot of the source, so a destination inside the source never sees its own copies.
// A node whose source parent is copied too goes under that copy; any other node goes into a folder
// named after its source parent (found or made under destParent), or under destParent itself when
// its parent is the root. Each node is one savepoint of the destination: folder, row (password hash,
// keywords and memo included), content, live attachments and the parent's child mark; a node that
// fails is listed and leaves nothing behind. Up to 200 nodes (or 250 ms of them) share a commit; when
// a commit fails, each of its nodes is listed. In the content only references to source attachments
// change; every other byte stays as written.
KbCopyReport CopyKnowledgeBaseNodes(Database& source, Database& dest, const QList<qint64>& nodes,
                                    const QString& destParent, const KbCopyOptions& options = {});

// The live nodes at and below the given ones, parents before children; unknown or deleted ids are
// left out.
QList<qint64> LiveSubtreeIds(Database& db, const QList<qint64>& roots);

} // namespace zel
