/*
 * Parses the mail and folder-list files from a read-only byte view: a tree of index nodes whose
 * entries point at information objects, and chains of fixed-size blocks holding message text.
 * ReadDbx walks the tree from the root offset without recursion and reads each object once, as a
 * folder or as a message. ReadDbxMessage follows one message's block chain. Each offset read from
 * the file is checked with fits, and node, object and block headers must repeat their own offset
 * before use; visited sets stop loops. The remaining functions find and name store files and
 * convert stored times and text.
 */
#include "exchange/DbxReader.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QStringDecoder>
#include <QTimeZone>

#include <vector>

namespace zel {

namespace {

constexpr qsizetype kRootOffset = 0x30;
constexpr qsizetype kCountOffset = 0xC4;
constexpr qsizetype kNodeHeader = 24;
constexpr qsizetype kEntrySize = 12;
constexpr qsizetype kObjectHeader = 12;
constexpr qsizetype kBlockHeader = 16;
constexpr quint32 kBlockText = 512;

// Written as length <= size - offset so the sum cannot overflow: with size 100, offset 90 and
// length 20 fail, while offset 100 and length 0 pass.
bool fits(QByteArrayView file, quint64 offset, quint64 length) {
    const auto size = quint64(file.size());
    return offset <= size && length <= size - offset;
}

// Little-endian; the caller must first check that four bytes fit.
quint32 u32(QByteArrayView file, qsizetype at) {
    const auto* p = reinterpret_cast<const uchar*>(file.data()) + at;
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

// The attributes of one information object, checked against the object and the file.
struct Attribute {
    uchar id;
    quint32 value; // direct value or data offset
};

struct Object {
    QList<Attribute> attributes;
    QByteArrayView data;
};

// An object starts with its own offset, a length at +4 and an attribute count byte at +10. The
// length covers the 4-byte attribute headers and then the data. Each header keeps the id in its
// low byte and the value in the upper 24 bits. Ids with the high bit set carry the value directly;
// any other value is an offset into the data.
bool readObject(QByteArrayView file, quint32 offset, Object* out) {
    if (offset == 0 || !fits(file, offset, kObjectHeader)) return false;
    if (u32(file, offset) != offset) return false;
    const quint32 length = u32(file, offset + 4);
    const auto count = quint32(uchar(file[offset + 10]));
    // Checking count * 4 against length first keeps length - count * 4 from wrapping.
    if (quint64(count) * 4 > length || !fits(file, quint64(offset) + kObjectHeader, length)) return false;
    out->attributes.clear();
    const qsizetype headers = offset + kObjectHeader;
    for (quint32 i = 0; i < count; ++i) {
        const quint32 h = u32(file, headers + qsizetype(i) * 4);
        out->attributes.append({uchar(h & 0xFF), h >> 8});
    }
    out->data = file.sliced(headers + qsizetype(count) * 4, qsizetype(length - count * 4));
    // Every data offset must point into the data block.
    for (const Attribute& a : std::as_const(out->attributes))
        if (!(a.id & 0x80) && a.value >= quint32(out->data.size())) return false;
    return true;
}

// Reads a NUL-terminated string starting at a data offset that readObject has already checked;
// with no NUL before the end of the data it fails.
bool text(const Object& o, quint32 at, QByteArray* out) {
    const QByteArrayView rest = o.data.sliced(at);
    const qsizetype end = rest.indexOf('\0');
    if (end < 0) return false;
    *out = rest.first(end).toByteArray();
    return true;
}

// Little-endian of size bytes: the data bytes 01 02 03 with size 3 give 0x030201.
bool fixed(const Object& o, quint32 at, qsizetype size, quint64* out) {
    if (quint64(at) + quint64(size) > quint64(o.data.size())) return false;
    quint64 v = 0;
    for (qsizetype i = size - 1; i >= 0; --i)
        v = v << 8 | uchar(o.data[at + i]);
    *out = v;
    return true;
}

// Text attributes of the message and folder objects; the rest are numbers.
bool isMessageText(uchar id) {
    switch (id) {
    case 0x07:
    case 0x08:
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0D:
    case 0x0E:
    case 0x13:
    case 0x1A:
    case 0x1B:
        return true;
    default:
        return false;
    }
}

// Any text or fixed field that fails its bounds check rejects the whole message. Direct id 0x84
// and indirect id 0x04 both set bodyOffset, and the later attribute wins.
bool readMessage(const Object& o, quint32 offset, Toe5_MessageInfo* m) {
    m->objectOffset = offset;
    for (const Attribute& a : o.attributes) {
        if (a.id & 0x80) {
            if (a.id == 0x84)
                m->bodyOffset = a.value;
            else if (a.id == 0x91)
                m->size = a.value;
            continue;
        }
        quint64 v = 0;
        if (isMessageText(a.id)) {
            QByteArray t;
            if (!text(o, a.value, &t)) return false;
            if (a.id == 0x0D)
                m->from = t;
            else if (a.id == 0x13)
                m->to = t;
            else if (a.id == 0x08)
                m->subject = t;
        } else if (a.id == 0x12 || a.id == 0x02) {
            if (!fixed(o, a.value, 8, &v)) return false;
            if (a.id == 0x12) m->receivedFileTime = v;
        } else if (a.id == 0x04) {
            if (!fixed(o, a.value, 4, &v)) return false;
            m->bodyOffset = quint32(v);
        } else if (a.id == 0x01) {
            if (!fixed(o, a.value, 3, &v)) return false;
        }
    }
    return true;
}

bool readFolder(const Object& o, Toe5_FolderInfo* f, bool* listed) {
    *listed = false;
    for (const Attribute& a : o.attributes) {
        // A folder is returned by ReadDbx only when attribute 0x03 or 0x06 is present.
        if (a.id == 0x03 || a.id == 0x06) *listed = true;
        if (a.id == 0x80)
            f->id = a.value;
        else if (a.id == 0x81)
            f->parentId = a.value;
        else if (a.id == 0x02 || a.id == 0x03) {
            QByteArray t;
            if (!text(o, a.value, &t)) return false;
            (a.id == 0x02 ? f->name : f->fileName) = t;
        }
    }
    return true;
}

} // namespace

DbxContents ReadDbx(QByteArrayView file, bool folderMode) {
    DbxContents out;
    // A count at kCountOffset that is out of range, zero or negative as a signed number gives
    // empty contents.
    if (!fits(file, kCountOffset, 4) || qint32(u32(file, kCountOffset)) <= 0) return out;
    const quint32 root = u32(file, kRootOffset);

    QSet<quint32> visited;
    QSet<quint32> itemsRead;
    // A node being walked: its further nodes first (+12, then +8), then its entries in order, each
    // entry's object before its child node - the order a recursive walk gives, without its depth.
    struct Frame {
        quint32 node;
        quint32 entries;
        quint32 step; // 0: +12, 1: +8, 2 + 2i: object of entry i, 3 + 2i: child of entry i
    };
    std::vector<Frame> stack;
    auto enter = [&](quint32 node) {
        // visited guards nodes and itemsRead guards objects, so a cyclic or shared pointer is
        // followed once.
        if (node == 0 || visited.contains(node)) return;
        visited.insert(node);
        // A node must start with its own offset; its entry count is the upper 24 bits of the word
        // at +16, and all entries must fit in the file.
        if (!fits(file, node, kNodeHeader) || u32(file, node) != node) return;
        const quint32 entries = u32(file, node + 16) >> 8;
        if (!fits(file, quint64(node) + kNodeHeader, quint64(entries) * kEntrySize)) return;
        stack.push_back({node, entries, 0});
    };
    enter(root);
    Object object;
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.step >= 2 + 2 * quint64(f.entries)) {
            stack.pop_back();
            continue;
        }
        // step and node are copied before any enter call, because push_back may reallocate the
        // stack and leave f dangling.
        const quint32 step = f.step++;
        const quint32 node = f.node;
        if (step == 0) {
            enter(u32(file, node + 12));
            continue;
        }
        if (step == 1) {
            enter(u32(file, node + 8));
            continue;
        }
        // Step 4 reads entry 1's object at entry+0; step 5 is (5 - 2) / 2 = entry 1 with an odd
        // remainder, so it enters that entry's child at entry+4.
        const qsizetype entry = node + kNodeHeader + qsizetype((step - 2) / 2) * kEntrySize;
        if ((step - 2) % 2 == 1) {
            enter(u32(file, entry + 4));
            continue;
        }
        const quint32 item = u32(file, entry);
        if (item == 0 || itemsRead.contains(item)) continue;
        itemsRead.insert(item);
        if (!readObject(file, item, &object)) continue;
        if (folderMode) {
            Toe5_FolderInfo folder;
            bool listed = false;
            if (readFolder(object, &folder, &listed) && listed) out.folders.append(folder);
        } else {
            Toe5_MessageInfo message;
            if (readMessage(object, item, &message)) out.messages.append(message);
        }
    }
    return out;
}

// Each block starts with its own offset and holds a byte count at +8 (at most 512), the next block
// at +12 and its text from +16; all 528 bytes must fit. The walk stops at offset 0, at a repeated
// block, at a bad header or at maxBytes, so with maxBytes 1000 and full blocks the second block
// gives 488 bytes.
QByteArray ReadDbxMessage(QByteArrayView file, quint32 bodyOffset, qint64 maxBytes) {
    QByteArray out;
    QSet<quint32> seen;
    quint32 block = bodyOffset;
    while (block != 0 && !seen.contains(block) && out.size() < maxBytes) {
        seen.insert(block);
        if (!fits(file, block, kBlockHeader + kBlockText) || u32(file, block) != block) break;
        const quint32 count = u32(file, block + 8);
        if (count > kBlockText) break;
        const qint64 take = std::min<qint64>(count, maxBytes - out.size());
        out.append(file.sliced(block + kBlockHeader, qsizetype(take)));
        block = u32(file, block + 12);
    }
    return out;
}

bool IsDbxFolderList(const QString& path) {
    return QFileInfo(path).fileName().compare(QLatin1String("folders.dbx"), Qt::CaseInsensitive) == 0;
}

QDateTime DbxFileTimeToLocal(quint64 fileTime) {
    // 100 ns ticks from 1601 to 1970.
    constexpr quint64 kEpochTicks = 116444736000000000ULL;
    constexpr quint64 kLastTicks = kEpochTicks + 253402300799ULL * 10000000ULL; // end of year 9999
    // Times before 1970 or past the end of 9999 give a null QDateTime; the ticks divided by 10000
    // are milliseconds.
    if (fileTime < kEpochTicks || fileTime > kLastTicks) return {};
    const qint64 ms = qint64((fileTime - kEpochTicks) / 10000);
    return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc()).toLocalTime();
}

QString ResolveDbxStoreFile(const QString& storeFolder, const QByteArray& fileName) {
    const QString name = QString::fromLocal8Bit(fileName);
    // The name must be a single plain component: empty, "." and "..", separators and NULs are
    // refused.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains(u'/') ||
        name.contains(u'\\') || name.contains(QChar(0)))
        return {};
    const QDir dir(storeFolder);
    const QFileInfoList entries =
        dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDir::Name);
    QString found;
    for (const QFileInfo& e : entries) {
        if (e.isSymLink() || !e.isFile()) continue;
        if (e.fileName() == name) return e.absoluteFilePath();
        // An exact name match returns at once; otherwise the first case-insensitive match in name
        // order is used.
        if (found.isEmpty() && e.fileName().compare(name, Qt::CaseInsensitive) == 0) found = e.absoluteFilePath();
    }
    return found;
}

// Searches breadth-first, with depth 0 being start itself, and returns the first folder holding a
// folder list. At maxDepth no subfolders are collected.
QString FindDbxStoreFolder(const QString& start, int maxDepth) {
    QStringList level{QDir(start).absolutePath()};
    for (int depth = 0; depth <= maxDepth && !level.isEmpty(); ++depth) {
        QStringList next;
        for (const QString& folder : std::as_const(level)) {
            const QDir dir(folder);
            const QFileInfoList files = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Name);
            for (const QFileInfo& f : files)
                if (!f.isSymLink() && IsDbxFolderList(f.fileName())) return dir.absolutePath();
            if (depth == maxDepth) continue;
            const QFileInfoList subs =
                dir.entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
            for (const QFileInfo& s : subs)
                if (!s.isSymLink()) next.append(s.absoluteFilePath());
            // A huge tree is not searched whole: a store sits near where the user pointed.
            if (next.size() > 10000) break;
        }
        level = next;
    }
    return {};
}

QString DbxText(const QByteArray& text) {
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString s = utf8.decode(text);
    // If any part is not valid UTF-8, the whole text is read as Latin-1 instead.
    return utf8.hasError() ? QString::fromLatin1(text) : s;
}

} // namespace zel
