// File import and export over a generated folder tree, on SQLite and (with --pg) PostgreSQL.
//
//   exchange_bench [--files 10000] [--sqlite-dir DIR] [--pg HOST:PORT] [--pg-user USER] [--skip-sqlite]
//
// Tree: three levels (ten folders, ten folders in each, the files in those); 70 % HTML pages of 2-12 KB,
// a fifth of them with one to three local pictures from a shared pool; 30 % text files. Prints the
// import rate (scan to last commit), a bare loop over the same files that only reads, zlib-compresses
// and inserts each into one table in one transaction, the export rates, and the peak memory.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cstdio>
#include <zlib.h>

#include "BenchSupport.h"
#include "exchange/FileExport.h"
#include "exchange/FileImport.h"
#include "platform/CodePage.h"
#include "platform/Database.h"
#include "store/Nodes.h"

using namespace zel;

namespace {

QRandomGenerator rng(20261213);

long peakKb() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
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
    const ImportReport r = ImportPaths(db, {root}, o);
    const double importS = t.elapsed() / 1000.0;
    int ok = 0;
    for (const ImportRow& row : r.rows)
        ok += row.ok;
    std::printf("import: %d files OK of %lld in %.2f s = %.0f files/s; peak memory %ld KB\n", ok,
                qlonglong(r.rows.size()), importS, ok / importS, peakKb());
    const double bareS = bareLoop(db, files);
    std::printf("bare loop (read, zlib, insert, one transaction): %.2f s = %.0f files/s; import/bare = %.2f\n", bareS,
                files.size() / bareS, importS / bareS);

    QStringList tops;
    for (const NodeItem& n : ListChildren(db, QStringLiteral("0")))
        tops << QString::number(n.id);
    for (const ExportFormat format : {ExportFormat::Html, ExportFormat::Text}) {
        QTemporaryDir out;
        t.restart();
        ExportOptions eo;
        eo.format = format;
        const ExportReport er = ExportNodes(db, tops, out.path(), eo);
        const double s = t.elapsed() / 1000.0;
        int written = 0;
        for (const ExportRow& row : er.rows)
            written += row.ok;
        std::printf("export %s: %d documents in %.2f s = %.0f documents/s; peak memory %ld KB\n",
                    format == ExportFormat::Html ? "html" : "text", written, s, written / s, peakKb());
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const bench::BenchArgs cmd(app.arguments());
    const int files = cmd.number("--files", 10000);
    QTemporaryDir tree(cmd.option("--sqlite-dir", QDir::tempPath()) + QStringLiteral("/zel-xbench-XXXXXX"));
    const QString root = tree.path() + QStringLiteral("/tree");
    const QString corpus = bench::MakeCorpus(rng, 200000);
    const QStringList list = makeTree(root, files, corpus);
    std::printf("generated %lld files; peak memory %ld KB\n", qlonglong(list.size()), peakKb());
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
