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

#include "support/TestKb.h"

using namespace zel;
using namespace zel::test;

namespace {

struct CliRun {
    int status = -1;
    QByteArray out, err;
};

class MailImportCli : public ::testing::TestWithParam<Dialect> {
protected:
    void SetUp() override {
        if (GetParam() == Dialect::Postgres && !postgresAvailable()) {
            if (!qEnvironmentVariable("CI").isEmpty()) FAIL() << "ZEL_TEST_PG is not set under CI";
            GTEST_SKIP() << "no PostgreSQL test server";
        }
        if (GetParam() == Dialect::Postgres)
            dbName_ = QStringLiteral("zel_mailimport_%1").arg(QCoreApplication::applicationPid());
        const QStringList kb =
            GetParam() == Dialect::Sqlite
                ? QStringList{QStringLiteral("--folder"), home_.path() + QStringLiteral("/kbs"),
                              QStringLiteral("--file"), QStringLiteral("notes")}
                : QStringList{QStringLiteral("--server"),  postgresServer(), QStringLiteral("--database"), dbName_,
                              QStringLiteral("--db-user"), postgresUser()};
        QProcess p;
        p.start(QStringLiteral(ZEL_CLI_PATH), QStringList{QStringLiteral("--home"), home_.path(), QStringLiteral("kb"),
                                                          QStringLiteral("new"), QStringLiteral("kb")} +
                                                  kb + QStringList{QStringLiteral("--admin"), QStringLiteral("admin")});
        const CliRun r = finish(&p);
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
    }
    void TearDown() override {
        if (!dbName_.isEmpty()) ScratchDb::dropServerDatabase(dbName_);
    }

    QProcess* start(const QStringList& args, bool asJson = true) {
        auto* p = new QProcess;
        p->start(QStringLiteral(ZEL_CLI_PATH),
                 QStringList{QStringLiteral("--home"), home_.path(), QStringLiteral("-k"), QStringLiteral("kb"),
                             QStringLiteral("-u"), QStringLiteral("admin"), QStringLiteral("-p"), QString()} +
                     (asJson ? QStringList{QStringLiteral("--json")} : QStringList()) + args);
        return p;
    }
    static CliRun finish(QProcess* p) {
        EXPECT_TRUE(p->waitForFinished(180000));
        return {p->exitCode(), p->readAllStandardOutput(), p->readAllStandardError()};
    }
    QJsonArray json(const QStringList& args) {
        std::unique_ptr<QProcess> p(start(args));
        const CliRun r = finish(p.get());
        EXPECT_EQ(r.status, 0) << args.join(u' ').toStdString() << ": " << r.err.toStdString();
        return QJsonDocument::fromJson(r.out).array();
    }
    QString file(const QString& name, const QByteArray& data) {
        const QString path = home_.path() + u'/' + name;
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
        return path;
    }

    QTemporaryDir home_;
    QString dbName_;
};

// A message of n attachments; all named same.txt, or each its own name. Part k holds "tag k".
QByteArray manyParts(const QByteArray& tag, int n, bool sameName) {
    QByteArray m = "Subject: " + tag + "\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n";
    for (int k = 1; k <= n; ++k)
        m += "--b\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename=" +
             (sameName ? QByteArray("same.txt") : "f" + QByteArray::number(k) + ".txt") + "\r\n\r\n" + tag + ' ' +
             QByteArray::number(k) + "\r\n";
    return m + "--b--\r\n";
}

} // namespace

TEST_P(MailImportCli, TwoProcessesStoreLargeMessagesSideBySide) {
    std::unique_ptr<QProcess> add(
        start({QStringLiteral("node"), QStringLiteral("add"), QStringLiteral("0"), QStringLiteral("Imported")}, false));
    const CliRun added = finish(add.get());
    const QString folderId = QString::fromUtf8(added.out).trimmed();
    ASSERT_EQ(added.status, 0) << added.err.toStdString();
    ASSERT_GT(folderId.toLongLong(), 0) << added.out.toStdString();
    const int n = 3000;
    const QStringList a{file(QStringLiteral("a1.eml"), manyParts("a1", n, true)),
                        file(QStringLiteral("a2.eml"), manyParts("a2", n, false))};
    const QStringList b{file(QStringLiteral("b1.eml"), manyParts("b1", n, true)),
                        file(QStringLiteral("b2.eml"), manyParts("b2", n, false))};
    const QStringList import{QStringLiteral("mail"), QStringLiteral("import")};
    const QStringList into{QStringLiteral("--folder"), folderId};
    std::unique_ptr<QProcess> pa(start(import + a + into));
    std::unique_ptr<QProcess> pb(start(import + b + into));
    const CliRun ra = finish(pa.get());
    const CliRun rb = finish(pb.get());
    ASSERT_EQ(ra.status, 0) << ra.out.toStdString() << ra.err.toStdString();
    ASSERT_EQ(rb.status, 0) << rb.out.toStdString() << rb.err.toStdString();

    QStringList nodes;
    for (const QByteArray& out : {ra.out, rb.out})
        for (const QJsonValue& row : QJsonDocument::fromJson(out).array()) {
            EXPECT_EQ(row.toObject().value(QStringLiteral("status")).toString(), QStringLiteral("OK"));
            nodes << row.toObject().value(QStringLiteral("text")).toString();
        }
    ASSERT_EQ(nodes.size(), 4);
    const QList<QByteArray> tags{"a1", "a2", "b1", "b2"};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(tags[i].toStdString());
        const QJsonArray files = json({QStringLiteral("attach"), QStringLiteral("ls"), nodes[i]});
        ASSERT_EQ(files.size(), n);
        QSet<QString> names;
        for (const QJsonValue& f : files)
            names.insert(f.toObject().value(QStringLiteral("filename")).toString().toLower());
        EXPECT_EQ(names.size(), n);
        // Each document holds its own message's parts: the last one, by its name.
        const QString last = i % 2 == 0 ? QStringLiteral("same (%1).txt").arg(n) : QStringLiteral("f%1.txt").arg(n);
        std::unique_ptr<QProcess> get(start({QStringLiteral("attach"), QStringLiteral("get"), nodes[i], last,
                                             QStringLiteral("-o"), home_.path() + QStringLiteral("/last.txt")}));
        ASSERT_EQ(finish(get.get()).status, 0);
        QFile got(home_.path() + QStringLiteral("/last.txt"));
        ASSERT_TRUE(got.open(QIODevice::ReadOnly));
        EXPECT_EQ(got.readAll(), tags[i] + ' ' + QByteArray::number(n));
    }
}

INSTANTIATE_TEST_SUITE_P(Db, MailImportCli, ::testing::Values(Dialect::Sqlite, Dialect::Postgres), dialectName);
