/*
 * Keeps the node tree in the info table. Each row carries its parent id and two prefixes:
 * fullpath, the ids of its ancestors ("/12/34/"), and fullname, their captions ("/A/B/"). Readers
 * list children, items and file rows, skipping rows in the bin through sql::live. Writers (insert,
 * rename, move, copy) work inside a Transaction in a fixed order: first the sibling-name advisory
 * lock (Postgres only), then the rows on the way to the root, with paths read only after those
 * locks are held. After that they write the row and rewrite the prefixes of the rows below by
 * string substitution. Content and memo text are stored as UTF-16LE with CR LF line ends, the
 * content compressed; document passwords are hashed, and checking one opens the document for the
 * rest of the session.
 */
#include "store/Nodes.h"

#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>
#include <algorithm>

#include "base/RuntimeSettings.h"
#include "base/Strings.h"
#include "platform/CodePage.h"
#include "platform/Dialect.h"
#include "store/Compression.h"
#include "store/DocumentUnlocks.h"
#include "store/PasswordHash.h"
#include "store/Sql.h"
#include "store/Users.h"

namespace zel {

namespace {

// The root's id. No query is made for it: the path helpers answer "/" for it directly.
const QString kRoot = QStringLiteral("0");

// Ends each line with CR LF, the last one included, so {"a","b"} gives "a\r\nb\r\n".
QString withCrLf(const QStringList& lines) {
    QString s;
    for (const QString& l : lines)
        s += l + QStringLiteral("\r\n");
    return s;
}

// Lines end in CR LF in the stored form, whatever the text had (CR LF, CR or LF). One pass, and no copy
// at all for a text whose lines end in CR LF already: imports store files of tens of megabytes.
QString normaliseLineEnds(const QString& text) {
    const auto* d = reinterpret_cast<const char16_t*>(text.utf16());
    const qsizetype n = text.size();
    // The first pass counts the line ends that are a lone CR or LF; each one grows by one
    // character when it becomes CR LF, so the final size is known in advance. For "a\nb\r\nc\r" (7
    // characters) added is 2, and the result "a\r\nb\r\nc\r\n" has 9.
    qsizetype added = 0;
    for (qsizetype i = 0; i < n; ++i) {
        if (d[i] == u'\r' && i + 1 < n && d[i + 1] == u'\n')
            ++i;
        else if (d[i] == u'\r' || d[i] == u'\n')
            ++added;
    }
    // Handing back the argument returns the shared QString, so a text that already uses CR LF
    // costs no copy.
    if (added == 0) return text;
    QString s;
    s.reserve(n + added);
    qsizetype run = 0; // start of the text not copied yet
    // The second pass appends each run between line ends as a whole, then writes CR LF in place of
    // the end it stopped at.
    for (qsizetype i = 0; i < n; ++i) {
        if (d[i] != u'\r' && d[i] != u'\n') continue;
        s.append(QStringView(d + run, i - run));
        s.append(u"\r\n");
        // Consumes the LF of a CR LF pair so the pair yields one line end, not two.
        if (d[i] == u'\r' && i + 1 < n && d[i + 1] == u'\n') ++i;
        run = i + 1;
    }
    // The tail after the last line end, which is empty when the text ends in a line end.
    s.append(QStringView(d + run, n - run));
    return s;
}

// Only CR LF pairs become spaces; a lone CR or LF stays in the caption.
QString cleanCaption(const QString& caption) {
    QString c = caption;
    c.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    return c;
}

// Both databases count text lengths in code points.
qint64 charLength(const QString& s) {
    // toUcs4 joins each surrogate pair into one value, so a character outside the BMP counts as 1
    // here, as it does in the database's length and substr.
    return s.toUcs4().size();
}

// Empty or whitespace-only ids count as blank.
bool isBlank(const QString& id) {
    return id.trimmed().isEmpty();
}

// Supplies the :pfx value that subtreeCondition refers to; the two are always used together, and
// the condition matches rows whose fullpath starts with idPath.
Params subtreeParams(Database& db, const QString& idPath) {
    return {{QStringLiteral(":pfx"), dialect::prefixPattern(db.dialect(), idPath)}};
}
QString subtreeCondition(Database& db) {
    return dialect::prefixCondition(db.dialect(), QStringLiteral("fullpath"), QStringLiteral(":pfx"));
}

// Rewrites the paths of every row below oldIdPath (any state): the leading old own paths become the new.
bool rewriteSubtree(Database& db, const QString& oldIdPath, const QString& newIdPath, const QString& oldNamePath,
                    const QString& newNamePath) {
    // Only rows strictly below the node match: the node's own fullpath is its parent's path, which
    // does not contain its own id.
    Params p = subtreeParams(db, oldIdPath);
    p.emplace_back(QStringLiteral(":nn"), newNamePath);
    // substr is 1-based, so the part after the old prefix starts at its length plus one. With the
    // old name path "/A/B/" (5) the start is 6, so the fullname "/A/B/C/" keeps "C/" and, with the
    // new "/A/X/", becomes "/A/X/C/".
    p.emplace_back(QStringLiteral(":nstart"), charLength(oldNamePath) + 1);
    QString set = QStringLiteral("fullname=cast(:nn as varchar)||substr(fullname,cast(:nstart as integer))");
    // fullname is always rewritten; fullpath only when the id path changes, which a rename never
    // does, since it passes the same path twice.
    if (oldIdPath != newIdPath) {
        p.emplace_back(QStringLiteral(":np"), newIdPath);
        p.emplace_back(QStringLiteral(":pstart"), charLength(oldIdPath) + 1);
        set += QStringLiteral(",fullpath=cast(:np as varchar)||substr(fullpath,cast(:pstart as integer))");
    }
    return db.exec(QStringLiteral("update info set ") + set + QStringLiteral(" where ") + subtreeCondition(db), p);
}

// The order matters: nodeItemFrom reads these columns by position, 0 to 11.
const QString kItemColumns = QStringLiteral(
    "id,caption,haschild,createdate,modifydate,sorttype,inbox,mailid,mailtype,mimeid,readtype,fontcolor");

// Maps one row of kItemColumns by position; the date columns go through dbDateTime.
NodeItem nodeItemFrom(const Query& q) {
    NodeItem n;
    n.id = q.integer(0);
    n.caption = q.text(1);
    n.hasChild = q.text(2);
    n.created = dbDateTime(q.value(3));
    n.modified = dbDateTime(q.value(4));
    n.sortNumber = qint32(q.integer(5));
    n.inbox = q.text(6);
    n.mailId = q.integer(7);
    n.mailType = q.text(8);
    n.mimeId = q.integer(9);
    n.readType = q.text(10);
    n.fontColor = q.integer(11);
    return n;
}

} // namespace

// Reads columns 0 to 14 by position, so any select it reads from must list them in this order, as
// kFileRowSelect does.
FileListRow ReadFileListColumns(const Query& q) {
    FileListRow r;
    r.id = q.integer(0);
    r.caption = q.text(1);
    r.fileSize = q.integer(2);
    r.fullName = q.text(3);
    r.fontColor = q.integer(4);
    r.readType = q.text(5);
    r.hasDelete = q.text(6);
    r.actor = q.text(7);
    r.keywords = q.text(8);
    r.hasChild = q.text(9);
    r.created = dbDateTime(q.value(10));
    r.modified = dbDateTime(q.value(11));
    r.sortNumber = qint32(q.integer(12));
    r.inbox = q.text(13);
    r.mailType = q.text(14);
    return r;
}

namespace {

// The left join keeps nodes that have no mail row; their mail columns come back null. fileRowFrom
// reads these columns at positions 15 to 19.
const QString kFileRowSelect = QStringLiteral(
    "select info.id as id,caption,filesize,fullname,fontcolor,readtype,info.hasdelete as hasdelete,actor,key_word,"
    "haschild,createdate,modifydate,sorttype,inbox,mailtype,mailaddress,account,received,sent,directsend "
    "from info left join mail on info.mailid=mail.id ");

// Adds the mail columns to the shared file-row columns.
FileListRow fileRowFrom(const Query& q) {
    FileListRow r = ReadFileListColumns(q);
    r.mailAddress = q.text(15);
    r.account = q.text(16);
    r.received = dbDateTime(q.value(17));
    r.sent = dbDateTime(q.value(18));
    r.directSend = q.text(19);
    return r;
}

// Read from the runtime settings on every call, so the outbox and send-box ids follow the current
// settings.
Params systemFolderParams() {
    const TRuntimeReg& reg = RuntimeSettings();
    return {{QStringLiteral(":outbox"), qint64(reg.outboxNode)}, {QStringLiteral(":sendbox"), qint64(reg.sendboxNode)}};
}

// Needs the :outbox and :sendbox values from systemFolderParams. Drops inbox rows, rows in the bin
// and the two system folders.
QString fileRowConditions() {
    return QStringLiteral(" and (info.inbox is null or info.inbox<>'Y') and ") + sql::live(QStringLiteral("info")) +
           QStringLiteral(" and info.id<>:outbox and info.id<>:sendbox");
}

// Counts the live rows below id, not the node itself. A missing node answers 0, and so does the
// root, whose path "/" is not used as a prefix.
int countBelow(Database& db, const QString& id, const QString& extra) {
    const QString path = GetChildPath(db, id);
    if (path.isEmpty() || path == QStringLiteral("/")) return 0;
    return int(db.scalar(QStringLiteral("select count(*) from info where ") + sql::live() + extra +
                             QStringLiteral(" and ") + subtreeCondition(db),
                         subtreeParams(db, path))
                   .toLongLong());
}

} // namespace

// --- Paths and lookups ---------------------------------------------------------------------------

QString GetChildPath(Database& db, const QString& id) {
    // The path a child of id would carry: the node's fullpath plus its own id and a slash.
    // fullpath "/5/" and id "12" give "/5/12/"; a missing row gives an empty string.
    const QString t = id.trimmed();
    if (t == kRoot) return QStringLiteral("/");
    Query q(db, QStringLiteral("select fullpath from info where id=:id"), {{QStringLiteral(":id"), t.toLongLong()}});
    if (!q.next()) return {};
    return q.text(0) + t + u'/';
}

// The name path a child would carry: fullname plus caption, so "/A/" and "B" give "/A/B/". A
// missing row gives an empty string.
QString GetChildName(Database& db, const QString& id) {
    const QString t = id.trimmed();
    if (t == kRoot) return QStringLiteral("/");
    Query q(db, QStringLiteral("select caption,fullname from info where id=:id"),
            {{QStringLiteral(":id"), t.toLongLong()}});
    if (!q.next()) return {};
    return q.text(1) + q.text(0) + u'/';
}

// Both child prefixes from one read, the name first, then the path. A missing row gives empty
// prefixes, which callers test through path.isEmpty().
ChildPrefixes GetChildPrefixes(Database& db, const QString& parentId) {
    const QString t = parentId.trimmed();
    if (t == kRoot) return {QStringLiteral("/"), QStringLiteral("/")};
    Query q(db, QStringLiteral("select caption,fullpath,fullname from info where id=:id"),
            {{QStringLiteral(":id"), t.toLongLong()}});
    if (!q.next()) return {};
    return {q.text(2) + q.text(0) + u'/', q.text(1) + t + u'/'};
}

bool LockNodeRows(Database& db, QList<qint64> ids, bool exclusive) {
    // SQLite: the write transaction already holds the whole file.
    if (db.dialect() == Dialect::Sqlite || ids.isEmpty()) return true;
    // Sorting and removing duplicates makes callers of this function lock rows in ascending id
    // order, so two transactions that lock overlapping sets wait for each other instead of
    // deadlocking.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    // Chunks keep each IN list within sql::kIdChunk values.
    for (qsizetype at = 0; at < ids.size(); at += sql::kIdChunk) {
        Params p;
        const QString list = sql::inList(ids.mid(at, sql::kIdChunk), p);
        Query q(db,
                QStringLiteral("select id from info where id in (%1) order by id ").arg(list) +
                    (exclusive ? QStringLiteral("for update") : QStringLiteral("for share")),
                p);
        // A failed query ends the locking with false; rows locked by earlier chunks remain locked
        // for the rest of the transaction.
        if (!q.isActive()) return false;
    }
    return true;
}

namespace {
// "/12/34/" -> 12, 34
QList<qint64> pathIds(const QString& idPath) {
    // Parts that are not numbers become 0; "/" gives an empty list.
    QList<qint64> ids;
    const auto parts = QStringView(idPath).split(u'/', Qt::SkipEmptyParts);
    for (const auto& p : parts)
        ids << p.toLongLong();
    return ids;
}
} // namespace

std::optional<LockedTarget> LockTarget(Database& db, const QString& targetId, const QList<qint64>& extra,
                                       bool exclusive) {
    // A blank target id is refused before any query runs.
    const QString t = targetId.trimmed();
    if (t.isEmpty()) return std::nullopt;
    // Each round reads the target's path, locks that chain plus extra, then reads the path again.
    // If a move changed it in between, the next round locks the new chain. After 32 rounds of
    // changes it gives up with nullopt.
    for (int round = 0; round < 32; ++round) {
        const ChildPrefixes before = GetChildPrefixes(db, t);
        if (before.path.isEmpty()) return std::nullopt;
        // The child path includes the target itself, so the target is locked with its ancestors;
        // for the root the path is "/" and only extra is locked.
        if (!LockNodeRows(db, extra + pathIds(before.path), exclusive)) return std::nullopt;
        const ChildPrefixes now = GetChildPrefixes(db, t);
        if (now.path.isEmpty()) return std::nullopt;
        // Moved before the lock was had: lock its new way to the root.
        if (now.path != before.path) continue;
        // live starts out true, and the root, whose chain is empty, keeps that value.
        LockedTarget r{now, true};
        const QList<qint64> chain = pathIds(now.path);
        if (!chain.isEmpty()) {
            Params p;
            const QString list = sql::inList(chain, p);
            bool ok = false;
            const qint64 live =
                db.scalar(QStringLiteral("select count(*) from info where id in (%1) and ").arg(list) + sql::live(), p,
                          &ok)
                    .toLongLong();
            if (!ok) return std::nullopt;
            // Live only if every id in the chain is live. For the chain 12, 34, a count of 1 means
            // the target or one of its ancestors is in the bin.
            r.live = live == chain.size();
        }
        return r;
    }
    return std::nullopt;
}

// Answers an empty string when the row does not exist.
QString GetNodeCaption(Database& db, const QString& id) {
    return db
        .scalar(QStringLiteral("select caption from info where id=:id"), {{QStringLiteral(":id"), sql::idValue(id)}})
        .toString();
}

namespace {
// The live rows whose name path is the given one; the length test keeps the case-folded comparison off
// most rows (folding maps each character to one character).
Query* findByName(Database& db, Query& q, const QString& namePath, const QString& columns) {
    // Answers &q once the query has run, and nullptr for an empty path or a failed query;
    // backslashes count as slashes.
    QString p = namePath;
    p.replace(u'\\', u'/');
    if (p.isEmpty()) return nullptr;
    // The trailing slash lets the path compare with fullname||caption||'/'.
    if (!p.endsWith(u'/')) p += u'/';
    q.prepare(QStringLiteral("select ") + columns +
              QStringLiteral(" from info where length(fullname)+length(caption)=cast(:len as integer) and ") +
              dialect::ciEquals(db.dialect(), QStringLiteral("fullname||caption||'/'"), QStringLiteral(":path")) +
              QStringLiteral(" and ") + sql::live() + QStringLiteral(" order by id"));
    // Minus one for the slash that the length sum leaves out: "/A/B/" has 5 characters, while
    // fullname "/A/" plus caption "B" has 4.
    q.bind(QStringLiteral(":len"), charLength(p) - 1);
    q.bind(QStringLiteral(":path"), p);
    if (!q.exec()) return nullptr;
    return &q;
}
} // namespace

// The lowest matching id wins. No match and a failed query both answer kRoot, the same as the root
// itself.
QString FindNodeByName(Database& db, const QString& namePath) {
    Query q(db);
    if (!findByName(db, q, namePath, QStringLiteral("id")) || !q.next()) return kRoot;
    return QString::number(q.integer(0));
}

// Finds the node like FindNodeByName and also sets haschild to 'Y' on it when the flag is not
// already 'Y'. The update's result is not checked.
QString MarkFolderByName(Database& db, const QString& namePath) {
    qint64 id = 0;
    QString hasChild;
    {
        Query q(db);
        if (!findByName(db, q, namePath, QStringLiteral("id,haschild")) || !q.next()) return kRoot;
        id = q.integer(0);
        hasChild = q.text(1);
    }
    if (hasChild != QStringLiteral("Y"))
        db.exec(QStringLiteral("update info set haschild='Y' where id=:id"), {{QStringLiteral(":id"), id}});
    return QString::number(id);
}

bool LockSiblingNames(Database& db, const QString& parentId) {
    // Other dialects take no lock here and answer true at once.
    if (db.dialect() != Dialect::Postgres) return true;
    // Two-key advisory locks live apart from the one-key locks of the schema and the search index.
    constexpr qint64 kSiblingSpace = 0x7A656C02;
    // A blank parent maps to key 0, the same key as the root.
    const qint64 parent = isBlank(parentId) ? 0 : sql::idValue(parentId);
    // pg_advisory_xact_lock holds the lock until the transaction ends. The key keeps the low 31
    // bits of the parent id so that it fits an integer.
    return db.exec(QStringLiteral("select pg_advisory_xact_lock(cast(:space as integer),cast(:key as integer))"),
                   {{QStringLiteral(":space"), kSiblingSpace}, {QStringLiteral(":key"), parent & 0x7FFFFFFF}});
}

bool IsSiblingCaptionTaken(Database& db, const QString& parentId, const QString& excludedId, const QString& caption) {
    // Locks only inside a transaction, since outside one an xact lock would end with its own
    // statement. The lock's result is not checked.
    if (db.transactionDepth() > 0) LockSiblingNames(db, parentId);
    const QVariant n =
        db.scalar(QStringLiteral("select count(*) from info where parentnode=:parent and id<>:excluded and ") +
                      dialect::ciEquals(db.dialect(), QStringLiteral("caption"), QStringLiteral(":caption")) +
                      QStringLiteral(" and ") + sql::live(),
                  {{QStringLiteral(":parent"), sql::idValue(parentId)},
                   {QStringLiteral(":excluded"), isBlank(excludedId) ? qint64(0) : sql::idValue(excludedId)},
                   {QStringLiteral(":caption"), cleanCaption(caption)}});
    // Counts only live siblings, compared without regard to case, with the row excludedId left
    // out.
    return n.toLongLong() > 0;
}

QString UniqueSiblingCaption(Database& db, const QString& parentId, const QString& fileName) {
    // "C:\docs\report.v2.txt" gives "report.v2": the last path part, minus its last extension.
    QString name = fileName;
    name.replace(u'\\', u'/');
    QString caption = QFileInfo(name.section(u'/', -1)).completeBaseName();
    // kRoot as the excluded id counts every sibling. Each retry appends another "_" and a random
    // number below 10000, so suffixes pile up, as in "report.v2_17_4031".
    while (IsSiblingCaptionTaken(db, parentId, kRoot, caption))
        caption += u'_' + QString::number(QRandomGenerator::global()->bounded(10000));
    return caption;
}

int MaxSortNumber(Database& db, const QString& parentId) {
    bool ok = false;
    const QVariant v =
        db.scalar(QStringLiteral("select Max(sorttype) from info Where parentnode=:id and ") + sql::live(),
                  {{QStringLiteral(":id"), sql::idValue(parentId)}}, &ok);
    // A failed read answers 0. So does a parent without live children, whose Max is null, and
    // MoveNode then uses 1.
    return ok ? int(v.toLongLong()) : 0;
}

bool IsInboxNode(Database& db, const QString& id) {
    return db.scalar(QStringLiteral("select inbox from info where id=:id"), {{QStringLiteral(":id"), sql::idValue(id)}})
               .toString() == QStringLiteral("Y");
}

QString GetMailId(Database& db, const QString& id) {
    Query q(db, QStringLiteral("select mailid from info where id=:id"), {{QStringLiteral(":id"), sql::idValue(id)}});
    // A missing row answers "0".
    if (!q.next()) return kRoot;
    return QString::number(q.integer(0));
}

// --- Counts --------------------------------------------------------------------------------------

int CountLiveNodes(Database& db) {
    // Live rows only, folders and documents alike.
    return int(db.scalar(QStringLiteral("select count(*) from info where ") + sql::live()).toLongLong());
}

int CountLiveFolders(Database& db) {
    return int(db.scalar(QStringLiteral("select count(*) from info where ") + sql::live() +
                         QStringLiteral(" and haschild='Y'"))
                   .toLongLong());
}

// The node itself is not counted, and the root answers 0.
int CountSubtree(Database& db, const QString& id) {
    return countBelow(db, id, {});
}
int CountSubfolders(Database& db, const QString& id) {
    return countBelow(db, id, QStringLiteral(" and haschild='Y'"));
}

// --- Listings ------------------------------------------------------------------------------------

QList<NodeItem> ListChildren(Database& db, const QString& parentId, const PasswordPrompt& prompt) {
    // Children of the root need no password; any other parent goes through CheckDocumentPassword.
    // A refusal answers an empty list, the same as a folder without children.
    const QString parent = parentId.trimmed();
    if (parent != kRoot && !CheckDocumentPassword(db, parent, prompt)) return {};
    QList<NodeItem> out;
    // Ordered by sort number, with the id breaking ties.
    Query q(db,
            QStringLiteral("select ") + kItemColumns + QStringLiteral(" from info where parentnode=:parentid and ") +
                sql::live() + QStringLiteral(" order by sorttype,id"),
            {{QStringLiteral(":parentid"), parent.toLongLong()}});
    while (q.next())
        out << nodeItemFrom(q);
    return out;
}

std::optional<NodeItem> ReadNodeItem(Database& db, const QString& id) {
    Query q(db, QStringLiteral("select ") + kItemColumns + QStringLiteral(" from info where id=:id"),
            {{QStringLiteral(":id"), sql::idValue(id)}});
    if (!q.next()) return std::nullopt;
    return nodeItemFrom(q);
}

QList<NodeItem> ReadNodeItems(Database& db, const QStringList& ids) {
    // Duplicates are dropped and the ids are read in chunks, so the result comes out in ascending
    // id order. Ids that are missing or in the bin are left out, so the result can be shorter than
    // ids.
    QList<qint64> sorted;
    for (const QString& id : ids)
        sorted << sql::idValue(id);
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    QList<NodeItem> out;
    for (qsizetype at = 0; at < sorted.size(); at += sql::kIdChunk) {
        Params p;
        const QString marks = sql::inList(sorted.mid(at, sql::kIdChunk), p);
        Query q(db,
                QStringLiteral("select ") + kItemColumns + QStringLiteral(" from info where id in (") + marks +
                    QStringLiteral(") and ") + sql::live() + QStringLiteral(" order by id"),
                p);
        while (q.next())
            out << nodeItemFrom(q);
    }
    return out;
}

QList<FileListRow> ListFileRows(Database& db, const QString& parentId) {
    // The same filters as ReadFileRow: no inbox rows, nothing in the bin, no outbox or send box.
    Params p = systemFolderParams();
    p.emplace_back(QStringLiteral(":parentid"), sql::idValue(parentId));
    QList<FileListRow> out;
    Query q(db,
            kFileRowSelect + QStringLiteral("where parentnode=:parentid") + fileRowConditions() +
                QStringLiteral(" order by sorttype,info.id"),
            p);
    while (q.next())
        out << fileRowFrom(q);
    return out;
}

QList<FileListRow> ReadFileRows(Database& db, const QStringList& ids) {
    // As ReadNodeItems: sorted, duplicates dropped, chunked, filtered rows left out.
    QList<qint64> sorted;
    for (const QString& id : ids)
        sorted << sql::idValue(id);
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    QList<FileListRow> out;
    for (qsizetype at = 0; at < sorted.size(); at += sql::kIdChunk) {
        Params p = systemFolderParams();
        const QString marks = sql::inList(sorted.mid(at, sql::kIdChunk), p);
        Query q(db,
                kFileRowSelect + QStringLiteral("where info.id in (") + marks + u')' + fileRowConditions() +
                    QStringLiteral(" order by info.id"),
                p);
        while (q.next())
            out << fileRowFrom(q);
    }
    return out;
}

// Answers nullopt also for a row that exists but is filtered out: inbox, bin or system folder.
std::optional<FileListRow> ReadFileRow(Database& db, const QString& id) {
    Params p = systemFolderParams();
    p.emplace_back(QStringLiteral(":id"), sql::idValue(id));
    Query q(db, kFileRowSelect + QStringLiteral("where info.id=:id") + fileRowConditions(), p);
    if (!q.next()) return std::nullopt;
    return fileRowFrom(q);
}

// --- Changes -------------------------------------------------------------------------------------

QString DefaultDocument(bool placeholder, const QString& background) {
    // A fixed HTML skeleton with CR LF line ends. A background, when given, becomes the body's
    // attribute, and placeholder adds one paragraph holding a string-table text.
    QStringList lines{QStringLiteral("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">"),
                      QStringLiteral("<html>"),
                      QStringLiteral("  <head>"),
                      QStringLiteral("    <META http-equiv=Content-Type content=\"text/html; charset=utf-8\">"),
                      QStringLiteral("    <META content=\"MSHTML 6.00.2800.1106\" name=GENERATOR>"),
                      QStringLiteral("  </head>")};
    lines << (background.isEmpty() ? QStringLiteral("  <body>")
                                   : QStringLiteral("  <body background=\"%1\">").arg(background));
    if (placeholder) lines << QStringLiteral("    <p> %1</p>").arg(GetString(41001));
    lines << QStringLiteral("  </body>") << QStringLiteral("</html>");
    return withCrLf(lines);
}

// Normalises the line ends, encodes the text as UTF-16LE with a byte-order mark, and compresses
// it. size receives the byte count before compression.
QByteArray StoredContent(const QString& text, qint64* size) {
    const QString lines = normaliseLineEnds(text);
    QByteArray raw = encodeUtf16LeWithBom(lines);
    // Every line ends in CR LF, the last one included (added to the bytes: the text may be shared).
    if (!lines.isEmpty() && !lines.endsWith(QStringLiteral("\r\n"))) raw.append("\r\0\n\0", 4);
    if (size) *size = raw.size();
    return CompressStream(raw);
}

namespace {

// The stored content of a new node: the given one, else the given text, else the default document.
QByteArray newNodeContent(const Tinfoproperty& rec) {
    // Ready stored content wins; otherwise the given text is converted, and with no text the
    // default document, with the current user's background, is stored.
    return !rec.storedContent.isEmpty()
               ? rec.storedContent
               : StoredContent(rec.content.isEmpty() ? DefaultDocument(rec.placeholder, CurrentUser().background)
                                                     : rec.content);
}

// A live sibling of that caption, read under the sibling lock the caller holds.
bool siblingCaptionTaken(Database& db, const QString& parent, const QString& caption) {
    // Unlike IsSiblingCaptionTaken, excludes no row and takes no lock of its own.
    return db.scalar(QStringLiteral("select count(*) from info where parentnode=:parent and ") +
                         dialect::ciEquals(db.dialect(), QStringLiteral("caption"), QStringLiteral(":caption")) +
                         QStringLiteral(" and ") + sql::live(),
                     {{QStringLiteral(":parent"), sql::idValue(parent)}, {QStringLiteral(":caption"), caption}})
               .toLongLong() > 0;
}

// The row of a new node below a parent whose paths were read under its lock; its id, 0 on failure.
qint64 insertNodeRow(Database& db, const Tinfoproperty& rec, const QString& caption, const QByteArray& stored,
                     const QString& parent, const ChildPrefixes& prefixes) {
    // Writes the node with 'N' for the bin and child flags and the same time for both dates. The
    // actor is cut to 20 characters, and empty caption, mail type and actor become null. The id
    // comes from the insert's returning clause.
    const TuserReg& user = CurrentUser();
    // New rows are live as "N" rather than null: moving them to the bin and back then keeps each row's
    // size, so SQLite changes it in place instead of rewriting its content.
    return db.insert(
        QStringLiteral(
            "insert into info (hasdelete,caption,haspassword,hashide,haschild,createdate,modifydate,parentnode,"
            "fullpath,fullname,sorttype,mailtype,actor,content,filesize) values ('N',:caption,:haspassword,:hashide,"
            "'N',:now,:now,:parent,:fullpath,:fullname,:sorttype,:mailtype,:actor,:content,:size) returning id"),
        {{QStringLiteral(":caption"), caption.isEmpty() ? QVariant() : QVariant(caption)},
         {QStringLiteral(":haspassword"), sql::yn(rec.isProtected)},
         {QStringLiteral(":hashide"), sql::yn(rec.hidden)},
         {QStringLiteral(":now"), QDateTime::currentDateTime()},
         {QStringLiteral(":parent"), parent.toLongLong()},
         {QStringLiteral(":fullpath"), prefixes.path},
         {QStringLiteral(":fullname"), prefixes.name},
         {QStringLiteral(":sorttype"), rec.sortNumber},
         {QStringLiteral(":mailtype"), rec.mailType.isEmpty() ? QVariant() : QVariant(rec.mailType)},
         {QStringLiteral(":actor"), user.name.isEmpty() ? QVariant() : QVariant(user.name.left(20))},
         {QStringLiteral(":content"), stored},
         {QStringLiteral(":size"), StreamLength(stored)}});
}

} // namespace

// Answers the new id as text, or an empty string on any failure. For a parent in the bin or a
// caption already taken, the reason goes to db.setError.
QString InsertNode(Database& db, const Tinfoproperty& rec, const QString& parentId, SiblingCheck check) {
    const QString parent = parentId.trimmed();
    const QString caption = cleanCaption(rec.caption);
    // The content is built and compressed before the transaction opens; an empty result stops the
    // insert.
    const QByteArray stored = newNodeContent(rec);
    if (stored.isEmpty()) return {};
    Transaction tx(db);
    if (!tx.ok()) return {};
    // Sibling names before rows, in every operation: two writers never wait for each other crosswise.
    const bool unique = check == SiblingCheck::RefuseClash;
    if (unique && !LockSiblingNames(db, parent)) return {};
    // The parent's paths are read under its lock: a rename or move of it or above it either ends
    // before (and is seen) or waits for this row (and rewrites it too).
    const auto target = LockTarget(db, parent, {}, false);
    if (!target) return {}; // no such parent: never store broken paths
    // A parent that is in the bin, or below a folder in the bin, takes no new children.
    if (!target->live) {
        db.setError(QStringLiteral("the parent %1 is in the recycle bin").arg(parent));
        return {};
    }
    // Checked after both locks, so on Postgres no other writer can add the same caption under this
    // parent before this transaction ends.
    if (unique && siblingCaptionTaken(db, parent, cleanCaption(caption))) {
        db.setError(GetString(40434));
        return {};
    }
    // The parent's prefixes as read under its lock become the new row's fullname and fullpath.
    const qint64 id = insertNodeRow(db, rec, caption, stored, parent, target->prefixes);
    if (id <= 0) return {};
    if (!tx.commit()) return {};
    return QString::number(id);
}

// Works like InsertNode but remembers, per parent, the prefixes and the locks taken, so repeated
// inserts under one parent skip locking again.
QString NodeInserter::insert(const Tinfoproperty& rec, const QString& parentId, SiblingCheck check) {
    const QString parent = parentId.trimmed();
    const QString caption = cleanCaption(rec.caption);
    const QByteArray stored = newNodeContent(rec);
    if (stored.isEmpty()) return {};
    Transaction tx(db_);
    if (!tx.ok()) return {};
    const bool unique = check == SiblingCheck::RefuseClash;
    const auto known = parents_.constFind(parent);
    // The remembered entry counts only while the lock epoch is unchanged. Example: a first call
    // without the clash check stores siblingsLocked false; a later RefuseClash call under that
    // parent locks again and replaces the entry.
    const bool held =
        known != parents_.constEnd() && known->epoch == db_.lockEpoch() && (known->siblingsLocked || !unique);
    ChildPrefixes prefixes;
    if (held) {
        prefixes = known->prefixes;
    } else {
        // As InsertNode: sibling names, then the parent's way to the root, its paths read under that lock.
        if (unique && !LockSiblingNames(db_, parent)) return {};
        const auto target = LockTarget(db_, parent, {}, false);
        if (!target) return {};
        if (!target->live) {
            db_.setError(QStringLiteral("the parent %1 is in the recycle bin").arg(parent));
            return {};
        }
        prefixes = target->prefixes;
    }
    if (unique && siblingCaptionTaken(db_, parent, cleanCaption(caption))) {
        db_.setError(GetString(40434));
        return {};
    }
    const qint64 id = insertNodeRow(db_, rec, caption, stored, parent, prefixes);
    if (id <= 0 || !tx.commit()) return {};
    // Released into the caller's transaction, the locks stay to its end unless something rolls back.
    if (!held) parents_.insert(parent, {prefixes, unique, db_.lockEpoch()});
    return QString::number(id);
}

bool RenameNode(Database& db, const QString& newCaption, const QString& id, SiblingCheck check) {
    // A blank id changes nothing.
    if (isBlank(id)) return false;
    const qint64 nid = sql::idValue(id);
    const QString caption = cleanCaption(newCaption);
    Transaction tx(db);
    if (!tx.ok()) return false;
    const bool unique = check == SiblingCheck::RefuseClash;
    // Read before any lock is held, so the value can be stale; the re-read after the row lock
    // catches that.
    const auto parentOf = [&] {
        return db.scalar(QStringLiteral("select parentnode from info where id=:id"), {{QStringLiteral(":id"), nid}})
            .toString();
    };
    QString lockedParent;
    if (unique) {
        lockedParent = parentOf();
        if (!LockSiblingNames(db, lockedParent)) return false;
    }
    // Adds below the node lock it too: they either end before the subtree is rewritten or wait.
    if (!LockNodeRows(db, {nid}, true)) return false;
    QString fullpath, oldCaption, fullname, parent;
    {
        Query q(db, QStringLiteral("select fullpath,haschild,caption,fullname,parentnode from info where id=:id"),
                {{QStringLiteral(":id"), nid}});
        // A missing row answers false.
        if (!q.next()) return false;
        fullpath = q.text(0);
        oldCaption = q.text(2);
        fullname = q.text(3);
        parent = q.text(4);
    }
    if (unique) {
        // Moved elsewhere before the row lock was had: the new parent's names count.
        if (parent != lockedParent && !LockSiblingNames(db, parent)) return false;
        // The node itself is excluded, so renaming it to its own caption in another case is no
        // clash.
        if (IsSiblingCaptionTaken(db, parent, id, caption)) {
            db.setError(GetString(40315));
            return false;
        }
    }
    if (!db.exec(QStringLiteral("update info set caption=:caption where id=:id"),
                 {{QStringLiteral(":caption"), caption}, {QStringLiteral(":id"), nid}}))
        return false;
    // The subtree is rewritten whatever haschild says: a stale flag must not leave stale paths behind.
    const QString ownPath = fullpath + QString::number(nid) + u'/';
    if (!rewriteSubtree(db, ownPath, ownPath, fullname + oldCaption + u'/', fullname + caption + u'/')) return false;
    return tx.commit();
}

// Answers the node's new sort number, or 0 on any failure; a blank node or target is refused at
// once.
int MoveNode(Database& db, const QString& newParentId, const QString& id, SiblingCheck check) {
    if (isBlank(id) || isBlank(newParentId)) return 0;
    const qint64 nid = sql::idValue(id);
    const QString parent = newParentId.trimmed();
    Transaction tx(db);
    if (!tx.ok()) return 0;
    const bool unique = check == SiblingCheck::RefuseClash;
    if (unique && !LockSiblingNames(db, parent)) return 0;
    // The node and the target's way to the root are locked before anything is checked: two opposite
    // moves cannot both see the other's node outside their own subtree.
    const auto target = LockTarget(db, parent, {nid}, true);
    // nullopt means the target is missing, its path kept changing, or locking failed.
    if (!target) return 0;
    if (!target->live) {
        db.setError(QStringLiteral("the target %1 is in the recycle bin").arg(parent));
        return 0;
    }
    QString caption, fullpath, fullname;
    {
        Query q(db,
                QStringLiteral("select id,haschild,sorttype,caption,parentnode,fullpath,fullname from info "
                               "where id=:id"),
                {{QStringLiteral(":id"), nid}});
        if (!q.next()) return 0;
        caption = q.text(3);
        fullpath = q.text(5);
        fullname = q.text(6);
    }
    // The node's path for its children before the move, e.g. "/12/34/" for node 34 below 12.
    const QString oldOwnPath = fullpath + QString::number(nid) + u'/';
    // A node cannot go below itself: its subtree would lose its way to the root.
    if (parent.toLongLong() == nid || target->prefixes.path.startsWith(oldOwnPath)) {
        db.setError(QStringLiteral("the target %1 lies below node %2").arg(parent).arg(nid));
        return 0;
    }
    if (unique && IsSiblingCaptionTaken(db, parent, id, caption)) {
        db.setError(GetString(40314));
        return 0;
    }
    const ChildPrefixes& to = target->prefixes;
    // The node is placed after the live children of its new parent.
    const int sort = MaxSortNumber(db, parent) + 1;
    if (!db.exec(QStringLiteral("update info set parentnode=:parent,fullpath=:fullpath,fullname=:fullname,"
                                "sorttype=:sorttype where id=:id"),
                 {{QStringLiteral(":parent"), parent.toLongLong()},
                  {QStringLiteral(":fullpath"), to.path},
                  {QStringLiteral(":fullname"), to.name},
                  {QStringLiteral(":sorttype"), sort},
                  {QStringLiteral(":id"), nid}}))
        return 0;
    const QString newOwnPath = to.path + QString::number(nid) + u'/';
    // Both prefixes change for every row below: moving node 34 from 12 to 7 turns "/12/34/..."
    // into "/7/34/...", and the name paths follow.
    if (!rewriteSubtree(db, oldOwnPath, newOwnPath, fullname + caption + u'/', to.name + caption + u'/')) return 0;
    return tx.commit() ? sort : 0;
}

// Copies one row below a new parent with the given prefixes, then copies its live attachments.
// Answers the new id and the prefixes that the copy's own children need.
std::optional<CopiedNode> CopyNodeRecord(Database& db, bool copyChildFlag, const QString& sourceId,
                                         const QString& newParentId, const ChildPrefixes& parentPrefixes) {
    // haschild is copied only when asked; otherwise the column is left out of the insert.
    const QString h = copyChildFlag ? QStringLiteral("haschild,") : QString();
    qint64 newId = 0;
    QString caption;
    {
        Query q(db,
                // The copy keeps the document password: a copy must not open what the original protects.
                QStringLiteral("insert into info (hasdelete,parentnode,fullpath,fullname,caption,sorttype,") + h +
                    QStringLiteral("haszip,filesize,createdate,modifydate,key_word,haspassword,d_password,content) "
                                   "select 'N',cast(:parent as bigint),cast(:fullpath as varchar),cast(:fullname as "
                                   "varchar),caption,sorttype,") +
                    h +
                    QStringLiteral("haszip,filesize,createdate,modifydate,key_word,haspassword,d_password,content "
                                   "from info where id=:source returning id,caption"),
                {{QStringLiteral(":parent"), sql::idValue(newParentId)},
                 {QStringLiteral(":fullpath"), parentPrefixes.path},
                 {QStringLiteral(":fullname"), parentPrefixes.name},
                 {QStringLiteral(":source"), sql::idValue(sourceId)}});
        if (!q.next()) return std::nullopt;
        newId = q.integer(0);
        caption = q.text(1);
    }
    // An id of 0 or less counts as a failed insert.
    if (newId <= 0) return std::nullopt;
    // Attachments are copied as live ('N'); attachments in the bin are not copied.
    if (!db.exec(
            QStringLiteral(
                "insert into accessories (hasdelete,infoid,filename,filesize,haszip,createtime,lasttime,"
                "document) select 'N',cast(:newid as bigint),filename,filesize,haszip,createtime,lasttime,document "
                "from accessories where infoid=:source and ") +
                sql::live(),
            {{QStringLiteral(":newid"), newId}, {QStringLiteral(":source"), sql::idValue(sourceId)}}))
        return std::nullopt;
    const QString sid = QString::number(newId);
    // Parent prefixes "/A/" and "/7/", caption "B" and new id 90 give "/A/B/" and "/7/90/".
    return CopiedNode{sid, {parentPrefixes.name + caption + u'/', parentPrefixes.path + sid + u'/'}};
}

// Answers the id of the top copy, or an empty string on any failure or cancellation. The top copy
// goes below targetId.
QString CopySubtree(Database& db, bool withChildren, const QString& targetId, const QString& sourceId,
                    const Progress& progress, SiblingCheck check) {
    if (isBlank(targetId) || isBlank(sourceId)) return {};
    Transaction tx(db);
    if (!tx.ok()) return {};
    const bool unique = check == SiblingCheck::RefuseClash;
    if (unique && !LockSiblingNames(db, targetId)) return {};
    const auto locked = LockTarget(db, targetId, {}, false);
    if (!locked) return {};
    if (!locked->live) {
        db.setError(QStringLiteral("the target %1 is in the recycle bin").arg(targetId.trimmed()));
        return {};
    }
    const ChildPrefixes target = locked->prefixes;
    QString sourceHasChild, sourceCaption;
    {
        Query q(db, QStringLiteral("select id,haschild,caption from info where id=:id"),
                {{QStringLiteral(":id"), sql::idValue(sourceId)}});
        if (!q.next()) return {};
        sourceHasChild = q.text(1);
        sourceCaption = q.text(2);
    }
    // Checks the source's caption against every sibling under the target.
    if (unique && IsSiblingCaptionTaken(db, targetId, kRoot, sourceCaption)) {
        db.setError(GetString(40314));
        return {};
    }
    // The live subtree is read in full before anything is written, so a target inside the source
    // never sees its own copies.
    struct Item {
        qint64 source;
        qsizetype parent; // index of the parent's item, -1 for the top node
    };
    // Each item records the index of its parent's item, so the copy of a child can find the new
    // parent's id and prefixes.
    QList<Item> items{{sql::idValue(sourceId), -1}};
    if (withChildren && sourceHasChild == QStringLiteral("Y")) {
        QList<qsizetype> pending{0};
        QSet<qint64> seen{items[0].source};
        // Breadth first (takeFirst): a parent's item always comes before its children's, so
        // copies[it.parent] exists by the time a child is copied.
        while (!pending.isEmpty()) {
            const qsizetype at = pending.takeFirst();
            Query q(db,
                    QStringLiteral("select id,haschild from info where parentnode=:id and ") + sql::live() +
                        QStringLiteral(" order by id"),
                    {{QStringLiteral(":id"), items[at].source}});
            if (!q.isActive()) return {};
            while (q.next()) {
                const qint64 child = q.integer(0);
                // seen keeps a row that is reached twice from being copied twice.
                if (seen.contains(child)) continue;
                seen.insert(child);
                items.append({child, at});
                // Only children flagged 'Y' are searched further; rows below a node whose flag is
                // not 'Y' are not copied.
                if (q.text(1) == QStringLiteral("Y")) pending.append(items.size() - 1);
            }
        }
    }
    const int maximum = int(items.size());
    // Progress appears only for more than three items.
    const bool show = maximum > 3;
    if (show) progress.begin(GetString(41055), maximum);
    QList<CopiedNode> copies;
    QList<qint64> newIds;
    bool ok = true;
    for (qsizetype i = 0; i < items.size() && ok; ++i) {
        const Item& it = items[i];
        const bool top = it.parent < 0;
        // The top copy keeps haschild only when children are copied; every other copy keeps its
        // flag.
        const auto copy = top ? CopyNodeRecord(db, withChildren, QString::number(it.source), targetId, target)
                              : CopyNodeRecord(db, true, QString::number(it.source), copies[it.parent].id,
                                               copies[it.parent].childPrefixes);
        if (!copy) {
            ok = false;
            break;
        }
        copies.append(*copy);
        newIds.append(copy->id.toLongLong());
        // advance answering false cancels the copy, and nothing is committed.
        if (show && !progress.advance(1)) ok = false;
    }
    if (show) progress.end();
    if (!ok) return {};
    return tx.commit() ? copies[0].id : QString();
}

// Answers whether the node has live children; false also on a blank id or a failed read or write.
bool RefreshHasChild(Database& db, const QString& id) {
    if (isBlank(id)) return false;
    bool ok = false;
    const qint64 n = db.scalar(QStringLiteral("select count(id) from info where parentnode=:id and ") + sql::live(),
                               {{QStringLiteral(":id"), sql::idValue(id)}}, &ok)
                         .toLongLong();
    if (!ok) return false;
    // Only a changed flag is written: writers adding side by side under one folder then do not all
    // need its row lock.
    if (!db.exec(
            QStringLiteral("update info set haschild=:flag where id=:id and (haschild is null or haschild<>:flag)"),
            {{QStringLiteral(":flag"), sql::yn(n > 0)}, {QStringLiteral(":id"), sql::idValue(id)}}))
        return false;
    return n > 0;
}

// Answers nullopt for a missing row. The memo comes back with LF line ends and without the final
// line end that SetMemoText adds.
std::optional<Tinfoproperty> ReadNodeProperties(Database& db, const QString& id) {
    Query q(db,
            QStringLiteral("select id,caption,actor,fullname,createdate,modifydate,haspassword,hashide,key_word,"
                           "sorttype,inbox,mailid,mailtype,memotext from info where id=:id"),
            {{QStringLiteral(":id"), sql::idValue(id)}});
    if (!q.next()) return std::nullopt;
    Tinfoproperty r;
    r.caption = q.text(1);
    r.actor = q.text(2);
    r.fullName = q.text(3);
    r.created = dbDateTime(q.value(4));
    r.modified = dbDateTime(q.value(5));
    r.isProtected = q.text(6) == QStringLiteral("Y");
    r.hidden = q.text(7) == QStringLiteral("Y");
    r.keywords = q.text(8);
    r.sortNumber = qint32(q.integer(9));
    r.inbox = q.text(10) == QStringLiteral("Y");
    r.mailId = qint32(q.integer(11));
    r.mailType = q.text(12);
    QString memo = decodeWithBom(q.value(13).toByteArray());
    // Round trip: "a\nb" is stored as "a\r\nb\r\n" and read back as "a\nb".
    if (memo.endsWith(QStringLiteral("\r\n"))) memo.chop(2);
    memo.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    r.memo = memo;
    return r;
}

bool UpdateNodeProperties(Database& db, const Tinfoproperty& rec, const QString& id) {
    Transaction tx(db);
    if (!tx.ok()) return false;
    // Empty keywords are stored as a single space.
    if (!db.exec(QStringLiteral("update info set haspassword=:haspassword,hashide=:hashide,key_word=:keyword "
                                "where id=:id"),
                 {{QStringLiteral(":haspassword"), sql::yn(rec.isProtected)},
                  {QStringLiteral(":hashide"), sql::yn(rec.hidden)},
                  {QStringLiteral(":keyword"), rec.keywords.isEmpty() ? QStringLiteral(" ") : rec.keywords},
                  {QStringLiteral(":id"), sql::idValue(id)}}))
        return false;
    // The memo is written inside the same transaction as the flags.
    if (!SetMemoText(db, id, rec.memo)) return false;
    return tx.commit();
}

// Non-empty text gets CR LF line ends and a final CR LF. Empty text skips both and stores the
// encoding of an empty string.
bool SetMemoText(Database& db, const QString& id, const QString& text) {
    QString lines;
    if (!text.isEmpty()) {
        lines = normaliseLineEnds(text);
        if (!lines.endsWith(QStringLiteral("\r\n"))) lines += QStringLiteral("\r\n");
    }
    return db.exec(QStringLiteral("update info set memotext=:memo where id=:id"),
                   {{QStringLiteral(":memo"), encodeUtf16LeWithBom(lines)}, {QStringLiteral(":id"), sql::idValue(id)}});
}

bool SetNodeSortNumber(Database& db, const QString& id, int number) {
    return db.exec(QStringLiteral("update info set sorttype=:sorttype where id=:id"),
                   {{QStringLiteral(":sorttype"), number}, {QStringLiteral(":id"), sql::idValue(id)}});
}

bool SetReadMark(Database& db, const QString& id, bool read) {
    return db.exec(QStringLiteral("update info set readtype=:readtype where id=:id"),
                   {{QStringLiteral(":readtype"), sql::yn(read)}, {QStringLiteral(":id"), sql::idValue(id)}});
}

bool SetFontColor(Database& db, const QString& id, qint64 colour) {
    return db.exec(QStringLiteral("update info set fontcolor=:fontcolor where id=:id"),
                   {{QStringLiteral(":fontcolor"), colour}, {QStringLiteral(":id"), sql::idValue(id)}});
}

// An empty password clears the column to null; otherwise only the HashPassword value is stored.
bool SetDocumentPassword(Database& db, const QString& id, const QString& password) {
    return db.exec(QStringLiteral("update info set d_password=:password where id=:id"),
                   {{QStringLiteral(":password"), password.isEmpty() ? QString() : HashPassword(password)},
                    {QStringLiteral(":id"), sql::idValue(id)}});
}

// Sets inbox to 'Y' when any mailinfo row names the node as incomingid, else to 'N'. Answers that
// flag; the update's result is not checked.
bool SetInboxFlag(Database& db, const QString& id) {
    const bool inbox = db.scalar(QStringLiteral("select count(*) from mailinfo where incomingid=:id"),
                                 {{QStringLiteral(":id"), sql::idValue(id)}})
                           .toLongLong() > 0;
    db.exec(QStringLiteral("update info set inbox=:inbox where id=:id"),
            {{QStringLiteral(":inbox"), sql::yn(inbox)}, {QStringLiteral(":id"), sql::idValue(id)}});
    return inbox;
}

// Answers true when the document may be opened. wrongPassword is set only when a typed password
// fails.
bool CheckDocumentPassword(Database& db, const QString& id, const PasswordPrompt& prompt, bool* wrongPassword) {
    if (wrongPassword) *wrongPassword = false;
    QString caption, stored;
    {
        Query q(db, QStringLiteral("select caption,d_password from info where id=:id"),
                {{QStringLiteral(":id"), sql::idValue(id)}});
        // A missing row asks nothing and answers true.
        if (!q.next()) return true;
        caption = q.text(0);
        stored = q.text(1).trimmed();
    }
    if (stored.isEmpty()) return true;
    // Without a prompt, a protected document stays shut.
    if (!prompt) return false;
    QString text = GetString(41333);
    // The %s in the prompt text takes the document's caption.
    text.replace(QStringLiteral("%s"), caption);
    const std::optional<QString> typed = prompt(GetString(41332), text);
    // Cancelling the prompt answers false and leaves wrongPassword false.
    if (!typed) return false;
    if (!VerifyPassword(stored, *typed)) {
        if (wrongPassword) *wrongPassword = true;
        return false;
    }
    // Given once, the password opens the document for the rest of the session, search included.
    RememberDocumentUnlocked(sql::idValue(id));
    return true;
}

bool IsDocumentLocked(Database& db, const QString& id) {
    const qint64 nid = sql::idValue(id);
    // Ids of 0 or less, such as the root or a blank id, are never locked.
    if (nid <= 0) return false;
    bool ok = false;
    const QString stored =
        db.scalar(QStringLiteral("select d_password from info where id=:id"), {{QStringLiteral(":id"), nid}}, &ok)
            .toString()
            .trimmed();
    // A failed read is no proof that there is no password.
    if (!ok) return true;
    // Locked only if a password is stored and it has not been given yet in this session.
    return !stored.isEmpty() && !UnlockedDocuments().contains(nid);
}

// Rebuilds fullpath and fullname for rows reached from the root by following parentnode.
bool RebuildPaths(Database& db, const Progress& progress) {
    Transaction tx(db);
    if (!tx.ok()) return false;
    // Every row is rewritten from the rows read: no writer may change the tree meanwhile (readers may).
    if (db.dialect() == Dialect::Postgres && !db.exec(QStringLiteral("lock table info in exclusive mode")))
        return false;
    // The maximum counts only live nodes, while the walk also visits rows in the bin.
    progress.begin(GetString(41017), CountLiveNodes(db));
    struct Level {
        qint64 parent;
        QString idPath, namePath;
    };
    // A stack of parents still to visit, starting at the root (parent 0), whose prefixes are "/".
    QList<Level> pending{{0, QStringLiteral("/"), QStringLiteral("/")}};
    QSet<qint64> seen;
    while (!pending.isEmpty()) {
        // takeLast makes the walk depth first.
        const Level level = pending.takeLast();
        struct Row {
            qint64 id;
            QString caption;
            bool folder;
        };
        QList<Row> rows;
        {
            // No live filter here: rows in the bin get their paths rebuilt too.
            Query q(db, QStringLiteral("select id,caption,haschild,fullpath,fullname from info where parentnode=:p"),
                    {{QStringLiteral(":p"), level.parent}});
            if (!q.isActive()) return false;
            while (q.next())
                rows.append({q.integer(0), q.text(1), q.text(2) == QStringLiteral("Y")});
        }
        for (const Row& r : rows) {
            if (seen.contains(r.id)) continue;
            seen.insert(r.id);
            // Only rows flagged 'Y' are searched further; rows below them receive the prefixes
            // built from this row.
            if (r.folder)
                pending.append({r.id, level.idPath + QString::number(r.id) + u'/', level.namePath + r.caption + u'/'});
            if (!db.exec(QStringLiteral("update info set fullpath=:p,fullname=:n where id=:id"),
                         {{QStringLiteral(":p"), level.idPath},
                          {QStringLiteral(":n"), level.namePath},
                          {QStringLiteral(":id"), r.id}}))
                return false;
            // The answer of advance is not consulted, so the rebuild runs to the end.
            progress.advance(1);
        }
    }
    progress.end();
    return tx.commit();
}

// "1, 2,x,,3" gives 1, 2, 3: empty parts and parts that are not numbers are skipped.
QList<qint64> ParseIdList(const QString& text) {
    QList<qint64> ids;
    const auto parts = text.split(u',', Qt::SkipEmptyParts);
    for (const QString& p : parts) {
        bool ok = false;
        const qint64 v = p.trimmed().toLongLong(&ok);
        if (ok) ids.append(v);
    }
    return ids;
}

} // namespace zel
