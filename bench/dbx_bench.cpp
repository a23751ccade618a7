// Mail store files: reading the index of a large file, and importing its messages into SQLite and
// (with --pg or ZEL_TEST_PG) PostgreSQL, beside the same messages converted one by one.
//   build/bench/dbx_bench [--messages 10000] [--import 1000]
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>

#include "BenchSupport.h"
#include "exchange/DbxImport.h"
#include "mail/TMimeDecorder.h"
#include "platform/Database.h"
#include "store/Nodes.h"
#include "support/DbxWriter.h"

using namespace zel;

namespace {

// The import against the floor the mail bench measures: the same messages converted one by one into a
// folder, without the mail store file around them; once before and once after the import, so that neither
// side gets the knowledge base's first writes alone.
double convertRun(Database& db, const QByteArray& raw, qsizetype count) {
    Tinfoproperty rec;
    rec.caption = QStringLiteral("Converted");
    const QString folder = InsertNode(db, rec, QStringLiteral("0"));
    QElapsedTimer t;
    t.start();
    for (qsizetype i = 0; i < count; ++i)
        if (ConvertMessage(db, raw, folder, QStringLiteral("E")).isEmpty()) return -1;
    return double(t.nsecsElapsed()) / 1e9;
}

void importRun(Database& db, const char* name, const DbxMailFile& file, const QByteArray& raw) {
    const qsizetype count = file.messages.size();
    const double before = convertRun(db, raw, count);
    Tinfoproperty rec;
    rec.caption = QStringLiteral("Mail");
    const QString parent = InsertNode(db, rec, QStringLiteral("0"));
    QElapsedTimer t;
    t.start();
    DbxImportOptions options;
    options.parentId = parent;
    const ImportReport r = ImportDbx(db, {file}, options);
    const double s = double(t.nsecsElapsed()) / 1e9;
    int ok = 0;
    for (const ImportRow& row : r.rows)
        ok += row.ok ? 1 : 0;
    const double after = convertRun(db, raw, count);
    std::printf("%s import: %d of %lld messages in %.2f s = %.0f messages/s\n", name, ok, qlonglong(r.rows.size()), s,
                ok / s);
    if (before < 0 || after < 0) {
        std::printf("%s the conversion of the same messages failed\n", name);
        return;
    }
    std::printf("%s the same messages converted one by one: %.2f s before, %.2f s after; import / conversion = %.2f\n",
                name, before, after, s / ((before + after) / 2));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const bench::BenchArgs cmd(app.arguments());
    const int messages = cmd.number("--messages", 10000);
    const int imported = cmd.number("--import", 1000);
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/zel-dbxbench-XXXXXX"));
    QByteArray raw = "From: Ann <ann@example.org>\r\nTo: bob@example.org\r\nSubject: Bench message\r\n"
                     "Content-Type: text/plain; charset=utf-8\r\n\r\n";
    while (raw.size() < 3000)
        raw += "A line of mail text that fills the body of the message.\r\n";
    auto makeFile = [&](int count, const QString& path) {
        test::DbxWriter w;
        QList<quint32> items;
        for (int i = 0; i < count; ++i)
            items.append(w.addMessage(raw, "Ann", "Bob", "Bench message " + QByteArray::number(i),
                                      test::DbxFileTime(1700000000 + i)));
        w.indexAll(items);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly)) return false;
        f.write(w.bytes);
        return true;
    };
    const QString big = dir.path() + QStringLiteral("/Big.dbx");
    if (!makeFile(messages, big)) return 1;
    QElapsedTimer t;
    t.start();
    const auto file = ReadDbxMailFile(big);
    std::printf("index of %d messages (%lld KB) read in %.1f ms\n", file ? int(file->messages.size()) : 0,
                qlonglong(QFileInfo(big).size() / 1024), double(t.nsecsElapsed()) / 1e6);
    t.start();
    qint64 bytes = 0;
    {
        const DbxFileView view(big);
        for (const Toe5_MessageInfo& m : file->messages)
            bytes += ReadDbxMessage(view.bytes(), m.bodyOffset).size();
    }
    std::printf("all message texts (%lld KB) read in %.1f ms\n", qlonglong(bytes / 1024),
                double(t.nsecsElapsed()) / 1e6);

    const QString small = dir.path() + QStringLiteral("/Import.dbx");
    if (!makeFile(imported, small)) return 1;
    const auto importFile = ReadDbxMailFile(small);
    if (!importFile) return 1;
    {
        Database db;
        if (!bench::CreateBenchKnowledgeBase(db, dir.path() + QStringLiteral("/bench.skm"))) return 1;
        importRun(db, "SQLite", *importFile, raw);
    }
    const QString pg = cmd.option("--pg", qEnvironmentVariable("ZEL_TEST_PG"));
    if (!pg.isEmpty()) {
        const QString user = cmd.option("--pg-user", QStringLiteral("postgres"));
        if (!bench::WithServerKnowledgeBase(pg, user, "zel_dbxbench_",
                                            [&](Database& db) { importRun(db, "PostgreSQL", *importFile, raw); }))
            return 1;
    }
    return 0;
}
