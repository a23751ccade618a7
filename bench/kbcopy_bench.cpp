// Copies generated documents from an SQLite knowledge base to PostgreSQL and back, printing the time of
// each direction and the peak memory after it.
// usage: kbcopy_bench [--docs 10000] [--pg HOST:PORT] [--pg-user postgres] [--sqlite-dir DIR]
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <ctime>

#include "BenchSupport.h"
#include "editor/LinkUrl.h"
#include "exchange/KbCopy.h"
#include "platform/Database.h"
#include "store/Content.h"
#include "store/Nodes.h"

using namespace zel;

namespace {

// A fixed seed gives the same corpus and the same document offsets on every run, so the figures of
// two runs compare. main passes it to MakeCorpus first, and fill then draws from where that left
// off.
QRandomGenerator rng(20261214);

// docs documents of about 15 KB in folders of 100; every fifth shows a picture attachment of its own.
QList<qint64> fill(Database& db, int docs, const QString& corpus) {
    // Holds the folder ids as well as the document ids, in the order they were inserted, so the
    // copy takes the folders along with their documents.
    QList<qint64> ids;
    // Every insert and the closing haschild update go into this one transaction, committed just
    // before the ids are returned.
    Transaction tx(db);
    QString folder;
    for (int i = 0; i < docs; ++i) {
        // A folder opens each run of 100 documents: documents 0 to 99 go into "Folder 0" with sort
        // number 1, and 100 to 199 into "Folder 1" with sort number 2.
        if (i % 100 == 0) {
            Tinfoproperty f;
            f.caption = QStringLiteral("Folder %1").arg(i / 100);
            f.sortNumber = i / 100 + 1;
            folder = InsertNode(db, f, QStringLiteral("0"));
            ids << folder.toLongLong();
        }
        // The offset stays below size - 16000, so the 15000 characters taken from it always lie
        // inside the corpus; the corpus must therefore be longer than 16000 characters.
        const qsizetype at = rng.bounded(int(corpus.size() - 16000));
        QString html = QStringLiteral("<html><body>") + corpus.mid(at, 15000);
        Tinfoproperty rec;
        rec.caption = QStringLiteral("Document %1").arg(i);
        rec.sortNumber = i % 100 + 1;
        // Picture documents get no stored content at insert: the attachment needs the document's
        // id first, and only then can the text that refers to it be written.
        const bool picture = i % 5 == 0;
        if (!picture) rec.storedContent = StoredContent(html + QStringLiteral("</body></html>"));
        const QString id = InsertNode(db, rec, folder);
        if (picture) {
            // 20000 random bytes under a .png name, to give each picture document an attachment of
            // a fixed size.
            QByteArray png(20000, Qt::Uninitialized);
            for (char& c : png)
                c = char(rng.bounded(256));
            const QString att = InsertNewAttachment(db, png, id, QStringLiteral("p%1.png").arg(i));
            // The src is kCidPrefix followed by the attachment's id, the form of link that refers
            // to an attachment.
            html += QStringLiteral("<img src=\"%1%2\"></body></html>").arg(QString::fromUtf16(kCidPrefix), att);
            WriteDocumentText(db, id, html);
        }
        ids << id.toLongLong();
    }
    // Sets haschild on the nodes directly under the root, which here are the folders made above.
    db.exec(QStringLiteral("update info set haschild='Y' where parentnode=0"));
    tx.commit();
    return ids;
}

// Times one copy in wall and processor time, prints the counts, and returns true only when the
// report has no error and no failed rows.
bool copy(const char* what, Database& from, Database& to, const QList<qint64>& ids) {
    QElapsedTimer t;
    t.start();
    const std::clock_t cpu = std::clock();
    // Copies the given ids under the target's root node "0".
    const KbCopyReport r = CopyKnowledgeBaseNodes(from, to, ids, QStringLiteral("0"));
    // The processor time of this process alone (the server's is not in it): on a shared machine the
    // wall time also holds the waits for a processor.
    std::printf("%s: %lld nodes in %.2f s (%.2f s processor time here), %d failed; peak memory %ld KB\n", what,
                qlonglong(r.rows.size()), t.elapsed() / 1000.0, double(std::clock() - cpu) / CLOCKS_PER_SEC,
                r.failures(), bench::PeakMemoryKb());
    // A non-empty error or any failed row makes the run fail.
    return r.error.isEmpty() && r.failures() == 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const bench::BenchArgs cmd(app.arguments());
    const int docs = cmd.number("--docs", 10000);
    // With no --pg, the ZEL_TEST_PG environment variable gives the server.
    const QString pg = cmd.option("--pg", qEnvironmentVariable("ZEL_TEST_PG"));
    if (pg.isEmpty()) {
        std::printf("needs a PostgreSQL server: --pg HOST:PORT or ZEL_TEST_PG\n");
        return 1;
    }
    // The XXXXXX is replaced with a unique suffix; both SQLite files live in this directory, which
    // the QTemporaryDir removes when it is destroyed.
    QTemporaryDir dir(cmd.option("--sqlite-dir", QDir::tempPath()) + QStringLiteral("/zel-kbcopy-XXXXXX"));
    Database source;
    if (!bench::CreateBenchKnowledgeBase(source, dir.path() + QStringLiteral("/source.skm"))) return 1;
    QElapsedTimer t;
    t.start();
    // The timer started before this call, so the time printed includes building the corpus as well
    // as inserting.
    const QList<qint64> ids = fill(source, docs, bench::MakeCorpus(rng, 400000));
    std::printf("generated %d documents in %.2f s; peak memory %ld KB\n", docs, t.elapsed() / 1000.0,
                bench::PeakMemoryKb());
    bool ok = true;
    const bool ran = bench::WithServerKnowledgeBase(
        pg, cmd.option("--pg-user", QStringLiteral("postgres")), "zel_kbcopy_", [&](Database& server) {
            // copy sits before && ok so that it runs even when an earlier step already failed.
            ok = copy("SQLite -> PostgreSQL", source, server, ids) && ok;
            Database back;
            if (!bench::CreateBenchKnowledgeBase(back, dir.path() + QStringLiteral("/back.skm"))) {
                ok = false;
                return;
            }
            // The copied folders are found on the server by caption and ordered by id;
            // LiveSubtreeIds then expands them into the ids of their subtrees for the copy back.
            QList<qint64> roots;
            Query q(server,
                    QStringLiteral("select id from info where parentnode=0 and caption like 'Folder %' order by id"));
            while (q.next())
                roots << q.integer(0);
            ok = copy("PostgreSQL -> SQLite", server, back, LiveSubtreeIds(server, roots)) && ok;
        });
    // Exits with 0 only when the server part ran and both copies succeeded.
    return ran && ok ? 0 : 1;
}
