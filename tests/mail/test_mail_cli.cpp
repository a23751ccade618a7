// zel-cli mail as separate processes: accounts, import, receive; a receive killed while the server
// stalls on DELE, and two receives at once, lose and duplicate nothing.
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include "mail/ScriptedPop3.h"
#include "platform/Database.h"
#include "platform/Paths.h"
#include "store/Catalogue.h"
#include "store/KnowledgeBase.h"
#include "store/Nodes.h"
#include "support/TestKb.h"

using namespace zel;
using zel::test::ScriptedPop3;

namespace {

// Builds a minimal message with CRLF line ends: From and Subject headers, a blank line, then "body
// of " plus the subject. The import test finds the stored node by a caption equal to the subject,
// so each test passes distinct subjects to tell its messages apart.
QByteArray message(const QByteArray& subject) {
    return "From: s@example.org\r\nSubject: " + subject + "\r\n\r\nbody of " + subject + "\r\n";
}

// Fixture for an SQLite knowledge base created in-process. Each test gets a fresh temporary home
// holding a knowledge base named kb, with user admin and password pw. The test keeps its own
// connection db_ to it, so assertions read exactly what the separately started zel-cli processes
// committed.
class MailCliTest : public ::testing::Test {
protected:
    // The home folder is set before the catalogue is loaded and the knowledge base is created. The
    // same directory is later passed as --home to every child, so the children find the kb created
    // here.
    void SetUp() override {
        setHomeFolder(home_.path());
        Catalogue catalogue;
        catalogue.LoadCatalogue(catalogueFilePath());
        // The entry names the knowledge base kb, with file kb.skm in data/ under the temporary
        // home; the child processes select it with -k kb.
        const CatalogueEntry e = CatalogueEntry::make(0, QStringLiteral("kb"), home_.path() + QStringLiteral("/data/"),
                                                      QStringLiteral("kb.skm"), QString(), QString());
        QString error;
        // An ASSERT that fails in SetUp ends it at once, and googletest then skips the test body,
        // so no test runs without a knowledge base and an open connection.
        ASSERT_TRUE(NewKnowledgeBase(catalogue, e, QStringLiteral("admin"), QStringLiteral("pw"), &error))
            << error.toStdString();
        ASSERT_TRUE(db_.open(BuildConnectionString(e)));
    }
    // Starts zel-cli asynchronously and returns an owning raw pointer that the caller must free or
    // wrap, as run does with unique_ptr. Global options come before the mail subcommand and the
    // test's arguments follow it, e.g. {"receive"} gives "--home <dir> -k kb -u admin -p pw mail
    // receive".
    QProcess* start(const QStringList& args) {
        auto* p = new QProcess;
        p->setProgram(QStringLiteral(ZEL_CLI_PATH));
        p->setArguments(QStringList{QStringLiteral("--home"), home_.path(), QStringLiteral("-k"), QStringLiteral("kb"),
                                    QStringLiteral("-u"), QStringLiteral("admin"), QStringLiteral("-p"),
                                    QStringLiteral("pw"), QStringLiteral("mail")} +
                        args);
        p->start();
        return p;
    }
    // Blocks up to 120 seconds for the child, then writes its exit code and standard error only
    // into outputs that are non-null, and returns everything the child wrote to standard output;
    // the unique_ptr frees the process on return.
    QByteArray run(const QStringList& args, int* status = nullptr, QByteArray* err = nullptr) {
        std::unique_ptr<QProcess> p(start(args));
        p->waitForFinished(120000);
        if (status) *status = p->exitCode();
        if (err) *err = p->readAllStandardError();
        return p->readAllStandardOutput();
    }
    QString addAccount(const QString& name, int port, const QStringList& extra = {}) {
        int status = -1;
        QByteArray err;
        const QByteArray out =
            run(QStringList{QStringLiteral("account"), QStringLiteral("add"), name, QStringLiteral("--address"),
                            QStringLiteral("a@example.org"), QStringLiteral("--pop3"),
                            QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("--user"), QStringLiteral("alice"),
                            QStringLiteral("--password"), QStringLiteral("secret"), QStringLiteral("--smtp"),
                            QStringLiteral("127.0.0.1")} +
                    extra,
                &status, &err);
        EXPECT_EQ(status, 0) << err.toStdString();
        for (const QByteArray& line : out.split('\n'))
            if (line.startsWith("folder\t")) return QString::fromUtf8(line.mid(7));
        return {};
    }
    // Runs a single-value query on the test's own connection and reads the result as an int.
    int count(const QString& sql) { return db_.scalar(sql).toInt(); }
    // Counts info rows whose parent node is the given folder. The id arrives as text and is bound
    // as an integer, so an empty folder string becomes 0.
    int documents(const QString& folder) {
        return db_
            .scalar(QStringLiteral("select count(*) from info where parentnode=:p"),
                    {{QStringLiteral(":p"), folder.toLongLong()}})
            .toInt();
    }

    // home_ is declared before db_, so db_ is destroyed before the temporary directory holding the
    // database file is removed.
    QTemporaryDir home_;
    Database db_;
};

// Reports whether any line starts with the prefix: rfind with start position 0 can only match at
// the beginning. It is used on the lines the scripted server received in one session.
bool containsLine(const std::vector<std::string>& lines, const std::string& prefix) {
    for (const auto& l : lines)
        if (l.rfind(prefix, 0) == 0) return true;
    return false;
}

} // namespace

// An SMTP login given on the command line turns SMTP authentication on, unless it is turned off.
TEST_F(MailCliTest, SmtpLoginTurnsAuthenticationOnUnlessRefused) {
    // authSmtp is the flag expected in mailinfo.authsmtp after the add. Each case adds an account
    // under its own name, so the lookup by name reads only that case's row.
    struct Case {
        const char* name;
        QStringList options;
        const char* authSmtp;
    };
    const Case cases[] = {
        {"Plain", {}, "N"},
        {"User", {QStringLiteral("--smtp-user"), QStringLiteral("u")}, "Y"},
        {"Password", {QStringLiteral("--smtp-password"), QStringLiteral("p")}, "Y"},
        {"Refused", {QStringLiteral("--smtp-user"), QStringLiteral("u"), QStringLiteral("--no-smtp-auth")}, "N"},
        {"RefusedFirst",
         {QStringLiteral("--no-smtp-auth"), QStringLiteral("--smtp-password"), QStringLiteral("p")},
         "N"},
    };
    // "Refused" and "RefusedFirst" place --no-smtp-auth after and before the login option, showing
    // that the refusal wins in either order.
    for (const Case& c : cases) {
        ASSERT_FALSE(addAccount(QString::fromLatin1(c.name), 110, c.options).isEmpty()) << c.name;
        EXPECT_EQ(db_.scalar(QStringLiteral("select authsmtp from mailinfo where name=:n"),
                             {{QStringLiteral(":n"), QString::fromLatin1(c.name)}})
                      .toString(),
                  QString::fromLatin1(c.authSmtp))
            << c.name;
    }
}

TEST_F(MailCliTest, AccountsImportAndErrorRows) {
    const QString folder = addAccount(QStringLiteral("Work"), 1100, {QStringLiteral("--tls"), QStringLiteral("none")});
    ASSERT_FALSE(folder.isEmpty());
    int status = -1;
    // account list --json prints a JSON array with one object per account. With only Work added,
    // it must have exactly one element holding the tls and pop3 values given to add.
    const QJsonArray list =
        QJsonDocument::fromJson(
            run({QStringLiteral("account"), QStringLiteral("list"), QStringLiteral("--json")}, &status))
            .array();
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].toObject().value(QStringLiteral("tls")).toString(), QStringLiteral("none"));
    EXPECT_EQ(list[0].toObject().value(QStringLiteral("pop3")).toString(), QStringLiteral("127.0.0.1:1100"));
    // A taken name is refused; set changes fields; remove leaves the folder.
    run({QStringLiteral("account"), QStringLiteral("add"), QStringLiteral("Work"), QStringLiteral("--address"),
         QStringLiteral("x@y"), QStringLiteral("--pop3"), QStringLiteral("h")},
        &status);
    EXPECT_EQ(status, 1);
    run({QStringLiteral("account"), QStringLiteral("set"), QStringLiteral("Work"), QStringLiteral("--keep-on-server")},
        &status);
    EXPECT_EQ(status, 0);
    // The query has no where clause; it reads Work's row because Work is the only account at this
    // point.
    EXPECT_EQ(db_.scalar(QStringLiteral("select backupmail from mailinfo")).toString(), QStringLiteral("Y"));

    // Import: one row per file; an unreadable file is an ERROR row and exit status 1.
    QTemporaryDir files;
    QFile f(files.path() + QStringLiteral("/one.eml"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(message("imported"));
    f.close();
    // The missing file yields the second row. The readable one is still imported, and the single
    // ERROR row alone makes the exit status 1.
    const QByteArray out = run({QStringLiteral("import"), f.fileName(), files.path() + QStringLiteral("/missing.eml"),
                                QStringLiteral("--folder"), folder},
                               &status);
    EXPECT_EQ(status, 1);
    // trimmed drops the final newline, so splitting yields exactly one entry per printed row; each
    // row carries its status between tabs.
    const QList<QByteArray> rows = out.trimmed().split('\n');
    ASSERT_EQ(rows.size(), 2);
    EXPECT_TRUE(rows[0].contains("\tOK\t"));
    EXPECT_TRUE(rows[1].contains("\tERROR\t"));
    // The node created by import is found by the subject of message("imported") as its caption.
    EXPECT_EQ(db_.scalar(QStringLiteral("select mailtype from info where caption='imported'")).toString(),
              QStringLiteral("E"));

    run({QStringLiteral("account"), QStringLiteral("remove"), QStringLiteral("Work")}, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(count(QStringLiteral("select count(*) from mailinfo")), 0);
    // A count of 1 shows the imported message survives the removal of the account that owned the
    // folder.
    EXPECT_EQ(documents(folder), 1);

    // A receive that fails is an ERROR row and exit status 1.
    addAccount(QStringLiteral("Nobody"), 1, {QStringLiteral("--tls"), QStringLiteral("none")});
    // Work was removed, so Nobody on port 1 is the only account the receive visits, and its row
    // must be the first output line; --timeout 2 bounds the wait on the failing connection.
    const QByteArray r = run({QStringLiteral("receive"), QStringLiteral("--timeout"), QStringLiteral("2")}, &status);
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(r.startsWith("Nobody\tERROR\t")) << r.toStdString();
}

// The scripted server holds k1 and k2 as messages 1 and 2 and stalls on DELE, so the first receive
// is killed in the middle of deleting.
TEST_F(MailCliTest, KilledWhileTheServerStallsOnDeleLosesAndDuplicatesNothing) {
    ScriptedPop3 server;
    server.stallOn = "DELE";
    server.setMessages({{"k1", message("survivor")}, {"k2", message("second")}});
    const QString folder =
        addAccount(QStringLiteral("K"), server.port(),
                   {QStringLiteral("--tls"), QStringLiteral("none"), QStringLiteral("--allow-plain")});
    std::unique_ptr<QProcess> p(start({QStringLiteral("receive")}));
    // The test waits until the server has seen DELE 2 and then kills the process. QProcess::kill
    // sends SIGKILL on Unix, so the child runs no cleanup and anything it had not committed is
    // lost.
    ASSERT_TRUE(server.waitForLine("DELE 2", 20000));
    p->kill(); // SIGKILL
    p->waitForFinished(10000);
    // Both were committed before the first DELE: in the spool or already documents.
    EXPECT_EQ(count(QStringLiteral("select count(*) from zel_mailspool")) + documents(folder), 2);
    // POP3 removes messages marked with DELE only when the session ends with QUIT, so after the
    // kill the server still holds both.
    EXPECT_EQ(server.messages().size(), 2);

    int status = -1;
    // The second receive must finish the job: both messages become documents, the spool empties,
    // and its DELEs take effect, so the mailbox is empty.
    const QByteArray out = run({QStringLiteral("receive")}, &status);
    EXPECT_EQ(status, 0) << out.toStdString();
    EXPECT_EQ(documents(folder), 2);
    EXPECT_EQ(count(QStringLiteral("select count(*) from zel_mailspool")), 0);
    EXPECT_EQ(server.messages().size(), 0);
    const auto sessions = server.sessions();
    ASSERT_EQ(sessions.size(), 2u);
    // sessions[1] is the second receive's session. It deletes message 2 without retrieving it
    // again, since the killed run had already committed that message, and survivor appearing once
    // shows nothing was stored twice.
    EXPECT_FALSE(containsLine(sessions[1], "RETR 2"));
    EXPECT_TRUE(containsLine(sessions[1], "DELE 2"));
    EXPECT_EQ(count(QStringLiteral("select count(*) from info where caption='survivor'")), 1);
}

// Needs the external POP3 test server named by ZEL_TEST_POP3_PORT. Outside CI its absence skips
// the test; under CI it is a failure, so the race is not left untested there.
TEST_F(MailCliTest, TwoReceivesAtOnceImportEachMessageOnce) {
    if (qEnvironmentVariable("ZEL_TEST_POP3_PORT").isEmpty()) {
        if (!qEnvironmentVariable("CI").isEmpty()) FAIL() << "the POP3 test server is not running under CI";
        GTEST_SKIP() << "no POP3 test server";
    }
    // A mailbox of its own (bob), so that other tests' messages do not mix in.
    const QString maildir = qEnvironmentVariable("ZEL_TEST_MAILDIR") + QStringLiteral("/bob/Maildir");
    // Both new and cur are emptied first, so files left by an earlier run cannot count toward the
    // totals below.
    for (const char* sub : {"/new", "/cur"}) {
        QDir d(maildir + QString::fromUtf8(sub));
        for (const QString& f : d.entryList(QDir::Files))
            d.remove(f);
    }
    // Each of the 12 files goes straight into new with read and write granted to other users as
    // well, so a server running as another user can read and remove them.
    const int n = 12;
    for (int i = 0; i < n; ++i) {
        QFile f(maildir + QStringLiteral("/new/%1.twice").arg(i));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(message("parallel " + QByteArray::number(i)));
        f.close();
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther |
                         QFileDevice::WriteOther);
    }
    const QString folder = addAccount(QStringLiteral("Bob"), qEnvironmentVariable("ZEL_TEST_POP3_PORT").toInt(),
                                      {QStringLiteral("--ca-file"), qEnvironmentVariable("ZEL_TEST_MAIL_CA")});
    // The account was added with user alice; this update, made directly in the database, points it
    // at the bob mailbox the files were written to.
    ASSERT_EQ(db_.exec(QStringLiteral("update mailinfo set popaccount='bob'")), true);
    // Both receives start before either is awaited, so they overlap on one mailbox and one
    // database. The checks below must hold together: each message stored once, nothing left in the
    // spool, nothing left on the server.
    std::unique_ptr<QProcess> a(start({QStringLiteral("receive")}));
    std::unique_ptr<QProcess> b(start({QStringLiteral("receive")}));
    ASSERT_TRUE(a->waitForFinished(120000));
    ASSERT_TRUE(b->waitForFinished(120000));
    EXPECT_EQ(a->exitCode(), 0) << a->readAllStandardOutput().toStdString();
    EXPECT_EQ(b->exitCode(), 0) << b->readAllStandardOutput().toStdString();
    EXPECT_EQ(documents(folder), n);
    EXPECT_EQ(count(QStringLiteral("select count(*) from zel_mailspool")), 0);
    EXPECT_EQ(QDir(maildir + QStringLiteral("/new")).entryList(QDir::Files).size() +
                  QDir(maildir + QStringLiteral("/cur")).entryList(QDir::Files).size(),
              0);
}

namespace {

// zel-cli processes against a knowledge base made by zel-cli itself, on each database.
class MailCliDbTest : public ::testing::TestWithParam<Dialect> {
protected:
    // Creates the knowledge base by running zel-cli kb new itself, either as the SQLite file
    // data/t.skm under the temporary home or as a fresh PostgreSQL database. conn_ is built from
    // the same values so db_ opens what the child created. No admin password is given, matching
    // the empty -p that start passes.
    void SetUp() override {
        QStringList args{QStringLiteral("kb"), QStringLiteral("new"), QStringLiteral("t")};
        if (GetParam() == Dialect::Sqlite) {
            args << QStringLiteral("--folder") << home_.path() + QStringLiteral("/data/") << QStringLiteral("--file")
                 << QStringLiteral("t.skm");
            conn_ = BuildConnectionString(0, home_.path() + QStringLiteral("/data/"), QStringLiteral("t.skm"), {}, {});
        } else {
            // Without a PostgreSQL server the test is skipped locally but fails under CI.
            if (!test::postgresAvailable()) {
                if (!qEnvironmentVariable("CI").isEmpty()) FAIL() << "ZEL_TEST_PG is not set under CI";
                GTEST_SKIP() << "no PostgreSQL test server";
            }
            // The name joins the process id and a counter that grows with each PostgreSQL setup in
            // this process, e.g. zel_mailcli_4242_0 then zel_mailcli_4242_1. A database of that
            // name left from before is dropped before kb new creates it.
            static int counter = 0;
            dbName_ = QStringLiteral("zel_mailcli_%1_%2").arg(QCoreApplication::applicationPid()).arg(counter++);
            test::ScratchDb::dropServerDatabase(dbName_);
            args << QStringLiteral("--server") << test::postgresServer() << QStringLiteral("--database") << dbName_
                 << QStringLiteral("--db-user") << test::postgresUser();
            conn_ = BuildConnectionString(1, test::postgresServer(), dbName_, {}, test::postgresUser());
        }
        args << QStringLiteral("--admin") << QStringLiteral("admin");
        QProcess p;
        p.start(QStringLiteral(ZEL_CLI_PATH), QStringList{QStringLiteral("--home"), home_.path()} + args);
        ASSERT_TRUE(p.waitForFinished(120000));
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        ASSERT_TRUE(db_.open(conn_)) << db_.lastError().toStdString();
    }
    // db_ is closed first, since PostgreSQL refuses to drop a database that still has connections.
    // Only the PostgreSQL case sets dbName_, so only it drops a server database; the SQLite file
    // goes with the temporary home.
    void TearDown() override {
        db_.close();
        if (!dbName_.isEmpty()) test::ScratchDb::dropServerDatabase(dbName_);
    }
    // Unlike the other fixture's start, this returns a unique_ptr and hands program and arguments
    // to QProcess::start in one call.
    std::unique_ptr<QProcess> start(const QStringList& args) {
        auto p = std::make_unique<QProcess>();
        p->start(QStringLiteral(ZEL_CLI_PATH),
                 QStringList{QStringLiteral("--home"), home_.path(), QStringLiteral("-k"), QStringLiteral("t"),
                             QStringLiteral("-u"), QStringLiteral("admin"), QStringLiteral("-p"), QString(),
                             QStringLiteral("mail")} +
                     args);
        return p;
    }
    QStringList addArgs(const QString& name, int port) {
        return {QStringLiteral("account"),
                QStringLiteral("add"),
                name,
                QStringLiteral("--address"),
                QStringLiteral("b@example.org"),
                QStringLiteral("--pop3"),
                QStringLiteral("127.0.0.1:%1").arg(port),
                QStringLiteral("--user"),
                QStringLiteral("bob"),
                QStringLiteral("--password"),
                QStringLiteral("secret"),
                QStringLiteral("--ca-file"),
                qEnvironmentVariable("ZEL_TEST_MAIL_CA")};
    }

    QTemporaryDir home_;
    QString conn_, dbName_;
    Database db_;
};

} // namespace

// Each of four rounds starts two adds of one name in different letter case without waiting in
// between, so their checks for a taken name race.
TEST_P(MailCliDbTest, TwoProcessesAddingOneNameInTwoCasesMakeOneAccount) {
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        const QString name = QStringLiteral("Twin%1").arg(round);
        auto a = start(addArgs(name, 110));
        auto b = start(addArgs(name.toUpper(), 110));
        ASSERT_TRUE(a->waitForFinished(60000));
        ASSERT_TRUE(b->waitForFinished(60000));
        // Exactly one of them is refused, whichever came second.
        EXPECT_EQ(a->exitCode() + b->exitCode(), 1)
            << a->readAllStandardError().toStdString() << b->readAllStandardError().toStdString();
        // Matching on lower(name) shows uniqueness ignores case: exactly one row remains,
        // whichever spelling won.
        EXPECT_EQ(db_.scalar(QStringLiteral("select count(*) from mailinfo where lower(name)=:n"),
                             {{QStringLiteral(":n"), name.toLower()}})
                      .toInt(),
                  1);
    }
}

// Two processes renaming one account at once: whichever wins, the outbox messages name the account
// as it is called in the end, so they are still its to send.
TEST_P(MailCliDbTest, TwoRenamesAtOnceLeaveTheOutboxWithTheAccount) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const QString name = QStringLiteral("Old%1").arg(round);
        auto add = start(addArgs(name, 110));
        ASSERT_TRUE(add->waitForFinished(60000));
        ASSERT_EQ(add->exitCode(), 0) << add->readAllStandardError().toStdString();
        // The outbox node id comes from systeminfo. A node placed under it is linked through
        // info.mailid to a mail row whose account column holds the old name, which is what a
        // rename must carry along.
        const qint64 outbox = db_.scalar(QStringLiteral("select outbox from systeminfo")).toLongLong();
        ASSERT_GT(outbox, 0);
        Tinfoproperty node;
        node.caption = QStringLiteral("waiting %1").arg(round);
        const QString id = InsertNode(db_, node, QString::number(outbox));
        ASSERT_FALSE(id.isEmpty()) << db_.lastError().toStdString();
        const qint64 mail =
            db_.insert(QStringLiteral("insert into mail (subject,account) values ('s',:a) returning id"),
                       {{QStringLiteral(":a"), name}});
        ASSERT_TRUE(db_.exec(QStringLiteral("update info set mailid=:m where id=:id"),
                             {{QStringLiteral(":m"), mail}, {QStringLiteral(":id"), id.toLongLong()}}));
        auto a = start({QStringLiteral("account"), QStringLiteral("set"), name, QStringLiteral("--name"),
                        QStringLiteral("A%1").arg(round)});
        auto b = start({QStringLiteral("account"), QStringLiteral("set"), name, QStringLiteral("--name"),
                        QStringLiteral("B%1").arg(round)});
        ASSERT_TRUE(a->waitForFinished(60000));
        ASSERT_TRUE(b->waitForFinished(60000));
        // The sum allows both renames to succeed one after the other, or one to be refused, but
        // never both to fail.
        EXPECT_LE(a->exitCode() + b->exitCode(), 1)
            << a->readAllStandardError().toStdString() << b->readAllStandardError().toStdString();
        // Looks for the account under either new name, whichever it ended with; an empty result
        // fails the round before the outbox row is compared.
        const QString final = db_.scalar(QStringLiteral("select name from mailinfo where lower(name) in (:a,:b)"),
                                         {{QStringLiteral(":a"), QStringLiteral("a%1").arg(round)},
                                          {QStringLiteral(":b"), QStringLiteral("b%1").arg(round)}})
                                  .toString();
        ASSERT_FALSE(final.isEmpty());
        EXPECT_EQ(db_.scalar(QStringLiteral("select account from mail where id=:m"), {{QStringLiteral(":m"), mail}})
                      .toString(),
                  final);
    }
}

TEST_P(MailCliDbTest, TwoReceivesAtOnceStoreEachMessageOnceAndDeleteOnlyStoredOnes) {
    if (qEnvironmentVariable("ZEL_TEST_POP3_PORT").isEmpty()) {
        if (!qEnvironmentVariable("CI").isEmpty()) FAIL() << "the POP3 test server is not running under CI";
        GTEST_SKIP() << "no POP3 test server";
    }
    // Bob's mailbox, as the SQLite-only test above uses it; the suites' tests run one after another.
    const QString maildir = qEnvironmentVariable("ZEL_TEST_MAILDIR") + QStringLiteral("/bob/Maildir");
    for (const char* sub : {"/new", "/cur"}) {
        QDir d(maildir + QString::fromUtf8(sub));
        for (const QString& f : d.entryList(QDir::Files))
            d.remove(f);
    }
    // More than one batch, so that the two runs interleave their commits and deletions.
    const int n = 120;
    for (int i = 0; i < n; ++i) {
        // File names join the current milliseconds and the index, so they differ from one another
        // and from files written by earlier runs.
        QFile f(maildir + QStringLiteral("/new/%1.%2.both").arg(QDateTime::currentMSecsSinceEpoch()).arg(i));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(message("both " + QByteArray::number(i)));
        f.close();
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther |
                         QFileDevice::WriteOther);
    }
    {
        auto add = start(addArgs(QStringLiteral("Bob"), qEnvironmentVariable("ZEL_TEST_POP3_PORT").toInt()));
        ASSERT_TRUE(add->waitForFinished(60000));
        ASSERT_EQ(add->exitCode(), 0) << add->readAllStandardError().toStdString();
    }
    // The exit codes of a and b are not checked, since one may end with an ERROR row; only the
    // follow-up run must exit with 0.
    auto a = start({QStringLiteral("receive")});
    auto b = start({QStringLiteral("receive")});
    ASSERT_TRUE(a->waitForFinished(120000));
    ASSERT_TRUE(b->waitForFinished(120000));
    // Two sessions on one mailbox race on the server: one may be refused or dropped once the other
    // expunged its messages (an ERROR row). Whatever it left on the server comes with the next run;
    // nothing may be lost or stored twice.
    auto again = start({QStringLiteral("receive")});
    ASSERT_TRUE(again->waitForFinished(120000));
    EXPECT_EQ(again->exitCode(), 0) << again->readAllStandardOutput().toStdString();
    // The incoming folder is read from mailinfo, because this fixture's add output is not parsed.
    const QString folder = db_.scalar(QStringLiteral("select incomingid from mailinfo where name='Bob'")).toString();
    // A row count of n together with n distinct captions means each subject from "both 0" to "both
    // 119" is stored exactly once, not one missing and another doubled.
    EXPECT_EQ(db_.scalar(QStringLiteral("select count(*) from info where parentnode=:p"),
                         {{QStringLiteral(":p"), folder.toLongLong()}})
                  .toInt(),
              n);
    EXPECT_EQ(db_.scalar(QStringLiteral("select count(distinct caption) from info where parentnode=:p"),
                         {{QStringLiteral(":p"), folder.toLongLong()}})
                  .toInt(),
              n);
    EXPECT_EQ(db_.scalar(QStringLiteral("select count(*) from zel_mailspool")).toInt(), 0);
    EXPECT_EQ(QDir(maildir + QStringLiteral("/new")).entryList(QDir::Files).size() +
                  QDir(maildir + QStringLiteral("/cur")).entryList(QDir::Files).size(),
              0);
}

TEST_P(MailCliDbTest, AMessageWhoseConversionKillsTheProcessEndsAsTheRawMessage) {
    // Large enough that its conversion is still running when the test kills the process.
    const QByteArray crasher = "From: c@example.org\r\nSubject: crasher\r\nContent-Type: application/octet-stream\r\n"
                               "Content-Transfer-Encoding: base64\r\n\r\n" +
                               QByteArray(48 * 1024 * 1024, 'c').toBase64() + "\r\n";
    // The crasher's body encodes 48 × 1024 × 1024 = 50,331,648 bytes into 67,108,864 base64
    // characters, and it is the only message the scripted server serves at first.
    ScriptedPop3 server;
    server.setMessages({{"crash", crasher}});
    {
        // Plain-text POP3 to the scripted server: --tls none and --allow-plain are appended to the
        // common add arguments.
        QStringList args = addArgs(QStringLiteral("Crash"), server.port());
        args << QStringLiteral("--tls") << QStringLiteral("none") << QStringLiteral("--allow-plain");
        auto add = start(args);
        ASSERT_TRUE(add->waitForFinished(60000));
        ASSERT_EQ(add->exitCode(), 0) << add->readAllStandardError().toStdString();
    }
    // Twice a receive is killed while it converts the message: first as part of a group, then alone.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        auto p = start({QStringLiteral("receive")});
        QElapsedTimer t;
        t.start();
        int seen = 0;
        // Polls every 2 ms for up to 60 seconds and stops early if the child exits. Once the
        // spool's attempts column reaches this attempt's number, the run has recorded its attempt,
        // and the kill follows at once.
        while (t.elapsed() < 60000 && p->state() != QProcess::NotRunning) {
            // Committed before the attempt starts: visible to this connection while it runs.
            seen = db_.scalar(QStringLiteral("select max(attempts) from zel_mailspool")).toInt();
            if (seen >= attempt) break;
            QThread::msleep(2);
        }
        p->kill();
        p->waitForFinished(10000);
        // seen equals attempt only if the kill came during this attempt: 1 on the first run, 2 on
        // the second. Each killed run thus added one attempt and left the message in the spool.
        ASSERT_EQ(seen, attempt) << "the conversion ended before the process could be killed";
        ASSERT_EQ(db_.scalar(QStringLiteral("select count(*) from zel_mailspool")).toInt(), 1);
    }
    // The third receive neither converts it again nor stops: the message is kept as it came, and the
    // next message arrives.
    server.setMessages({{"after", message("after")}});
    // The mailbox now holds only "after", so the crasher node checked below can only come from the
    // spool row left by the killed runs.
    auto p = start({QStringLiteral("receive")});
    ASSERT_TRUE(p->waitForFinished(120000));
    EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardOutput().toStdString();
    EXPECT_EQ(db_.scalar(QStringLiteral("select count(*) from zel_mailspool")).toInt(), 0);
    EXPECT_EQ(db_.scalar(QStringLiteral("select count(*) from info where caption='after'")).toInt(), 1);
    const QString node = db_.scalar(QStringLiteral("select id from info where caption='crasher'")).toString();
    ASSERT_FALSE(node.isEmpty());
    // The crasher ends as a node with a single accessory named message.eml, the message kept as it
    // came instead of converted.
    EXPECT_EQ(db_.scalar(QStringLiteral("select count(*) from accessories where infoid=:n"),
                         {{QStringLiteral(":n"), node.toLongLong()}})
                  .toInt(),
              1);
    EXPECT_EQ(db_.scalar(QStringLiteral("select filename from accessories where infoid=:n"),
                         {{QStringLiteral(":n"), node.toLongLong()}})
                  .toString(),
              QStringLiteral("message.eml"));
}

// Runs every MailCliDbTest once per dialect, SQLite and PostgreSQL, with test names from
// test::dialectName.
INSTANTIATE_TEST_SUITE_P(Db, MailCliDbTest, ::testing::Values(Dialect::Sqlite, Dialect::Postgres), test::dialectName);
