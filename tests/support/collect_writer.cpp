// A second process that stores collected pages, for the concurrency tests:
//   collect_writer CONNECTION PARENT TITLE COUNT [START_MS]
// START_MS (milliseconds since the epoch) lines several writers up to begin together.
// Prints one line per page: the new node id, or "ERROR text". Exit status 1 when any failed.
#include <QCoreApplication>
#include <QDateTime>
#include <QThread>
#include <cstdio>

#include "collector/CollectedPage.h"
#include "platform/Database.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5 && args.size() != 6) return 2;
    zel::Database db;
    if (!db.open(args[1])) {
        std::printf("ERROR %s\n", qPrintable(db.lastError()));
        return 1;
    }
    if (args.size() == 6) {
        const qint64 wait = args[5].toLongLong() - QDateTime::currentMSecsSinceEpoch();
        if (wait > 0) QThread::msleep(quint64(wait));
    }
    int failed = 0;
    for (int i = 0; i < args[4].toInt(); ++i) {
        const zel::CollectedPageResult r = zel::StoreCollectedPage(
            db, {args[3], QStringLiteral("http://127.0.0.1:1/"), QStringLiteral("<p>page %1</p>").arg(i)}, args[2]);
        if (r.nodeId.isEmpty()) {
            ++failed;
            std::printf("ERROR %s\n", qPrintable(r.error));
        } else {
            std::printf("%s\n", qPrintable(r.nodeId));
        }
        std::fflush(stdout);
    }
    return failed ? 1 : 0;
}
