// Mail store files: reading the index of a large file, the selection dialog over all its messages (read,
// built, shown), and importing messages into SQLite and (with --pg or ZEL_TEST_PG) PostgreSQL, in rounds
// that alternate with the same messages converted one by one.
//   build/bench/dbx_bench [--messages 10000] [--import 1000] [--rounds 3] [--dialog-rounds 5]
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <ctime>

#include "BenchSupport.h"
#include "exchange/DbxImport.h"
#include "mail/TMimeDecorder.h"
#include "platform/Database.h"
#include "store/Nodes.h"
#include "support/DbxWriter.h"

#ifdef ZEL_DBX_BENCH_DIALOG
#include <QApplication>
#include <QTreeWidget>

#include "exchange/ui/TFrmImportOE.h"
#endif

using namespace zel;

namespace {

double median(QList<double> v) {
    if (v.isEmpty()) return 0;
    std::sort(v.begin(), v.end());
    const qsizetype n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double processCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

#ifdef ZEL_DBX_BENCH_DIALOG
// Notes the first paint of a widget: the dialog counts as shown once its tree has painted its rows.
class PaintSeen : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Paint) painted = true;
        return QObject::eventFilter(o, e);
    }
};

// The selection dialog over every message of the file: the index read, the dialog built, and the dialog
// shown until its tree has painted, each on its own and together, per round and as medians.
void dialogRuns(const QString& path, int rounds) {
    QList<double> reads, builds, shows, totals;
    for (int r = 0; r < rounds; ++r) {
        const double cpu0 = processCpuMs();
        QElapsedTimer t;
        t.start();
        const auto file = ReadDbxMailFile(path);
        const double read = double(t.nsecsElapsed()) / 1e6;
        if (!file) {
            std::printf("dialog: the file cannot be read\n");
            return;
        }
        t.start();
        auto* dlg = new TFrmImportOE({*file});
        const double build = double(t.nsecsElapsed()) / 1e6;
        PaintSeen seen;
        dlg->tvNode->viewport()->installEventFilter(&seen);
        t.start();
        dlg->show();
        QElapsedTimer limit;
        limit.start();
        while (!seen.painted && limit.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        const double show = double(t.nsecsElapsed()) / 1e6;
        const double cpu = processCpuMs() - cpu0;
        const int rows = dlg->tvNode->topLevelItemCount() ? dlg->tvNode->topLevelItem(0)->childCount() : 0;
        delete dlg;
        if (!seen.painted) {
            std::printf("dialog: not painted within 10 s\n");
            return;
        }
        reads << read;
        builds << build;
        shows << show;
        totals << read + build + show;
        std::printf("dialog round %d: %d messages: index read %.1f ms, dialog built %.1f ms, shown %.1f ms; "
                    "together %.1f ms (processor %.1f ms)\n",
                    r + 1, rows, read, build, show, read + build + show, cpu);
    }
    std::printf("dialog median of %d rounds: index read %.1f ms, dialog built %.1f ms, shown %.1f ms; "
                "together %.1f ms\n",
                rounds, median(reads), median(builds), median(shows), median(totals));
}
#endif

// The import against the floor the mail bench measures: the same messages converted one by one into a
// folder, without the mail store file around them; once before and once after the import, so that neither
// side gets the knowledge base's first writes alone.
double convertRun(Database& db, const QByteArray& raw, qsizetype count, double* cpuSeconds) {
    Tinfoproperty rec;
    rec.caption = QStringLiteral("Converted");
    const QString folder = InsertNode(db, rec, QStringLiteral("0"));
    const double cpu0 = processCpuMs();
    QElapsedTimer t;
    t.start();
    for (qsizetype i = 0; i < count; ++i)
        if (ConvertMessage(db, raw, folder, QStringLiteral("E")).isEmpty()) return -1;
    *cpuSeconds = (processCpuMs() - cpu0) / 1e3;
    return double(t.nsecsElapsed()) / 1e9;
}

// Rounds of conversion, import, conversion: each import against the mean of the conversions beside it,
// so that a slower or faster stretch of a shared machine falls on both sides.
void importRuns(Database& db, const char* name, const DbxMailFile& file, const QByteArray& raw, int rounds) {
    const qsizetype count = file.messages.size();
    QList<double> ratios, imports;
    double beforeCpu = 0, afterCpu = 0;
    double before = convertRun(db, raw, count, &beforeCpu);
    for (int round = 0; round < rounds; ++round) {
        Tinfoproperty rec;
        rec.caption = QStringLiteral("Mail");
        const QString parent = InsertNode(db, rec, QStringLiteral("0"));
        const double cpu0 = processCpuMs();
        QElapsedTimer t;
        t.start();
        DbxImportOptions options;
        options.parentId = parent;
        const ImportReport r = ImportDbx(db, {file}, options);
        const double s = double(t.nsecsElapsed()) / 1e9;
        const double cpu = (processCpuMs() - cpu0) / 1e3;
        int ok = 0;
        for (const ImportRow& row : r.rows)
            ok += row.ok ? 1 : 0;
        const double after = convertRun(db, raw, count, &afterCpu);
        if (before < 0 || after < 0 || ok != count) {
            std::printf("%s round %d: %d of %lld messages imported; the conversion %s\n", name, round + 1, ok,
                        qlonglong(count), before < 0 || after < 0 ? "failed" : "worked");
            return;
        }
        const double ratio = s / ((before + after) / 2);
        ratios << ratio;
        imports << s;
        std::printf("%s round %d: conversion %.2f s (processor %.2f s), import %.2f s (%.0f messages/s, processor "
                    "%.2f s), conversion %.2f s (processor %.2f s); import / conversion = %.2f\n",
                    name, round + 1, before, beforeCpu, s, ok / s, cpu, after, afterCpu, ratio);
        before = after;
        beforeCpu = afterCpu;
    }
    std::printf("%s median of %d rounds: import %.2f s; import / conversion = %.2f\n", name, rounds, median(imports),
                median(ratios));
}

} // namespace

int main(int argc, char** argv) {
#ifdef ZEL_DBX_BENCH_DIALOG
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
#else
    QCoreApplication app(argc, argv);
#endif
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const bench::BenchArgs cmd(app.arguments());
    const int messages = cmd.number("--messages", 10000);
    const int imported = cmd.number("--import", 1000);
    const int rounds = std::max(1, cmd.number("--rounds", 3));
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
#ifdef ZEL_DBX_BENCH_DIALOG
    dialogRuns(big, std::max(1, cmd.number("--dialog-rounds", 5)));
#endif

    const QString small = dir.path() + QStringLiteral("/Import.dbx");
    if (!makeFile(imported, small)) return 1;
    const auto importFile = ReadDbxMailFile(small);
    if (!importFile) return 1;
    {
        Database db;
        if (!bench::CreateBenchKnowledgeBase(db, dir.path() + QStringLiteral("/bench.skm"))) return 1;
        importRuns(db, "SQLite", *importFile, raw, rounds);
    }
    const QString pg = cmd.option("--pg", qEnvironmentVariable("ZEL_TEST_PG"));
    if (!pg.isEmpty()) {
        const QString user = cmd.option("--pg-user", QStringLiteral("postgres"));
        if (!bench::WithServerKnowledgeBase(pg, user, "zel_dbxbench_", [&](Database& db) {
                importRuns(db, "PostgreSQL", *importFile, raw, rounds);
            }))
            return 1;
    }
    return 0;
}
