/*
 * Reads the PostgreSQL test server from the environment and gives each test a scratch database of
 * one dialect. An SQLite scratch database is a file in a per-instance temporary folder. A
 * PostgreSQL one is a uniquely named database created on the server and dropped in the destructor.
 * DbTest's SetUp skips or fails PostgreSQL cases without a server, then creates the scratch
 * database and opens db() on it. TearDown closes that connection before the scratch database is
 * destroyed. ShownAttachmentIds scans page text for attachment references.
 */
#include "support/TestKb.h"

#include "platform/SqliteFile.h"
#include "store/Catalogue.h"
#include "store/KnowledgeBase.h"
#include "store/Schema.h"

#include <QCoreApplication>
#include <atomic>

namespace zel::test {

bool postgresAvailable() {
    return !qEnvironmentVariable("ZEL_TEST_PG").isEmpty();
}
QString postgresServer() {
    return qEnvironmentVariable("ZEL_TEST_PG");
}
QString postgresUser() {
    const QString u = qEnvironmentVariable("ZEL_TEST_PG_USER");
    // An unset or empty ZEL_TEST_PG_USER falls back to the user "postgres".
    return u.isEmpty() ? QStringLiteral("postgres") : u;
}

ScratchDb::ScratchDb(Dialect d) : dialect_(d) {
    // Shared by every ScratchDb in the process; with the process id it makes names unique, e.g.
    // pid 4321 gives zel_t_4321_0, then zel_t_4321_1.
    static std::atomic<int> counter{0};
    if (d == Dialect::Sqlite) {
        // The file name is the same every time; each instance is kept apart by its own temporary
        // folder.
        dbName_ = QStringLiteral("test.skm");
        QString error;
        if (!createSqliteFile(folder() + dbName_, &error)) ADD_FAILURE() << error.toStdString();
        conn_ = BuildConnectionString(0, folder(), dbName_, QString(), QString());
        return;
    }
    dbName_ = QStringLiteral("zel_t_%1_%2").arg(QCoreApplication::applicationPid()).arg(counter++);
    Database server;
    if (!TryConnect(server, 1, postgresServer(), QString(), postgresUser(), QString())) {
        ADD_FAILURE() << "cannot reach the PostgreSQL test server: " << server.lastError().toStdString();
        // conn_ stays empty here, so the open in DbTest::SetUp fails as well.
        return;
    }
    // Removes a leftover database of the same name before creating a fresh one; the result is
    // ignored.
    server.exec(QStringLiteral("drop database if exists ") + dbName_);
    if (!CreateServerDatabase(server, dbName_)) ADD_FAILURE() << server.lastError().toStdString();
    conn_ = BuildConnectionString(1, postgresServer(), dbName_, QString(), postgresUser());
}

ScratchDb::~ScratchDb() {
    // Only the server database needs dropping; the SQLite file goes with the QTemporaryDir folder.
    if (dialect_ == Dialect::Postgres) dropServerDatabase(dbName_);
}

void ScratchDb::dropServerDatabase(const QString& name) {
    Database server;
    if (TryConnect(server, 1, postgresServer(), QString(), postgresUser(), QString()))
        server.exec(QStringLiteral("drop database if exists \"") + name + QStringLiteral("\" with (force)"));
}

QString ScratchDb::serverName() const {
    return dialect_ == Dialect::Sqlite ? folder() : postgresServer();
}

void DbTest::SetUp() {
    if (GetParam() == Dialect::Postgres && !postgresAvailable()) {
        // Under CI a missing server is a failure; elsewhere the case is only skipped.
        if (!qEnvironmentVariable("CI").isEmpty()) FAIL() << "ZEL_TEST_PG is not set under CI";
        GTEST_SKIP() << "no PostgreSQL test server (set ZEL_TEST_PG)";
    }
    // The scratch database must exist first, since db_ opens its connection string.
    scratch_ = std::make_unique<ScratchDb>(GetParam());
    db_ = std::make_unique<Database>();
    ASSERT_TRUE(db_->open(scratch_->connectionString())) << db_->lastError().toStdString();
}

void DbTest::TearDown() {
    // Closed before scratch_ is reset, because ScratchDb's destructor drops the server database
    // this connection is on.
    if (db_) db_->close();
    db_.reset();
    scratch_.reset();
}

std::unique_ptr<Database> DbTest::openAnother() {
    auto d = std::make_unique<Database>();
    // EXPECT rather than ASSERT: the Database is returned even when the open failed.
    EXPECT_TRUE(d->open(scratch_->connectionString())) << d->lastError().toStdString();
    return d;
}

void DbTest::createSchema() {
    ASSERT_TRUE(CreateSchema(*db_, QStringLiteral("admin"), QString())) << db_->lastError().toStdString();
}

// Used as the name generator, so each case's name ends in Sqlite or Postgres.
std::string dialectName(const ::testing::TestParamInfo<Dialect>& info) {
    return info.param == Dialect::Sqlite ? "Sqlite" : "Postgres";
}

QStringList ShownAttachmentIds(const QString& page) {
    static const QString prefix = QStringLiteral("__zel_@cid:/");
    QStringList shown;
    // Each match moves from past the prefix and takes the digits after it. A prefix with no digit
    // after it still adds an empty entry.
    for (qsizetype from = 0; (from = page.indexOf(prefix, from)) >= 0;) {
        from += prefix.size();
        qsizetype end = from;
        while (end < page.size() && page.at(end).isDigit())
            ++end;
        shown << page.mid(from, end - from);
    }
    return shown;
}

} // namespace zel::test
