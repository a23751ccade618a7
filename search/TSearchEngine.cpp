#include "search/TSearchEngine.h"

#include "platform/Database.h"
#include "platform/Dialect.h"
#include "search/SearchIndex.h"
#include "search/SearchText.h"
#include "store/Content.h"
#include "store/Nodes.h"
#include "store/Sql.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QThread>
#include <QtConcurrent/QtConcurrentMap>
#include <algorithm>
#include <iterator>
#include <memory>
#include <vector>

namespace zel {

namespace {

// Above this share of the rows in range the index only adds work: one plain pass reads them all.
constexpr double kIndexShare = 0.4;
// Candidate rows fetched with their content per statement.
constexpr int kChunk = 100;
// Proven rows fetched without their content per statement.
constexpr int kIdChunk = 5000;
// Rows matched together: enough to keep every core busy, few enough that a stop is quick.
constexpr int kBatch = 64;
constexpr qsizetype kBatchBytes = 4 << 20;
// Stored content the leading pass reads at most while the index is asked: a few hundred documents,
// enough for a first page of a word in a tenth of them. Rows without content (folders) cost little and
// are bounded apart.
constexpr qsizetype kLeadBytes = 1 << 20;
constexpr qsizetype kLeadRows = 4096;
// Time the index is given to answer before the leading pass starts.
constexpr qint64 kLeadAfterMs = 10;
// Rows the leading pass matches together: few, so that it gives way soon once the index has answered.
constexpr int kLeadBatch = 16;

std::atomic<bool> leadFirst{false};

// Dates come as text: turning them into local date-times costs a time-zone lookup each, and the
// result entries only show them.
const QString kColumns = QStringLiteral(
    "id,caption,key_word,fullname,cast(createdate as varchar(40)),cast(modifydate as varchar(40)),fullpath");

struct Condition {
    QString sql;
    Params params;
};

Condition buildCondition(Database& db, const TSearchCriteria& c) {
    Condition out;
    const Dialect d = db.dialect();
    if (c.restrictToSubtree) {
        // An id without a row gives an empty prefix, which every row satisfies.
        const QString prefix = GetChildPath(db, c.subtreeRoot);
        out.sql += QStringLiteral(" and ") +
                   dialect::prefixCondition(d, QStringLiteral("fullpath"), QStringLiteral(":subtree"));
        out.params.emplace_back(QStringLiteral(":subtree"), dialect::prefixPattern(d, prefix));
    }
    auto range = [&](const QString& column, const QDate& begin, const QDate& end) {
        const QString b = QStringLiteral(":%1_from").arg(column), e = QStringLiteral(":%1_to").arg(column);
        out.sql += QStringLiteral(" and %1>%2 and %1<%3").arg(column, b, e);
        out.params.emplace_back(b, QDateTime(begin, QTime(0, 0)));
        out.params.emplace_back(e, QDateTime(end.addDays(1), QTime(0, 0)));
    };
    if (c.restrictByModified) range(QStringLiteral("modifydate"), c.modifiedBegin, c.modifiedEnd);
    if (c.restrictByCreated) range(QStringLiteral("createdate"), c.createdBegin, c.createdEnd);
    const QString owner = c.owner.trimmed();
    if (!owner.isEmpty()) {
        out.sql +=
            QStringLiteral(" and ") + dialect::ciLikeCondition(d, QStringLiteral("actor"), QStringLiteral(":owner"));
        out.params.emplace_back(QStringLiteral(":owner"), dialect::containsPattern(owner));
    }
    return out;
}

// Protected nodes whose password was not given: they and their subtrees stay out of the results.
QSet<qint64> lockedNodes(Database& db, const QSet<qint64>& unlocked) {
    QSet<qint64> out;
    Query q(db, QStringLiteral("select id from info where d_password>''"));
    while (q.next()) {
        const qint64 id = q.integer(0);
        if (!unlocked.contains(id)) out.insert(id);
    }
    return out;
}

// "yyyy-MM-dd HH:mm:ss" as both databases give it, without a time zone.
QDateTime plainDateTime(const QVariant& v) {
    const QString s = v.toString();
    if (s.size() < 19) return dbDateTime(v);
    auto num = [&](int at, int len) { return QStringView(s).mid(at, len).toInt(); };
    return QDateTime(QDate(num(0, 4), num(5, 2), num(8, 2)), QTime(num(11, 2), num(14, 2), num(17, 2)), Qt::UTC);
}

bool isLocked(const QSet<qint64>& locked, qint64 id, const QString& fullPath) {
    if (locked.contains(id)) return true;
    for (const QStringView part : QStringView(fullPath).split(u'/', Qt::SkipEmptyParts))
        if (locked.contains(part.toLongLong())) return true;
    return false;
}

// The text excerpts are cut from: the decoded content, folded unless the search matches case.
QString excerptText(const QByteArray& stored, const TSearchCriteria& c) {
    if (!c.includeContent) return {};
    QString content = DecodeStoredContent(stored);
    return c.matchCase ? content : FoldCase(std::move(content));
}

// "id is one of the list bound as name": a JSON array for SQLite, an array for PostgreSQL.
QString idListCondition(Dialect d, const QString& name) {
    return d == Dialect::Sqlite ? QStringLiteral(" and id in (select value from json_each(%1))").arg(name)
                                : QStringLiteral(" and id=any(cast(%1 as bigint[]))").arg(name);
}

QString idListParam(Dialect d, const QList<qint64>& ids) {
    QString s = d == Dialect::Sqlite ? QStringLiteral("[") : QStringLiteral("{");
    for (qsizetype i = 0; i < ids.size(); ++i) {
        if (i) s += u',';
        s += QString::number(ids[i]);
    }
    return s + (d == Dialect::Sqlite ? u']' : u'}');
}

} // namespace

void SetSearchLeadingRowsFirst(bool on) {
    leadFirst = on;
}

QString TSearchEngine::PageHtml(Database& db, const TSearchCriteria& c, const QList<SearchResultEntry>& entries) {
    const SearchWords words = SplitSearchWords(c.text, c.matchCase);
    QHash<qint64, QByteArray> stored;
    if (c.includeContent && !entries.isEmpty()) {
        QList<qint64> ids;
        for (const SearchResultEntry& e : entries)
            ids << e.id;
        Query q(db,
                QStringLiteral("select id,content from info where 1=1") +
                    idListCondition(db.dialect(), QStringLiteral(":ids")),
                {{QStringLiteral(":ids"), idListParam(db.dialect(), ids)}});
        while (q.next())
            stored.insert(q.integer(0), q.value(1).toByteArray());
    }
    QString html;
    for (SearchResultEntry e : entries) {
        e.excerpt = BuildExcerpt(excerptText(stored.value(e.id), c), words.include);
        html += ResultEntryHtml(e);
    }
    return html;
}

TSearchEngine::TSearchEngine(QString connectionString, TSearchCriteria criteria, QObject* parent)
    : QObject(parent), connString_(std::move(connectionString)), criteria_(std::move(criteria)) {}

TSearchEngine::~TSearchEngine() {
    stop();
    if (thread_) {
        thread_->wait();
        delete thread_;
    }
}

void TSearchEngine::start() {
    if (thread_) return;
    thread_ = QThread::create([this] { run(); });
    thread_->start();
}

bool TSearchEngine::isRunning() const {
    return thread_ && thread_->isRunning();
}

bool TSearchEngine::wait(unsigned long ms) {
    return !thread_ || thread_->wait(ms);
}

void TSearchEngine::run() {
    QElapsedTimer timer;
    timer.start();
    stats_ = TSearchStats{};
    results_.clear();
    const TSearchCriteria& c = criteria_;
    auto finish = [&] {
        stats_.totalMs = timer.elapsed();
        emit searchFinished(stats_.results, stats_.stopped);
    };

    const SearchWords words = SplitSearchWords(c.text, c.matchCase);
    // A content search may match its first rows on a second connection while the index is asked (see
    // leadingPage); opening one takes a server as long as the first, so both are opened at once.
    Database leadDb;
    std::atomic<bool> leadOpen{false};
    struct Opener {
        std::unique_ptr<QThread> thread;
        ~Opener() {
            if (thread) thread->wait();
        }
    } leadOpener;
    if (c.includeContent && c.method == TSearchCriteria::Method::Auto && !words.include.isEmpty()) {
        leadOpener.thread.reset(QThread::create([&] { leadOpen = leadDb.open(connString_); }));
        leadOpener.thread->start();
    }
    Database db;
    if (!db.open(connString_)) {
        stats_.failed = true;
        finish();
        return;
    }
    const Condition cond = buildCondition(db, c);
    const QString where = QStringLiteral(" from info Where ") + sql::live() + cond.sql;
    const QSet<qint64> locked = lockedNodes(db, c.unlockedDocuments);
    const QString select =
        QStringLiteral("select ") + kColumns + (c.includeContent ? QStringLiteral(",content") : QString()) + where;

    QString page;
    int number = 1, fill = 0, position = 0;
    qint64 rowCounter = 0, step = 0;
    bool showProgress = false, scanSignalled = false;
    auto flush = [&] {
        if (page.isEmpty()) return;
        if (stats_.pages == 0) stats_.firstPageMs = timer.elapsed();
        ++stats_.pages;
        emit pageFlushed(page);
        page.clear();
    };
    // Rows are read in batches; expanding, decoding and matching them is the costly part and runs on
    // every core, while results are numbered and published in row order here.
    struct Row {
        qint64 id = 0;
        QString caption, keywords, fullName, created, modified, fullPath;
        QByteArray stored;
        bool proven = false;  // matches for certain (the index proved it)
        bool fetched = false; // stored holds the row's content
        bool checked = false; // matched already
        bool matched = false;
        QString excerpt;
    };
    std::vector<Row> batch;
    batch.reserve(kBatch);
    auto match = [&](Row& r) {
        if (r.checked) return;
        r.checked = true;
        if (!locked.isEmpty() && isLocked(locked, r.id, r.fullPath)) return;
        if (r.proven && !r.fetched) {
            r.matched = true; // its excerpt is made when its page is
            return;
        }
        const QString content = excerptText(r.stored, c);
        r.stored = QByteArray();
        if (!r.proven) {
            const QString haystack =
                BuildHaystack(r.fullName, r.caption, r.keywords, QString(), c.includeFullName, c.matchCase) + content;
            r.matched = MatchesWords(haystack, words);
        } else {
            r.matched = true;
        }
        if (r.matched && (!c.lazyPages || number <= kPageSize)) r.excerpt = BuildExcerpt(content, words.include);
    };
    auto matchAll = [&](std::vector<Row>& rows) {
        const qsizetype toRead = std::count_if(rows.begin(), rows.end(),
                                               [](const Row& r) { return !r.checked && (!r.proven || r.fetched); });
        if (toRead > 1)
            QtConcurrent::blockingMap(rows, match);
        else
            std::for_each(rows.begin(), rows.end(), match);
    };
    // Rows of a page that the index proved were read without their content; their excerpts need it, read
    // for all of them at once.
    QHash<qint64, QByteArray> pageContent;
    auto readPageContent = [&] {
        QList<qint64> ids;
        int n = number;
        for (const Row& r : batch) {
            if (!r.matched) continue;
            if (c.lazyPages && n > kPageSize) break;
            if (r.proven && !r.fetched) ids << r.id;
            ++n;
        }
        pageContent.clear();
        if (ids.isEmpty()) return;
        Query q(db,
                QStringLiteral("select id,content from info where 1=1") +
                    idListCondition(db.dialect(), QStringLiteral(":ids")),
                {{QStringLiteral(":ids"), idListParam(db.dialect(), ids)}});
        while (q.next())
            pageContent.insert(q.integer(0), q.value(1).toByteArray());
    };
    auto excerptOf = [&](qint64 id) { return BuildExcerpt(excerptText(pageContent.value(id), c), words.include); };
    // Returns false when the search is to stop.
    auto publish = [&]() {
        matchAll(batch);
        if (!c.lazyPages || number <= kPageSize) readPageContent();
        for (Row& r : batch) {
            ++stats_.rowsRead;
            if (r.proven) ++stats_.provenRows;
            if (r.matched) {
                SearchResultEntry e;
                e.number = number;
                e.id = r.id;
                e.caption = r.caption;
                e.fullName = r.fullName;
                e.keywords = r.keywords;
                e.created = plainDateTime(r.created);
                e.modified = plainDateTime(r.modified);
                // Later pages of a lazy search are made when they are asked for.
                if (!c.lazyPages || number <= kPageSize) {
                    e.excerpt = r.proven && !r.fetched ? excerptOf(r.id) : std::move(r.excerpt);
                    page += ResultEntryHtml(e);
                }
                if (c.lazyPages) {
                    e.excerpt.clear();
                    results_ << std::move(e);
                }
                emit resultFound(number, r.id, r.caption, r.fullName + r.caption + QStringLiteral(".htm"));
                ++number;
                ++stats_.results;
                if (++fill == kPageSize) {
                    flush();
                    fill = 0;
                }
            }
            if (stop_.load()) {
                stats_.stopped = true;
                return false;
            }
            if (++rowCounter == step) {
                if (showProgress) emit progressPosition(position += 4);
                rowCounter = 0;
            }
        }
        batch.clear();
        return true;
    };
    auto signalScan = [&] {
        if (scanSignalled) return;
        scanSignalled = true;
        emit scanStarted();
    };
    auto readRow = [&](Query& q, bool content) {
        Row r;
        r.id = q.integer(0);
        r.caption = q.text(1);
        r.keywords = q.text(2);
        r.fullName = q.text(3);
        r.created = q.text(4);
        r.modified = q.text(5);
        r.fullPath = q.text(6);
        if (content) r.stored = q.value(7).toByteArray();
        r.fetched = content;
        return r;
    };

    // Asking the index for every row of a common word takes longer than reading the first rows: while the
    // index is asked, the first rows in id order are matched as the plain pass matches them (on a
    // connection of their own). When they hold a whole first page before the index answers, that page is
    // published at once and the index gives only the rows after them. Returns the last row so settled, or
    // -1 when none was (their work is then dropped: the index serves every row as without them).
    auto leadingPage = [&](const std::atomic<bool>& planned) -> qint64 {
        if (!leadOpener.thread) return qint64(-1);
        // A server may take longer to open the connection than the index takes to answer.
        while (!leadOpener.thread->wait(QDeadlineTimer(2)))
            if (planned.load() || stop_.load()) return qint64(-1);
        if (!leadOpen.load()) return qint64(-1);
        Query q(leadDb);
        q.setStreaming(true);
        q.prepare(select + QStringLiteral(" order by id"));
        for (const auto& [k, v] : cond.params)
            q.bind(k, v);
        q.exec();
        if (!q.isActive()) return -1;
        std::vector<Row> rows;
        qsizetype found = 0, bytes = 0;
        while (qsizetype(rows.size()) < kLeadRows && bytes < kLeadBytes && !planned.load() && !stop_.load()) {
            std::vector<Row> more;
            while (int(more.size()) < kLeadBatch && q.next()) {
                more.push_back(readRow(q, true));
                bytes += more.back().stored.size();
            }
            if (more.empty()) return -1;
            matchAll(more);
            found += std::count_if(more.begin(), more.end(), [](const Row& r) { return r.matched; });
            const bool last = int(more.size()) < kLeadBatch;
            std::move(more.begin(), more.end(), std::back_inserter(rows));
            if (found >= kPageSize) {
                const qint64 past = rows.back().id;
                stats_.leadingRows = qint64(rows.size());
                signalScan();
                batch = std::move(rows);
                publish();
                return past;
            }
            if (last) return -1; // every row in range read: the index gives the same without the extra work
        }
        return -1;
    };

    // Content searches that name a word the index can serve read only the rows the index gives, unless
    // they are a large share of the knowledge base and the index proves none of them.
    std::optional<QList<qint64>> candidates;
    QList<qint64> proven; // ascending, among candidates: rows that match without reading their content
    qint64 tailFrom = -1; // with a partly built index: rows past this id are read by the plain pass
    qint64 leadPast = -1; // rows up to this id were matched by the leading pass and are published
    if (c.includeContent && c.method == TSearchCriteria::Method::Auto &&
        std::any_of(words.include.begin(), words.include.end(), [&](const QString& w) {
            return IndexCanServe(db.dialect(), c.matchCase ? FoldCase(w) : w, c.includeFullName);
        })) {
        // A first build of a large index takes minutes: each search gives it a little time and uses what
        // is built so far.
        const bool ready = EnsureSearchIndex(db, &stop_, QDeadlineTimer(c.indexBuildBudgetMs));
        const qint64 upto = ready ? -1 : SearchIndexBuiltUpTo(db);
        if (!stop_.load() && (ready || upto > 0)) {
            auto fold = [&](const QStringList& list) {
                QStringList out;
                for (const QString& w : list)
                    out << (c.matchCase ? FoldCase(w) : w);
                return out;
            };
            const qint64 rows = SearchIndexRowCount(db);
            const qint64 limit = std::max<qint64>(1, qint64(double(rows) * kIndexShare));
            std::optional<SearchIndexPlan> plan;
            std::atomic<bool> planned{false}, leadDone{false};
            // The connection goes to the planning thread for the time of the plan; this thread does not
            // use it meanwhile.
            std::unique_ptr<QThread> planner(QThread::create([&] {
                if (leadFirst.load())
                    while (!leadDone.load())
                        QThread::msleep(1);
                plan =
                    SearchIndexPlanFor(db, fold(words.include), fold(words.exclude), c.includeFullName, !c.matchCase);
                planned = true;
            }));
            planner->start();
            // An index that answers at once (a rare word) leaves nothing to gain from the leading rows, and
            // reading them would only compete with it.
            if (!planner->wait(QDeadlineTimer(kLeadAfterMs))) {
                leadPast = leadingPage(planned);
                // A connection still being opened is closed when the search ends.
                if (leadOpener.thread->isFinished()) leadDb.close();
            }
            leadDone = true;
            planner->wait();
            if (plan && (!plan->proven.isEmpty() || qint64(plan->rows.size()) < limit)) {
                candidates = std::move(plan->rows);
                proven = std::move(plan->proven);
            }
            if (candidates && !ready) {
                candidates->removeIf([&](qint64 id) { return id > upto; });
                proven.removeIf([&](qint64 id) { return id > upto; });
                tailFrom = std::max(upto, leadPast);
            }
            if (candidates && leadPast >= 0) {
                candidates->removeIf([&](qint64 id) { return id <= leadPast; });
                proven.removeIf([&](qint64 id) { return id <= leadPast; });
            }
        }
        if (stop_.load()) {
            stats_.stopped = true;
            flush();
            finish();
            return;
        }
    }
    // The rows the plain pass reads: all in range, or those past an id.
    const qint64 scanFrom = candidates ? tailFrom : leadPast;
    // The plain pass counts the rows in range first, for its progress; so does the tail of a partly built
    // index.
    if (!candidates || tailFrom >= 0) {
        bool ok = false;
        Params params = cond.params;
        QString sql = QStringLiteral("select count(id)") + where;
        if (scanFrom >= 0) {
            sql += QStringLiteral(" and id>:tail");
            params.emplace_back(QStringLiteral(":tail"), scanFrom);
        }
        const QVariant count = db.scalar(sql, params, &ok);
        if (!ok) {
            stats_.failed = true;
            flush();
            finish();
            return;
        }
        stats_.rangeRows = count.toLongLong();
    }
    stats_.usedIndex = candidates.has_value();

    const qint64 total =
        candidates ? qint64(candidates->size()) + (tailFrom >= 0 ? stats_.rangeRows : 0) : stats_.rangeRows;
    showProgress = total > 100;
    step = total / 25;
    rowCounter = 0;
    if (showProgress) {
        emit progressVisible(true);
        emit progressPosition(0);
    }

    qsizetype bytes = 0;
    // Adds a row to the batch; returns false when the search is to stop.
    auto add = [&](Row&& r) {
        bytes += r.stored.size();
        const bool read = r.fetched;
        batch.push_back(std::move(r));
        // Without content a row costs little: match one at a time so a stop ends at once.
        if ((read && int(batch.size()) < kBatch && bytes < kBatchBytes) || (!read && int(batch.size()) < kBatch))
            return true;
        bytes = 0;
        return publish();
    };
    auto readAll = [&](Query& q) {
        if (!q.isActive()) return false;
        signalScan();
        while (q.next()) {
            Row r = readRow(q, c.includeContent);
            if (!c.includeContent) {
                batch.push_back(std::move(r));
                if (!publish()) return false;
            } else if (!add(std::move(r))) {
                return false;
            }
        }
        bytes = 0;
        return publish();
    };

    // One streaming pass over the rows in range, all of them or those past an id.
    auto scan = [&](qint64 pastId) {
        Query q(db);
        q.setStreaming(true);
        q.prepare(select + (pastId >= 0 ? QStringLiteral(" and id>:tail") : QString()) +
                  QStringLiteral(" order by id"));
        for (const auto& [k, v] : cond.params)
            q.bind(k, v);
        if (pastId >= 0) q.bind(QStringLiteral(":tail"), pastId);
        q.exec();
        return readAll(q);
    };
    if (!candidates) {
        scan(scanFrom);
    } else {
        // The rows of a list of ids (ascending), with their content or without it, in id order.
        auto fetch = [&](const QList<qint64>& ids, bool content, std::vector<Row>& out) {
            if (ids.isEmpty()) return true;
            // Ids that fill most of their span (a word in most rows) are read as one stretch of rows,
            // without the list; on SQLite that stretch comes from the index of the small columns alone.
            const bool span = !content && (ids.back() - ids.front()) < 2 * ids.size();
            Query q(db);
            q.prepare((content ? select : QStringLiteral("select ") + kColumns + where) +
                      (span ? QStringLiteral(" and id>=:first and id<=:last")
                            : idListCondition(db.dialect(), QStringLiteral(":ids"))) +
                      QStringLiteral(" order by id"));
            for (const auto& [k, v] : cond.params)
                q.bind(k, v);
            if (span) {
                q.bind(QStringLiteral(":first"), ids.front());
                q.bind(QStringLiteral(":last"), ids.back());
            } else {
                q.bind(QStringLiteral(":ids"), idListParam(db.dialect(), ids));
            }
            q.exec();
            if (!q.isActive()) return false;
            qsizetype at = 0;
            while (q.next()) {
                if (span) {
                    const qint64 id = q.integer(0);
                    while (at < ids.size() && ids[at] < id)
                        ++at;
                    if (at == ids.size() || ids[at] != id) continue; // in the stretch, not in the list
                }
                out.push_back(readRow(q, content));
            }
            return true;
        };
        signalScan();
        bool go = true;
        qsizetype at = 0;
        // The first stretch is short, so that the first page comes soon; later ones grow.
        qsizetype idChunk = kChunk;
        while (go && at < candidates->size()) {
            // A stretch of candidates: at most kChunk rows whose content is read, and the proven rows
            // among them, which a lazy search reads without content.
            QList<qint64> read, sure;
            while (at < candidates->size() && read.size() < kChunk && sure.size() < idChunk) {
                const qint64 id = candidates->at(at++);
                const bool isProven = std::binary_search(proven.begin(), proven.end(), id);
                (isProven && c.lazyPages ? sure : read) << id;
            }
            idChunk = std::min<qsizetype>(idChunk * 4, kIdChunk);
            std::vector<Row> withContent, without;
            if (!fetch(read, true, withContent) || !fetch(sure, false, without)) {
                stats_.failed = true;
                break;
            }
            for (Row& r : withContent)
                r.proven = std::binary_search(proven.begin(), proven.end(), r.id);
            for (Row& r : without)
                r.proven = true;
            auto x = withContent.begin(), y = without.begin();
            while (go && (x != withContent.end() || y != without.end())) {
                const bool takeX = y == without.end() || (x != withContent.end() && x->id < y->id);
                go = add(std::move(takeX ? *x++ : *y++));
            }
            if (go) {
                bytes = 0;
                go = publish();
            }
        }
        if (go && tailFrom >= 0) scan(scanFrom);
    }
    flush();
    if (showProgress) emit progressVisible(false);
    finish();
}

} // namespace zel
