// File import and export over a generated folder tree, on SQLite and (with --pg) PostgreSQL.
//
//   exchange_bench [--files 10000] [--sqlite-dir DIR] [--pg HOST:PORT] [--pg-user USER] [--skip-sqlite]
//   exchange_bench --chm 2000 [--chm-helper PATH] [--chm-file KEEP.chm] [...]: a help file compiled by
//   chmcmd instead (pages of about 10 KB over five levels, 400 pictures shared among them; kept in and
//   reused from KEEP.chm when given); prints the unpacking alone, then the whole import on each database.
//
// Tree: three levels (ten folders, ten folders in each, the files in those); 70 % HTML pages of 2-12 KB,
// a fifth of them with one to three local pictures from a shared pool; 30 % text files. Prints the
// import rate (scan to last commit), a bare loop over the same files that only reads, zlib-compresses
// and inserts each into one table in one transaction, the export rates, and the peak memory.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include "BenchSupport.h"
#include "exchange/ChmImport.h"
#include "exchange/FileExport.h"
#include "exchange/FileImport.h"
#include "platform/CodePage.h"
#include "platform/Database.h"
#include "store/Nodes.h"

using namespace zel;

namespace {

QRandomGenerator rng(20261213);

// Processor seconds (user + system) of this process's threads, or of its ended children.
double cpuSeconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Seconds this thread has waited, ready to run, for a processor (the second field of schedstat).
double runQueueSeconds() {
    QFile f(QStringLiteral("/proc/thread-self/schedstat"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    return f.readAll().trimmed().split(' ').value(1).toDouble() / 1e9;
}

// Processor seconds of this connection's server process, when the server runs on this machine (its
// /proc entry is readable); -1 otherwise.
double serverCpuSeconds(Database& db) {
    if (db.dialect() != Dialect::Postgres) return -1;
    const qint64 pid = db.scalar(QStringLiteral("select pg_backend_pid()")).toLongLong();
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !f.open(QIODevice::ReadOnly)) return -1;
    // The fields after the command's closing parenthesis; user and system time are the 12th and 13th.
    const QByteArray stat = f.readAll();
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13) return -1;
    return (fields[11].toDouble() + fields[12].toDouble()) / double(sysconf(_SC_CLK_TCK));
}

// ", server N s" when the server's processor time is known.
QByteArray serverPart(Database& db, double before) {
    const double now = serverCpuSeconds(db);
    if (before < 0 || now < 0) return {};
    return QByteArrayLiteral(", server ") + QByteArray::number(now - before, 'f', 2) + QByteArrayLiteral(" s");
}

void write(const QString& path, const QByteArray& data) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write(data);
}

// The generated tree; returns the list of files.
QStringList makeTree(const QString& root, int files, const QString& corpus) {
    QStringList out;
    const QString pool = root + QStringLiteral("/pool");
    QDir().mkpath(pool);
    for (int i = 0; i < 50; ++i) {
        QByteArray pic(5000 + int(rng.bounded(15000)), Qt::Uninitialized);
        for (char& c : pic)
            c = char(rng.bounded(256));
        write(pool + QStringLiteral("/pic%1.png").arg(i), pic);
    }
    const int perFolder = std::max(1, files / 100);
    int made = 0;
    for (int a = 0; a < 10 && made < files; ++a)
        for (int b = 0; b < 10 && made < files; ++b) {
            const QString dir = root + QStringLiteral("/f%1/g%2").arg(a).arg(b);
            QDir().mkpath(dir);
            for (int k = 0; k < perFolder && made < files; ++k, ++made) {
                const bool html = rng.bounded(10) < 7;
                const int size = 2000 + int(rng.bounded(10000));
                const QString text = corpus.mid(rng.bounded(int(corpus.size() - size - 1)), size);
                const QString path =
                    dir + QStringLiteral("/doc%1.%2").arg(k).arg(html ? QStringLiteral("htm") : QStringLiteral("txt"));
                QByteArray data;
                if (html) {
                    data = "<html><body>" + text.toUtf8();
                    if (rng.bounded(5) == 0)
                        for (int p = 0, n = 1 + int(rng.bounded(3)); p < n; ++p)
                            data += "<img src=\"../../pool/pic" + QByteArray::number(rng.bounded(50)) + ".png\">";
                    data += "</body></html>";
                } else {
                    data = text.toUtf8();
                }
                write(path, data);
                out << path;
            }
        }
    return out;
}

// Reads, compresses (zlib default level, the stored UTF-16 form) and inserts every file in one transaction.
double bareLoop(Database& db, const QStringList& files) {
    db.exec(QStringLiteral("create table bench_bare (id integer, data %1)")
                .arg(db.dialect() == Dialect::Sqlite ? QStringLiteral("blob") : QStringLiteral("bytea")));
    QElapsedTimer t;
    t.start();
    db.begin();
    int id = 0;
    for (const QString& path : files) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) continue;
        const QByteArray raw = encodeUtf16LeWithBom(QString::fromUtf8(f.readAll()));
        uLongf size = compressBound(uLong(raw.size()));
        QByteArray packed(qsizetype(size), Qt::Uninitialized);
        compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.constData()),
                  uLong(raw.size()), Z_DEFAULT_COMPRESSION);
        packed.truncate(qsizetype(size));
        db.exec(QStringLiteral("insert into bench_bare (id,data) values (:id,:data)"),
                {{QStringLiteral(":id"), ++id}, {QStringLiteral(":data"), packed}});
    }
    db.commit();
    return t.elapsed() / 1000.0;
}

void run(Database& db, const char* name, const QString& root, const QStringList& files) {
    std::printf("== %s, %lld files\n", name, qlonglong(files.size()));
    ImportOptions o;
    o.types = {ImportType::Html, ImportType::Txt};
    QElapsedTimer t;
    t.start();
    // Processor time of this process beside each wall time: the machine is shared, and on a server the
    // rest of the wall time is the server's work and the round trips.
    double cpu = cpuSeconds(RUSAGE_SELF), server = serverCpuSeconds(db);
    const ImportReport r = ImportPaths(db, {root}, o);
    const double importS = t.elapsed() / 1000.0;
    int ok = 0;
    for (const ImportRow& row : r.rows)
        ok += row.ok;
    std::printf("import: %d files OK of %lld in %.2f s = %.0f files/s (processor %.2f s%s); peak memory %ld KB\n", ok,
                qlonglong(r.rows.size()), importS, ok / importS, cpuSeconds(RUSAGE_SELF) - cpu,
                serverPart(db, server).constData(), bench::PeakMemoryKb());
    cpu = cpuSeconds(RUSAGE_SELF);
    server = serverCpuSeconds(db);
    const double bareS = bareLoop(db, files);
    std::printf("bare loop (read, zlib, insert, one transaction): %.2f s = %.0f files/s (processor %.2f s%s); "
                "import/bare = %.2f\n",
                bareS, files.size() / bareS, cpuSeconds(RUSAGE_SELF) - cpu, serverPart(db, server).constData(),
                importS / bareS);

    QStringList tops;
    for (const NodeItem& n : ListChildren(db, QStringLiteral("0")))
        tops << QString::number(n.id);
    for (const ExportFormat format : {ExportFormat::Html, ExportFormat::Text}) {
        QTemporaryDir out;
        t.restart();
        cpu = cpuSeconds(RUSAGE_SELF);
        server = serverCpuSeconds(db);
        ExportOptions eo;
        eo.format = format;
        const ExportReport er = ExportNodes(db, tops, out.path(), eo);
        const double s = t.elapsed() / 1000.0;
        int written = 0;
        for (const ExportRow& row : er.rows)
            written += row.ok;
        std::printf("export %s: %d documents in %.2f s = %.0f documents/s (processor %.2f s%s); peak memory %ld KB\n",
                    format == ExportFormat::Html ? "html" : "text", written, s, written / s,
                    cpuSeconds(RUSAGE_SELF) - cpu, serverPart(db, server).constData(), bench::PeakMemoryKb());
    }
}

// A help project of pages in five levels; returns the compiled file, empty on failure.
QString makeHelpFile(const QString& dir, int pages, const QString& corpus) {
    QDir().mkpath(dir + QStringLiteral("/pics"));
    QByteArray files;
    for (int i = 0; i < 400; ++i) {
        QByteArray pic(3000, Qt::Uninitialized);
        for (char& c : pic)
            c = char(rng.bounded(256));
        write(dir + QStringLiteral("/pics/p%1.png").arg(i), pic);
        files += "pics/p" + QByteArray::number(i) + ".png\n";
    }
    QByteArray hhc = "<UL>";
    int level = 0;
    for (int i = 0; i < pages; ++i) {
        const QByteArray name = "page" + QByteArray::number(i) + ".htm";
        const qsizetype at = qsizetype(rng.bounded(int(corpus.size() - 10000)));
        write(dir + u'/' + QString::fromUtf8(name),
              "<html><body>" + corpus.mid(at, 10000).toUtf8() + "<img src=\"pics/p" + QByteArray::number(i % 400) +
                  ".png\"><a href=\"page" + QByteArray::number((i + 7) % pages) + ".htm\">next</a></body></html>");
        files += name + "\n";
        // Down a level every few pages, back to the top after the fifth.
        if (i % 5 == 0 && i > 0) {
            if (level < 4) {
                hhc += "<UL>";
                ++level;
            } else {
                while (level > 0) {
                    hhc += "</UL>";
                    --level;
                }
            }
        }
        hhc += "<LI><OBJECT><param name=\"Name\" value=\"Page " + QByteArray::number(i) +
               "\"><param name=\"Local\" value=\"" + name + "\"></OBJECT>\n";
    }
    while (level-- >= 0)
        hhc += "</UL>";
    write(dir + QStringLiteral("/h.hhc"), hhc);
    write(dir + QStringLiteral("/h.hhp"),
          "[OPTIONS]\nCompiled file=h.chm\nContents file=h.hhc\nTitle=Bench\n\n[FILES]\n" + files);
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(QStringLiteral("chmcmd"), {QStringLiteral("--no-html-scan"), QStringLiteral("h.hhp")});
    if (!p.waitForFinished(600000) || p.exitCode() != 0) return {};
    return dir + QStringLiteral("/h.chm");
}

void runChm(Database& db, const char* name, const QString& chm, const QString& helper) {
    ChmImportOptions o;
    o.helper = helper;
    QElapsedTimer t;
    t.start();
    const double cpu = cpuSeconds(RUSAGE_SELF), helperCpu = cpuSeconds(RUSAGE_CHILDREN), queued = runQueueSeconds(),
                 ownCpu = cpuSeconds(RUSAGE_THREAD);
    qint64 nodesAt = -1, pagesAt = -1;
    o.progress = [&](ChmPhase phase, int, int total, const QString&) {
        if (phase == ChmPhase::Analyse && total > 0 && nodesAt < 0) nodesAt = t.elapsed();
        if (phase == ChmPhase::Import && pagesAt < 0) pagesAt = t.elapsed();
    };
    const ChmImportReport r = ImportChm(db, chm, o);
    std::printf("phases: unpacked and read the contents by %.2f s, nodes made by %.2f s\n", nodesAt / 1000.0,
                pagesAt / 1000.0);
    const double s = t.elapsed() / 1000.0;
    if (r.noContents) std::printf("no contents found\n");
    if (r.cancelled) std::printf("cancelled\n");
    std::printf("== %s: help file import: %lld nodes, %lld failures%s in %.2f s; peak memory %ld KB\n", name,
                qlonglong(r.nodeIds.size()), qlonglong(r.failures.size()),
                r.error.isEmpty() ? "" : qPrintable(QStringLiteral(" (") + r.error + u')'), s, bench::PeakMemoryKb());
    // The machine is shared: processor time says what the import costs whatever the load.
    std::printf("processor time: %.2f s in this process, %.2f s in the unpacking helper\n",
                cpuSeconds(RUSAGE_SELF) - cpu, cpuSeconds(RUSAGE_CHILDREN) - helperCpu);
    std::printf("the calling thread ran %.2f s and waited %.2f s for a processor\n", cpuSeconds(RUSAGE_THREAD) - ownCpu,
                runQueueSeconds() - queued);
}

int chmMain(const bench::BenchArgs& cmd, int pages) {
    QTemporaryDir dir(cmd.option("--sqlite-dir", QDir::tempPath()) + QStringLiteral("/zel-chmbench-XXXXXX"));
    const QString helper = cmd.option("--chm-helper", ChmHelperPath());
    QElapsedTimer t;
    t.start();
    // Compiling takes a minute: --chm-file keeps the compiled file for later runs and reuses it.
    const QString keep = cmd.option("--chm-file", QString());
    QString chm = keep;
    if (keep.isEmpty() || !QFileInfo(keep).isFile()) {
        chm = makeHelpFile(dir.path() + QStringLiteral("/project"), pages, bench::MakeCorpus(rng, 200000));
        if (chm.isEmpty()) {
            std::printf("chmcmd failed\n");
            return 1;
        }
        std::printf("compiled %d pages by chmcmd in %.2f s, %lld bytes\n", pages, t.elapsed() / 1000.0,
                    QFileInfo(chm).size());
        if (!keep.isEmpty() && QFile::copy(chm, keep)) chm = keep;
    } else {
        std::printf("reusing %s, %lld bytes\n", qPrintable(keep), QFileInfo(keep).size());
    }
    const QString unpackDir = dir.path() + QStringLiteral("/unpacked");
    QDir().mkpath(unpackDir);
    t.restart();
    const ChmUnpackResult u = UnpackChm(chm, unpackDir, {}, nullptr, helper);
    std::printf("unpacking alone: %.2f s (%s)\n", t.elapsed() / 1000.0, u.ok ? "ok" : qPrintable(u.error));
    if (!cmd.flag("--skip-sqlite")) {
        Database db;
        if (!bench::CreateBenchKnowledgeBase(db, dir.path() + QStringLiteral("/bench.skm"))) return 1;
        runChm(db, "SQLite", chm, helper);
    }
    const QString pg = cmd.option("--pg", qEnvironmentVariable("ZEL_TEST_PG"));
    if (!pg.isEmpty()) {
        const QString user = cmd.option("--pg-user", QStringLiteral("postgres"));
        if (!bench::WithServerKnowledgeBase(pg, user, "zel_chmbench_",
                                            [&](Database& db) { runChm(db, "PostgreSQL", chm, helper); }))
            return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const bench::BenchArgs cmd(app.arguments());
    if (cmd.number("--chm", 0) > 0) return chmMain(cmd, cmd.number("--chm", 0));
    const int files = cmd.number("--files", 10000);
    QTemporaryDir tree(cmd.option("--sqlite-dir", QDir::tempPath()) + QStringLiteral("/zel-xbench-XXXXXX"));
    const QString root = tree.path() + QStringLiteral("/tree");
    const QString corpus = bench::MakeCorpus(rng, 200000);
    const QStringList list = makeTree(root, files, corpus);
    std::printf("generated %lld files; peak memory %ld KB\n", qlonglong(list.size()), bench::PeakMemoryKb());
    if (!cmd.flag("--skip-sqlite")) {
        Database db;
        if (!bench::CreateBenchKnowledgeBase(db, tree.path() + QStringLiteral("/bench.skm"))) return 1;
        run(db, "SQLite", root, list);
    }
    const QString pg = cmd.option("--pg", qEnvironmentVariable("ZEL_TEST_PG"));
    if (!pg.isEmpty()) {
        const QString user = cmd.option("--pg-user", QStringLiteral("postgres"));
        if (!bench::WithServerKnowledgeBase(pg, user, "zel_xbench_",
                                            [&](Database& db) { run(db, "PostgreSQL", root, list); }))
            return 1;
    }
    return 0;
}
