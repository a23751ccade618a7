// Browser collection figures: a page through the host, the program's socket and the marker split (1 MB
// and the largest request), and a 1 MB page with 30 pictures from a loopback web server stored by the
// hand-over worker while the main thread's longest stall is measured. Prints its figures.
//   build/bench/collect_bench [--pg HOST:PORT --pg-user USER]
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>

#include "BenchSupport.h"
#include "collector/CollectProtocol.h"
#include "collector/TIEHTMLTrd.h"
#include "platform/Database.h"
#include "shell/SingleInstance.h"
#include "store/Content.h"
#include "store/Users.h"

using namespace zel;

namespace {

// CPU time of this process and of the children it has waited for, in ms: on a busy machine the wall
// clock also counts the time others had the processors.
qint64 cpuMs(std::initializer_list<int> whose = {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    qint64 total = 0;
    for (int who : whose) {
        rusage u{};
        getrusage(who, &u);
        total +=
            qint64(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000;
    }
    return total;
}

QByteArray request(const QString& html) {
    QJsonObject o{{QStringLiteral("type"), QStringLiteral("ALL")},
                  {QStringLiteral("url"), QStringLiteral("http://127.0.0.1/page.html")},
                  {QStringLiteral("title"), QStringLiteral("Bench")},
                  {QStringLiteral("html"), html},
                  {QStringLiteral("bodyTag"), QStringLiteral("<body>")},
                  {QStringLiteral("selection"), QJsonValue::Null}};
    const QByteArray json = QJsonDocument(o).toJson(QJsonDocument::Compact);
    QByteArray out(4, '\0');
    const quint32 n = quint32(json.size());
    std::memcpy(out.data(), &n, 4);
    return out + json;
}

// One hand-over from the host's input to its reply, the program's side splitting the text.
void transport(const QString& label, const QString& html) {
    QTemporaryDir home;
    QFile::setPermissions(home.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("ZEL_HOME", QFile::encodeName(home.path()));
    qunsetenv("XDG_RUNTIME_DIR");
    SingleInstance instance(home.path());
    if (!instance.listen()) return;
    qint64 splitMs = -1, receivedAt = -1;
    qsizetype htmlChars = 0;
    QElapsedTimer clock;
    QObject::connect(&instance, &SingleInstance::handOverReceived, [&](QString& text, bool*) {
        receivedAt = clock.elapsed();
        QElapsedTimer t;
        t.start();
        // As the window's receiver does: the text is moved into the split.
        const auto parts = collect::SplitHandOverText(std::move(text));
        splitMs = t.elapsed();
        htmlChars = parts ? parts->html.size() : -1;
    });
    const QByteArray input = request(html);
    QProcess host;
    const qint64 cpuBefore = cpuMs(), hostCpuBefore = cpuMs({RUSAGE_CHILDREN});
    clock.start();
    host.start(QStringLiteral(ZEL_COLLECT_HOST), {QStringLiteral("chrome-extension://bench/")});
    host.waitForStarted();
    host.write(input);
    host.closeWriteChannel();
    QEventLoop loop;
    QObject::connect(&host, &QProcess::finished, &loop, &QEventLoop::quit);
    if (host.state() != QProcess::NotRunning) loop.exec();
    const qint64 total = clock.elapsed();
    const qint64 cpu = cpuMs() - cpuBefore, hostCpu = cpuMs({RUSAGE_CHILDREN}) - hostCpuBefore;
    const QByteArray out = host.readAllStandardOutput();
    std::printf("%-28s request %6.1f MB  reply %-30s  received after %5lld ms  split %4lld ms  total %5lld ms  "
                "(CPU of both processes %lld ms, of the host %lld ms; page %lld chars arrived)\n",
                qPrintable(label), double(input.size()) / 1e6, out.mid(4, 30).constData(),
                static_cast<long long>(receivedAt), static_cast<long long>(splitMs), static_cast<long long>(total),
                static_cast<long long>(cpu), static_cast<long long>(hostCpu), static_cast<long long>(htmlChars));
}

// A page of about 1 MB with 30 different pictures of 20 KB from the fixture server.
QString pictureListPage(const QString& base) {
    QRandomGenerator rng(7);
    QString html = QStringLiteral("<html><head><title>Bench</title><script>x()</script></head><body onload=\"y()\">");
    for (int i = 0; i < 30; ++i)
        html += QStringLiteral("<img src=\"%1bytes?%2\">").arg(base).arg(20000 + i);
    html += bench::MakeCorpus(rng, 1024 * 1024);
    return html + QStringLiteral("</body></html>");
}

void store(const char* label, Database& db, const QString& base) {
    CurrentUser().name = QStringLiteral("admin");
    const QString page = pictureListPage(base);
    TIEHTMLTrd worker(db.connectionString(), {QStringLiteral("Bench page"), base + QStringLiteral("page.html"), page},
                      QStringLiteral("0"));
    // The main thread's longest gap between 5 ms ticks while the worker runs.
    qint64 longest = 0, last = 0;
    QElapsedTimer clock;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    QEventLoop loop;
    QObject::connect(&worker, &QThread::finished, &loop, &QEventLoop::quit);
    const qint64 cpuBefore = cpuMs();
    clock.start();
    tick.start(5);
    worker.start();
    loop.exec();
    const qint64 total = clock.elapsed();
    const qint64 cpu = cpuMs() - cpuBefore;
    tick.stop();
    const CollectedPageResult& r = worker.result();
    std::printf("%-11s 1 MB page, 30 pictures: stored in %5lld ms (CPU of this process %lld ms; node %s, %lld "
                "attachments%s)  main thread's longest stall %lld ms\n",
                label, static_cast<long long>(total), static_cast<long long>(cpu), qPrintable(r.nodeId),
                static_cast<long long>(FillAttachmentList(db, r.nodeId).size()),
                r.error.isEmpty() ? "" : qPrintable(QStringLiteral(", error: ") + r.error),
                static_cast<long long>(longest));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const bench::BenchArgs args(app.arguments());
    QRandomGenerator rng(1);
    const QString oneMb = bench::MakeCorpus(rng, 1024 * 1024);
    transport(QStringLiteral("1 MB page"), oneMb);
    transport(QStringLiteral("1 MB page (again)"), oneMb);
    // The largest request the host takes: 64 MiB of JSON.
    QString largest = bench::MakeCorpus(rng, 64 * 1024 * 1024);
    // The limit counts the JSON, without its 4-byte length.
    const auto json = [](const QString& html) { return request(html).size() - 4; };
    for (qsizetype over = json(largest) - qsizetype(collect::kMaxRequestBytes); over > 0;
         over = json(largest) - qsizetype(collect::kMaxRequestBytes))
        largest.chop(over);
    // Exactly the limit, then one byte over it.
    largest += QString(qsizetype(collect::kMaxRequestBytes) - json(largest), u'x');
    transport(QStringLiteral("largest request"), largest);
    transport(QStringLiteral("one byte over the largest"), largest + QStringLiteral("x"));

    QProcess http;
    http.start(QStringLiteral("python3"), {QStringLiteral(ZEL_HTTP_FIXTURE), QStringLiteral("127.0.0.1")});
    if (!http.waitForReadyRead(10000)) {
        std::printf("no loopback web server\n");
        return 1;
    }
    const QString base = QStringLiteral("http://127.0.0.1:%1/").arg(http.readLine().trimmed().toInt());
    QTemporaryDir dir;
    Database db;
    if (bench::CreateBenchKnowledgeBase(db, dir.filePath(QStringLiteral("collect.skm")))) store("SQLite", db, base);
    const QString pg = args.option("--pg");
    if (!pg.isEmpty())
        bench::WithServerKnowledgeBase(pg, args.option("--pg-user", QStringLiteral("postgres")), "collect_bench",
                                       [&](Database& server) { store("PostgreSQL", server, base); });
    http.kill();
    http.waitForFinished();
    return 0;
}
