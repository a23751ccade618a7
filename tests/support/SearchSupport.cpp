/*
 * RunSearch builds a TSearchEngine on the calling thread, hooks every signal it emits to a lambda
 * that records into one SearchRun, runs it to the end, then copies its statistics. When the
 * criteria ask for lazy pages, it also renders each page-sized slice of the engine's final results
 * through a second connection of its own. AddNode and WriteContent are setup helpers: AddNode
 * inserts through the store, then patches keywords and the parent's child flag by plain SQL.
 * WriteContent overwrites content with StoredContent's form of the text.
 */
#include "support/SearchSupport.h"

#include "store/Nodes.h"

#include <gtest/gtest.h>

namespace zel::test {

// Ids in the order the resultFound signals arrived, which is the order of results.
QList<qint64> SearchRun::ids() const {
    QList<qint64> out;
    for (const FoundResult& r : results)
        out << r.id;
    return out;
}

SearchRun RunSearch(const QString& connectionString, const TSearchCriteria& c,
                    const std::function<void(TSearchEngine&, int)>& onResult) {
    SearchRun run;
    TSearchEngine engine(connectionString, c);
    // Every connection uses the engine as context and captures run and engine by reference. The
    // lambdas can only fire while engine.run() executes inside this function.
    QObject::connect(&engine, &TSearchEngine::resultFound, &engine,
                     [&](int number, qint64 id, const QString& caption, const QString& address) {
                         run.results << FoundResult{number, id, caption, address};
                         // The engine itself is passed, so a caller can act on it while the search
                         // is still under way.
                         if (onResult) onResult(engine, number);
                     });
    QObject::connect(&engine, &TSearchEngine::pageFlushed, &engine, [&](const QString& html) { run.pages << html; });
    QObject::connect(&engine, &TSearchEngine::progressVisible, &engine, [&](bool on) {
        // Latches: a later progressVisible(false) does not clear the flag, so it records that
        // progress was shown at any point.
        if (on) run.progressShown = true;
    });
    QObject::connect(&engine, &TSearchEngine::progressPosition, &engine, [&](int p) { run.positions << p; });
    QObject::connect(&engine, &TSearchEngine::scanStarted, &engine, [&] { run.scanStarted = true; });
    QObject::connect(&engine, &TSearchEngine::searchFinished, &engine, [&](int, bool) { run.finished = true; });
    engine.run();
    // Read only after run() returns, so the statistics cover the whole search.
    run.stats = engine.stats();
    if (c.lazyPages) {
        // PageHtml needs its own open Database; a failed open is recorded as a test failure but
        // the pages are still attempted.
        Database db;
        EXPECT_TRUE(db.open(connectionString));
        const QList<SearchResultEntry>& all = engine.results();
        // Slices the final results by kPageSize; with a page size of 10 and 25 results it renders
        // [0,10), [10,20) and [20,25), since mid stops at the end.
        for (qsizetype at = 0; at < all.size(); at += TSearchEngine::kPageSize)
            run.laterPages << TSearchEngine::PageHtml(db, c, all.mid(at, TSearchEngine::kPageSize));
    }
    return run;
}

qint64 AddNode(Database& db, qint64 parent, const QString& caption, const QString& content, const QString& keywords) {
    Tinfoproperty rec;
    rec.caption = caption;
    rec.content = content;
    // InsertNode takes the parent id as text and returns the new id as text; empty means the
    // insert failed, which is recorded and then yields 0 from toLongLong.
    const QString id = InsertNode(db, rec, QString::number(parent));
    EXPECT_FALSE(id.isEmpty()) << db.lastError().toStdString();
    if (!keywords.isEmpty()) {
        EXPECT_TRUE(db.exec(QStringLiteral("update info set key_word=:k where id=:id"),
                            {{QStringLiteral(":k"), keywords}, {QStringLiteral(":id"), id.toLongLong()}}));
    }
    // A parent of 0 gets no child flag; this update's result is not checked.
    if (parent != 0)
        db.exec(QStringLiteral("update info set haschild='Y' where id=:id"), {{QStringLiteral(":id"), parent}});
    return id.toLongLong();
}

void WriteContent(Database& db, qint64 id, const QString& text) {
    // The text is converted by StoredContent before writing, so reads see the same form the
    // store's own writer leaves.
    EXPECT_TRUE(db.exec(QStringLiteral("update info set content=:c where id=:id"),
                        {{QStringLiteral(":c"), StoredContent(text)}, {QStringLiteral(":id"), id}}));
}

} // namespace zel::test
