#include "search/SearchIndex.h"

#include "platform/Dialect.h"
#include "search/SearchText.h"
#include "store/Content.h"

#include <QElapsedTimer>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QSet>
#include <algorithm>
#include <limits>

namespace zel {

namespace {

// Bump when the indexed texts change: an index of another format is dropped and built again.
const QString kFormat = QStringLiteral("3");
constexpr int kBuildBatch = 200;
// Work per batch of the build or of catching up, before its transaction commits.
constexpr qint64 kBatchMs = 40;
// Changes taken from zel_search_dirty per transaction.
constexpr int kDrainBatch = 500;
// Serialises the index writers of every connection on PostgreSQL (a build batch or a catch-up batch
// reads rows and writes their entries; two of them interleaved could leave an older text behind).
constexpr qint64 kPgLockKey = 0x7a656c5f73726368; // "zel_srch"
// Candidates few enough that narrowing them further by another word costs more than checking them.
constexpr qsizetype kFewCandidates = 200;

bool isSqlite(Database& db) {
    return db.dialect() == Dialect::Sqlite;
}

struct RowTexts {
    QString lead, head, body;
    QSet<QString> words; // of the body
};

void addWords(const QString& text, QSet<QString>& out);

RowTexts textsOf(const QString& fullName, const QString& caption, const QString& keywords, const QByteArray& content) {
    RowTexts t;
    t.body = FoldCase(caption + keywords + DecodeStoredContent(content));
    t.lead = t.body.left(kLeadLength);
    t.head = FoldCase(fullName) + t.lead;
    addWords(t.body, t.words);
    return t;
}

QString meta(Database& db, const QString& key) {
    return db.scalar(QStringLiteral("select v from zel_search_meta where k=:k"), {{QStringLiteral(":k"), key}})
        .toString();
}

bool setMeta(Database& db, const QString& key, const QString& value) {
    const Params p{{QStringLiteral(":k"), key}, {QStringLiteral(":v"), value}};
    if (!db.exec(QStringLiteral("update zel_search_meta set v=:v where k=:k"), p)) return false;
    bool ok = false;
    const QVariant n = db.scalar(QStringLiteral("select count(*) from zel_search_meta where k=:k"), p, &ok);
    if (!ok) return false;
    if (n.toLongLong() > 0) return true;
    return db.exec(QStringLiteral("insert into zel_search_meta (k,v) values (:k,:v)"), p);
}

// PostgreSQL keeps words, not trigrams: per row the numbers of the distinct words of the body and of the
// head (runs of letters and digits of the folded text), each array with a GIN index, and every word with
// its number in zel_search_word, whose trigram index finds the words containing a piece of a search word.
// A search word found in a row is split by the same rule into pieces, and each piece lies inside one of
// that row's words: so the rows holding a word that contains every piece are a superset of the rows
// containing the search word, found without reading a single text. Words are far fewer than trigrams,
// which keeps the index small.

bool wordChar(QChar c) {
    // A surrogate never splits a word, so characters outside the basic plane stay whole.
    return c.isLetterOrNumber() || c.isSurrogate();
}

// Longer words are kept as overlapping parts of kWordMax characters every kWordStep characters; then
// every run of up to kPieceMax characters of such a word lies inside one part.
constexpr int kWordMax = 64, kWordStep = 32, kPieceMax = kWordMax - kWordStep + 1;

void addWords(const QString& text, QSet<QString>& out) {
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        while (i < n && !wordChar(text[i]))
            ++i;
        const qsizetype from = i;
        while (i < n && wordChar(text[i]))
            ++i;
        if (i == from) continue;
        if (i - from <= kWordMax) {
            out.insert(text.mid(from, i - from));
            continue;
        }
        const QList<uint> cps = text.mid(from, i - from).toUcs4();
        for (qsizetype at = 0;; at += kWordStep) {
            const qsizetype len = std::min<qsizetype>(kWordMax, cps.size() - at);
            out.insert(QString::fromUcs4(reinterpret_cast<const char32_t*>(cps.constData() + at), len));
            if (at + kWordMax >= cps.size()) break;
        }
    }
}

// The pieces of a folded search word the word index can look up: runs of word characters of at least
// three characters, cut to kPieceMax.
QStringList wordPieces(const QString& foldedWord) {
    QStringList out;
    QSet<QString> pieces;
    addWords(foldedWord, pieces);
    for (const QString& p : pieces) {
        QList<uint> cps = p.toUcs4();
        if (cps.size() < 3) continue;
        if (cps.size() > kPieceMax) cps.resize(kPieceMax);
        out << QString::fromUcs4(reinterpret_cast<const char32_t*>(cps.constData()), cps.size());
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// An array literal for a bound parameter cast to text[]: words hold only letters, digits and
// surrogates, and quoting each keeps a word such as "null" a word.
QString textArray(const QSet<QString>& words) {
    QStringList sorted(words.begin(), words.end());
    std::sort(sorted.begin(), sorted.end());
    QString s = QStringLiteral("{");
    for (qsizetype i = 0; i < sorted.size(); ++i) {
        if (i) s += u',';
        s += u'"' + sorted[i] + u'"';
    }
    return s + u'}';
}

QString idArray(const QList<qint64>& ids) {
    QString s = QStringLiteral("{");
    for (qsizetype i = 0; i < ids.size(); ++i) {
        if (i) s += u',';
        s += QString::number(ids[i]);
    }
    return s + u'}';
}

// SQLite keeps the distinct words of each body (as above) in a contentless word table, which cannot
// remove a row without its old text. A changed row therefore gets a new body row, and the doc table points at the live
// one; the old one stays behind as a dead entry that candidate queries never reach, until the next rebuild.
class SqliteWriter {
public:
    explicit SqliteWriter(Database& db) : db_(db) {
        next_ = meta(db, QStringLiteral("next")).toLongLong();
        dead_ = meta(db, QStringLiteral("dead")).toLongLong();
        if (next_ <= 0) next_ = 1;
    }
    bool put(qint64 id, const RowTexts& t) {
        if (!dropHead(id)) return false;
        const qint64 bodyRow = next_++;
        vocabulary_.unite(t.words);
        const QStringList list(t.words.begin(), t.words.end());
        return db_.exec(QStringLiteral("insert into zel_search_body (rowid,body) values (:r,:b)"),
                        {{QStringLiteral(":r"), bodyRow}, {QStringLiteral(":b"), list.join(u' ')}}) &&
               db_.exec(QStringLiteral("insert or replace into zel_search_doc (id,body_rowid,lead,head) values "
                                       "(:id,:r,:lead,:head)"),
                        {{QStringLiteral(":id"), id},
                         {QStringLiteral(":r"), bodyRow},
                         {QStringLiteral(":lead"), t.lead},
                         {QStringLiteral(":head"), t.head}}) &&
               addHead(id, t.head);
    }
    bool setHead(qint64 id, const QString& head) {
        return dropHead(id) &&
               db_.exec(QStringLiteral("update zel_search_doc set head=:h where id=:id"),
                        {{QStringLiteral(":h"), head}, {QStringLiteral(":id"), id}}) &&
               addHead(id, head);
    }
    bool remove(qint64 id) {
        return dropHead(id) &&
               db_.exec(QStringLiteral("delete from zel_search_doc where id=:id"), {{QStringLiteral(":id"), id}});
    }
    // New words go into the vocabulary, which finds the words that contain a piece of a search word.
    bool finish() {
        if (!vocabulary_.isEmpty()) {
            QJsonArray words;
            for (const QString& w : std::as_const(vocabulary_))
                words.append(w);
            if (!db_.exec(
                    QStringLiteral("insert or ignore into zel_search_word (word) select value from json_each(:w)"),
                    {{QStringLiteral(":w"), QString::fromUtf8(QJsonDocument(words).toJson(QJsonDocument::Compact))}}))
                return false;
            vocabulary_.clear();
        }
        return setMeta(db_, QStringLiteral("next"), QString::number(next_)) &&
               setMeta(db_, QStringLiteral("dead"), QString::number(dead_));
    }

private:
    // Takes the row's head out of the head index (it needs the old text) and counts its body row dead.
    bool dropHead(qint64 id) {
        Query q(db_, QStringLiteral("select head from zel_search_doc where id=:id"), {{QStringLiteral(":id"), id}});
        if (!q.isActive()) return false;
        if (!q.next()) return true;
        const QString old = q.text(0);
        ++dead_;
        return db_.exec(QStringLiteral("insert into zel_search_head (zel_search_head,rowid,head) values "
                                       "('delete',:id,:h)"),
                        {{QStringLiteral(":id"), id}, {QStringLiteral(":h"), old}});
    }
    bool addHead(qint64 id, const QString& head) {
        return db_.exec(QStringLiteral("insert into zel_search_head (rowid,head) values (:id,:h)"),
                        {{QStringLiteral(":id"), id}, {QStringLiteral(":h"), head}});
    }
    Database& db_;
    qint64 next_ = 1;
    qint64 dead_ = 0;
    QSet<QString> vocabulary_;
};

// Rows hold the numbers of their words (four bytes each, whatever the word's length); the numbers are
// looked up, and new words numbered, once per batch in finish().
class PgWriter {
public:
    explicit PgWriter(Database& db) : db_(db) {}
    bool put(qint64 id, const RowTexts& t) {
        Entry e{id, true, t.lead, t.words, {}};
        addWords(t.head, e.heads);
        vocabulary_.unite(e.words);
        vocabulary_.unite(e.heads);
        entries_ << std::move(e);
        return true;
    }
    bool setHead(qint64 id, const QString& head) {
        Entry e{id, false, {}, {}, {}};
        addWords(head, e.heads);
        vocabulary_.unite(e.heads);
        entries_ << std::move(e);
        return true;
    }
    bool remove(qint64 id) {
        return db_.exec(QStringLiteral("delete from zel_search_doc where id=:id"), {{QStringLiteral(":id"), id}});
    }
    // Words no row holds any more stay in the vocabulary: they only cost a look-up that finds no row.
    bool finish() {
        if (entries_.isEmpty()) return true;
        const Params words{{QStringLiteral(":w"), textArray(vocabulary_)}};
        // Only the new words, so that numbers are not spent on words already there.
        if (!db_.exec(QStringLiteral("insert into zel_search_word (word) select w from unnest(cast(:w as text[])) w "
                                     "where not exists (select 1 from zel_search_word x where x.word=w)"),
                      words))
            return false;
        QHash<QString, qint64> numbers;
        numbers.reserve(vocabulary_.size());
        {
            Query q(db_, QStringLiteral("select word,wid from zel_search_word where word=any(cast(:w as text[]))"),
                    words);
            if (!q.isActive()) return false;
            while (q.next())
                numbers.insert(q.text(0), q.integer(1));
        }
        auto array = [&](const QSet<QString>& set) {
            QList<qint64> ids;
            ids.reserve(set.size());
            for (const QString& w : set)
                ids << numbers.value(w);
            std::sort(ids.begin(), ids.end());
            return idArray(ids);
        };
        for (const Entry& e : entries_) {
            const bool ok =
                e.whole ? db_.exec(QStringLiteral("insert into zel_search_doc (id,lead,words,heads) values (:id,:lead,"
                                                  "cast(:w as integer[]),cast(:h as integer[])) on conflict (id) do "
                                                  "update set lead=excluded.lead,words=excluded.words,"
                                                  "heads=excluded.heads"),
                                   {{QStringLiteral(":id"), e.id},
                                    {QStringLiteral(":lead"), e.lead},
                                    {QStringLiteral(":w"), array(e.words)},
                                    {QStringLiteral(":h"), array(e.heads)}})
                        : db_.exec(QStringLiteral("update zel_search_doc set heads=cast(:h as integer[]) where id=:id"),
                                   {{QStringLiteral(":h"), array(e.heads)}, {QStringLiteral(":id"), e.id}});
            if (!ok) return false;
        }
        entries_.clear();
        vocabulary_.clear();
        return true;
    }

private:
    struct Entry {
        qint64 id;
        bool whole; // false: the head only
        QString lead;
        QSet<QString> words, heads;
    };
    Database& db_;
    QList<Entry> entries_;
    QSet<QString> vocabulary_;
};

// Both writers behind one face.
class Writer {
public:
    explicit Writer(Database& db) {
        if (isSqlite(db))
            sqlite_.emplace(db);
        else
            pg_.emplace(db);
    }
    bool put(qint64 id, const RowTexts& t) { return sqlite_ ? sqlite_->put(id, t) : pg_->put(id, t); }
    bool setHead(qint64 id, const QString& head) {
        return sqlite_ ? sqlite_->setHead(id, head) : pg_->setHead(id, head);
    }
    bool remove(qint64 id) { return sqlite_ ? sqlite_->remove(id) : pg_->remove(id); }
    bool finish() { return sqlite_ ? sqlite_->finish() : pg_->finish(); }

private:
    std::optional<SqliteWriter> sqlite_;
    std::optional<PgWriter> pg_;
};

// Taken first in every transaction that writes index entries.
bool lockIndex(Database& db) {
    if (isSqlite(db)) return true; // a write transaction of SQLite is exclusive already
    return db.exec(QStringLiteral("select pg_advisory_xact_lock(:k)"), {{QStringLiteral(":k"), kPgLockKey}});
}

struct SourceRow {
    qint64 id;
    QString fullName, caption, keywords;
    QByteArray content;
};

bool readRows(Query& q, QList<SourceRow>& out) {
    if (!q.isActive()) return false;
    while (q.next())
        out << SourceRow{q.integer(0), q.text(1), q.text(2), q.text(3), q.value(4).toByteArray()};
    return true;
}

// The database itself notes every change of what the index covers, whoever writes: one row per changed
// row of info in zel_search_dirty, "what" 1 when only the full name changed (a move or a rename above it:
// the head is enough), 2 otherwise. The index catches up on these rows before it answers a search.
QStringList changeRecorder(Dialect d) {
    if (d == Dialect::Sqlite)
        return {QStringLiteral("create table zel_search_dirty (seq integer primary key, id integer, what integer)"),
                QStringLiteral("create trigger zel_search_added after insert on info begin insert into "
                               "zel_search_dirty (id,what) values (new.id,2); end"),
                QStringLiteral("create trigger zel_search_removed after delete on info begin insert into "
                               "zel_search_dirty (id,what) values (old.id,2); end"),
                QStringLiteral("create trigger zel_search_renumbered after update of id on info when old.id<>new.id "
                               "begin insert into zel_search_dirty (id,what) values (old.id,2); "
                               "insert into zel_search_dirty (id,what) values (new.id,2); end"),
                QStringLiteral("create trigger zel_search_changed after update of caption,key_word,content,fullname "
                               "on info when old.id=new.id and (old.caption is not new.caption or old.key_word is not "
                               "new.key_word or old.content is not new.content or old.fullname is not new.fullname) "
                               "begin insert into zel_search_dirty (id,what) values (new.id,case when old.caption is "
                               "new.caption and old.key_word is new.key_word and old.content is new.content then 1 "
                               "else 2 end); end")};
    // Rows are taken by their seq, never by id alone: a writer whose transaction is still open holds a
    // seq below the last one seen, and its change must not be dropped with the others.
    return {
        QStringLiteral("create table zel_search_dirty (seq bigserial primary key, id bigint, what integer)"),
        QStringLiteral("create or replace function zel_search_note() returns trigger language plpgsql as $$ begin "
                       "if tg_op in ('DELETE','UPDATE') and (tg_op='DELETE' or old.id<>new.id) then "
                       "insert into zel_search_dirty (id,what) values (old.id,2); end if; "
                       "if tg_op='INSERT' or (tg_op='UPDATE' and old.id<>new.id) then "
                       "insert into zel_search_dirty (id,what) values (new.id,2); "
                       "elsif tg_op='UPDATE' then "
                       "if old.caption is distinct from new.caption or old.key_word is distinct from new.key_word or "
                       "old.content is distinct from new.content then "
                       "insert into zel_search_dirty (id,what) values (new.id,2); "
                       "elsif old.fullname is distinct from new.fullname then "
                       "insert into zel_search_dirty (id,what) values (new.id,1); end if; end if; "
                       "return null; end $$"),
        QStringLiteral("create trigger zel_search_note after insert or delete or update of "
                       "id,caption,key_word,content,fullname on info for each row execute function "
                       "zel_search_note()")};
}

QStringList dropChangeRecorder(Dialect d) {
    if (d == Dialect::Sqlite)
        return {QStringLiteral("drop trigger if exists zel_search_added"),
                QStringLiteral("drop trigger if exists zel_search_removed"),
                QStringLiteral("drop trigger if exists zel_search_renumbered"),
                QStringLiteral("drop trigger if exists zel_search_changed"),
                QStringLiteral("drop table if exists zel_search_dirty")};
    return {QStringLiteral("drop trigger if exists zel_search_note on info"),
            QStringLiteral("drop function if exists zel_search_note()"),
            QStringLiteral("drop table if exists zel_search_dirty")};
}

bool createTables(Database& db) {
    QStringList statements;
    statements << QStringLiteral("create table zel_search_meta (k varchar(20) primary key, v varchar(40))");
    if (isSqlite(db)) {
        statements << QStringLiteral("create table zel_search_doc (id integer primary key, body_rowid integer, "
                                     "lead text, head text)")
                   << QStringLiteral("create index zel_search_doc_body on zel_search_doc (body_rowid)")
                   // The words are folded already and hold only letters and digits, which the ascii
                   // tokenizer keeps whole; detail=none keeps the table small.
                   << QStringLiteral("create virtual table zel_search_body using fts5(body, content='', "
                                     "tokenize='ascii', detail=none)")
                   << QStringLiteral("create table zel_search_word (word text primary key) without rowid")
                   // detail=none keeps the index small; a word becomes the AND of its trigrams, which can
                   // only add candidates, and every candidate is checked anyway.
                   << QStringLiteral("create virtual table zel_search_head using fts5(head, "
                                     "content='zel_search_doc', content_rowid='id', "
                                     "tokenize='trigram case_sensitive 1', detail=none)");
    } else {
        // The word arrays go out of line, so that counting rows through the GIN indexes reads small rows.
        statements << QStringLiteral("create extension if not exists pg_trgm")
                   << QStringLiteral("create table zel_search_doc (id bigint primary key, lead text, words "
                                     "integer[], heads integer[]) with (toast_tuple_target=128)")
                   << QStringLiteral("create index zel_search_doc_words on zel_search_doc using gin (words)")
                   << QStringLiteral("create index zel_search_doc_heads on zel_search_doc using gin (heads)")
                   << QStringLiteral("create table zel_search_word (wid integer generated always as identity "
                                     "primary key, word text not null unique)")
                   << QStringLiteral("create index zel_search_word_trgm on zel_search_word using gin (word "
                                     "gin_trgm_ops)");
    }
    statements << changeRecorder(db.dialect());
    Transaction tx(db);
    if (!tx.ok()) return false;
    for (const QString& s : statements)
        if (!db.exec(s)) return false;
    if (!setMeta(db, QStringLiteral("format"), kFormat) ||
        !setMeta(db, QStringLiteral("state"), QStringLiteral("building")) ||
        !setMeta(db, QStringLiteral("upto"), QStringLiteral("0")))
        return false;
    return tx.commit();
}

bool tableExists(Database& db, const QString& name) {
    return db.scalar(dialect::tableExistsQuery(db.dialect()), {{QStringLiteral(":name"), name}}).toLongLong() > 0;
}

thread_local SearchIndexWriteRunner* writeRunner = nullptr;

// Each write transaction of the build and of catching up runs through here.
bool runWrite(const std::function<bool()>& write) {
    return writeRunner ? writeRunner->run(write) : write();
}

void (*buildBatchHook)(void*) = nullptr;
void* buildBatchHookContext = nullptr;

bool sameRow(const SourceRow& a, const SourceRow& b) {
    return a.id == b.id && a.fullName == b.fullName && a.caption == b.caption && a.keywords == b.keywords &&
           a.content == b.content;
}

// Builds the rows past "upto" in batches of their own transactions, so that a writer (the user saving a
// document) never waits long for the index. The write lock is held only to write: a batch's rows are read,
// inflated and split into words before its transaction begins, for kBatchMs of work. Inside it they are
// read again, and a row that changed meanwhile is prepared again from what is stored now; so the entries
// written are those of the rows as they are when the batch commits, and a later change gets a note, which
// is taken once the batch is committed. The writing is cut after kBatchMs as well.
bool buildRest(Database& db, const std::atomic<bool>* stop, const QDeadlineTimer& deadline, bool oneBatch) {
    const QString select = QStringLiteral("select id,fullname,caption,key_word,content from info where id>:upto "
                                          "order by id limit %1")
                               .arg(kBuildBatch);
    const QString again = QStringLiteral("select id,fullname,caption,key_word,content from info where id>:upto "
                                         "and id<=:last order by id");
    struct Prepared {
        SourceRow row;
        RowTexts texts;
    };
    for (bool first = true;; first = false) {
        if ((stop && stop->load()) || (deadline.hasExpired() && !(first && oneBatch))) return false;
        const qint64 upto = meta(db, QStringLiteral("upto")).toLongLong();
        QList<Prepared> prepared;
        {
            QList<SourceRow> rows;
            {
                Query q(db, select, {{QStringLiteral(":upto"), upto}});
                if (!readRows(q, rows)) return false;
            }
            QElapsedTimer work;
            work.start();
            for (SourceRow& r : rows) {
                if (stop && stop->load()) return false;
                RowTexts t = textsOf(r.fullName, r.caption, r.keywords, r.content);
                prepared << Prepared{std::move(r), std::move(t)};
                if (work.elapsed() >= kBatchMs) break;
            }
        }
        if (buildBatchHook) buildBatchHook(buildBatchHookContext);
        enum class Outcome { Failed, Again, Done } outcome = Outcome::Failed;
        runWrite([&] {
            Transaction tx(db);
            if (!tx.ok() || !lockIndex(db)) return false;
            // Another connection's builder went on meanwhile: start from where it got to.
            if (meta(db, QStringLiteral("upto")).toLongLong() != upto) {
                outcome = Outcome::Again;
                return true;
            }
            if (prepared.isEmpty()) {
                bool ok = false;
                const QVariant more = db.scalar(QStringLiteral("select count(*) from (select 1 from info where "
                                                               "id>:upto limit 1) n"),
                                                {{QStringLiteral(":upto"), upto}}, &ok);
                if (!ok) return false;
                if (more.toLongLong() > 0) {
                    outcome = Outcome::Again;
                    return true;
                }
                if (!setMeta(db, QStringLiteral("state"), QStringLiteral("ready")) || !tx.commit()) return false;
                outcome = Outcome::Done;
                return true;
            }
            QList<SourceRow> rows;
            {
                Query q(db, again,
                        {{QStringLiteral(":upto"), upto}, {QStringLiteral(":last"), prepared.last().row.id}});
                if (!readRows(q, rows)) return false;
            }
            QElapsedTimer work;
            work.start();
            Writer w(db);
            // Past every row of the range unless the writing is cut short.
            qint64 last = prepared.last().row.id;
            qsizetype k = 0;
            for (qsizetype i = 0; i < rows.size(); ++i) {
                // A stop rolls the batch back, so that nobody waits for the rest of it.
                if (stop && stop->load()) return false;
                const SourceRow& r = rows[i];
                while (k < prepared.size() && prepared[k].row.id < r.id)
                    ++k;
                const bool unchanged = k < prepared.size() && sameRow(prepared[k].row, r);
                if (!w.put(r.id, unchanged ? prepared[k].texts : textsOf(r.fullName, r.caption, r.keywords, r.content)))
                    return false;
                if (i + 1 < rows.size() && work.elapsed() >= kBatchMs) {
                    last = r.id;
                    break;
                }
            }
            if (!w.finish() || !setMeta(db, QStringLiteral("upto"), QString::number(last)) || !tx.commit())
                return false;
            outcome = Outcome::Again;
            return true;
        });
        if (outcome == Outcome::Failed) return false;
        if (outcome == Outcome::Done) return true;
    }
}

QString ftsTrigramQuery(const QString& word) {
    const QList<uint> cps = word.toUcs4();
    QStringList parts;
    QSet<QString> seen;
    for (qsizetype i = 0; i + 3 <= cps.size(); ++i) {
        const QString tri = QString::fromUcs4(reinterpret_cast<const char32_t*>(cps.constData() + i), 3);
        if (seen.contains(tri)) continue;
        seen.insert(tri);
        QString quoted = tri;
        quoted.replace(u'"', QStringLiteral("\"\""));
        parts << u'"' + quoted + u'"';
    }
    return parts.join(QStringLiteral(" AND "));
}

// Vocabulary words per statement of the SQLite word table.
constexpr qsizetype kTermsPerQuery = 300;

// Ids (ascending) of the rows whose index texts may contain the piece (one of wordPieces). Those in
// proven do contain it: they hold a word that contains the piece, and every word of a row is a part of
// the text the row is matched against (the head only for searches that include the full name).
bool pieceRows(Database& db, const QString& piece, bool includeFullName, QList<qint64>& out, QList<qint64>& proven) {
    if (isSqlite(db)) {
        QStringList terms;
        {
            Query q(db, QStringLiteral("select word from zel_search_word where instr(word,:p)>0"),
                    {{QStringLiteral(":p"), piece}});
            if (!q.isActive()) return false;
            while (q.next())
                terms << u'"' + q.text(0) + u'"'; // words hold letters and digits only
        }
        for (qsizetype at = 0; at < terms.size(); at += kTermsPerQuery) {
            Query q(db,
                    QStringLiteral("select d.id from zel_search_body b join zel_search_doc d on d.body_rowid=b.rowid "
                                   "where zel_search_body match :q"),
                    {{QStringLiteral(":q"), terms.mid(at, kTermsPerQuery).join(QStringLiteral(" OR "))}});
            if (!q.isActive()) return false;
            while (q.next())
                proven << q.integer(0);
        }
        std::sort(proven.begin(), proven.end());
        proven.erase(std::unique(proven.begin(), proven.end()), proven.end());
        out = proven;
        if (includeFullName) {
            // The heads keep trigrams: their rows are candidates only.
            Query q(db, QStringLiteral("select rowid from zel_search_head where zel_search_head match :q"),
                    {{QStringLiteral(":q"), ftsTrigramQuery(piece)}});
            if (!q.isActive()) return false;
            while (q.next())
                out << q.integer(0);
            std::sort(out.begin(), out.end());
            out.erase(std::unique(out.begin(), out.end()), out.end());
        }
        return true;
    }
    const QString words = QStringLiteral("array(select wid from zel_search_word where word like :q escape '\\')");
    Query q(db,
            QStringLiteral("select id from zel_search_doc where words && ") + words +
                (includeFullName ? QStringLiteral(" or heads && ") + words : QString()),
            {{QStringLiteral(":q"), dialect::containsPattern(piece)}});
    if (!q.isActive()) return false;
    while (q.next())
        out << q.integer(0);
    // Sorted here: asked to sort, the planner walks the primary key and reads every row's arrays.
    std::sort(out.begin(), out.end());
    proven = out;
    return true;
}

bool readyState(Database& db) {
    return meta(db, QStringLiteral("state")) == QStringLiteral("ready") &&
           meta(db, QStringLiteral("format")) == kFormat;
}

// Brings the entries of the rows noted in zel_search_dirty up to date, oldest notes first, in batches of
// their own transactions. While the first build is under way, rows past the built part are left to it.
// Returns true when no note is left; false when stopped, past the deadline or on failure.
bool drainChanges(Database& db, const std::atomic<bool>* stop, const QDeadlineTimer& deadline) {
    for (;;) {
        if ((stop && stop->load()) || deadline.hasExpired()) return false;
        enum class Outcome { Failed, Again, Done } outcome = Outcome::Failed;
        runWrite([&] {
            Transaction tx(db);
            if (!tx.ok() || !lockIndex(db)) return false;
            const qint64 upto =
                readyState(db) ? std::numeric_limits<qint64>::max() : meta(db, QStringLiteral("upto")).toLongLong();
            struct Noted {
                int what = 0; // 2 when anything but the full name changed
                QList<qint64> seqs;
            };
            QMap<qint64, Noted> noted;
            {
                Query q(
                    db,
                    QStringLiteral("select seq,id,what from zel_search_dirty order by seq limit %1").arg(kDrainBatch));
                if (!q.isActive()) return false;
                while (q.next()) {
                    Noted& n = noted[q.integer(1)];
                    n.seqs << q.integer(0);
                    n.what = std::max(n.what, int(q.integer(2)));
                }
            }
            if (noted.isEmpty()) {
                if (!tx.commit()) return false;
                outcome = Outcome::Done;
                return true;
            }
            QElapsedTimer work;
            work.start();
            QList<qint64> taken;
            Writer w(db);
            for (auto it = noted.cbegin(); it != noted.cend(); ++it) {
                if (work.elapsed() >= kBatchMs) break;
                if (stop && stop->load()) return false;
                const qint64 id = it.key();
                taken << it->seqs;
                if (id > upto) continue; // the build reads it when it gets there
                if (it->what == 1) {
                    // Only the full name: the head from the new full name and the stored lead.
                    Query q(db,
                            QStringLiteral("select i.fullname,d.lead from info i join zel_search_doc d on d.id=i.id "
                                           "where i.id=:id"),
                            {{QStringLiteral(":id"), id}});
                    if (!q.isActive()) return false;
                    if (q.next()) {
                        if (!w.setHead(id, FoldCase(q.text(0)) + q.text(1))) return false;
                        continue;
                    }
                }
                QList<SourceRow> rows;
                {
                    Query q(db, QStringLiteral("select id,fullname,caption,key_word,content from info where id=:id"),
                            {{QStringLiteral(":id"), id}});
                    if (!readRows(q, rows)) return false;
                }
                if (!(rows.isEmpty()
                          ? w.remove(id)
                          : w.put(id, textsOf(rows[0].fullName, rows[0].caption, rows[0].keywords, rows[0].content))))
                    return false;
            }
            if (!w.finish()) return false;
            if (isSqlite(db)) {
                for (qint64 seq : taken)
                    if (!db.exec(QStringLiteral("delete from zel_search_dirty where seq=:s"),
                                 {{QStringLiteral(":s"), seq}}))
                        return false;
            } else if (!db.exec(QStringLiteral("delete from zel_search_dirty where seq=any(cast(:s as bigint[]))"),
                                {{QStringLiteral(":s"), idArray(taken)}})) {
                return false;
            }
            if (!tx.commit()) return false;
            outcome = Outcome::Again;
            return true;
        });
        if (outcome == Outcome::Failed) return false;
        if (outcome == Outcome::Done) return true;
    }
}

// Ids of the rows with changes the index has not caught up on; nothing when there are limit or more.
std::optional<QList<qint64>> pendingIds(Database& db, qint64 limit) {
    QList<qint64> out;
    Query q(db, QStringLiteral("select distinct id from zel_search_dirty order by id limit :n"),
            {{QStringLiteral(":n"), limit}});
    if (!q.isActive()) return std::nullopt;
    while (q.next())
        out << q.integer(0);
    if (qint64(out.size()) >= limit) return std::nullopt;
    return out;
}

} // namespace

void SetSearchIndexWriteRunner(SearchIndexWriteRunner* runner) {
    writeRunner = runner;
}

void SetSearchBuildBatchHook(void (*hook)(void* context), void* context) {
    buildBatchHook = hook;
    buildBatchHookContext = context;
}

bool SearchIndexExists(Database& db) {
    return tableExists(db, QStringLiteral("zel_search_meta"));
}

bool SearchIndexReady(Database& db) {
    return SearchIndexExists(db) && readyState(db);
}

bool DropSearchIndex(Database& db) {
    Transaction tx(db);
    if (!tx.ok()) return false;
    for (const QString& s : dropChangeRecorder(db.dialect()))
        if (!db.exec(s)) return false;
    for (const char* t : {"zel_search_head", "zel_search_body", "zel_search_word", "zel_search_doc", "zel_search_meta"})
        if (!db.exec(QStringLiteral("drop table if exists ") + QLatin1String(t))) return false;
    return tx.commit();
}

bool EnsureSearchIndex(Database& db, const std::atomic<bool>* stop, const QDeadlineTimer& deadline, bool oneBatch) {
    const bool exists = SearchIndexExists(db);
    if (exists) {
        // The usual case in one round trip, without a write transaction: complete, current, and nothing to
        // catch up on.
        Query q(db, QStringLiteral("select (select v from zel_search_meta where k='format'),(select v from "
                                   "zel_search_meta where k='state'),(select count(*) from (select 1 from "
                                   "zel_search_dirty limit 1) n)"));
        if (q.next() && q.text(0) == kFormat && q.text(1) == QStringLiteral("ready") && q.integer(2) == 0) return true;
    }
    if (exists) {
        bool rebuild = meta(db, QStringLiteral("format")) != kFormat;
        if (!rebuild && isSqlite(db)) {
            // Dead body rows only cost space and candidate time; past the live count a rebuild pays.
            const qint64 dead = meta(db, QStringLiteral("dead")).toLongLong();
            const qint64 live = db.scalar(QStringLiteral("select count(*) from zel_search_doc")).toLongLong();
            rebuild = dead > std::max<qint64>(1000, live);
        }
        if (rebuild && !DropSearchIndex(db)) return false;
    }
    if (!SearchIndexExists(db) && !createTables(db)) return false;
    const auto interrupted = [&] { return (stop && stop->load()) || deadline.hasExpired(); };
    // Notes left behind are not lost: searches treat their rows as candidates until they are taken.
    if (!drainChanges(db, stop, deadline) && !interrupted() && !(DropSearchIndex(db) && createTables(db))) return false;
    if (readyState(db)) return true;
    if (buildRest(db, stop, deadline, oneBatch)) return true;
    if (interrupted()) return false; // kept; the next call goes on from here
    // An index that cannot be completed (damaged tables) is made again from scratch, once.
    return DropSearchIndex(db) && createTables(db) && buildRest(db, stop, deadline, oneBatch);
}

qint64 SearchIndexBuiltUpTo(Database& db) {
    if (!SearchIndexExists(db) || readyState(db)) return -1;
    return meta(db, QStringLiteral("upto")).toLongLong();
}

bool CatchUpSearchIndex(Database& db, const std::atomic<bool>* stop, const QDeadlineTimer& deadline) {
    return SearchIndexExists(db) && drainChanges(db, stop, deadline);
}

qint64 SearchIndexPendingChanges(Database& db) {
    if (!SearchIndexExists(db)) return 0;
    return db.scalar(QStringLiteral("select count(*) from zel_search_dirty")).toLongLong();
}

bool RebuildSearchIndex(Database& db) {
    return DropSearchIndex(db) && EnsureSearchIndex(db);
}

qint64 SearchIndexBytes(Database& db) {
    bool ok = false;
    const QVariant v =
        isSqlite(db)
            ? db.scalar(QStringLiteral("select sum(pgsize) from dbstat where name like 'zel_search%'"), {}, &ok)
            : db.scalar(QStringLiteral("select coalesce(sum(pg_total_relation_size(c.oid)),0) from pg_class c where "
                                       "c.relname in ('zel_search_doc','zel_search_word','zel_search_meta',"
                                       "'zel_search_dirty')"),
                        {}, &ok);
    return ok ? v.toLongLong() : -1;
}

qint64 SearchIndexRowCount(Database& db) {
    return db.scalar(QStringLiteral("select count(*) from zel_search_doc")).toLongLong();
}

bool IndexCanServe(Dialect, const QString& foldedWord, bool includeFullName) {
    // Half a surrogate pair matches as it stands in the text, but the index only knows whole characters.
    for (qsizetype i = 0; i < foldedWord.size(); ++i) {
        const QChar c = foldedWord[i];
        if (c.isHighSurrogate() && i + 1 < foldedWord.size() && foldedWord[i + 1].isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            return false;
    }
    if (wordPieces(foldedWord).isEmpty()) return false;
    // A word that starts in the full name reaches at most its length - 1 characters past it.
    return !includeFullName || foldedWord.size() - 1 <= kLeadLength;
}

std::optional<SearchIndexPlan> SearchIndexPlanFor(Database& db, const QStringList& foldedInclude,
                                                  const QStringList& foldedExclude, bool includeFullName,
                                                  bool provable) {
    // Rows changed since the index last caught up are read and checked whatever their entries say. They
    // are read before the entries: a row taken off the notes meanwhile has its new entry by then.
    const std::optional<QList<qint64>> pending = pendingIds(db, std::numeric_limits<qint64>::max());
    if (!pending) return std::nullopt;
    // The planner does not know that a pass over the table of entries costs more than the GIN indexes.
    std::optional<Transaction> tx;
    if (!isSqlite(db)) {
        tx.emplace(db);
        if (!tx->ok() || !db.exec(QStringLiteral("set local enable_seqscan=off"))) return std::nullopt;
    }
    // The rows that may contain a word, and those that surely do: a word that is a single piece is
    // proven by the rows holding a word that contains it.
    struct WordRows {
        QList<qint64> may, sure;
        bool proves = false;
    };
    auto rowsOf = [&](const QString& w, WordRows& r) {
        const QStringList pieces = wordPieces(w);
        r.proves = provable && pieces.size() == 1 && pieces.front() == w;
        bool first = true;
        for (const QString& piece : pieces) {
            QList<qint64> may, sure;
            if (!pieceRows(db, piece, includeFullName, may, sure)) return false;
            if (first) {
                r.may = std::move(may);
                r.sure = std::move(sure);
                first = false;
                continue;
            }
            QList<qint64> both;
            std::set_intersection(r.may.begin(), r.may.end(), may.begin(), may.end(), std::back_inserter(both));
            r.may = std::move(both);
        }
        if (!r.proves) r.sure.clear();
        return true;
    };
    auto minus = [](QList<qint64>& from, const QList<qint64>& take) {
        QList<qint64> rest;
        std::set_difference(from.begin(), from.end(), take.begin(), take.end(), std::back_inserter(rest));
        from = std::move(rest);
    };

    QStringList include;
    bool allProvable = provable;
    for (const QString& w : foldedInclude) {
        if (IndexCanServe(db.dialect(), w, includeFullName))
            include << w;
        else
            allProvable = false;
    }
    if (include.isEmpty()) return std::nullopt;
    // Longer words tend to be rarer: look them up first, and once the rows are few, leave the other words
    // to the exact matcher, which reads those rows anyway.
    std::stable_sort(include.begin(), include.end(),
                     [](const QString& a, const QString& b) { return a.size() > b.size(); });
    SearchIndexPlan plan;
    bool first = true, proving = allProvable;
    for (const QString& w : include) {
        if (!first && plan.rows.size() <= kFewCandidates) {
            proving = false;
            break;
        }
        WordRows r;
        if (!rowsOf(w, r)) return std::nullopt;
        proving = proving && r.proves;
        if (first) {
            plan.rows = std::move(r.may);
            plan.proven = std::move(r.sure);
            first = false;
            continue;
        }
        QList<qint64> both;
        std::set_intersection(plan.rows.begin(), plan.rows.end(), r.may.begin(), r.may.end(), std::back_inserter(both));
        plan.rows = std::move(both);
        both.clear();
        std::set_intersection(plan.proven.begin(), plan.proven.end(), r.sure.begin(), r.sure.end(),
                              std::back_inserter(both));
        plan.proven = std::move(both);
    }
    // An exclude word drops the rows that surely hold it; the rows that may hold it are not proven.
    for (const QString& x : foldedExclude) {
        if (plan.rows.size() <= kFewCandidates || !IndexCanServe(db.dialect(), x, includeFullName)) {
            proving = false;
            continue;
        }
        WordRows r;
        if (!rowsOf(x, r)) return std::nullopt;
        minus(plan.rows, r.sure);
        minus(plan.proven, r.may);
    }
    if (!proving) plan.proven.clear();
    if (!pending->isEmpty()) {
        minus(plan.proven, *pending);
        QList<qint64> all;
        std::set_union(plan.rows.begin(), plan.rows.end(), pending->begin(), pending->end(), std::back_inserter(all));
        plan.rows = std::move(all);
    }
    return plan;
}

} // namespace zel
