// zel-cli import and export as processes of their own, alone and side by side, on both databases.
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QThread>
#include <csignal>
#include <sys/stat.h>

#include "store/Catalogue.h"
#include "store/Content.h"
#include "store/KnowledgeBase.h"
#include "store/Nodes.h"
#include "store/Schema.h"
#include "support/CliKbTest.h"
#include "support/DbxWriter.h"
#include "support/PathCheck.h"

namespace zel::test {
namespace {

// Fixture run once per database dialect, chosen by GetParam(). Its helpers write input files under
// home_, run the command line through the base class, and open a direct connection of their own so
// the tests can check what the separate processes left in the knowledge base.
class ExchangeCli : public CliKbTest {
protected:
    QString file(const QString& name, const QByteArray& data) {
        // Creates each missing folder on the way to the file first, so nested names such as
        // "mail/a/Store/Inbox.dbx" or "tree/b/c/p0000.htm" can be written in one call; the base
        // helper then gets the same relative name.
        QDir().mkpath(QFileInfo(home_.path() + u'/' + name).absolutePath());
        return CliKbTest::file(name, data);
    }
    // Opens the knowledge base the CLI works on. The caller owns the returned connection and it
    // stays usable after CLI processes have written.
    std::unique_ptr<Database> open() {
        QString conn;
        if (GetParam() == Dialect::Sqlite) {
            const QString folder = home_.path() + QStringLiteral("/kbs/");
            // For SQLite the database file is looked up in home_/kbs/; names with a hyphen are
            // passed over, which leaves out side files such as SQLite's -wal and -shm. If several
            // names qualify, the last one listed wins.
            const QStringList files = QDir(folder).entryList(QDir::Files);
            for (const QString& f : files)
                if (!f.contains(u'-')) conn = BuildConnectionString(0, folder, f, {}, {});
        } else {
            conn = BuildConnectionString(1, postgresServer(), dbName_, {}, postgresUser());
        }
        auto db = std::make_unique<Database>();
        // EXPECT rather than ASSERT, so a failed open is reported but the unopened Database is
        // still returned and later queries fail on their own.
        EXPECT_TRUE(db->open(conn)) << db->lastError().toStdString();
        return db;
    }
    // A folder of pages, each with a picture of its own beside it.
    QString pages(const QString& name, int count) {
        // Each page gets a 2000-byte picture filled with one letter, cycling a..z by index, so
        // pictures repeat every 26 pages (p0000 and p0026 hold the same bytes), and an HTML page
        // of a little over 3000 bytes whose img refers to its own picture.
        const QString dir = home_.path() + u'/' + name;
        for (int i = 0; i < count; ++i) {
            // Zero-padded to four digits, e.g. i = 7 gives "p0007", so the names sort in creation
            // order.
            const QString n = QStringLiteral("p%1").arg(i, 4, 10, QLatin1Char('0'));
            file(name + u'/' + n + QStringLiteral(".png"), QByteArray(2000, char('a' + i % 26)));
            file(name + u'/' + n + QStringLiteral(".htm"),
                 "<html><body><p>" + QByteArray(3000, 'x') + "</p><img src=\"" + n.toUtf8() + ".png\"></body></html>");
        }
        return dir;
    }
    QString folder(const QString& caption) {
        // Adds a node under root id 0 through the CLI itself. Callers use the text ok returns as
        // that node's id.
        return ok({QStringLiteral("node"), QStringLiteral("add"), QStringLiteral("0"), caption});
    }

    // Every document below parent has its one picture, and its page refers to it.
    void expectWholeDocuments(Database& db, const QString& parent, qint64* count) {
        // The ids are collected first and counted afterwards; the count is handed back to the
        // caller, who compares it with the rows a run printed.
        Query q(db, QStringLiteral("select id from info where parentnode=:p"), {{":p", parent.toLongLong()}});
        QStringList ids;
        while (q.next())
            ids << QString::number(q.integer(0));
        *count = ids.size();
        for (const QString& id : ids) {
            // With exactly one attachment expected, min(id) is that attachment's id, and the page
            // must hold the stored-content reference "__zel_@cid:/<id>" to it.
            const QString att = db.scalar(QStringLiteral("select min(id) from accessories where infoid=:id"),
                                          {{":id", id.toLongLong()}})
                                    .toString();
            const qint64 n = db.scalar(QStringLiteral("select count(*) from accessories where infoid=:id"),
                                       {{":id", id.toLongLong()}})
                                 .toLongLong();
            EXPECT_EQ(n, 1) << "node " << id.toStdString();
            const QString page = QString::fromUtf8(ReadDocumentContent(db, id));
            EXPECT_TRUE(page.contains(QStringLiteral("__zel_@cid:/") + att)) << id.toStdString();
        }
    }
};

// Import prints one tab-separated row per input (path, status, then the new node id) and exits 1
// as soon as any row failed.
TEST_P(ExchangeCli, ImportRowsJsonAndExitStatus) {
    file(QStringLiteral("in/a.htm"), "<p>a</p>");
    file(QStringLiteral("in/b.txt"), "b");
    const QString dir = home_.path() + QStringLiteral("/in");
    // A named pipe named c.txt, so it matches a text file by name yet is not a regular file; the
    // run is expected to list it as the third row, marked ERROR.
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir + QStringLiteral("/c.txt")).constData(), 0600), 0);
    const QString parent = folder(QStringLiteral("Imported"));

    CliRun r = cli({QStringLiteral("import"), dir, QStringLiteral("--parent"), parent});
    EXPECT_EQ(r.status, 1) << r.err.toStdString();
    const QStringList lines = r.out.split(u'\n');
    // Exactly three parts after splitting on newlines means the output, as cli hands it back,
    // carries no trailing newline; a final "\n" would make four.
    ASSERT_EQ(lines.size(), 3) << r.out.toStdString();
    EXPECT_TRUE(lines[0].startsWith(dir + QStringLiteral("/a.htm\tOK\t")));
    EXPECT_TRUE(lines[1].startsWith(dir + QStringLiteral("/b.txt\tOK\t")));
    EXPECT_TRUE(lines[2].startsWith(dir + QStringLiteral("/c.txt\tERROR\t")));
    // section(u'\t', 2) takes everything from the third field on, which is the new node's id.
    const QString aId = lines[0].section(u'\t', 2);
    // The imported node's caption is the file's base name: "a.htm" becomes "a".
    EXPECT_EQ(ok({QStringLiteral("node"), QStringLiteral("show"), aId}).contains(QStringLiteral("caption\ta")), true);

    // Only good files: exit 0, and --json gives objects.
    r = cli({QStringLiteral("--json"), QStringLiteral("import"), dir + QStringLiteral("/a.htm"),
             QStringLiteral("--parent"), parent});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    const QJsonArray rows = QJsonDocument::fromJson(r.out.toUtf8()).array();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].toObject().value(QStringLiteral("status")).toString(), QStringLiteral("OK"));

    // Bad usage and a target in the recycle bin.
    EXPECT_EQ(cli({QStringLiteral("import"), dir, QStringLiteral("--types"), QStringLiteral("exe")}).status, 2);
    ok({QStringLiteral("node"), QStringLiteral("delete"), parent});
    // The parent now sits in the recycle bin: the import is refused with exit 1 and prints no row
    // at all.
    r = cli({QStringLiteral("import"), dir + QStringLiteral("/a.htm"), QStringLiteral("--parent"), parent});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.isEmpty());
}

TEST_P(ExchangeCli, ExportRefusesToReplaceWithoutOverwrite) {
    const QString node = folder(QStringLiteral("Doc"));
    const QString dest = home_.path() + QStringLiteral("/out");
    QDir().mkpath(dest);
    // A file of the user's own already has the name an html export of "Doc" would use.
    file(QStringLiteral("out/Doc.htm"), "mine");
    CliRun r = cli({QStringLiteral("export"), node, dest, QStringLiteral("--format"), QStringLiteral("html")});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.contains(QStringLiteral("\tERROR\t"))) << r.out.toStdString();
    QFile f(dest + QStringLiteral("/Doc.htm"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "mine");
    f.close();
    // No --format here, yet Doc.htm is what gets written, so html is the default; the row is path,
    // OK and the exported node's id.
    r = cli({QStringLiteral("export"), node, dest, QStringLiteral("--overwrite")});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, dest + QStringLiteral("/Doc.htm\tOK\t") + node);
    // A different format means a different file name, Doc.txt, so the existing Doc.htm does not
    // block it.
    r = cli({QStringLiteral("export"), node, dest, QStringLiteral("--format"), QStringLiteral("text")});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(QFile::exists(dest + QStringLiteral("/Doc.txt")));
    // pdf is not an accepted format and counts as a usage error (exit 2).
    EXPECT_EQ(cli({QStringLiteral("export"), node, dest, QStringLiteral("--format"), QStringLiteral("pdf")}).status, 2);
    // A compiled help file: made once, refused the second time without --overwrite.
    const QString chm = dest + QStringLiteral("/doc.chm");
    // For chm the destination is the file itself, not a folder, and the row ends in 1 instead of
    // the node id.
    const QStringList help{QStringLiteral("export"),
                           node,
                           chm,
                           QStringLiteral("--format"),
                           QStringLiteral("chm"),
                           QStringLiteral("--title"),
                           QStringLiteral("Doc help")};
    r = cli(help);
    EXPECT_EQ(r.status, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_EQ(r.out.toStdString(), (chm + QStringLiteral("\tOK\t1")).toStdString());
    EXPECT_EQ(cli(help).status, 1);
    EXPECT_EQ(cli(help + QStringList{QStringLiteral("--overwrite")}).status, 0);
    // A word file: the same rules, and it comes back in through the import.
    const QStringList word{QStringLiteral("export"), node, dest, QStringLiteral("--format"), QStringLiteral("doc")};
    r = cli(word);
    EXPECT_EQ(r.status, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_EQ(r.out, dest + QStringLiteral("/Doc.doc\tOK\t") + node);
    EXPECT_EQ(cli(word).status, 1);
    EXPECT_EQ(cli(word + QStringList{QStringLiteral("--overwrite")}).status, 0);
    r = cli({QStringLiteral("import"), dest + QStringLiteral("/Doc.doc"), QStringLiteral("--types"),
             QStringLiteral("doc")});
    EXPECT_EQ(r.status, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith(dest + QStringLiteral("/Doc.doc\tOK\t"))) << r.out.toStdString();
}

// --flat: one document as the page named, the pictures it shows beside it by attachment id (an
// attachment it does not show stays behind); the page is replaced only with --overwrite.
TEST_P(ExchangeCli, FlatExportOfOneDocument) {
    const QString node = folder(QStringLiteral("Flat"));
    file(QStringLiteral("in/shot.png"), "PIC-BYTES");
    file(QStringLiteral("in/notes.txt"), "not shown");
    // ok returns the new attachment's id, which the page below refers to.
    const QString pic =
        ok({QStringLiteral("attach"), QStringLiteral("add"), node, home_.path() + QStringLiteral("/in/shot.png")});
    ok({QStringLiteral("attach"), QStringLiteral("add"), node, home_.path() + QStringLiteral("/in/notes.txt")});
    file(QStringLiteral("in/page.html"),
         QStringLiteral("<p>flat</p><img src=\"link://document/__zel_@cid:/%1\">").arg(pic).toUtf8());
    ok({QStringLiteral("content"), QStringLiteral("put"), node, home_.path() + QStringLiteral("/in/page.html")});
    const QString out = home_.path() + QStringLiteral("/flat");
    QDir().mkpath(out);
    const QString page = out + QStringLiteral("/page.htm");
    const QStringList flat{QStringLiteral("export"), node, page, QStringLiteral("--flat")};
    CliRun r = cli(flat);
    ASSERT_EQ(r.status, 0) << r.out.toStdString() << r.err.toStdString();
    // The folder must hold exactly the page and "<id>.png": notes.txt is not written. The id is
    // all digits, which sort before "page.htm" in QDir::Name order.
    EXPECT_EQ(QDir(out).entryList(QDir::Files, QDir::Name),
              (QStringList{pic + QStringLiteral(".png"), QStringLiteral("page.htm")}));
    QFile shot(out + u'/' + pic + QStringLiteral(".png"));
    ASSERT_TRUE(shot.open(QIODevice::ReadOnly));
    EXPECT_EQ(shot.readAll(), "PIC-BYTES");
    QFile written(page);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray html = written.readAll();
    written.close();
    // The stored reference is rewritten to the written picture's relative name, src="<id>.png".
    EXPECT_TRUE(html.contains(QStringLiteral("src=\"%1.png\"").arg(pic).toUtf8())) << html.toStdString();
    // The page exists now: refused and kept without --overwrite, replaced with it.
    file(QStringLiteral("flat/page.htm"), "mine");
    EXPECT_EQ(cli(flat).status, 1);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), "mine");
    written.close();
    EXPECT_EQ(cli(flat + QStringList{QStringLiteral("--overwrite")}).status, 0);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_TRUE(written.readAll().contains("<p>flat</p>"));
    // One document only, as a page.
    EXPECT_EQ(cli({QStringLiteral("export"), node, node, page, QStringLiteral("--flat")}).status, 2);
    EXPECT_EQ(cli(flat + QStringList{QStringLiteral("--format"), QStringLiteral("text")}).status, 2);
}

TEST_P(ExchangeCli, ConcurrentImportsIntoOneFolder) {
    // Twelve pages, each with a picture, make 24 files, so each run prints 24 OK rows and the
    // three runs together make 72 nodes.
    const QString dir = pages(QStringLiteral("in"), 12);
    const QString parent = folder(QStringLiteral("Shared"));
    std::vector<std::unique_ptr<QProcess>> runs;
    for (int i = 0; i < 3; ++i)
        runs.emplace_back(start({QStringLiteral("import"), dir, QStringLiteral("--parent"), parent}));
    for (auto& p : runs) {
        const CliRun r = finish(p.get());
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        EXPECT_EQ(r.out.count(QStringLiteral("\tOK\t")), 24) << r.out.toStdString();
    }
    auto db = open();
    qint64 count = 0;
    // Each of the 72 nodes must have exactly one attachment, which its page refers to.
    expectWholeDocuments(*db, parent, &count);
    EXPECT_EQ(count, 72);
    // Sibling captions stay unique, whoever wrote them.
    QSet<QString> captions;
    Query q(*db, QStringLiteral("select caption from info where parentnode=:p"), {{":p", parent.toLongLong()}});
    while (q.next())
        captions.insert(q.text(0).toLower());
    EXPECT_EQ(captions.size(), 72);
    // PathProblems returns a list of complaints about stored paths; an empty list is the expected
    // result.
    const QStringList problems = PathProblems(*db);
    EXPECT_TRUE(problems.isEmpty()) << problems.join(u'\n').toStdString();
}

// Two imports of a folder tree into one folder while another process renames that folder again and
// again: each rename waits for an import's batch or goes between batches, and every node the imports
// make carries the folder's name of its own moment.
TEST_P(ExchangeCli, ImportsGoOnWhileTheirFolderIsRenamed) {
    // 40 + 40 + 20 pages of two files each make 200 files per run, in three folders a, b and b/c.
    pages(QStringLiteral("tree/a"), 40);
    pages(QStringLiteral("tree/b"), 40);
    pages(QStringLiteral("tree/b/c"), 20);
    const QString dir = home_.path() + QStringLiteral("/tree");
    const QString parent = folder(QStringLiteral("Shared"));
    std::vector<std::unique_ptr<QProcess>> runs;
    for (int i = 0; i < 2; ++i)
        runs.emplace_back(start({QStringLiteral("import"), dir, QStringLiteral("--parent"), parent}));
    // Renames one after the other all along the imports' run, so that some fall between their batches.
    constexpr int kRenames = 16;
    // tried counts every attempt and names it ("Shared 0" .. "Shared 15"); renamed counts only
    // successes, and the check after the loop requires every rename to succeed.
    int renamed = 0, tried = 0;
    while (tried < kRenames)
        if (cli({QStringLiteral("node"), QStringLiteral("rename"), parent, QStringLiteral("Shared %1").arg(tried++)})
                .status == 0)
            ++renamed;
    EXPECT_EQ(renamed, tried);
    for (auto& p : runs) {
        const CliRun r = finish(p.get());
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        // A rename must not cost an import any row: each run still reports all 200 files.
        EXPECT_EQ(r.out.count(QStringLiteral("\tOK\t")), 200) << r.out.toStdString();
    }
    auto db = open();
    // The folder ends under the last name tried, "Shared 15".
    const QString last = QStringLiteral("Shared %1").arg(tried - 1);
    EXPECT_EQ(GetNodeCaption(*db, parent), last);
    // fullname is matched against "/Shared 15/%": each of the two runs made three folder nodes and
    // 200 file nodes, so 2 * 203 = 406 nodes must show the final name in their path, none an older
    // one.
    EXPECT_EQ(db->scalar(QStringLiteral("select count(*) from info where fullname like :p"),
                         {{QStringLiteral(":p"), u'/' + last + QStringLiteral("/%")}})
                  .toLongLong(),
              2 * (3 + 200));
    const QStringList problems = PathProblems(*db);
    EXPECT_TRUE(problems.isEmpty()) << problems.join(u'\n').toStdString();
}

// Three processes read pages back into one node at once: each run is whole (its content refers to the
// pictures it stored, which belong to the node), and the node's attachment names stay unique.
TEST_P(ExchangeCli, ConcurrentReimportsIntoOneNode) {
    // Many large pictures per page: the runs' transactions overlap for long.
    constexpr int kPictures = 12;
    // One fill byte per run and picture, 'A' + run * 12 + k, from 'A' for run 0, picture 0 up to
    // 'd' for run 2, picture 11, so each of the 36 pictures can be told apart by its bytes; 200000
    // bytes each keeps every run's work large.
    const auto picture = [](int run, int k) { return QByteArray(200000, char('A' + run * kPictures + k)); };
    const QString node = folder(QStringLiteral("Doc"));
    std::vector<std::unique_ptr<QProcess>> runs;
    for (int i = 0; i < 3; ++i) {
        const QString dir = QStringLiteral("edit%1").arg(i);
        QByteArray html = "<p>run " + QByteArray::number(i) + "</p>";
        for (int k = 0; k < kPictures; ++k) {
            file(dir + QStringLiteral("/p%1.png").arg(k), picture(i, k));
            html += "<img src=\"p" + QByteArray::number(k) + ".png\">";
        }
        const QString page = file(dir + QStringLiteral("/page.htm"), html);
        // --into imports the page into the existing node rather than making a new one under a
        // parent.
        runs.emplace_back(start({QStringLiteral("import"), page, QStringLiteral("--into"), node}));
    }
    for (auto& p : runs) {
        const CliRun r = finish(p.get());
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        EXPECT_TRUE(r.out.contains(QStringLiteral("\tOK\t") + node)) << r.out.toStdString();
    }
    auto db = open();
    QSet<QString> names;
    QHash<QString, QByteArray> bytes;
    Query q(*db, QStringLiteral("select id,filename from accessories where infoid=:id"), {{":id", node.toLongLong()}});
    while (q.next()) {
        names.insert(q.text(1).toLower());
        QByteArray data;
        ReadAttachmentById(*db, data, QString::number(q.integer(0)));
        bytes.insert(QString::number(q.integer(0)), data);
    }
    // All three runs' pictures stay on the node, 36 attachments under 36 distinct names ignoring
    // case: no run overwrote another's.
    EXPECT_EQ(names.size(), 3 * kPictures);
    EXPECT_EQ(bytes.size(), 3 * kPictures);
    // The last run's page: its pictures are its own bytes, in its order.
    const QString page = QString::fromUtf8(ReadDocumentContent(*db, node));
    // Whichever run wrote last owns the content, so its number is read from the page itself.
    const qsizetype at = page.indexOf(QStringLiteral("<p>run "));
    ASSERT_GE(at, 0) << page.toStdString();
    // "<p>run " is seven characters, so the digit right after it is the run number; this holds
    // only for single-digit runs, and there are three.
    const int run = page.at(at + 7).toLatin1() - '0';
    // The ids the page shows, in page order, must point to exactly that run's twelve pictures,
    // picture k at position k.
    const QStringList shown = ShownAttachmentIds(page);
    ASSERT_EQ(shown.size(), kPictures) << page.toStdString();
    for (int k = 0; k < kPictures; ++k)
        EXPECT_EQ(bytes.value(shown[k]), picture(run, k)) << k;
}

TEST_P(ExchangeCli, KilledImportLeavesWholeDocuments) {
    // --types html keeps the 600 pictures out, so the run imports only the 600 pages.
    const QString dir = pages(QStringLiteral("many"), 600);
    const QString parent = folder(QStringLiteral("Target"));
    std::unique_ptr<QProcess> p(start({QStringLiteral("import"), dir, QStringLiteral("--parent"), parent,
                                       QStringLiteral("--types"), QStringLiteral("html")}));
    ASSERT_TRUE(p->waitForStarted());
    auto db = open();
    // Killed once some batches are in, long before the end.
    for (int i = 0; i < 600; ++i) {
        const qint64 n =
            db->scalar(QStringLiteral("select count(*) from info where parentnode=:p"), {{":p", parent.toLongLong()}})
                .toLongLong();
        if (n > 0 || p->state() == QProcess::NotRunning) break;
        QThread::msleep(10);
    }
    ::kill(pid_t(p->processId()), SIGKILL);
    p->waitForFinished();
    qint64 count = 0;
    expectWholeDocuments(*db, parent, &count);
    // All 600 pages in means the kill came too late to test anything, so the test is skipped
    // rather than failed.
    if (count == 600) GTEST_SKIP() << "the import ended before the kill";
    EXPECT_GT(count, 0);
    const QStringList problems = PathProblems(*db);
    EXPECT_TRUE(problems.isEmpty()) << problems.join(u'\n').toStdString();
}

TEST_P(ExchangeCli, InterruptCancelsAndKeepsDoneWork) {
    const QString dir = pages(QStringLiteral("many"), 400);
    const QString parent = folder(QStringLiteral("Target"));
    std::unique_ptr<QProcess> p(start({QStringLiteral("import"), dir, QStringLiteral("--parent"), parent,
                                       QStringLiteral("--types"), QStringLiteral("html")}));
    ASSERT_TRUE(p->waitForStarted());
    auto db = open();
    for (int i = 0; i < 600; ++i) {
        if (db->scalar(QStringLiteral("select count(*) from info where parentnode=:p"), {{":p", parent.toLongLong()}})
                    .toLongLong() > 0 ||
            p->state() == QProcess::NotRunning)
            break;
        QThread::msleep(10);
    }
    ::kill(pid_t(p->processId()), SIGINT);
    const CliRun r = finish(p.get());
    // An empty output still counts as one row here; 400 rows or more means the import finished
    // before the signal arrived.
    if (r.out.count(u'\n') + 1 >= 400) GTEST_SKIP() << "the import ended before the interrupt";
    EXPECT_EQ(r.status, 1);
    // A cancelled run exits 1 and says "cancelled" on stderr.
    EXPECT_TRUE(r.err.contains(QStringLiteral("cancelled"))) << r.err.toStdString();
    // Every row printed is in the knowledge base, whole.
    qint64 count = 0;
    expectWholeDocuments(*db, parent, &count);
    // Only rows marked OK count: each must match a whole document in the database, no more and no
    // fewer.
    EXPECT_EQ(count, r.out.count(QStringLiteral("\tOK\t")));
}

// kb copy to a file knowledge base and back; refusals exit 1 (2 for usage) and create nothing.
// Two copies into one parent and a writer adding beside them, all as processes at once: several nodes
// share a commit, yet every copy is whole, captions stay unique and the paths sound.
TEST_P(ExchangeCli, ConcurrentCopiesAndAWriterShareOneParent) {
    const QString sourceFolder = home_.path() + QStringLiteral("/source");
    // The source is a separate file knowledge base whose admin user has an empty password, which
    // the copies below pass as an empty --password argument.
    ASSERT_TRUE(CreateAccessDatabase(sourceFolder, QStringLiteral("source.skm"), QString()));
    constexpr int kFolders = 3, kDocs = 150;
    QString sourceTop;
    {
        Database s;
        ASSERT_TRUE(s.open(BuildConnectionString(0, sourceFolder, QStringLiteral("source.skm"), {}, {})));
        ASSERT_TRUE(CreateSchema(s, QStringLiteral("admin"), QString()));
        // The whole source tree goes in under one transaction: Top, three folders and 150
        // documents in each.
        Transaction tx(s);
        Tinfoproperty top;
        top.caption = QStringLiteral("Top");
        sourceTop = InsertNode(s, top, QStringLiteral("0"));
        for (int f = 0; f < kFolders; ++f) {
            Tinfoproperty folder;
            folder.caption = QStringLiteral("Folder %1").arg(f);
            folder.sortNumber = f + 1;
            const QString fid = InsertNode(s, folder, sourceTop);
            for (int d = 0; d < kDocs; ++d) {
                Tinfoproperty doc;
                doc.caption = QStringLiteral("Doc %1").arg(d);
                doc.sortNumber = d + 1;
                doc.content = QStringLiteral("<p>words %1 %2</p>").arg(f).arg(d);
                ASSERT_FALSE(InsertNode(s, doc, fid).isEmpty());
            }
            // Called once a folder's children are in, and for Top once all its folders are.
            RefreshHasChild(s, fid);
        }
        RefreshHasChild(s, sourceTop);
        ASSERT_TRUE(tx.commit());
    }
    const QString target = folder(QStringLiteral("Target"));
    const QStringList copyArgs{QStringLiteral("kb"),
                               QStringLiteral("copy"),
                               QStringLiteral("--from"),
                               sourceFolder + QStringLiteral("/source.skm"),
                               QStringLiteral("--user"),
                               QStringLiteral("admin"),
                               QStringLiteral("--password"),
                               QString(),
                               QStringLiteral("--parent"),
                               target,
                               sourceTop};
    std::unique_ptr<QProcess> first(start(copyArgs));
    std::unique_ptr<QProcess> second(start(copyArgs));
    // Meanwhile another process adds nodes under the same parent, one run each.
    int added = 0;
    // Each add runs as its own process, started while both copies are still working.
    for (int i = 0; i < 5; ++i)
        if (cli({QStringLiteral("node"), QStringLiteral("add"), target, QStringLiteral("Beside %1").arg(i)}).status ==
            0)
            ++added;
    EXPECT_EQ(added, 5);
    // One row per copied node: Top, then each folder with its 150 documents, 1 + 3 * 151 = 454.
    const int total = 1 + kFolders * (1 + kDocs);
    for (QProcess* p : {first.get(), second.get()}) {
        const CliRun r = finish(p);
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        EXPECT_EQ(r.out.count(u'\n') + 1, total) << r.err.toStdString();
    }
    const auto db = open();
    // Both copies complete: 2 * 3 * 150 = 900 documents; the like pattern "Doc %" matches "Doc 0"
    // through "Doc 149".
    EXPECT_EQ(db->scalar(QStringLiteral("select count(*) from info where caption like 'Doc %'")).toLongLong(),
              2 * kFolders * kDocs);
    // The two copies of Top and the five nodes beside them, each under its own caption.
    QStringList captions;
    Query q(*db, QStringLiteral("select caption from info where parentnode=:p"), {{":p", target.toLongLong()}});
    while (q.next())
        captions << q.text(0).toLower();
    // Two copies of Top and five added nodes make seven siblings, and the second Top must have
    // been given a caption of its own.
    EXPECT_EQ(captions.size(), 7);
    EXPECT_EQ(QSet<QString>(captions.begin(), captions.end()).size(), captions.size())
        << captions.join(u',').toStdString();
    EXPECT_TRUE(PathProblems(*db).isEmpty());
}

TEST_P(ExchangeCli, KbCopyToAFileAndBack) {
    const QString otherFolder = home_.path() + QStringLiteral("/other");
    // Makes a second knowledge base named "other" in a file of its own, for kb copy to reach by
    // name.
    const CliRun made = cli({QStringLiteral("kb"), QStringLiteral("new"), QStringLiteral("other"),
                             QStringLiteral("--folder"), otherFolder, QStringLiteral("--file"), QStringLiteral("other"),
                             QStringLiteral("--admin"), QStringLiteral("admin")},
                            false);
    ASSERT_EQ(made.status, 0) << made.err.toStdString();
    QString skm;
    // The file's extension is looked up, not assumed; if several .skm files are found, the last
    // one listed is used.
    for (const QString& f : QDir(otherFolder).entryList({QStringLiteral("*.skm")}, QDir::Files))
        skm = otherFolder + u'/' + f;
    ASSERT_FALSE(skm.isEmpty());
    const QString top = folder(QStringLiteral("Top"));
    const QString doc = ok({QStringLiteral("node"), QStringLiteral("add"), top, QStringLiteral("Doc")});

    CliRun r =
        cli({QStringLiteral("kb"), QStringLiteral("copy"), QStringLiteral("--to"), QStringLiteral("other"), top});
    ASSERT_EQ(r.status, 0) << r.err.toStdString() << r.out.toStdString();
    const QStringList rows = r.out.split(u'\n');
    // One row per copied node, source id, caption and new id: Top first, then its one child Doc.
    ASSERT_EQ(rows.size(), 2) << r.out.toStdString();
    EXPECT_TRUE(rows[0].startsWith(top + QStringLiteral("\tTop\t"))) << rows[0].toStdString();
    EXPECT_TRUE(rows[1].startsWith(doc + QStringLiteral("\tDoc\t"))) << rows[1].toStdString();
    // The third field is Top's id in the other knowledge base.
    const QString copiedTop = rows[0].section(u'\t', 2, 2);
    {
        Database other;
        ASSERT_TRUE(other.open(BuildConnectionString(0, otherFolder, QFileInfo(skm).fileName(), {}, {})));
        EXPECT_EQ(
            other.scalar(QStringLiteral("select caption from info where id=:id"), {{":id", copiedTop.toLongLong()}})
                .toString(),
            QStringLiteral("Top"));
        EXPECT_TRUE(PathProblems(other).isEmpty());
    }

    // Back from the file, under Top.
    r = cli({QStringLiteral("kb"), QStringLiteral("copy"), QStringLiteral("--from"), skm, QStringLiteral("--user"),
             QStringLiteral("admin"), QStringLiteral("--password"), QString(), QStringLiteral("--parent"), top,
             copiedTop});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    // One newline means two rows: Top and Doc copied back under the original Top.
    EXPECT_EQ(r.out.count(u'\n'), 1);
    const auto db = open();
    // The original Doc and the copied one.
    EXPECT_EQ(db->scalar(QStringLiteral("select count(*) from info where caption='Doc'")).toLongLong(), 2);
    EXPECT_TRUE(PathProblems(*db).isEmpty());

    const QString missing = home_.path() + QStringLiteral("/missing.skm");
    struct Refusal {
        QStringList args;
        int status;
    };
    const QList<Refusal> refusals{
        {{QStringLiteral("--to"), missing, top}, 1},
        {{QStringLiteral("--to"), QStringLiteral("nosuch"), top}, 1},
        {{QStringLiteral("--to"), QStringLiteral("other"), QStringLiteral("--password"), QStringLiteral("wrong"), top},
         1},
        {{QStringLiteral("--to"), QStringLiteral("other")}, 2},
        {{QStringLiteral("--to"), QStringLiteral("other"), QStringLiteral("--from"), skm, top}, 2},
    };
    for (const Refusal& k : refusals) {
        SCOPED_TRACE(k.args.join(u' ').toStdString());
        EXPECT_EQ(cli(QStringList{QStringLiteral("kb"), QStringLiteral("copy")} + k.args).status, k.status);
    }
    // The refused copy to a missing path must not have created that file.
    EXPECT_FALSE(QFileInfo::exists(missing));
}

// Compiled help files imported by processes side by side into one folder: every run whole, sibling
// captions unique, paths sound; failures and usage errors have their exit status.
TEST_P(ExchangeCli, ChmImportsSideBySide) {
    const QString project = home_.path() + QStringLiteral("/chm");
    // The contents file nests p2 and p3 inside a second list opened after p1, so each run has two
    // top-level entries, Page p0 and Page p1.
    QByteArray hhc = "<UL>";
    QByteArray files;
    for (int i = 0; i < 4; ++i) {
        const QByteArray n = "p" + QByteArray::number(i);
        // All four pages show the same pic.png and link to p0.htm.
        file(QStringLiteral("chm/") + QString::fromUtf8(n) + QStringLiteral(".htm"),
             "<p>page " + n + "</p><img src=\"pic.png\"><a href=\"p0.htm\">first</a>");
        files += n + ".htm\n";
        hhc += "<LI><OBJECT><param name=\"Name\" value=\"Page " + n + "\"><param name=\"Local\" value=\"" + n +
               ".htm\"></OBJECT>";
        if (i == 1) hhc += "<UL>";
    }
    hhc += "</UL></UL>";
    file(QStringLiteral("chm/pic.png"), "PNG-BYTES");
    file(QStringLiteral("chm/h.hhc"), hhc);
    // Project file for chmcmd: the compiled file's name, the contents file, a title, and the files
    // packed in.
    file(QStringLiteral("chm/h.hhp"),
         "[OPTIONS]\nCompiled file=h.chm\nContents file=h.hhc\nTitle=T\n\n[FILES]\npic.png\n" + files);
    QProcess compile;
    compile.setWorkingDirectory(project);
    compile.start(QStringLiteral("chmcmd"), {QStringLiteral("--no-html-scan"), QStringLiteral("h.hhp")});
    // Waits up to 60 seconds for the compiler; the check after it shows its output if no h.chm
    // came out.
    ASSERT_TRUE(compile.waitForFinished(60000));
    const QString chm = project + QStringLiteral("/h.chm");
    ASSERT_TRUE(QFileInfo(chm).isFile()) << compile.readAllStandardOutput().toStdString();

    const QString parent = folder(QStringLiteral("Help"));
    std::vector<std::unique_ptr<QProcess>> runs;
    for (int i = 0; i < 3; ++i)
        runs.emplace_back(
            start({QStringLiteral("import"), QStringLiteral("chm"), chm, QStringLiteral("--parent"), parent}));
    for (auto& p : runs) {
        const CliRun r = finish(p.get());
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        const QStringList lines = r.out.split(u'\n');
        // Rows of the chm import begin with the status, unlike file import rows; each run reports
        // its four pages as OK.
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const QString& l) { return l.startsWith(QStringLiteral("OK\t")); }),
                  4)
            << r.out.toStdString();
    }
    auto db = open();
    QSet<QString> captions;
    Query q(*db, QStringLiteral("select caption from info where parentnode=:p"), {{":p", parent.toLongLong()}});
    while (q.next())
        captions.insert(q.text(0).toLower());
    // Three runs of two top-level entries give six captions, distinct ignoring case.
    EXPECT_EQ(captions.size(), 6); // three runs of two top-level entries
    // Each run keeps the nesting, so "Page p2" exists once per run.
    EXPECT_EQ(db->scalar(QStringLiteral("select count(*) from info where caption='Page p2'")).toLongLong(), 3);
    // Three attachment rows in the whole table: one per run, although all four of a run's pages
    // show pic.png.
    EXPECT_EQ(db->scalar(QStringLiteral("select count(*) from accessories")).toLongLong(), 3);
    const QStringList problems = PathProblems(*db);
    EXPECT_TRUE(problems.isEmpty()) << problems.join(u'\n').toStdString();

    const CliRun missing =
        cli({QStringLiteral("import"), QStringLiteral("chm"), project + QStringLiteral("/none.chm")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_FALSE(missing.err.isEmpty());
    // import chm without a file is a usage error, exit 2, while a missing file exits 1 with a
    // message on stderr.
    EXPECT_EQ(cli({QStringLiteral("import"), QStringLiteral("chm")}).status, 2);
}

// A mail store found below the folder given, listed without importing, imported, and single files;
// an unreadable file is a failed row beside the messages that were imported.
TEST_P(ExchangeCli, MailStoreImportForms) {
    // Builds the bytes of a .dbx message store, one plain-text message per subject, all with the
    // same sender, recipient and time.
    auto mail = [](const QList<QByteArray>& subjects) {
        DbxWriter w;
        QList<quint32> items;
        for (const QByteArray& s : subjects)
            items << w.addMessage("From: a@example.org\r\nTo: b@example.org\r\nSubject: " + s +
                                      "\r\nContent-Type: text/plain\r\n\r\nText of " + s + "\r\n",
                                  "a@example.org", "b@example.org", s, DbxFileTime(1700000000));
        w.indexAll(items);
        return w.bytes;
    };
    // file returns the written file's full path, which the listed rows must start with.
    const QString inbox = file(QStringLiteral("mail/a/Store/Inbox.dbx"), mail({"First note", "Second note"}));
    file(QStringLiteral("mail/a/Store/Sent.dbx"), mail({"Sent note"}));
    file(QStringLiteral("mail/outside.dbx"), mail({"Outside note"}));
    DbxWriter list;
    // The folder list names Inbox in upper case, "INBOX.DBX", while the file on disk is Inbox.dbx,
    // and points "Out" two folders up at a file outside the store.
    list.indexAll({list.addFolder(1, 0, "Inbox", "INBOX.DBX"), list.addFolder(2, 0, "Out", "../../outside.dbx"),
                   list.addFolder(3, 0, "Sent", "Sent.dbx")});
    file(QStringLiteral("mail/a/Store/Folders.dbx"), list.bytes);
    // The store is given as the top folder; Folders.dbx sits two levels below it and must be found
    // there.
    const QString top = home_.path() + QStringLiteral("/mail");
    const QString oe = QStringLiteral("oe");
    const QString imp = QStringLiteral("import");

    // Listing reads the store and writes nothing.
    auto db = open();
    const qint64 before = db->scalar(QStringLiteral("select count(*) from info")).toLongLong();
    // Three rows: two Inbox messages and one Sent message. Each row is path, message number,
    // sender, recipient and subject; the Inbox row starts with Inbox.dbx's own path, so the
    // upper-case name was matched regardless of case.
    const QStringList listed = ok({imp, oe, QStringLiteral("--store"), top, QStringLiteral("--list")}).split(u'\n');
    ASSERT_EQ(listed.size(), 3) << listed.join(u'\n').toStdString();
    EXPECT_TRUE(listed[0].startsWith(inbox + QStringLiteral("\t1\ta@example.org\tb@example.org\tFirst note\t")))
        << listed[0].toStdString();
    EXPECT_TRUE(listed[1].contains(QStringLiteral("\t2\t"))) << listed[1].toStdString();
    EXPECT_TRUE(listed[2].contains(QStringLiteral("Sent note"))) << listed[2].toStdString();
    // The Out folder's file lies outside the store and must not be read.
    EXPECT_FALSE(listed.join(u'\n').contains(QStringLiteral("Outside"))) << "a file outside the store was read";
    EXPECT_EQ(db->scalar(QStringLiteral("select count(*) from info")).toLongLong(), before);

    const QString parent = folder(QStringLiteral("Mail"));
    const QStringList stored =
        ok({imp, oe, QStringLiteral("--store"), top, QStringLiteral("--parent"), parent}).split(u'\n');
    EXPECT_EQ(stored.size(), 3) << stored.join(u'\n').toStdString();
    for (const QString& row : stored)
        EXPECT_TRUE(row.contains(QStringLiteral("\tOK\t"))) << row.toStdString();
    auto captions = [&](const QString& under) {
        QStringList out;
        // Folders come out with an empty mailtype and messages with "E"; the order is by sorttype,
        // then id.
        Query q(*db, QStringLiteral("select caption,mailtype from info where parentnode=:p order by sorttype,id"),
                {{":p", under.toLongLong()}});
        while (q.next())
            out << q.text(0) + u'/' + q.text(1);
        return out;
    };
    // Only Inbox and Sent become folders; Out, which points outside the store, is left out.
    EXPECT_EQ(captions(parent), (QStringList{QStringLiteral("Inbox/"), QStringLiteral("Sent/")}));
    const QString inboxNode = db->scalar(QStringLiteral("select id from info where parentnode=:p and caption='Inbox'"),
                                         {{":p", parent.toLongLong()}})
                                  .toString();
    EXPECT_EQ(captions(inboxNode), (QStringList{QStringLiteral("First note/E"), QStringLiteral("Second note/E")}));

    // Files given one by one; a missing one is a failed row and the exit status says so.
    const CliRun files = cli({imp, oe, QStringLiteral("--file"), inbox, home_.path() + QStringLiteral("/none.dbx"),
                              QStringLiteral("--parent"), parent});
    EXPECT_EQ(files.status, 1) << files.err.toStdString();
    EXPECT_EQ(files.out.count(QStringLiteral("\tOK\t")), 2) << files.out.toStdString();
    EXPECT_TRUE(files.out.contains(home_.path() + QStringLiteral("/none.dbx\tERROR"))) << files.out.toStdString();
    // The single-file import adds exactly one node under parent beside Inbox and Sent.
    EXPECT_EQ(captions(parent).size(), 3);
    EXPECT_TRUE(PathProblems(*db).isEmpty());

    // home_/kbs holds no Folders.dbx, so there is no store to read: exit 1, with the missing file
    // named on stderr.
    const CliRun noStore = cli({imp, oe, QStringLiteral("--store"), home_.path() + QStringLiteral("/kbs"),
                                QStringLiteral("--parent"), parent});
    EXPECT_EQ(noStore.status, 1);
    EXPECT_TRUE(noStore.err.contains(QStringLiteral("folders.dbx"))) << noStore.err.toStdString();

    // Usage errors, each exit 2: no source, both --store and --file, --file with no file, a stray
    // file beside --store, no --parent, and a parent that is not a number.
    const QList<QStringList> usage{
        {imp, oe, QStringLiteral("--parent"), parent},
        {imp, oe, QStringLiteral("--store"), top, QStringLiteral("--file"), inbox, QStringLiteral("--parent"), parent},
        {imp, oe, QStringLiteral("--file"), QStringLiteral("--parent"), parent},
        {imp, oe, QStringLiteral("--store"), top, inbox, QStringLiteral("--parent"), parent},
        {imp, oe, QStringLiteral("--store"), top},
        {imp, oe, QStringLiteral("--file"), inbox, QStringLiteral("--parent"), QStringLiteral("x")},
    };
    for (const QStringList& args : usage)
        EXPECT_EQ(cli(args).status, 2) << args.join(u' ').toStdString();
    // None of the refused runs added anything under parent.
    EXPECT_EQ(captions(parent).size(), 3);
}

// Runs every test once against SQLite and once against PostgreSQL, named through dialectName.
INSTANTIATE_TEST_SUITE_P(Db, ExchangeCli, ::testing::Values(Dialect::Sqlite, Dialect::Postgres), dialectName);

} // namespace
} // namespace zel::test
