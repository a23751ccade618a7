// zel-cli mail import as separate processes on both databases: two processes storing messages of
// thousands of attachments into one folder at the same time each get their documents whole.
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

#include "support/CliKbTest.h"

using namespace zel;
using namespace zel::test;

namespace {

// Fixture for running the CLI as separate processes. json() puts --json in front of the arguments,
// hands them to ok(), and parses the returned text as a JSON array. Text that is not an array
// parses to an empty array, so the size checks fail on it rather than reading garbage.
class MailImportCli : public CliKbTest {
protected:
    QJsonArray json(const QStringList& args) { return QJsonDocument::fromJson(ok(jsonArgs(args)).toUtf8()).array(); }
    static QStringList jsonArgs(const QStringList& args) { return QStringList{QStringLiteral("--json")} + args; }
};

// A message of n attachments; all named same.txt, or each its own name. Part k holds "tag k".
QByteArray manyParts(const QByteArray& tag, int n, bool sameName) {
    // Every part is delimited by "--b" because the boundary is b. With n = 2 and sameName false,
    // part 1 is named f1.txt and holds "tag 1", and part 2 is named f2.txt and holds "tag 2".
    QByteArray m = "Subject: " + tag + "\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n";
    for (int k = 1; k <= n; ++k)
        m += "--b\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename=" +
             (sameName ? QByteArray("same.txt") : "f" + QByteArray::number(k) + ".txt") + "\r\n\r\n" + tag + ' ' +
             QByteArray::number(k) + "\r\n";
    // The closing delimiter "--b--" ends the multipart body after part n.
    return m + "--b--\r\n";
}

} // namespace

// A folder is created first so both imports have one shared target, which is where their writes
// can collide.
TEST_P(MailImportCli, TwoProcessesStoreLargeMessagesSideBySide) {
    std::unique_ptr<QProcess> add(
        start({QStringLiteral("node"), QStringLiteral("add"), QStringLiteral("0"), QStringLiteral("Imported")}));
    const CliRun added = finish(add.get());
    // The command's stdout is taken as the new folder's id; the check two lines down rejects
    // anything that is not a positive number.
    const QString folderId = added.out;
    ASSERT_EQ(added.status, 0) << added.err.toStdString();
    ASSERT_GT(folderId.toLongLong(), 0) << added.out.toStdString();
    // Each of the four messages carries 3000 attachments, which gives 12000 for the two processes
    // together.
    const int n = 3000;
    // Each process imports one message with repeated names (a1, b1) and one with distinct names
    // (a2, b2). Both processes therefore go through the renaming path and the plain path at the
    // same time.
    const QStringList a{file(QStringLiteral("a1.eml"), manyParts("a1", n, true)),
                        file(QStringLiteral("a2.eml"), manyParts("a2", n, false))};
    const QStringList b{file(QStringLiteral("b1.eml"), manyParts("b1", n, true)),
                        file(QStringLiteral("b2.eml"), manyParts("b2", n, false))};
    const QStringList import{QStringLiteral("mail"), QStringLiteral("import")};
    const QStringList into{QStringLiteral("--folder"), folderId};
    // Both processes are started before either one is waited for, so their imports into the folder
    // overlap.
    std::unique_ptr<QProcess> pa(start(jsonArgs(import + a + into)));
    std::unique_ptr<QProcess> pb(start(jsonArgs(import + b + into)));
    // Waiting for pa first does not serialize the imports, because pb is already running.
    const CliRun ra = finish(pa.get());
    const CliRun rb = finish(pb.get());
    ASSERT_EQ(ra.status, 0) << ra.out.toStdString() << ra.err.toStdString();
    ASSERT_EQ(rb.status, 0) << rb.out.toStdString() << rb.err.toStdString();

    // Rows are read ra then rb, and each row's text is the new document's node. The order a1, a2,
    // b1, b2 must match the tags list below.
    QStringList nodes;
    for (const QString& out : {ra.out, rb.out})
        for (const QJsonValue& row : QJsonDocument::fromJson(out.toUtf8()).array()) {
            EXPECT_EQ(row.toObject().value(QStringLiteral("status")).toString(), QStringLiteral("OK"));
            nodes << row.toObject().value(QStringLiteral("text")).toString();
        }
    // Exactly one row per message means no message was dropped or stored twice.
    ASSERT_EQ(nodes.size(), 4);
    const QList<QByteArray> tags{"a1", "a2", "b1", "b2"};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(tags[i].toStdString());
        // Each document is listed on its own, so attachments that landed on the wrong document
        // would show as a wrong count.
        const QJsonArray files = json({QStringLiteral("attach"), QStringLiteral("ls"), nodes[i]});
        ASSERT_EQ(files.size(), n);
        QSet<QString> names;
        for (const QJsonValue& f : files)
            names.insert(f.toObject().value(QStringLiteral("filename")).toString().toLower());
        EXPECT_EQ(names.size(), n);
        // Each document holds its own message's parts: the last one, by its name.
        const QString last = i % 2 == 0 ? QStringLiteral("same (%1).txt").arg(n) : QStringLiteral("f%1.txt").arg(n);
        ok({QStringLiteral("attach"), QStringLiteral("get"), nodes[i], last, QStringLiteral("-o"),
            home_.path() + QStringLiteral("/last.txt")});
        QFile got(home_.path() + QStringLiteral("/last.txt"));
        ASSERT_TRUE(got.open(QIODevice::ReadOnly));
        // The body must be, for example, "b1 3000"; a part from the other process's message would
        // carry a different tag.
        EXPECT_EQ(got.readAll(), tags[i] + ' ' + QByteArray::number(n));
    }
}

// Every test of the suite runs once against SQLite and once against PostgreSQL.
INSTANTIATE_TEST_SUITE_P(Db, MailImportCli, ::testing::Values(Dialect::Sqlite, Dialect::Postgres), dialectName);
