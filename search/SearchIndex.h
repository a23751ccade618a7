#pragma once

#include <QDeadlineTimer>
#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <optional>

#include "platform/Database.h"

namespace zel {

// The search index finds the rows of content searches. Per row it keeps the distinct words (runs of
// letters and digits) of its folded text; a search word that is such a run is proven present by a row
// holding a word that contains it, so those rows match without being read. Other words narrow the rows,
// and the exact matcher checks what remains. SQLite: a contentless FTS5 table of the words with a
// vocabulary table, and a trigram table of the heads; PostgreSQL: GIN indexes over the word numbers of
// each row, with a trigram index over the vocabulary. It covers every row of info, whatever its deletion state,
// so bin moves and restores need no index work. Triggers on info note every change, whoever makes it; the
// index catches up on those notes before a search uses it, and the rows still noted are candidates.
//
// Per row it indexes the lower-cased text of caption + keywords + content ("body"), and the lower-cased
// full name followed by the first kLeadLength characters of the body ("head"), so that a word that starts
// in the full name and runs on into the caption is found too, and a move or rename of a folder only
// rewrites the small head texts of its subtree.

constexpr int kLeadLength = 64;

// True when the index tables exist (complete or still being built).
bool SearchIndexExists(Database& db);
// True when the index exists and covers every row.
bool SearchIndexReady(Database& db);
// Creates the index when missing and indexes the rows it does not cover yet, in batches of their own
// transactions. Returns true when the index is complete; false when stopped or on failure (the work
// done so far is kept and resumed next time).
// A deadline ends the build early the same way, without counting as a failure.
// With oneBatch, at least one batch of rows is built however short the deadline.
bool EnsureSearchIndex(Database& db, const std::atomic<bool>* stop = nullptr,
                       const QDeadlineTimer& deadline = QDeadlineTimer(QDeadlineTimer::Forever), bool oneBatch = false);
// While the first build is under way: the index covers every row with an id up to this one (and the
// rows changed since). -1 when the index is complete or missing.
qint64 SearchIndexBuiltUpTo(Database& db);
// Brings the entries of rows changed since (the database notes every change of info in zel_search_dirty,
// whoever writes) up to date. Returns true when no change is left to take.
bool CatchUpSearchIndex(Database& db, const std::atomic<bool>* stop = nullptr,
                        const QDeadlineTimer& deadline = QDeadlineTimer(QDeadlineTimer::Forever));
// Changes noted and not yet taken by the index.
qint64 SearchIndexPendingChanges(Database& db);
// Drops the index and builds it again ("Repair Search Index").
bool RebuildSearchIndex(Database& db);
// Drops the index; the next search builds it again.
bool DropSearchIndex(Database& db);
// Bytes the index takes in the database (SQLite: pages of its tables; PostgreSQL: relation sizes).
qint64 SearchIndexBytes(Database& db);

// Runs the write transactions of the build and of catching up. The background builder's thread runs at
// idle priority and gets no processor time while others want it; holding the write lock then would make
// a user's save wait for it, so the builder runs them on a thread of normal priority.
class SearchIndexWriteRunner {
public:
    virtual ~SearchIndexWriteRunner() = default;
    // Runs write and returns its result, on whatever thread; the caller waits meanwhile.
    virtual bool run(const std::function<bool()>& write) = 0;
};
// For the calling thread; null runs them on the calling thread itself.
void SetSearchIndexWriteRunner(SearchIndexWriteRunner* runner);

// Tests only: called by the build of every batch after its rows are prepared and before its write
// transaction begins, where another connection may change those rows. Null removes it.
void SetSearchBuildBatchHook(void (*hook)(void* context), void* context);

// Rows the index covers.
qint64 SearchIndexRowCount(Database& db);

// Words the index can narrow a search by: those holding a run of three letters or digits, and for
// searches that include the full name no longer than the head can hold past it.
bool IndexCanServe(Dialect d, const QString& foldedWord, bool includeFullName);

// The rows a content search has to look at, from the index.
struct SearchIndexPlan {
    // Ascending: every row that may match, the rows with changes the index has not caught up on among them.
    QList<qint64> rows;
    // Ascending, among rows: those that match for certain (every include word is one the index proves
    // and no exclude word may occur), so that their documents need not be read to know it.
    QList<qint64> proven;
};
// Nothing when no include word is one the index can serve, or on failure. provable false (a search
// that matches case: the index holds folded text) leaves proven empty.
std::optional<SearchIndexPlan> SearchIndexPlanFor(Database& db, const QStringList& foldedInclude,
                                                  const QStringList& foldedExclude, bool includeFullName,
                                                  bool provable);

} // namespace zel
