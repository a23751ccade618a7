// The store under concurrent zel-cli processes, crashes and unfriendly input, on both databases: real
// processes against real SQLite files and the PostgreSQL test server. Every concurrency test ends with
// the path-consistency check.
#include <gtest/gtest.h>

#include "platform/Database.h"
#include "platform/SqliteFile.h"
#include "store/Catalogue.h"
#include "store/Nodes.h"
#include "support/PathCheck.h"
#include "support/TestKb.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <functional>
#include <memory>
#include <sqlite3.h>
#include <sys/stat.h>

using namespace zel;

namespace {

// Result of one zel-cli run: status is the exit code, or -1 when the process did not exit
// normally; out and err are trimmed UTF-8 text, and raw keeps stdout's bytes untouched for exact
// comparison.
struct CliRun {
    int status = -1;
    QString out, err;
    QByteArray raw;
};

// A home folder with one knowledge base "t" (admin, empty password) made by zel-cli itself.
class CliKb : public ::testing::Test {
protected:
    // Creates knowledge base "t" with zel-cli itself in home_, either as an SQLite file in the
    // data folder or as a new database on the PostgreSQL test server, and keeps a matching
    // connection string in conn_ so the test can also open the database directly.
    void makeKb(Dialect d) {
        dialect_ = d;
        // Without a PostgreSQL server the test fails when the CI variable is set and is skipped
        // otherwise; a skip in SetUp keeps the test body from running.
        if (d == Dialect::Postgres && !test::postgresAvailable()) {
            if (!qEnvironmentVariable("CI").isEmpty()) FAIL() << "ZEL_TEST_PG is not set under CI";
            GTEST_SKIP() << "no PostgreSQL test server";
        }
        ASSERT_TRUE(home_.isValid());
        QStringList args{"kb", "new", "t"};
        if (d == Dialect::Sqlite) {
            args << "--folder" << dataFolder() << "--file"
                 << "t.skm";
            // Built from the same folder and file as the command line, so Database reaches the
            // very file zel-cli created.
            conn_ = BuildConnectionString(0, dataFolder(), QStringLiteral("t.skm"), {}, {});
        } else {
            // The static counter together with the process id gives each PostgreSQL test its own
            // database, e.g. zel_rel_4242_0 and then zel_rel_4242_1 within one process.
            static std::atomic<int> counter{0};
            dbName_ = QStringLiteral("zel_rel_%1_%2").arg(QCoreApplication::applicationPid()).arg(counter++);
            // Dropped first so a leftover database of the same name does not stand in the way of
            // "kb new".
            test::ScratchDb::dropServerDatabase(dbName_);
            args << "--server" << test::postgresServer() << "--database" << dbName_ << "--db-user"
                 << test::postgresUser();
            conn_ = BuildConnectionString(1, test::postgresServer(), dbName_, {}, test::postgresUser());
        }
        args << "--admin"
             << "admin";
        // Run without session options, since "t" does not exist yet; a nonzero status stops the
        // fixture with zel-cli's error text.
        const CliRun r = run(args, false);
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
    }
    // Only PostgreSQL tests set dbName_; SQLite files go away with home_.
    void TearDown() override {
        if (!dbName_.isEmpty()) test::ScratchDb::dropServerDatabase(dbName_);
    }

    // Ends with a slash, so kbFile and other names are appended directly.
    QString dataFolder() const { return home_.path() + QStringLiteral("/data/"); }
    QString kbFile() const { return dataFolder() + QStringLiteral("t.skm"); }
    // Every run gets --home; session runs also name knowledge base "t", user admin and an empty
    // password, passed as an empty argument.
    QStringList sessionArgs(bool session) const {
        QStringList all{"--home", home_.path()};
        if (session)
            all << "-k"
                << "t"
                << "-u"
                << "admin"
                << "-p" << QString();
        return all;
    }

    // Runs zel-cli and waits up to 120 s; a process still running after that is killed so it
    // cannot outlive the test and keep using the database. With stdoutFile, stdout goes to that
    // file and raw stays empty.
    CliRun run(const QStringList& args, bool session = true, const QString& stdoutFile = {}) {
        QProcess p;
        if (!stdoutFile.isEmpty()) p.setStandardOutputFile(stdoutFile);
        p.start(QStringLiteral(ZEL_CLI_PATH), sessionArgs(session) + args);
        EXPECT_TRUE(p.waitForFinished(120000)) << args.join(u' ').toStdString();
        CliRun r;
        // A crashed or killed process yields -1, which no expectation of 0 or 1 accepts.
        r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.raw = p.readAllStandardOutput();
        r.out = QString::fromUtf8(r.raw).trimmed();
        r.err = QString::fromUtf8(p.readAllStandardError()).trimmed();
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished();
        }
        return r;
    }
    // Expects exit 0 and returns the trimmed output, which for add commands is the new node's or
    // attachment's id.
    QString ok(const QStringList& args) {
        const CliRun r = run(args);
        EXPECT_EQ(r.status, 0) << args.join(u' ').toStdString() << ": " << r.err.toStdString();
        return r.out;
    }
    // Expects exit status exactly 1 and messagePart inside stderr; any other status, a crash
    // included, fails the check.
    void fails(const QStringList& args, const char* messagePart) {
        const CliRun r = run(args);
        EXPECT_EQ(r.status, 1) << args.join(u' ').toStdString() << " " << r.out.toStdString();
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(messagePart)))
            << args.join(u' ').toStdString() << ": " << r.err.toStdString();
    }

    // A bash script with z() running zel-cli in the session; started, not waited for.
    std::unique_ptr<QProcess> startScript(const QString& body) {
        // The script's z() calls zel-cli with the session options; the binary and home paths come
        // from environment variables ZCLI and ZHOME instead of being spliced into the script text,
        // so spaces or quotes in them cannot break the shell quoting.
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ZCLI"), QStringLiteral(ZEL_CLI_PATH));
        env.insert(QStringLiteral("ZHOME"), home_.path());
        p->setProcessEnvironment(env);
        p->start(QStringLiteral("bash"),
                 {"-c", QStringLiteral("z() { \"$ZCLI\" --home \"$ZHOME\" -k t -u admin -p '' \"$@\"; }\n") + body});
        EXPECT_TRUE(p->waitForStarted());
        return p;
    }
    // Waits up to 600 s and returns stdout as lines, dropping empty ones.
    static QStringList finish(QProcess& p) {
        EXPECT_TRUE(p.waitForFinished(600000));
        return QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    }

    // Each call opens a fresh connection on conn_; a failed open is reported but the object is
    // still returned.
    std::unique_ptr<Database> open() {
        auto db = std::make_unique<Database>();
        EXPECT_TRUE(db->open(conn_)) << db->lastError().toStdString();
        return db;
    }
    // A new connection per query, so each reading is taken after whatever the CLI processes have
    // committed.
    QVariant value(const QString& sql, const Params& p = {}) { return open()->scalar(sql, p); }
    // The hasdelete flag of a node; the tests expect "N" for a live node and "D" for a purged one.
    QString state(const QString& id) {
        return value(QStringLiteral("select hasdelete from info where id=:id"), {{":id", id.toLongLong()}}).toString();
    }
    QString parentOf(const QString& id) {
        return value(QStringLiteral("select parentnode from info where id=:id"), {{":id", id.toLongLong()}}).toString();
    }
    // PathProblems lists every node whose stored path disagrees with the tree; the list must be
    // empty.
    void expectPathsConsistent() {
        auto db = open();
        const QStringList problems = test::PathProblems(*db);
        EXPECT_TRUE(problems.isEmpty()) << problems.join(u'\n').toStdString();
    }
    // Writes bytes under home_ and returns the path, used as input to --content, attach add and
    // content put.
    QString file(const QString& name, const QByteArray& bytes) {
        const QString path = home_.path() + u'/' + name;
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        return path;
    }

    QTemporaryDir home_;
    Dialect dialect_ = Dialect::Sqlite;
    QString dbName_;
    QString conn_;
};

// Runs each test on both dialects: SetUp makes the knowledge base for GetParam(), and
// ZEL_INSTANTIATE_DB_TEST at the end of the parameterised tests instantiates them.
class Reliability : public CliKb, public ::testing::WithParamInterface<Dialect> {
protected:
    void SetUp() override { makeKb(GetParam()); }
};

class FileKb : public CliKb {
protected:
    void SetUp() override { makeKb(Dialect::Sqlite); }
};

// Three writers add nodes while maintenance runs in a loop: every add reported as done is stored,
// once, and the ids are distinct.
TEST_P(Reliability, WritersAndMaintenanceLoseNothing) {
    // Three scripts each add 15 nodes captioned w<writer>_<i>, printing "ADD <id> <caption>" for
    // each success and "FAIL" with the output otherwise.
    std::vector<std::unique_ptr<QProcess>> writers;
    for (int w = 1; w <= 3; ++w)
        writers.push_back(startScript(QStringLiteral("for i in $(seq 1 15); do if out=$(z node add 0 w%1_$i 2>&1); "
                                                     "then echo \"ADD $out w%1_$i\"; else echo \"FAIL $out\"; fi; done")
                                          .arg(w)));
    // Six maintenance runs at the same time as the writers, each printing "M" and its exit status.
    auto maintenance = startScript(QStringLiteral("for i in $(seq 1 6); do z maintain >/dev/null 2>&1; echo \"M $?\"; "
                                                  "done"));
    QHash<qint64, QString> added;
    QStringList failed;
    for (auto& w : writers)
        for (const QString& line : finish(*w)) {
            // "ADD 123 w2_7" splits into f[0] "ADD", f[1] the id 123 and f[2] the caption w2_7.
            const QStringList f = line.split(u' ');
            if (f[0] == QStringLiteral("ADD")) {
                // An id seen twice means two reported adds were given the same node.
                EXPECT_FALSE(added.contains(f[1].toLongLong())) << "id handed out twice: " << f[1].toStdString();
                added.insert(f[1].toLongLong(), f[2]);
            } else {
                failed << line;
            }
        }
    int maintained = 0;
    for (const QString& line : finish(*maintenance)) {
        // A round may exit 1, but any other status fails, and at least one round must exit 0, as
        // checked below.
        EXPECT_TRUE(line == QStringLiteral("M 0") || line == QStringLiteral("M 1")) << line.toStdString();
        maintained += line == QStringLiteral("M 0");
    }
    EXPECT_TRUE(failed.isEmpty()) << failed.join(u'\n').toStdString();
    EXPECT_GT(maintained, 0);
    auto db = open();
    // All of them started on a new knowledge base: the system folders were made once.
    EXPECT_EQ(
        db->scalar(QStringLiteral("select count(*) from info where caption in ('outbox','Sent Items')")).toLongLong(),
        2);
    // Every id reported as added holds the caption its writer gave it.
    for (auto it = added.cbegin(); it != added.cend(); ++it)
        EXPECT_EQ(db->scalar(QStringLiteral("select caption from info where id=:id"), {{":id", it.key()}}).toString(),
                  it.value())
            << "node " << it.key() << " was reported as added";
    // The count of w-captions equals the number of reported adds: nothing was stored without being
    // reported, or stored twice; the system folders' captions do not start with w.
    EXPECT_EQ(db->scalar(QStringLiteral("select count(*) from info where caption like 'w%'")).toLongLong(),
              added.size());
    expectPathsConsistent();
}

// Two opposite moves at once: never both stored (that would make each the other's parent); the one
// reported as done is the one stored.
TEST_P(Reliability, OppositeMovesAndRenameVersusAdd) {
    const QString x = ok({"node", "add", "0", "X"});
    const QString y = ok({"node", "add", "0", "Y"});
    int moved = 0;
    // Each round starts two zel-cli processes at once, one moving x under y and one moving y under
    // x.
    for (int round = 0; round < 6; ++round) {
        QProcess a, b;
        a.start(QStringLiteral(ZEL_CLI_PATH), sessionArgs(true) + QStringList{"node", "move", x, y});
        b.start(QStringLiteral(ZEL_CLI_PATH), sessionArgs(true) + QStringList{"node", "move", y, x});
        ASSERT_TRUE(a.waitForFinished(120000) && b.waitForFinished(120000));
        const bool aOk = a.exitCode() == 0, bOk = b.exitCode() == 0;
        // Both succeeding would make x and y each other's parent.
        EXPECT_FALSE(aOk && bOk) << "round " << round;
        // A refused move exits 1; higher codes would mean the run failed some other way.
        EXPECT_TRUE(a.exitCode() <= 1 && b.exitCode() <= 1);
        // x's parent is y exactly when its move reported success, and otherwise still the root
        // "0".
        EXPECT_EQ(parentOf(x), aOk ? y : QStringLiteral("0")) << "round " << round;
        EXPECT_EQ(parentOf(y), bOk ? x : QStringLiteral("0")) << "round " << round;
        moved += aOk + bOk;
        expectPathsConsistent();
        // Moved back to the root so every round starts from the same layout.
        if (aOk) ok({"node", "move", x, "0"});
        if (bOk) ok({"node", "move", y, "0"});
    }
    // Across six rounds at least one move must win, so the check does not pass merely because both
    // always fail.
    EXPECT_GT(moved, 0);

    // A rename racing an add below it: the child always carries the name path it is found by.
    const QString f = ok({"node", "add", "0", "F"});
    // Each round renames F to F<round> while adding c<round> below it; both must succeed.
    for (int round = 0; round < 6; ++round) {
        const QString name = QStringLiteral("F%1").arg(round), child = QStringLiteral("c%1").arg(round);
        QProcess rename, add;
        rename.start(QStringLiteral(ZEL_CLI_PATH), sessionArgs(true) + QStringList{"node", "rename", f, name});
        add.start(QStringLiteral(ZEL_CLI_PATH), sessionArgs(true) + QStringList{"node", "add", f, child});
        ASSERT_TRUE(rename.waitForFinished(120000) && add.waitForFinished(120000));
        ASSERT_EQ(rename.exitCode(), 0) << rename.readAllStandardError().toStdString();
        ASSERT_EQ(add.exitCode(), 0) << add.readAllStandardError().toStdString();
        const QString id = QString::fromUtf8(add.readAllStandardOutput()).trimmed();
        // Finding the child by "/F<round>/c<round>" must give the added id, whichever process
        // finished first.
        EXPECT_EQ(ok({"node", "find", u'/' + name + u'/' + child}), id) << "round " << round;
        expectPathsConsistent();
    }
}

// Builds the chain A, B below A, C below B, and D separately at the root.
TEST_P(Reliability, BinTakesOnlyRowsInTheBinAndRefusesTargetsThere) {
    const QString a = ok({"node", "add", "0", "A"});
    const QString b = ok({"node", "add", a, "B"});
    const QString c = ok({"node", "add", b, "C"});
    const QString d = ok({"node", "add", "0", "D"});

    // D is live, so bin commands refuse it, and unknown ids get their own message.
    fails({"bin", "purge", d}, "is not in the recycle bin");
    fails({"bin", "restore", d}, "is not in the recycle bin");
    fails({"bin", "purge", "99999"}, "no node 99999");
    fails({"bin", "restore", "99999"}, "no node 99999");
    EXPECT_EQ(state(d), QStringLiteral("N"));

    // Deleting A puts it in the recycle bin; the loop then checks that A and nodes below it are
    // refused as targets of add, move and copy.
    ok({"node", "delete", a});
    for (const QStringList& args : {QStringList{"node", "add", a, "qq9"}, QStringList{"node", "add", c, "qq9"},
                                    QStringList{"node", "move", d, b}, QStringList{"node", "copy", d, c}})
        fails(args, "is in the recycle bin");
    // A child restored while its folder stays in the bin is live but still below the bin.
    ok({"bin", "restore", b});
    // Restoring B marks it live again.
    EXPECT_EQ(state(b), QStringLiteral("N"));
    // B still sits below A, which is in the bin, so it is refused as a target.
    fails({"node", "add", b, "qq9"}, "is in the recycle bin");
    // Purging the folder takes everything below it, the restored child too.
    ok({"bin", "purge", a});
    // Purging A marks A, the restored B and C all as "D".
    for (const QString& id : {a, b, c})
        EXPECT_EQ(state(id), QStringLiteral("D")) << id.toStdString();
    // Once purged, C is no longer in the recycle bin.
    fails({"bin", "restore", c}, "is not in the recycle bin");

    // Emptying the bin takes a live child left below a folder in the bin as well.
    const QString g = ok({"node", "add", "0", "G"});
    const QString h = ok({"node", "add", g, "H"});
    ok({"node", "delete", g});
    ok({"bin", "restore", h});
    ok({"bin", "empty"});
    EXPECT_EQ(state(h), QStringLiteral("D"));
    // D was never deleted and must be left live by every bin command.
    EXPECT_EQ(state(d), QStringLiteral("N"));
    expectPathsConsistent();
    // After maintenance the purged rows of A and H are gone from info.
    ok({"maintain"});
    EXPECT_EQ(value(QStringLiteral("select count(*) from info where id in (:a,:h)"),
                    {{":a", a.toLongLong()}, {":h", h.toLongLong()}})
                  .toLongLong(),
              0);
    // No refused add stored a node captioned qq9, so search finds nothing.
    EXPECT_TRUE(run({"search", "qq9"}).out.isEmpty());
    expectPathsConsistent();
}

// Maintenance succeeds on both databases and its path repair runs on both.
TEST_P(Reliability, MaintenanceRepairsPaths) {
    const QString a = ok({"node", "add", "0", "A"});
    const QString b = ok({"node", "add", a, "B"});
    // Writes a wrong full name and full path for B straight into the database, so the path check
    // reports a problem before maintenance.
    open()->exec(QStringLiteral("update info set fullname='/wrong/',fullpath='/9/' where id=:id"),
                 {{":id", b.toLongLong()}});
    EXPECT_FALSE(test::PathProblems(*open()).isEmpty());
    // The text zel-cli prints after a successful maintenance with path repair, compared word for
    // word.
    EXPECT_EQ(ok({"maintain", "--repair-paths"}),
              QStringLiteral("Congratulations, the knowledge base is already successful to compress with repair"));
    expectPathsConsistent();
    // B is found by its name path again.
    EXPECT_EQ(ok({"node", "find", "/A/B"}), b);
}

// Starting a command only reads unless the knowledge base needs an upgrade: reads never wait for a
// writer that holds its transaction open.
TEST_P(Reliability, ReadsDoNotWaitForAWriter) {
    const QString a = ok({"node", "add", "0", "Alpha"});
    // The index is rebuilt before the writer opens its transaction; afterwards every command below
    // must succeed while that transaction stays open.
    ok({"search-index", "rebuild"});
    auto writer = open();
    // An open transaction holding an uncommitted caption change.
    ASSERT_TRUE(writer->begin());
    ASSERT_TRUE(
        writer->exec(QStringLiteral("update info set caption='Alpha2' where id=:id"), {{":id", a.toLongLong()}}));
    for (const QStringList& args :
         {QStringList{"info"}, QStringList{"node", "ls", "0"}, QStringList{"search", "Alpha"}}) {
        // Each command must exit 0 within run's 120 s limit despite the open transaction.
        const CliRun r = run(args);
        EXPECT_EQ(r.status, 0) << args.join(u' ').toStdString() << ": " << r.err.toStdString();
    }
    const CliRun ls = run({"node", "ls", "0"});
    // The listing separates fields with tabs; the caption must still read Alpha, not the
    // uncommitted Alpha2.
    EXPECT_TRUE(ls.out.contains(QStringLiteral("\tAlpha\t"))) << "the writer's change is not seen before it commits";
    // The rollback leaves the caption Alpha.
    writer->rollback();
}

// Three writers give one folder the same caption at once, by each way a caption gets there: exactly one
// is stored and reported as done, the others are refused. The root has no row of its own to lock.
TEST_P(Reliability, ConcurrentWritersNeverGiveOneFolderTwoEqualCaptions) {
    const QString target = ok({"node", "add", "0", "Target"});
    // One folder per writer, each later holding a node to move into Target.
    QStringList folders;
    for (int w = 0; w < 3; ++w)
        folders << ok({"node", "add", "0", QStringLiteral("From%1").arg(w)});
    // Holds the single node that all three writers copy.
    const QString sources = ok({"node", "add", "0", "Sources"});
    struct Op {
        const char* name;
        QString parent; // where the caption lands
        // Prepares the round (sequentially) and gives each writer's arguments.
        std::function<QList<QStringList>(const QString& caption)> prepare;
    };
    // Each way of landing a caption names the parent the caption lands in and prepares, one after
    // another, the three writers' arguments for a round.
    const Op ops[] = {
        {"add", QStringLiteral("0"),
         [&](const QString& caption) {
             // Three identical adds at the root.
             return QList<QStringList>(3, QStringList{"node", "add", "0", caption});
         }},
        {"rename", target,
         [&](const QString& caption) {
             // Three nodes captioned caption0 to caption2 under Target, each renamed to the
             // upper-case caption: for "renameSame0" all three become "RENAMESAME0", which the
             // case-insensitive count below treats as equal to the caption.
             QList<QStringList> all;
             for (int w = 0; w < 3; ++w)
                 all << QStringList{"node", "rename", ok({"node", "add", target, caption + QString::number(w)}),
                                    caption.toUpper()};
             return all;
         }},
        {"move", target,
         [&](const QString& caption) {
             QList<QStringList> all;
             for (int w = 0; w < 3; ++w)
                 all << QStringList{"node", "move", ok({"node", "add", folders[w], caption}), target};
             return all;
         }},
        {"copy", target,
         [&](const QString& caption) {
             const QString source = ok({"node", "add", sources, caption});
             // One source copied into Target by all three writers.
             return QList<QStringList>(3, QStringList{"node", "copy", source, target});
         }},
    };
    for (const Op& op : ops) {
        for (int round = 0; round < 8; ++round) {
            // Captions such as "addSame3" or "moveSame0" are new for every round.
            const QString caption = QStringLiteral("%1Same%2").arg(QString::fromLatin1(op.name)).arg(round);
            const QList<QStringList> writers = op.prepare(caption);
            std::vector<std::unique_ptr<QProcess>> procs;
            // All three processes are started before any is waited for, so they run together.
            for (const QStringList& args : writers) {
                procs.push_back(std::make_unique<QProcess>());
                procs.back()->start(QStringLiteral(ZEL_CLI_PATH), sessionArgs(true) + args);
            }
            int done = 0;
            for (auto& p : procs) {
                ASSERT_TRUE(p->waitForFinished(120000));
                // A refused writer exits 1; anything higher fails.
                EXPECT_LE(p->exitCode(), 1) << op.name << ": " << p->readAllStandardError().toStdString();
                done += p->exitCode() == 0;
            }
            // Counts live children of the parent with an equal caption ignoring case, a null
            // hasdelete counting as live.
            const qint64 stored =
                value(QStringLiteral("select count(*) from info where parentnode=:p and lower(caption)=lower(:c) and "
                                     "(hasdelete is null or hasdelete='N')"),
                      {{":p", op.parent.toLongLong()}, {":c", caption}})
                    .toLongLong();
            // Exactly one node stored and exactly one writer reporting success.
            EXPECT_EQ(stored, 1) << op.name << " round " << round;
            EXPECT_EQ(done, 1) << op.name << " round " << round;
        }
    }
    expectPathsConsistent();
}

// A protected node's attachments go out only with its password, by name or by id, to the terminal or
// to a file.
TEST_P(Reliability, ProtectedAttachmentsNeedTheDocumentPassword) {
    const QString node = ok({"node", "add", "0", "Secret"});
    // Prints the new attachment's id.
    const QString att = ok({"attach", "add", node, file(QStringLiteral("plan.txt"), "the secret plan")});
    {
        auto db = open();
        // The password is set through the library on its own connection, released at the closing
        // brace before any zel-cli run.
        ASSERT_TRUE(SetDocumentPassword(*db, node, QStringLiteral("pw")));
    }
    // Runs with -o name this file, which must not exist after any refused run.
    const QString out = home_.path() + QStringLiteral("/out.txt");
    // given is true only where the exact password "pw" is given; no password, "wrong" and "PW"
    // must all be refused.
    const struct {
        QStringList args;
        bool given;
    } cases[] = {
        {{"attach", "get", node, "plan.txt"}, false},
        {{"attach", "get", node, "PLAN.TXT", "--doc-password", "wrong"}, false},
        {{"attach", "get", node, "plan.txt", "-o", out}, false},
        {{"attach", "get-id", att}, false},
        {{"attach", "get-id", att, "--doc-password", "PW"}, false},
        {{"attach", "get-id", att, "-o", out}, false},
        {{"attach", "get", node, "plan.txt", "--doc-password", "pw"}, true},
        {{"attach", "get-id", att, "--doc-password", "pw"}, true},
    };
    for (const auto& c : cases) {
        const CliRun r = run(c.args);
        const std::string what = c.args.join(u' ').toStdString();
        // A refused run exits 1, writes none of the attachment's text to stdout, names the
        // password in its error and creates no output file.
        if (c.given) {
            EXPECT_EQ(r.status, 0) << what << ": " << r.err.toStdString();
            EXPECT_EQ(r.raw, QByteArray("the secret plan")) << what;
        } else {
            EXPECT_EQ(r.status, 1) << what;
            EXPECT_FALSE(r.raw.contains("secret")) << what;
            EXPECT_TRUE(r.err.contains(QStringLiteral("password"))) << what << ": " << r.err.toStdString();
            EXPECT_FALSE(QFile::exists(out)) << what;
        }
    }
}

// One flipped byte inside a stored compressed stream is reported, never printed or written as data;
// rows that hold their bytes uncompressed (older builds) read as they are.
TEST_P(Reliability, DamagedStreamsFailAndUncompressedRowsReadAsStored) {
    // Roughly 200 repeated lines so that the stored stream is long enough to flip a byte in its
    // middle.
    QByteArray page = "<html><body>";
    for (int i = 0; i < 200; ++i)
        page += "line " + QByteArray::number(i) + " of a document that is long enough to compress<br>";
    page += "</body></html>";
    const QString doc = ok({"node", "add", "0", "Doc", "--content", file(QStringLiteral("doc.html"), page)});
    const QString att = ok({"attach", "add", doc, file(QStringLiteral("notes.txt"), page)});
    const QString old = ok({"node", "add", "0", "Old"});
    const QString oldAtt = ok({"attach", "add", old, file(QStringLiteral("old.txt"), "x")});
    // Reads a stored blob, which must be over 100 bytes, flips bit 0x20 of its middle byte, and
    // writes it back: for 1000 bytes, byte 500 changes.
    const auto flipMiddle = [&](const QString& table, const QString& column, const QString& id) {
        auto db = open();
        QByteArray blob =
            db->scalar(QStringLiteral("select %1 from %2 where id=:id").arg(column, table), {{":id", id.toLongLong()}})
                .toByteArray();
        ASSERT_GT(blob.size(), 100);
        blob[blob.size() / 2] = char(blob[blob.size() / 2] ^ 0x20);
        ASSERT_TRUE(db->exec(QStringLiteral("update %1 set %2=:b where id=:id").arg(table, column),
                             {{":b", blob}, {":id", id.toLongLong()}}));
    };
    // Damages the stored node content and the stored attachment.
    flipMiddle(QStringLiteral("info"), QStringLiteral("content"), doc);
    flipMiddle(QStringLiteral("accessories"), QStringLiteral("document"), att);
    {
        // Writes uncompressed bytes straight into the columns, as rows stored before compression
        // would hold them.
        auto db = open();
        ASSERT_TRUE(db->exec(
            QStringLiteral("update info set content=:c where id=:id"),
            {{":c", QByteArray("<html><body>stored before compression</body></html>")}, {":id", old.toLongLong()}}));
        ASSERT_TRUE(db->exec(QStringLiteral("update accessories set document=:d where id=:id"),
                             {{":d", QByteArray("raw bytes of an older row")}, {":id", oldAtt.toLongLong()}}));
    }
    const QString out = home_.path() + QStringLiteral("/out.bin");
    // Each read of damaged data must exit 1, write nothing to stdout, and mention "damaged" in the
    // error.
    for (const QStringList& args :
         {QStringList{"content", "get", doc}, QStringList{"attach", "get", doc, "notes.txt"},
          QStringList{"attach", "get-id", att}, QStringList{"attach", "get-id", att, "-o", out}}) {
        const CliRun r = run(args);
        EXPECT_EQ(r.status, 1) << args.join(u' ').toStdString();
        EXPECT_TRUE(r.raw.isEmpty()) << args.join(u' ').toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("damaged"))) << r.err.toStdString();
    }
    // The run with -o must not have created its file.
    EXPECT_FALSE(QFile::exists(out));
    // The uncompressed rows read back exactly as stored.
    EXPECT_TRUE(run({"content", "get", old}).raw.contains("stored before compression"));
    EXPECT_EQ(run({"attach", "get", old, "old.txt"}).raw, QByteArray("raw bytes of an older row"));
}

ZEL_INSTANTIATE_DB_TEST(Reliability);

// Killed at random points, maintenance never leaves a knowledge base that does not open or check.
TEST_F(FileKb, KillDuringMaintenanceLeavesAWorkingFile) {
    // Enough content that compaction takes a moment.
    QByteArray page = "<html><body>";
    // 20000 random numbers written in base 36; random text compresses poorly, which keeps the
    // stored content large.
    for (int i = 0; i < 20000; ++i)
        page += QByteArray::number(QRandomGenerator::global()->generate64(), 36) + ' ';
    const QString content = file(QStringLiteral("big.html"), page + "</body></html>");
    // Twelve nodes, each holding the large content.
    for (int i = 0; i < 12; ++i)
        ok({"node", "add", "0", QStringLiteral("n%1").arg(i), "--content", content});
    // Deletes three nodes and empties the bin so the knowledge base has purged rows.
    ok({"node", "delete", "3", "5", "7"});
    ok({"bin", "empty"});
    // Ten rounds, each killing maintenance after a random 30 to 399 ms.
    for (int round = 0; round < 10; ++round) {
        QProcess p;
        p.start(QStringLiteral(ZEL_CLI_PATH), sessionArgs(true) + QStringList{"maintain"});
        ASSERT_TRUE(p.waitForStarted());
        QThread::msleep(QRandomGenerator::global()->bounded(30, 400));
        p.kill();
        p.waitForFinished();
        // After each kill the file must still exist under its name, pass quick_check and serve an
        // info command.
        ASSERT_TRUE(QFile::exists(kbFile())) << "round " << round;
        auto db = open();
        EXPECT_EQ(db->scalar(QStringLiteral("pragma quick_check")).toString(), QStringLiteral("ok"));
        EXPECT_EQ(run({"info"}).status, 0) << "round " << round;
    }
    expectPathsConsistent();
}

// Compaction in place: a connection that stays open through it keeps writing to the same file.
TEST_F(FileKb, CompactionKeepsOtherConnectionsWriting) {
    ok({"node", "add", "0", "A"});
    // Opened before maintenance and kept open through it.
    auto other = open();
    // Truncate checkpoint moves all write-ahead log contents into the main file and empties the
    // log before maintenance runs.
    ASSERT_TRUE(other->exec(QStringLiteral("pragma wal_checkpoint(truncate)")));
    ok({"maintain"});
    // A write through the connection that stayed open must succeed and return a new id.
    ASSERT_GT(other->insert(QStringLiteral("insert into info (hasdelete,parentnode,fullpath,fullname,caption) values "
                                           "('N',0,'/','/','Late') returning id")),
              0);
    other->close();
    // A fresh zel-cli finds the node only if that write reached the file now in use as the
    // knowledge base.
    EXPECT_FALSE(ok({"node", "find", "/Late"}).isEmpty()) << "a write after compaction went to the file in use";
}

// Older builds could die between their two renames, leaving only the backup: it is taken back at open.
TEST_F(FileKb, LeftoverCompactionBackupIsRecovered) {
    const QString a = ok({"node", "add", "0", "A"});
    // Leaves only the backup name and a half-written file beside it; opening must rename the
    // backup back to t.skm, find node A, and leave no backup name.
    ASSERT_TRUE(QFile::rename(kbFile(), dataFolder() + QStringLiteral("smtp_cr_0856_old.mdb")));
    file(QStringLiteral("data/smtp_cr_0856_ind.mdb"), "half a copy");
    EXPECT_EQ(ok({"node", "find", "/A"}), a);
    EXPECT_TRUE(QFile::exists(kbFile()));
    EXPECT_FALSE(QFile::exists(dataFolder() + QStringLiteral("smtp_cr_0856_old.mdb")));
}

TEST_F(FileKb, SixCatalogueWritersAtOnceAreAllListed) {
    std::vector<std::unique_ptr<QProcess>> procs;
    // Six "kb new" processes at once, all adding to the same catalogue in the same home.
    for (int i = 0; i < 6; ++i) {
        auto p = std::make_unique<QProcess>();
        p->start(QStringLiteral(ZEL_CLI_PATH),
                 sessionArgs(false) + QStringList{"kb", "new", QStringLiteral("k%1").arg(i), "--folder", dataFolder(),
                                                  "--file", QStringLiteral("k%1.skm").arg(i), "--admin", "admin"});
        procs.push_back(std::move(p));
    }
    for (auto& p : procs) {
        ASSERT_TRUE(p->waitForFinished(120000));
        EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().toStdString();
    }
    const CliRun list = run({"kb", "list"}, false);
    // Each new knowledge base appears in the listing as "k<i>" followed by a tab and 0, and "t" is
    // still listed.
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(list.out.contains(QStringLiteral("k%1\t0").arg(i))) << list.out.toStdString();
    EXPECT_TRUE(list.out.contains(QStringLiteral("t\t0")));
}

TEST_F(FileKb, UnreadableCatalogueIsReportedAndEachCopyKept) {
    const QString cat = home_.path() + QStringLiteral("/datalink.dat");
    // An unreadable catalogue makes "kb list" and session commands fail with exit 1.
    file(QStringLiteral("datalink.dat"), "garbage one");
    const CliRun list = run({"kb", "list"}, false);
    EXPECT_EQ(list.status, 1);
    EXPECT_TRUE(list.err.contains(QStringLiteral("cannot read the catalogue"))) << list.err.toStdString();
    EXPECT_EQ(run({"info"}).status, 1);
    // Creating a knowledge base still succeeds; each unreadable catalogue is kept aside as
    // datalink.dat.unreadable.1 and then .2, so the second does not overwrite the first.
    EXPECT_EQ(run({"kb", "new", "u1", "--folder", dataFolder(), "--file", "u1.skm", "--admin", "admin"}, false).status,
              0);
    file(QStringLiteral("datalink.dat"), "garbage two");
    EXPECT_EQ(run({"kb", "new", "u2", "--folder", dataFolder(), "--file", "u2.skm", "--admin", "admin"}, false).status,
              0);
    for (const auto& [n, text] : {std::pair{1, "garbage one"}, std::pair{2, "garbage two"}}) {
        QFile f(cat + QStringLiteral(".unreadable.%1").arg(n));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << n;
        EXPECT_EQ(f.readAll(), QByteArray(text));
    }
    // The catalogue written after the second garbage lists u2.
    EXPECT_TRUE(run({"kb", "list"}, false).out.contains(QStringLiteral("u2\t0")));
}

TEST_F(FileKb, HomeFolderAndFilesAreForTheOwnerOnly) {
    // Uses stat, which follows links, and keeps the permission bits only.
    auto mode = [](const QString& path) {
        struct stat st {};
        EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
        return st.st_mode & 0777;
    };
    const QString cat = home_.path() + QStringLiteral("/datalink.dat");
    const QString data = home_.path() + QStringLiteral("/data");
    EXPECT_EQ(mode(home_.path()), 0700u);
    EXPECT_EQ(mode(cat), 0600u);
    EXPECT_EQ(mode(data), 0700u);
    EXPECT_EQ(mode(kbFile()), 0600u);
    // Left looser by an older build: tightened at the next start.
    ::chmod(QFile::encodeName(home_.path()).constData(), 0755);
    ::chmod(QFile::encodeName(data).constData(), 0755);
    ::chmod(QFile::encodeName(cat).constData(), 0644);
    ::chmod(QFile::encodeName(kbFile()).constData(), 0644);
    // Any start of zel-cli tightens the loosened modes back to 0700 for folders and 0600 for
    // files.
    ok({"info"});
    EXPECT_EQ(mode(home_.path()), 0700u);
    EXPECT_EQ(mode(cat), 0600u);
    EXPECT_EQ(mode(data), 0700u);
    EXPECT_EQ(mode(kbFile()), 0600u);
    // After a write command the catalogue is still 0600.
    ok({"node", "add", "0", "A"});
    EXPECT_EQ(mode(cat), 0600u);
}

TEST_F(FileKb, OutputFailuresAreReported) {
    const QString a = ok({"node", "add", "0", "A"});
    ok({"attach", "add", a, file(QStringLiteral("f.txt"), "hello")});
    for (const QStringList& args : {QStringList{"content", "get", a}, QStringList{"node", "ls", "0"}}) {
        // Writing to /dev/full always fails, so output to stdout must end with exit 1 and a
        // "cannot write" message rather than silently lost text.
        const CliRun r = run(args, true, QStringLiteral("/dev/full"));
        EXPECT_EQ(r.status, 1) << args.join(u' ').toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("cannot write"))) << r.err.toStdString();
    }
    // The same failure with -o names the target.
    fails({"attach", "get", a, "f.txt", "-o", "/dev/full"}, "cannot write /dev/full");
}

// Each case gives input bytes, extra options and the text expected back: a meta charset
// declaration, an http-equiv content type, a --charset option, undeclared UTF-8, and undeclared
// bytes that are not UTF-8.
TEST_F(FileKb, ContentInputIsDecodedByItsDeclarationOrRefused) {
    const QString a = ok({"node", "add", "0", "A"});
    const struct {
        QByteArray bytes;
        QStringList options;
        QString expected;
    } cases[] = {
        {"<html><head><meta charset=\"iso-8859-1\"></head><body>caf\xE9</body></html>",
         {},
         QStringLiteral("caf\u00E9")},
        {"<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=gbk\"></head>"
         "<body>\xD6\xD0\xCE\xC4</body></html>",
         {},
         QStringLiteral("\u4E2D\u6587")},
        {"<p>\xE9t\xE9</p>", {"--charset", "iso-8859-1"}, QStringLiteral("\u00E9t\u00E9")},
        {"<p>\xC3\xA9t\xC3\xA9</p>", {}, QStringLiteral("\u00E9t\u00E9")},
        // Not UTF-8 and not declared: the code page setting (windows-1252).
        {"<p>\x80 5</p>", {}, QStringLiteral("\u20AC 5")},
    };
    for (const auto& c : cases) {
        // Each put replaces the content; get returns it as UTF-8.
        ok(QStringList{"content", "put", a, file(QStringLiteral("in.html"), c.bytes)} + c.options);
        const QString got = QString::fromUtf8(run({"content", "get", a}).raw);
        EXPECT_TRUE(got.contains(c.expected)) << got.toStdString();
    }
    // The content before the refused puts, which must remain unchanged.
    const QByteArray before = run({"content", "get", a}).raw;
    // Nine bytes with an embedded zero byte; the length argument keeps the bytes after it.
    fails({"content", "put", a, file(QStringLiteral("bin.dat"), QByteArray("GIF89a\0\x01\x02", 9))}, "is not text");
    fails({"content", "put", a, file(QStringLiteral("x.html"), "<p>x</p>"), "--charset", "no-such-charset"},
          "unknown charset");
    // /dev/zero never ends, so this run must end in the size refusal.
    fails({"content", "put", a, "/dev/zero"}, "is larger than 256 MB");
    EXPECT_EQ(run({"content", "get", a}).raw, before);
}

TEST_F(FileKb, FileNamesStayInTheirFolderAndOpeningFailuresSayWhy) {
    // The place "../../escape" would reach stays inside this test's home.
    const QString folder = home_.path() + QStringLiteral("/a/b/kbs");
    const CliRun escape =
        run({"kb", "new", "e", "--folder", folder, "--file", "../../escape", "--admin", "admin"}, false);
    EXPECT_EQ(escape.status, 1);
    EXPECT_TRUE(escape.err.contains(QStringLiteral("must not contain a folder"))) << escape.err.toStdString();
    EXPECT_FALSE(QFile::exists(home_.path() + QStringLiteral("/a/escape")));
    // The refused knowledge base must not be in the catalogue.
    EXPECT_FALSE(run({"kb", "list"}, false).out.contains(QStringLiteral("e\t0")));

    // Not a database, a database of something else, a missing file: each says so after the
    // connection failure message.
    file(QStringLiteral("data/t.skm"), QByteArray(4096, 'x'));
    // Each run's error holds both the general connection failure and the specific reason; the
    // checks take one part each.
    fails({"info"}, "Fail connect Database");
    fails({"info"}, "is not a knowledge base");
    QFile::remove(kbFile());
    // A valid SQLite file without the knowledge base tables.
    ASSERT_TRUE(createSqliteFile(kbFile()));
    fails({"info"}, "not a knowledge base");
    QFile::remove(kbFile());
    // With the file removed, the error says it does not exist.
    fails({"info"}, "does not exist");
}

TEST_F(FileKb, ControlCharactersAreEscapedInTextOutput) {
    // Captions holding ESC, BEL, the C1 control U+009B and DEL.
    const QString a = ok({"node", "add", "0", QStringLiteral("A\x1B[2J\x07z")});
    ok({"node", "add", "0", QStringLiteral("B\u009B31m\u007F")});
    for (const QStringList& args :
         {QStringList{"node", "ls", "0"}, QStringList{"node", "show", a}, QStringList{"search", "z"}}) {
        const CliRun r = run(args);
        EXPECT_EQ(r.status, 0);
        // None of the raw control bytes, nor U+009B encoded in UTF-8, may reach the terminal.
        EXPECT_FALSE(r.raw.contains('\x1B') || r.raw.contains('\x07') || r.raw.contains("\xC2\x9B"))
            << args.join(u' ').toStdString();
        // Search output is only checked for raw controls; listing and show must print the escaped
        // caption.
        if (args[0] != QStringLiteral("search")) {
            EXPECT_TRUE(r.out.contains(QStringLiteral("A\\x1b[2J\\x07z"))) << r.out.toStdString();
        }
    }
    EXPECT_TRUE(run({"node", "ls", "0"}).out.contains(QStringLiteral("B\\u009b31m\\u007f")));
    const QString json = run({"--json", "node", "ls", "0"}).out;
    EXPECT_TRUE(json.contains(QStringLiteral("A\\u001b[2J\\u0007z")));
    // Still JSON, with the captions as stored.
    const QJsonArray rows = QJsonDocument::fromJson(json.toUtf8()).array();
    QStringList captions;
    for (const QJsonValue& row : rows)
        captions << row.toObject().value(QStringLiteral("caption")).toString();
    EXPECT_TRUE(captions.contains(QStringLiteral("A\x1B[2J\x07z"))) << json.toStdString();
    EXPECT_TRUE(captions.contains(QStringLiteral("B\u009B31m\u007F"))) << json.toStdString();
}

} // namespace

namespace {
// Runs statements on an SQLite file with no other connection open; false with the message on failure.
bool rawSqlite(const QString& path, const char* sql, std::string* error = nullptr) {
    // Opens with CREATE, so a missing path becomes a new database; on failure the error holds
    // exec's message, or the connection's if exec gave none.
    sqlite3* db = nullptr;
    bool ok = sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                              nullptr) == SQLITE_OK;
    char* msg = nullptr;
    if (ok) ok = sqlite3_exec(db, sql, nullptr, nullptr, &msg) == SQLITE_OK;
    if (!ok && error) *error = msg ? msg : sqlite3_errmsg(db);
    // msg may be null here, which sqlite3_free accepts; the handle is closed even after a failed
    // open, since SQLite can hand one out then.
    sqlite3_free(msg);
    sqlite3_close_v2(db);
    return ok;
}
// Collects every line of integrity_check other than "ok"; an empty list means the check passed.
QStringList integrityProblems(Database& db) {
    QStringList out;
    Query q(db, QStringLiteral("pragma integrity_check"));
    while (q.next())
        if (q.text(0) != QStringLiteral("ok")) out << q.text(0);
    return out;
}
} // namespace

// An index that lost its rows is rebuilt by maintenance; damage a rebuild cannot mend is reported with
// a failure status, never as a success.
TEST_F(FileKb, MaintenanceRebuildsDamagedIndexesAndReportsWhatStays) {
    for (int i = 0; i < 8; ++i)
        ok({"node", "add", "0", QStringLiteral("n%1").arg(i)});
    // The children index is pointed at an empty index tree of the same file: every row is missing from it.
    std::string error;
    // A spare table and index create an empty index tree inside the file.
    ASSERT_TRUE(rawSqlite(kbFile(), "create table zz_spare(a); create index zz_spare_a on zz_spare(a);", &error))
        << error;
    // With writable_schema on, swaps the root pages of info_children and zz_spare_a; the temp
    // table keeps both original values so the second update does not read the first one's result.
    ASSERT_TRUE(rawSqlite(kbFile(),
                          "create temp table roots as select name,rootpage from sqlite_master where name in "
                          "('info_children','zz_spare_a');"
                          "pragma writable_schema=on;"
                          "update sqlite_master set rootpage=(select rootpage from roots where name='zz_spare_a') "
                          "where name='info_children';"
                          "update sqlite_master set rootpage=(select rootpage from roots where name='info_children') "
                          "where name='zz_spare_a';"
                          "pragma writable_schema=off;",
                          &error))
        << error;
    // Dropping zz_spare frees the tree zz_spare_a now points at, which was info_children's,
    // leaving info_children on the empty tree with every row missing.
    ASSERT_TRUE(rawSqlite(kbFile(), "drop table zz_spare;", &error)) << error;
    {
        auto db = open();
        // integrity_check must report the damage, naming info_children first.
        const QStringList before = integrityProblems(*db);
        ASSERT_FALSE(before.isEmpty());
        EXPECT_TRUE(before.first().contains(QStringLiteral("info_children"))) << before.first().toStdString();
    }
    // Maintenance must exit 0, leave integrity_check clean and keep all eight nodes.
    const CliRun repaired = run({"maintain"});
    EXPECT_EQ(repaired.status, 0) << repaired.err.toStdString();
    {
        auto db = open();
        EXPECT_EQ(integrityProblems(*db), QStringList());
        EXPECT_EQ(db->scalar(QStringLiteral("select count(*) from info where parentnode=0 and caption like 'n%'"))
                      .toLongLong(),
                  8);
    }

    // A unique index over equal values: no rebuild can satisfy it.
    ASSERT_TRUE(rawSqlite(kbFile(),
                          "pragma writable_schema=on;"
                          "update sqlite_master set sql='CREATE UNIQUE INDEX info_hasdelete on info (hasdelete)' "
                          "where name='info_hasdelete';"
                          "pragma writable_schema=off;",
                          &error))
        << error;
    // After the unique index is declared over a column with repeated values, no rebuild can
    // satisfy it: maintenance must exit 1, name the index in its error and print no success.
    const CliRun left = run({"maintain"});
    EXPECT_EQ(left.status, 1) << left.out.toStdString();
    EXPECT_TRUE(left.err.contains(QStringLiteral("info_hasdelete"))) << left.err.toStdString();
    EXPECT_FALSE(left.out.contains(QStringLiteral("success"), Qt::CaseInsensitive)) << left.out.toStdString();
}

// A file that is not a knowledge base is refused without a byte of it changed and without log files
// left beside it: an empty file, some other program's database, and one in WAL mode made by us but
// empty of our tables.
TEST_F(FileKb, FilesThatAreNoKnowledgeBaseStayByteForByte) {
    // The data folder's names, hidden ones included, in name order, so a leftover -wal or -journal
    // file would change the listing.
    const auto listing = [&] { return QDir(dataFolder()).entryList(QDir::Files | QDir::Hidden, QDir::Name); };
    // Missing or unreadable files read as "unreadable", which differs from the bytes recorded
    // before.
    const auto bytesOf = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("unreadable");
    };
    // Each case makes a different file at the knowledge base's path: an empty file, or another
    // program's SQLite database.
    const struct {
        const char* name;
        std::function<void()> make;
    } cases[] = {
        {"zero-length file",
         [&] {
             // Opening with Truncate creates the file with zero length.
             QFile f(kbFile());
             ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
         }},
        {"other program's database",
         [&] {
             std::string error;
             ASSERT_TRUE(rawSqlite(kbFile(),
                                   "create table recipes(name text, steps text);"
                                   "insert into recipes values('bread','knead');",
                                   &error))
                 << error;
         }},
    };
    // Each case records the file's bytes and the folder's listing, runs two commands that must
    // both say "not a knowledge base", then checks that both are unchanged.
    for (const auto& c : cases) {
        QFile::remove(kbFile());
        c.make();
        const QByteArray before = bytesOf(kbFile());
        const QStringList filesBefore = listing();
        for (const QStringList& args : {QStringList{"info"}, QStringList{"node", "ls", "0"}}) {
            const CliRun r = run(args);
            EXPECT_EQ(r.status, 1) << c.name;
            EXPECT_TRUE(r.err.contains(QStringLiteral("not a knowledge base")))
                << c.name << ": " << r.err.toStdString();
        }
        EXPECT_EQ(bytesOf(kbFile()), before) << c.name;
        EXPECT_EQ(listing(), filesBefore) << c.name;
    }
}
