// Builds a knowledge base of about 100,000 nodes and times the store operations on it.
//
//   store_bench [--sqlite-dir DIR] [--pg HOST:PORT] [--pg-user USER] [--skip-sqlite] [--quick] [--tiny-documents]
//   store_bench --build-only FILE     (only builds the knowledge base into FILE and keeps it)
//
// Tree: ten top folders with folders five more levels down and documents at level six; one folder
// with 10,000 documents ("Big"); one folder with ten folders of 1,000 documents ("Heavy"). Documents
// are mostly 2-10 KB of HTML, a few hundred of 200 KB to 1 MB; every hundredth carries a ".jpg".
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

#include "BenchSupport.h"
#include "platform/Database.h"
#include "store/Catalogue.h"
#include "store/Content.h"
#include "store/KnowledgeBase.h"
#include "store/Nodes.h"
#include "store/RecycleBin.h"
#include "store/Schema.h"
#include "store/Users.h"

using namespace zel;

namespace {

// The fixed seed makes each run of the program draw the same sequence of document sizes, corpus
// slices, large-document picks and picture bytes, and the corpus built from it in run() and in
// main() is drawn from the same generator.
QRandomGenerator rng(20261211);

// Holds the generated tree's bookkeeping: build() fills the node ids that the timed operations in
// run() then use, and addNode() counts what it inserts.
struct Bench {
    Bench(Database& d, QString c) : db(d), corpus(std::move(c)) {}
    Database& db;
    QString corpus;
    bool quick = false;         // only the Big and Heavy folders, for trying changes out
    bool tinyDocuments = false; // 50-character documents: what rows without their content would cost
    // Counts every inserted node, folders included, so the picture rule and the transaction split
    // in fill() count folders too.
    int inserted = 0;
    int bigDocs = 0;
    int pictures = 0;
    // Ids set by build(): the Big folder, the Heavy folder, Heavy's first part (the copy source)
    // and an empty Target folder for moves and copies.
    QString big, heavy, copySource, target;
    // Name paths of one document in each of the first 50 leaf folders, such as "/Folder 1.0/Folder
    // 2.0/Folder 3.0/Folder 4.0/Folder 5.0/doc 7".
    QStringList deepPaths;

    QString document(int size) {
        if (tinyDocuments) size = 50;
        // The start is drawn so that the slice of size characters ends inside the corpus: with
        // 1,200,000 characters, a 1,000,000-character slice starts somewhere in the first 199,999.
        const qsizetype at = rng.bounded(int(corpus.size() - size - 1));
        return QStringLiteral("<html><body>\n") + corpus.mid(at, size) + QStringLiteral("\n</body></html>\n");
    }

    QString addNode(const QString& parent, const QString& caption, bool folder) {
        Tinfoproperty rec;
        rec.caption = caption;
        if (!folder) {
            // About one document in 330 is large. With roughly 99,000 documents that comes to
            // about 300, and bigDocs caps the count at 300.
            const bool large = rng.bounded(330) == 0 && bigDocs < 300;
            if (large) ++bigDocs;
            rec.content = document(large ? 200000 + int(rng.bounded(800000)) : 2000 + int(rng.bounded(8000)));
        }
        const QString id = InsertNode(db, rec, parent);
        if (id.isEmpty()) {
            fprintf(stderr, "insert failed: %s\n", qPrintable(db.lastError()));
            exit(1);
        }
        ++inserted;
        // Every hundredth insert gets a random 10-50 KB attachment, but only when that insert is a
        // document; a folder landing on a multiple of 100 gets none.
        if (!folder && inserted % 100 == 0) {
            QByteArray jpg(10000 + int(rng.bounded(40000)), Qt::Uninitialized);
            for (char& c : jpg)
                c = char(rng.generate());
            if (SaveAttachmentFromStream(db, jpg, id, QStringLiteral("picture.jpg")).isEmpty()) exit(1);
            ++pictures;
        }
        return id;
    }

    // Folders below parent down to level 6, where documents sit.
    void fill(const QString& parent, const QString& namePath, int level, Transaction*& tx) {
        // Folders per level, indexed by level 1 to 5. That gives 10, 40, 160, 480 and 960 folders,
        // and the 960 level-5 folders hold 82 documents each, 78,720 in all. Add 1,650 folders,
        // Big (10,001 nodes), Heavy (10,011) and Target, and the tree comes to 100,383 nodes.
        static const int fanOut[] = {0, 10, 4, 4, 3, 2};
        if (level == 6) {
            for (int i = 0; i < 82; ++i)
                addNode(parent, QStringLiteral("doc %1").arg(i), false);
            if (deepPaths.size() < 50) deepPaths << namePath + QStringLiteral("doc 7");
            return;
        }
        for (int i = 0; i < fanOut[level]; ++i) {
            const QString caption = QStringLiteral("Folder %1.%2").arg(level).arg(i);
            const QString id = addNode(parent, caption, true);
            // The child's name path gets the caption and a slash, so level 6 can record a full
            // path for FindNodeByName.
            fill(id, namePath + caption + u'/', level + 1, tx);
            RefreshHasChild(db, id);
            // tx is passed by reference to the pointer so that build() commits whichever
            // transaction is open last. Once 2,000 rows exist, each finished folder at level 4 or
            // 5 ends a transaction.
            if (inserted > 2000 && level >= 4) { // keep transactions to a few thousand rows
                tx->commit();
                delete tx;
                tx = new Transaction(db);
            }
        }
    }

    double build() {
        CurrentUser().name = QStringLiteral("bench");
        QElapsedTimer t;
        t.start();
        auto* tx = new Transaction(db);
        // In --quick mode only Big, Heavy and Target are built, so deepPaths stays empty.
        if (!quick) fill(QStringLiteral("0"), QStringLiteral("/"), 1, tx);
        big = addNode(QStringLiteral("0"), QStringLiteral("Big"), true);
        for (int i = 0; i < 10000; ++i) {
            addNode(big, QStringLiteral("item %1").arg(i), false);
            // Commits after items 1999, 3999 and so on, i.e. every 2,000 documents in Big.
            if (i % 2000 == 1999) {
                tx->commit();
                delete tx;
                tx = new Transaction(db);
            }
        }
        RefreshHasChild(db, big);
        heavy = addNode(QStringLiteral("0"), QStringLiteral("Heavy"), true);
        for (int f = 0; f < 10; ++f) {
            const QString folder = addNode(heavy, QStringLiteral("part %1").arg(f), true);
            // Part 0 (the folder and its 1,000 notes) becomes the subtree that run() copies.
            if (f == 0) copySource = folder;
            for (int i = 0; i < 1000; ++i)
                addNode(folder, QStringLiteral("note %1").arg(i), false);
            RefreshHasChild(db, folder);
            tx->commit();
            delete tx;
            tx = new Transaction(db);
        }
        RefreshHasChild(db, heavy);
        target = addNode(QStringLiteral("0"), QStringLiteral("Target"), true);
        tx->commit();
        delete tx;
        // The rate counts every node, and the elapsed time includes attachments, RefreshHasChild
        // calls and commits.
        return inserted / (double(t.nsecsElapsed()) / 1e9);
    }
};

// Returns an empty suffix on success, so only failed operations carry " FAILED" in their label.
QString mark(bool ok) {
    return ok ? QString() : QStringLiteral(" FAILED");
}

double ms(const QElapsedTimer& t) {
    return double(t.nsecsElapsed()) / 1e6;
}

// For an even count this takes the upper middle value: with four values it returns index 2.
double median(QList<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void line(const char* what, double value, const char* unit) {
    printf("  %-52s %10.1f %s\n", what, value, unit);
}

void run(Database& db, const char* name) {
    printf("%s\n", name);
    Bench b{db, bench::MakeCorpus(rng, 1200000)};
    b.quick = QCoreApplication::arguments().contains(QStringLiteral("--quick"));
    b.tinyDocuments = QCoreApplication::arguments().contains(QStringLiteral("--tiny-documents"));
    const double rate = b.build();
    printf("  knowledge base: %d nodes (%d of 200 KB-1 MB, %d with a picture)\n", b.inserted, b.bigDocs, b.pictures);
    line("insert (InsertNode, nodes per second)", rate, "nodes/s");

    QList<double> times;
    qsizetype listed = 0;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer t;
        t.start();
        // listed keeps the row count of the last pass for the label.
        listed = ListChildren(db, b.big).size();
        times << ms(t);
    }
    line(qPrintable(QStringLiteral("list the children of Big (%1 rows), median of 5").arg(listed)), median(times),
         "ms");

    times.clear();
    int found = 0;
    for (const QString& p : b.deepPaths) {
        QElapsedTimer t;
        t.start();
        if (FindNodeByName(db, p) != QStringLiteral("0")) ++found;
        times << ms(t);
    }
    // In --quick mode deepPaths is empty, so the line is left out and median is never called on an
    // empty list.
    if (!times.isEmpty())
        line(qPrintable(
                 QStringLiteral("FindNodeByName at depth 6 (%1/%2 found), median").arg(found).arg(b.deepPaths.size())),
             median(times), "ms");

    // Heavy holds 10 part folders and 10,000 notes, and the rename and move lines report this
    // count.
    const int descendants = CountSubtree(db, b.heavy);
    {
        QElapsedTimer t;
        t.start();
        const bool ok = RenameNode(db, QStringLiteral("Heavy renamed"), b.heavy);
        line(qPrintable(QStringLiteral("rename a folder with %1 descendants%2").arg(descendants).arg(mark(ok))), ms(t),
             "ms");
    }
    {
        QElapsedTimer t;
        t.start();
        // The int result is shown through mark(), where any non-zero value counts as success.
        const int sort = MoveNode(db, b.target, b.heavy);
        line(qPrintable(QStringLiteral("move a folder with %1 descendants%2").arg(descendants).arg(mark(sort))), ms(t),
             "ms");
        // Moving Heavy back to the root, untimed, leaves it at the top level for the bin test
        // below.
        MoveNode(db, QStringLiteral("0"), b.heavy);
    }
    {
        // The +1 adds the copied folder itself to the count taken from CountSubtree.
        const int size = CountSubtree(db, b.copySource) + 1;
        QElapsedTimer t;
        t.start();
        const QString copy = CopySubtree(db, true, b.target, b.copySource);
        line(qPrintable(QStringLiteral("copy a %1-node subtree%2").arg(size).arg(mark(!copy.isEmpty()))), ms(t), "ms");
    }
    {
        b.tinyDocuments = false; // this one is 1 MB in any case
        // addNode gives the node ordinary random content first; only the 1 MB write below is
        // timed.
        const QString doc = b.addNode(b.target, QStringLiteral("one megabyte"), false);
        const QString text = b.document(1000000);
        QElapsedTimer t;
        t.start();
        const bool ok = WriteDocumentText(db, doc, text);
        line(ok ? "write a 1 MB document" : "write a 1 MB document FAILED", ms(t), "ms");
        t.restart();
        const QByteArray back = ReadDocumentContent(db, doc);
        // The stored text is the 1,000,000-character slice plus the HTML wrapper, so anything
        // shorter than 1,000,000 bytes means the read came back short.
        line(back.size() >= 1000000 ? "read a 1 MB document" : "read a 1 MB document FAILED", ms(t), "ms");
    }
    {
        // Collects Heavy, its children and its grandchildren (1 + 10 + 10,000 ids) before binning.
        // Heavy is two levels deep, so this covers the whole subtree, and restore gets exactly the
        // set the line reports.
        QList<qint64> ids{b.heavy.toLongLong()};
        {
            Query q(db,
                    QStringLiteral("select id from info where parentnode in (select id from info where "
                                   "parentnode=:h) or parentnode=:h"),
                    {{QStringLiteral(":h"), b.heavy.toLongLong()}});
            while (q.next())
                ids << q.integer(0);
        }
        QElapsedTimer t;
        t.start();
        const bool binned = MoveNodeToBin(db, b.heavy, true);
        line(qPrintable(QStringLiteral("move a %1-node subtree to the bin%2").arg(ids.size()).arg(mark(binned))), ms(t),
             "ms");
        t.restart();
        const bool restored = RestoreNodes(db, ids);
        line(qPrintable(QStringLiteral("restore those %1 nodes%2").arg(ids.size()).arg(mark(restored))), ms(t), "ms");
    }
    fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bench::BenchArgs cmd(args);
    // With --build-only, the benchmark only builds the full tree into the given file and exits
    // without timing any operation.
    if (const QString keep = cmd.option("--build-only", QString()); !keep.isEmpty()) {
        // The same knowledge base kept for other benchmarks (start-up).
        const QFileInfo info(keep);
        Database db;
        // Refuses to overwrite or add to an existing file.
        if (info.exists()) {
            fprintf(stderr, "%s exists already\n", qPrintable(keep));
            return 1;
        }
        if (!bench::CreateBenchKnowledgeBase(db, info.absoluteFilePath())) return 1;
        Bench b{db, bench::MakeCorpus(rng, 1200000)};
        const double rate = b.build();
        printf("built %s: %d nodes, %.0f nodes/s\n", qPrintable(info.absoluteFilePath()), b.inserted, rate);
        return 0;
    }
    // The --pg option overrides the ZEL_TEST_PG environment variable; with neither set, PostgreSQL
    // is skipped.
    const QString pg = cmd.option("--pg", qEnvironmentVariable("ZEL_TEST_PG"));
    const QString pgUser = cmd.option("--pg-user", QStringLiteral("postgres"));

    if (!args.contains(QStringLiteral("--skip-sqlite"))) {
        QTemporaryDir tmp(cmd.option("--sqlite-dir", QDir::tempPath()) + QStringLiteral("/zel-bench-XXXXXX"));
        const QString file = tmp.path() + QStringLiteral("/bench.skm");
        // db is declared after tmp, so it is destroyed first and the temporary folder is removed
        // only after the database is closed.
        Database db;
        if (!bench::CreateBenchKnowledgeBase(db, file)) return 1;
        run(db, "SQLite");
    }
    if (!pg.isEmpty()) {
        if (!bench::WithServerKnowledgeBase(pg, pgUser, "zel_bench_", [&](Database& db) { run(db, "PostgreSQL"); }))
            return 1;
    } else {
        printf("PostgreSQL: skipped (give --pg HOST:PORT or set ZEL_TEST_PG)\n");
    }
    return 0;
}
