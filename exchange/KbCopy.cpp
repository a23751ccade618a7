#include "exchange/KbCopy.h"

#include <QElapsedTimer>
#include <QHash>
#include <QRandomGenerator>
#include <QSet>
#include <algorithm>
#include <optional>
#include <vector>

#include "base/Strings.h"
#include "editor/LinkUrl.h"
#include "mail/HtmlTree.h"
#include "platform/Database.h"
#include "platform/Dialect.h"
#include "store/Compression.h"
#include "store/Content.h"
#include "store/Nodes.h"
#include "store/Sql.h"

namespace zel {

int KbCopyReport::failures() const {
    return int(std::count_if(rows.begin(), rows.end(), [](const KbCopyRow& r) { return r.newId == 0; }));
}

namespace {

const QString kRootId = QStringLiteral("0");

struct SourceNode {
    qint64 id = 0;
    qint64 parent = 0;
    QString caption;
    qint32 sortNumber = 0;
    QString path; // id path of the parent
};

// A live source attachment as it is stored.
struct SourceAttachment {
    qint64 id = 0;
    QString fileName;
    QVariant fileSize, hasZip, createTime, lastTime;
    QByteArray document;
};

// Keeps one read snapshot of the source for the whole run: writers of the source go on (WAL readers
// block nobody; PostgreSQL's repeatable read sees one state of the database throughout).
class ReadSnapshot {
public:
    explicit ReadSnapshot(Database& db) : db_(db) {
        if (db.transactionDepth() > 0) return; // the caller's transaction already is one
        active_ = db.exec(db.dialect() == Dialect::Sqlite
                              ? QStringLiteral("BEGIN")
                              : QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"));
    }
    ~ReadSnapshot() {
        if (active_) db_.exec(QStringLiteral("COMMIT"));
    }
    ReadSnapshot(const ReadSnapshot&) = delete;
    ReadSnapshot& operator=(const ReadSnapshot&) = delete;

private:
    Database& db_;
    bool active_ = false;
};

class Copier {
public:
    Copier(Database& source, Database& dest, const KbCopyOptions& o) : src_(source), dst_(dest), o_(o) {}

    KbCopyReport run(const QList<qint64>& ids, const QString& destParent) {
        KbCopyReport report;
        ReadSnapshot snapshot(src_);
        const QList<SourceNode> nodes = fixNodes(ids);
        if (!error_.isEmpty()) {
            report.error = error_;
            return report;
        }
        QSet<qint64> listed;
        for (const SourceNode& n : nodes)
            listed.insert(n.id);
        int done = 0;
        for (qsizetype at = 0; at < nodes.size(); ++at) {
            const SourceNode& n = nodes[at];
            if (o_.cancel && o_.cancel->load()) {
                report.cancelled = true;
                break;
            }
            if (o_.progress) o_.progress(done, int(nodes.size()), n.caption);
            KbCopyRow row{n.id, n.caption, 0, {}};
            QString parent = destParent;
            QString folder; // the source parent's caption, for a node whose parent is not copied
            if (listed.contains(n.parent)) {
                const auto it = copied_.constFind(n.parent);
                if (it == copied_.constEnd()) {
                    // Its copied parent failed: putting it elsewhere would tear the subtree apart.
                    row.message = GetString(48640);
                    report.rows << row;
                    ++done;
                    continue;
                }
                parent = QString::number(*it);
            } else if (n.parent != 0) {
                folder = parentCaption(n.parent);
            }
            qint64 newId = 0;
            QString why;
            for (int attempt = 1; attempt <= 5; ++attempt) {
                why.clear();
                pending_.clear();
                // Several nodes share one commit; each node is a savepoint of its own inside it, so a
                // node that fails leaves nothing while the others of the batch stay.
                if (!batch_) startBatch();
                if (!rows_.contains(n.id) && !prefetch(nodes, at)) {
                    report.error = src_.lastError();
                    break;
                }
                newId = batch_->ok() ? copyNode(n, parent, folder, why) : 0;
                if (newId > 0 || !dst_.retryableFailure()) break;
                // A deadlock or a conflict: what the batch holds is committed (its locks go), and the
                // node is tried again in a fresh transaction.
                commitBatch(report);
                if (!copied_.contains(n.parent) && listed.contains(n.parent)) break; // lost with it
                pauseBeforeRetry(attempt);
            }
            if (newId > 0) {
                copied_.insert(n.id, newId);
                for (auto it = pending_.cbegin(); it != pending_.cend(); ++it) {
                    attachments_.insert(it.key(), it.value());
                    batchAttachments_ << it.key();
                }
                row.newId = newId;
                batchRows_ << int(report.rows.size());
            } else {
                row.message = why.isEmpty() ? dst_.lastError() : why;
            }
            rows_.remove(n.id);
            ownAttachments_.remove(n.id);
            report.rows << row;
            ++done;
            if (batchRows_.size() >= kBatchNodes || batchTime_.elapsed() >= kBatchMs) commitBatch(report);
        }
        commitBatch(report);
        return report;
    }

private:
    static constexpr int kBatchNodes = 200;
    static constexpr int kPrefetchNodes = 50;

    // Reads the rows and live attachments of the next nodes from at on, in two queries; what was read
    // is dropped once its node is done, so only a few nodes' bytes are held.
    bool prefetch(const QList<SourceNode>& nodes, qsizetype at) {
        QList<qint64> ids;
        for (qsizetype i = at; i < nodes.size() && ids.size() < kPrefetchNodes; ++i)
            if (!rows_.contains(nodes[i].id)) ids << nodes[i].id;
        if (ids.isEmpty()) return true;
        Params p;
        const QString list = sql::inList(ids, p);
        Query q(src_,
                QStringLiteral("select actor,haspassword,d_password,hashide,createdate,modifydate,key_word,memotext,"
                               "content,id from info where id in (%1)")
                    .arg(list),
                p);
        if (!q.isActive()) return false;
        while (q.next()) {
            QVariantList row;
            for (int c = 0; c < 9; ++c)
                row << q.value(c);
            rows_.insert(q.integer(9), row);
        }
        for (qint64 id : std::as_const(ids))
            ownAttachments_.insert(id, {});
        Query a(src_,
                attachmentColumns() + QStringLiteral("where infoid in (%1) and ").arg(list) + sql::live() +
                    QStringLiteral(" order by id"),
                p);
        if (!a.isActive()) return false;
        while (a.next())
            ownAttachments_[a.value(7).toLongLong()] << readAttachment(a);
        return true;
    }
    static constexpr int kBatchMs = 250;

    void startBatch() {
        batch_.emplace(dst_);
        batchTime_.start();
        // Locks taken in a transaction last until it ends: within a batch a parent is locked and read
        // once, and its sort numbers and child mark are known from then on.
        lockedParents_.clear();
        nextSort_.clear();
        marked_.clear();
    }

    // Commits the nodes written since the last commit. When the commit fails they are all listed as
    // failed, with the reason, and what they mapped is forgotten.
    void commitBatch(KbCopyReport& report) {
        if (!batch_) return;
        const bool ok = batch_->ok() && batch_->commit();
        const QString error = dst_.lastError();
        batch_.reset();
        if (!ok) {
            for (int i : std::as_const(batchRows_)) {
                KbCopyRow& row = report.rows[i];
                copied_.remove(row.sourceId);
                row.newId = 0;
                row.message = error;
            }
            for (qint64 a : std::as_const(batchAttachments_))
                attachments_.remove(a);
        }
        batchRows_.clear();
        batchAttachments_.clear();
    }

    // The listed live nodes, read once, parents first and siblings in their order.
    QList<SourceNode> fixNodes(const QList<qint64>& ids) {
        QList<SourceNode> nodes;
        QSet<qint64> seen;
        QList<qint64> unique;
        for (qint64 id : ids)
            if (id > 0 && !seen.contains(id)) {
                seen.insert(id);
                unique << id;
            }
        for (qsizetype at = 0; at < unique.size(); at += sql::kIdChunk) {
            Params p;
            const QString list = sql::inList(unique.mid(at, sql::kIdChunk), p);
            Query q(src_,
                    QStringLiteral("select id,parentnode,caption,sorttype,fullpath from info where id in (%1) and ")
                            .arg(list) +
                        sql::live(),
                    p);
            if (!q.isActive()) {
                error_ = src_.lastError();
                return {};
            }
            while (q.next())
                nodes << SourceNode{q.integer(0), q.integer(1), q.text(2), q.value(3).toInt(), q.text(4)};
        }
        // Tree order: each node's key is the (sort number, id) of every node on its way from the top.
        QHash<qint64, qint32> sortOf;
        QList<qint64> above;
        for (const SourceNode& n : nodes) {
            sortOf.insert(n.id, n.sortNumber);
            for (const QString& part : n.path.split(u'/', Qt::SkipEmptyParts))
                if (const qint64 id = part.toLongLong(); id > 0 && !sortOf.contains(id)) {
                    sortOf.insert(id, 0);
                    above << id;
                }
        }
        for (qsizetype at = 0; at < above.size(); at += sql::kIdChunk) {
            Params p;
            const QString list = sql::inList(above.mid(at, sql::kIdChunk), p);
            Query q(src_, QStringLiteral("select id,sorttype from info where id in (%1)").arg(list), p);
            while (q.next())
                sortOf.insert(q.integer(0), q.value(1).toInt());
        }
        using Key = std::vector<std::pair<qint32, qint64>>;
        QHash<qint64, Key> keys;
        for (const SourceNode& n : nodes) {
            Key k;
            for (const QString& part : n.path.split(u'/', Qt::SkipEmptyParts))
                k.emplace_back(sortOf.value(part.toLongLong()), part.toLongLong());
            k.emplace_back(n.sortNumber, n.id);
            keys.insert(n.id, std::move(k));
        }
        std::sort(nodes.begin(), nodes.end(),
                  [&keys](const SourceNode& a, const SourceNode& b) { return keys[a.id] < keys[b.id]; });
        return nodes;
    }

    QString parentCaption(qint64 id) {
        return src_.scalar(QStringLiteral("select caption from info where id=:id"), {{QStringLiteral(":id"), id}})
            .toString();
    }

    QString uniqueCaption(const QString& parent, const QString& caption) {
        // The parent's sibling names are locked already (lockParent).
        QString name = caption;
        while (captionTaken(parent, name))
            name += u'_' + QString::number(QRandomGenerator::global()->bounded(10000));
        return name;
    }

    bool captionTaken(const QString& parent, const QString& caption) {
        return dst_.scalar(
                       QStringLiteral("select count(*) from info where parentnode=:parent and ") +
                           dialect::ciEquals(dst_.dialect(), QStringLiteral("caption"), QStringLiteral(":caption")) +
                           QStringLiteral(" and ") + sql::live(),
                       {{QStringLiteral(":parent"), sql::idValue(parent)},
                        {QStringLiteral(":caption"),
                         QString(caption).replace(QStringLiteral("\r\n"), QStringLiteral(" "))}})
                   .toLongLong() > 0;
    }

    // The live destination parent with its paths, locked for adding below it; nullopt with why set.
    std::optional<ChildPrefixes> lockParent(const QString& parent, QString& why) {
        if (const auto it = lockedParents_.constFind(parent); it != lockedParents_.constEnd()) return *it;
        if (const auto it = staged_.locked.constFind(parent); it != staged_.locked.constEnd()) return *it;
        if (!LockSiblingNames(dst_, parent)) return std::nullopt;
        const auto locked = LockTarget(dst_, parent, {}, false);
        if (!locked) {
            why = GetString(48643).arg(parent);
            return std::nullopt;
        }
        if (!locked->live) {
            why = GetString(48644).arg(parent);
            return std::nullopt;
        }
        staged_.locked.insert(parent, locked->prefixes);
        return locked->prefixes;
    }

    // The next sort number below parent: the highest of its live children + 1, counted on from there
    // within a batch.
    qint32 nextSortNumber(const QString& parent) {
        qint32 next = staged_.sort.value(parent, nextSort_.value(parent, -1));
        if (next < 0) next = MaxSortNumber(dst_, parent) + 1;
        staged_.sort.insert(parent, next + 1);
        return next;
    }

    qint64 insertRow(const QString& parent, const ChildPrefixes& at, const QString& caption, const Params& extra) {
        QString cols = QStringLiteral("hasdelete,parentnode,fullpath,fullname,caption,sorttype");
        QString vals = QStringLiteral("'N',:parent,:fullpath,:fullname,:caption,:sorttype");
        Params p{{QStringLiteral(":parent"), sql::idValue(parent)},
                 {QStringLiteral(":fullpath"), at.path},
                 {QStringLiteral(":fullname"), at.name},
                 {QStringLiteral(":caption"), caption},
                 {QStringLiteral(":sorttype"), nextSortNumber(parent)}};
        for (const auto& [name, value] : extra) {
            cols += u',' + name.mid(1);
            vals += u',' + name;
            p.emplace_back(name, value);
        }
        return dst_.insert(QStringLiteral("insert into info (%1) values (%2) returning id").arg(cols, vals), p);
    }

    bool markHasChild(const QString& parent) {
        if (parent == kRootId || marked_.contains(parent) || staged_.marked.contains(parent)) return true;
        if (!dst_.exec(QStringLiteral("update info set haschild='Y' where id=:id"),
                       {{QStringLiteral(":id"), sql::idValue(parent)}}))
            return false;
        staged_.marked.insert(parent);
        return true;
    }

    // A live child of parent with this caption, else a new folder of that name; 0 on failure.
    qint64 folderUnder(const QString& parent, const ChildPrefixes& at, const QString& caption) {
        const QVariant found =
            dst_.scalar(QStringLiteral("select min(id) from info where parentnode=:parent and ") +
                            dialect::ciEquals(dst_.dialect(), QStringLiteral("caption"), QStringLiteral(":caption")) +
                            QStringLiteral(" and ") + sql::live(),
                        {{QStringLiteral(":parent"), sql::idValue(parent)}, {QStringLiteral(":caption"), caption}});
        if (found.isValid() && !found.isNull() && found.toLongLong() > 0) return found.toLongLong();
        const QDateTime now = QDateTime::currentDateTime();
        const qint64 id = insertRow(parent, at, caption,
                                    {{QStringLiteral(":actor"), GetString(40569)},
                                     {QStringLiteral(":haspassword"), QStringLiteral("N")},
                                     {QStringLiteral(":hashide"), QStringLiteral("N")},
                                     {QStringLiteral(":haschild"), QStringLiteral("Y")},
                                     {QStringLiteral(":createdate"), now},
                                     {QStringLiteral(":modifydate"), now}});
        if (id > 0 && !markHasChild(parent)) return 0;
        return id;
    }

    // The source attachment a picture or link value names, 0 for anything else.
    qint64 referencedAttachment(const QString& value) {
        const QString cid = QString::fromUtf16(kCidPrefix);
        if (value.startsWith(cid, Qt::CaseInsensitive)) {
            bool ok = false;
            const qint64 id = value.mid(cid.size()).trimmed().toLongLong(&ok);
            return ok ? id : 0;
        }
        const QString doc = QStringLiteral("link://document/");
        if (!value.startsWith(doc, Qt::CaseInsensitive)) return 0;
        const QString path = DecodeLinkUrl(value).mid(doc.size() - 1).replace(u'\\', u'/');
        const qsizetype slash = path.lastIndexOf(u'/');
        if (slash <= 0) return 0;
        const QString nodeId = FindNodeByName(src_, path.left(slash));
        if (nodeId == kRootId) return 0;
        return FindAttachmentId(src_, nodeId, path.mid(slash + 1)).toLongLong();
    }

    // Copies a live source attachment under the new node; its new id, 0 when it stays behind.
    qint64 copyAttachment(const SourceAttachment& a, qint64 newNode) {
        if (const auto it = attachments_.constFind(a.id); it != attachments_.constEnd()) return *it;
        if (const auto it = pending_.constFind(a.id); it != pending_.constEnd()) return *it;
        const qint64 id = dst_.insert(
            QStringLiteral("insert into accessories (hasdelete,infoid,filename,filesize,haszip,createtime,lasttime,"
                           "document) values ('N',:node,:filename,:filesize,:haszip,:createtime,:lasttime,:document) "
                           "returning id"),
            {{QStringLiteral(":node"), newNode},
             {QStringLiteral(":filename"), a.fileName},
             {QStringLiteral(":filesize"), a.fileSize},
             {QStringLiteral(":haszip"), a.hasZip},
             {QStringLiteral(":createtime"), a.createTime},
             {QStringLiteral(":lasttime"), a.lastTime},
             {QStringLiteral(":document"), a.document}});
        if (id > 0) pending_.insert(a.id, id);
        return id;
    }

    static SourceAttachment readAttachment(const Query& q) {
        return {q.integer(0),
                q.text(1),
                q.value(2),
                q.value(3),
                dbDateTime(q.value(4)),
                dbDateTime(q.value(5)),
                q.value(6).toByteArray()};
    }
    static QString attachmentColumns() {
        return QStringLiteral(
            "select id,filename,filesize,haszip,createtime,lasttime,document,infoid from accessories ");
    }

    qint64 copyNode(const SourceNode& n, QString parent, const QString& folder, QString& why) {
        const auto found = rows_.constFind(n.id);
        if (found == rows_.constEnd()) {
            why = GetString(48641);
            return 0;
        }
        const QVariantList& row = *found;
        const QByteArray stored = row.value(8).toByteArray();
        QString text;
        if (!stored.isEmpty()) {
            bool damaged = false;
            text = DecodeStoredContent(stored, &damaged);
            if (damaged) {
                why = GetString(48642);
                return 0;
            }
        }
        // A page that cannot name an attachment goes in as stored, with its row.
        const bool asStored = !stored.isEmpty() && !mayReferenceAttachments(text);
        staged_ = {};
        Transaction tx(dst_);
        if (!tx.ok()) return 0;
        auto at = lockParent(parent, why);
        if (!at) return 0;
        if (!folder.isEmpty()) {
            const qint64 f = folderUnder(parent, *at, folder);
            if (f <= 0) return 0;
            parent = QString::number(f);
            at = lockParent(parent, why);
            if (!at) return 0;
        }
        const ChildPrefixes below{at->name, at->path};
        Params extra{{QStringLiteral(":actor"), row.value(0)},
                     {QStringLiteral(":haspassword"), row.value(1)},
                     // The flag without its hash would leave the copy open to anyone.
                     {QStringLiteral(":d_password"), row.value(2)},
                     {QStringLiteral(":hashide"), row.value(3)},
                     {QStringLiteral(":createdate"), dbDateTime(row.value(4))},
                     {QStringLiteral(":modifydate"), dbDateTime(row.value(5))},
                     {QStringLiteral(":key_word"), row.value(6)},
                     {QStringLiteral(":memotext"), row.value(7).isNull() ? QVariant() : row.value(7).toByteArray()},
                     {QStringLiteral(":haschild"), QStringLiteral("N")}};
        if (asStored) {
            extra.emplace_back(QStringLiteral(":content"), stored);
            extra.emplace_back(QStringLiteral(":filesize"), StreamLength(stored));
        }
        const qint64 newId = insertRow(parent, below, uniqueCaption(parent, n.caption), extra);
        if (newId <= 0) return 0;
        // The node's own live attachments first, so references to them find their copies.
        for (const SourceAttachment& a : ownAttachments_.value(n.id))
            if (copyAttachment(a, newId) <= 0) return 0;
        if (!stored.isEmpty() && !asStored) {
            QByteArray content = stored;
            bool changed = false;
            const QByteArray html = renderPage(text.toUtf8(), newId, changed);
            if (html.isNull()) return 0;
            if (changed) content = StoredContent(QString::fromUtf8(html));
            if (content.isEmpty()) return 0;
            if (!dst_.exec(QStringLiteral("update info set content=:content,filesize=:size where id=:id"),
                           {{QStringLiteral(":content"), content},
                            {QStringLiteral(":size"), StreamLength(content)},
                            {QStringLiteral(":id"), newId}}))
                return 0;
        }
        if (!markHasChild(parent)) return 0;
        if (!tx.commit()) return 0;
        // What this node locked, numbered and marked holds for the rest of the batch.
        for (auto it = staged_.locked.cbegin(); it != staged_.locked.cend(); ++it)
            lockedParents_.insert(it.key(), it.value());
        for (auto it = staged_.sort.cbegin(); it != staged_.sort.cend(); ++it)
            nextSort_.insert(it.key(), it.value());
        for (const QString& m : std::as_const(staged_.marked))
            marked_.insert(m);
        return newId;
    }

    // Whether a reference to an attachment may be in the page: each names "link://document/", written
    // out or with character references, which the parser would decode.
    static bool mayReferenceAttachments(const QString& text) {
        return text.contains(QStringLiteral("document"), Qt::CaseInsensitive) || text.contains(QStringLiteral("&#"));
    }

    // The page with each reference to a source attachment pointing at its copy; every other byte as
    // it was. A null result means an attachment could not be written.
    QByteArray renderPage(const QByteArray& html, qint64 newId, bool& changed) {
        const HtmlTree tree(html);
        if (!tree.ok()) return html;
        const QByteArray& text = tree.source();
        struct Splice {
            qsizetype offset, length;
            QByteArray value;
        };
        std::vector<Splice> splices;
        bool failed = false;
        ForEachElement(tree.root(), [&](const GumboElement& e) {
            if (failed) return;
            const char* name = e.tag == GUMBO_TAG_A ? "href" : PictureAttribute(e.tag);
            if (!name) return;
            const GumboAttribute* a = gumbo_get_attribute(&e.attributes, name);
            if (!a) return;
            const char* p = a->original_value.data;
            if (!p || a->original_value.length == 0 || p < text.constData() ||
                p + a->original_value.length > text.constData() + text.size())
                return; // a value the parser made up
            const qint64 source = referencedAttachment(QString::fromUtf8(a->value).trimmed());
            if (source <= 0) return;
            qint64 copy = attachments_.value(source, pending_.value(source, 0));
            if (copy == 0) {
                // An attachment of another node, copied here; one in the bin or purged stays behind.
                Query q(src_, attachmentColumns() + QStringLiteral("where id=:id and ") + sql::live(),
                        {{QStringLiteral(":id"), source}});
                if (!q.next()) return;
                copy = copyAttachment(readAttachment(q), newId);
                if (copy <= 0) {
                    failed = true;
                    return;
                }
            }
            // The value keeps its own quotes; the new reference needs no escaping.
            QByteArray value = (QString::fromUtf16(kCidPrefix) + QString::number(copy)).toUtf8();
            const char quote = p[0];
            if (quote == '"' || quote == '\'') value = quote + value + quote;
            splices.push_back({qsizetype(p - text.constData()), qsizetype(a->original_value.length), value});
        });
        if (failed) return {};
        if (splices.empty()) return html;
        std::sort(splices.begin(), splices.end(), [](const Splice& x, const Splice& y) { return x.offset < y.offset; });
        QByteArray out;
        out.reserve(text.size() + 64);
        qsizetype at = 0;
        for (const Splice& sp : splices) {
            if (sp.offset < at) continue;
            out.append(text.constData() + at, sp.offset - at);
            out += sp.value;
            at = sp.offset + sp.length;
        }
        out.append(text.constData() + at, text.size() - at);
        changed = true;
        return out;
    }

    Database& src_;
    Database& dst_;
    const KbCopyOptions& o_;
    QString error_;
    QHash<qint64, qint64> copied_;                          // source node -> its copy
    QHash<qint64, qint64> attachments_;                     // source attachment -> its copy, committed
    QHash<qint64, qint64> pending_;                         // the same for the node being written
    QHash<qint64, QVariantList> rows_;                      // source rows read ahead
    QHash<qint64, QList<SourceAttachment>> ownAttachments_; // and their live attachments
    std::optional<Transaction> batch_;            // the destination transaction of the nodes since the last commit
    QHash<QString, ChildPrefixes> lockedParents_; // destination parents locked in the batch
    QHash<QString, qint32> nextSort_;             // their next sort numbers
    QSet<QString> marked_;                        // and those marked as having children
    struct Staged {
        QHash<QString, ChildPrefixes> locked;
        QHash<QString, qint32> sort;
        QSet<QString> marked;
    } staged_; // the same for the node being written, kept once it is
    QElapsedTimer batchTime_;
    QList<int> batchRows_;           // report rows of the nodes in it
    QList<qint64> batchAttachments_; // source attachments copied in it
};

} // namespace

KbCopyReport CopyKnowledgeBaseNodes(Database& source, Database& dest, const QList<qint64>& nodes,
                                    const QString& destParent, const KbCopyOptions& options) {
    if (&source == &dest) {
        KbCopyReport r;
        r.error = GetString(48645);
        return r;
    }
    Copier c(source, dest, options);
    return c.run(nodes, destParent.trimmed().isEmpty() ? kRootId : destParent.trimmed());
}

QList<qint64> LiveSubtreeIds(Database& db, const QList<qint64>& roots) {
    QList<qint64> out;
    QSet<qint64> seen;
    for (qint64 root : roots) {
        if (seen.contains(root)) continue;
        const QVariant live = db.scalar(QStringLiteral("select count(*) from info where id=:id and ") + sql::live(),
                                        {{QStringLiteral(":id"), root}});
        if (live.toLongLong() == 0) continue;
        QList<qint64> pending{root};
        seen.insert(root);
        out << root;
        while (!pending.isEmpty()) {
            const qint64 at = pending.takeFirst();
            Query q(db,
                    QStringLiteral("select id from info where parentnode=:id and ") + sql::live() +
                        QStringLiteral(" order by sorttype,id"),
                    {{QStringLiteral(":id"), at}});
            while (q.next()) {
                const qint64 child = q.integer(0);
                if (seen.contains(child)) continue;
                seen.insert(child);
                out << child;
                pending << child;
            }
        }
    }
    return out;
}

} // namespace zel
