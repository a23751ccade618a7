#pragma once

// A knowledge base "kb" made by zel-cli in a home folder of its own, on both databases, and zel-cli runs
// on it as processes of their own. Header-only: each suite names its zel-cli with ZEL_CLI_PATH.
#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

#include "support/TestKb.h"

namespace zel::test {

struct CliRun {
    int status = -1;
    QString out, err;
};

class CliKbTest : public ::testing::TestWithParam<Dialect> {
protected:
    void SetUp() override {
        if (GetParam() == Dialect::Postgres && !postgresAvailable()) {
            if (!qEnvironmentVariable("CI").isEmpty()) FAIL() << "ZEL_TEST_PG is not set under CI";
            GTEST_SKIP() << "no PostgreSQL test server";
        }
        if (GetParam() == Dialect::Postgres)
            dbName_ = QStringLiteral("zel_clikb_%1").arg(QCoreApplication::applicationPid());
        const QStringList kb =
            GetParam() == Dialect::Sqlite
                ? QStringList{QStringLiteral("--folder"), home_.path() + QStringLiteral("/kbs"),
                              QStringLiteral("--file"), QStringLiteral("notes")}
                : QStringList{QStringLiteral("--server"),  postgresServer(), QStringLiteral("--database"), dbName_,
                              QStringLiteral("--db-user"), postgresUser()};
        const CliRun r = cli(QStringList{QStringLiteral("kb"), QStringLiteral("new"), QStringLiteral("kb")} + kb +
                                 QStringList{QStringLiteral("--admin"), QStringLiteral("admin")},
                             false);
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
    }
    void TearDown() override {
        if (!dbName_.isEmpty()) ScratchDb::dropServerDatabase(dbName_);
    }

    // zel-cli logged into "kb" with those arguments, started (the caller waits with finish()).
    QProcess* start(const QStringList& args, const QHash<QString, QString>& env = {}) {
        auto* p = new QProcess;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        for (auto it = env.begin(); it != env.end(); ++it)
            e.insert(it.key(), it.value());
        p->setProcessEnvironment(e);
        p->start(QStringLiteral(ZEL_CLI_PATH),
                 QStringList{QStringLiteral("--home"), home_.path(), QStringLiteral("-k"), QStringLiteral("kb"),
                             QStringLiteral("-u"), QStringLiteral("admin"), QStringLiteral("-p"), QString()} +
                     args);
        return p;
    }
    static CliRun finish(QProcess* p) {
        EXPECT_TRUE(p->waitForFinished(180000));
        return {p->exitCode(), QString::fromUtf8(p->readAllStandardOutput()).trimmed(),
                QString::fromUtf8(p->readAllStandardError()).trimmed()};
    }
    // One run to its end; without a session it names only the home folder.
    CliRun cli(const QStringList& args, bool session = true, const QHash<QString, QString>& env = {}) {
        if (!session) {
            QProcess p;
            p.start(QStringLiteral(ZEL_CLI_PATH), QStringList{QStringLiteral("--home"), home_.path()} + args);
            return finish(&p);
        }
        std::unique_ptr<QProcess> p(start(args, env));
        return finish(p.get());
    }
    // A run that must succeed; its output.
    QString ok(const QStringList& args, const QHash<QString, QString>& env = {}) {
        const CliRun r = cli(args, true, env);
        EXPECT_EQ(r.status, 0) << args.join(u' ').toStdString() << ": " << r.err.toStdString() << r.out.toStdString();
        return r.out;
    }
    // A file of the home folder with those bytes; its path.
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

} // namespace zel::test
