#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

namespace zel {

// One folder of a mail store's folder list ("folders.dbx").
struct Toe5_FolderInfo {
    quint32 id = 0;
    quint32 parentId = 0;
    QByteArray name;     // 8-bit text as stored
    QByteArray fileName; // the folder's mail file, as stored
};

// One message of a mail folder file.
struct Toe5_MessageInfo {
    quint32 objectOffset = 0; // the information object itself
    QByteArray from;
    QByteArray to;
    QByteArray subject;
    quint64 receivedFileTime = 0; // 100 ns ticks since 1601-01-01 UTC; 0 when absent
    quint32 bodyOffset = 0;       // first block of the message text; 0 when absent
    quint32 size = 0;
};

struct DbxContents {
    QList<Toe5_FolderInfo> folders;
    QList<Toe5_MessageInfo> messages;
};

// Reads the index of a mail store file held in memory. Everything in it is distrusted: an object,
// node or block whose self offset differs, or whose counts, lengths or data offsets do not fit
// inside the object and the file, is skipped; each node and each object is read at most once, so a
// file whose pointers loop still ends. folderMode selects what the objects are read as.
DbxContents ReadDbx(QByteArrayView file, bool folderMode);

// The message text whose block chain starts at bodyOffset: at most maxBytes, ending early at a
// block that does not fit, a repeated block or a block claiming more than 512 text bytes.
QByteArray ReadDbxMessage(QByteArrayView file, quint32 bodyOffset, qint64 maxBytes = 64LL * 1024 * 1024);

// The folder list is read as folders; every other file as messages.
bool IsDbxFolderList(const QString& path);

// The received time as local date and time; invalid when absent or out of range.
QDateTime DbxFileTimeToLocal(quint64 fileTime);

// The mail file a folder list names, found in storeFolder: only a plain file name (no separator,
// not "." or ".."), matched in any case against the regular files (no links) of that folder.
// Empty when there is none.
QString ResolveDbxStoreFile(const QString& storeFolder, const QByteArray& fileName);

// The store folder at or below start: the first folder (breadth first, by name) holding a folder
// list, at most maxDepth levels down, never following links. Empty when there is none.
QString FindDbxStoreFolder(const QString& start, int maxDepth = 4);

// Decodes stored 8-bit text for display: UTF-8 when it is valid, else Latin-1.
QString DbxText(const QByteArray& text);

} // namespace zel
