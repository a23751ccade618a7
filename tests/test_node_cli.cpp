// zel-cli node, content, attach, bin and maintain commands end to end on an SQLite knowledge base.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Result of one CLI process. status stays -1 unless the process ran. out and err are trimmed
// UTF-8; raw keeps the untrimmed stdout bytes for exact comparisons.
struct CliRun {
    int status = -1;
    QString out, err;
    QByteArray raw;
};

// Each test gets a fresh temporary home that holds a new knowledge base "t" with the user admin.
class NodeCli : public ::testing::Test {
protected:
    // "kb new" runs without the session flags because the knowledge base does not exist yet.
    void SetUp() override {
        ASSERT_TRUE(home_.isValid());
        const CliRun r =
            cli({QStringLiteral("kb"), QStringLiteral("new"), QStringLiteral("t"), QStringLiteral("--folder"),
                 home_.path() + QStringLiteral("/data"), QStringLiteral("--file"), QStringLiteral("t.skm"),
                 QStringLiteral("--admin"), QStringLiteral("admin")},
                false);
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
    }

    // Every call passes the temporary home. With session set, it also selects knowledge base t as
    // admin and passes -p with an empty value.
    CliRun cli(const QStringList& args, bool session = true) {
        QStringList all{QStringLiteral("--home"), home_.path()};
        if (session)
            all << QStringLiteral("-k") << QStringLiteral("t") << QStringLiteral("-u") << QStringLiteral("admin")
                << QStringLiteral("-p") << QString();
        all << args;
        QProcess p;
        p.start(QStringLiteral(ZEL_CLI_PATH), all);
        // On a 60-second timeout the expectation fails, but the exit code and output are still
        // read.
        EXPECT_TRUE(p.waitForFinished(60000));
        CliRun r;
        r.status = p.exitCode();
        r.raw = p.readAllStandardOutput();
        r.out = QString::fromUtf8(r.raw).trimmed();
        r.err = QString::fromUtf8(p.readAllStandardError()).trimmed();
        return r;
    }
    // On failure this reports the command line and stderr, yet still returns stdout so the test
    // can continue.
    QString ok(const QStringList& args) {
        const CliRun r = cli(args);
        EXPECT_EQ(r.status, 0) << args.join(u' ').toStdString() << ": " << r.err.toStdString();
        return r.out;
    }
    // Writes the bytes into the temporary home and returns the full path. An open failure is only
    // flagged, not fatal.
    QString file(const QString& name, const QByteArray& bytes) {
        const QString path = home_.path() + u'/' + name;
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }

    QTemporaryDir home_;
};

TEST_F(NodeCli, NodesContentAttachmentsAndBin) {
    const QString a = ok({QStringLiteral("node"), QStringLiteral("add"), QStringLiteral("0"), QStringLiteral("Alpha")});
    const QString b = ok({QStringLiteral("node"), QStringLiteral("add"), a, QStringLiteral("Bé \"q\""),
                          QStringLiteral("--keywords"), QStringLiteral("kw")});
    // The find path uses backslash separators and a different letter case than the captions, yet
    // still finds B, whose caption holds quotes.
    EXPECT_EQ(ok({QStringLiteral("node"), QStringLiteral("find"), QStringLiteral("\\alpha\\BÉ \"q\"")}), b);
    EXPECT_EQ(ok({QStringLiteral("node"), QStringLiteral("show"), b}).contains(QStringLiteral("keywords\tkw")), true);

    // The system's messages for refused names and moves.
    const struct {
        QStringList args;
        const char* message;
    } refused[] = {
        {{QStringLiteral("node"), QStringLiteral("add"), a, QStringLiteral("bé \"Q\"")}, "Document name have already"},
        {{QStringLiteral("node"), QStringLiteral("add"), a, QStringLiteral("a/b")}, "Can't Include Stmble / \\ #"},
        {{QStringLiteral("node"), QStringLiteral("move"), a, b}, "The target Folder is under source Folder"},
        {{QStringLiteral("node"), QStringLiteral("move"), b, a}, "The target Folder is same to source Folder"},
        {{QStringLiteral("node"), QStringLiteral("rename"), a, QStringLiteral("outbox")}, "File Can't rename"},
    };
    // Each refused command exits 1, and stderr contains the system's message; only a substring
    // match is required.
    for (const auto& r : refused) {
        const CliRun run = cli(r.args);
        EXPECT_EQ(run.status, 1) << r.message;
        EXPECT_TRUE(run.err.contains(QString::fromUtf8(r.message))) << run.err.toStdString();
    }

    // These 10 bytes become both the document content and an attachment; "get-id" later writes
    // back exactly that many bytes.
    const QString html = file(QStringLiteral("in.html"), QByteArray("\xFF\xFE<\0p\0>\0\xE9\0", 10));
    ok({QStringLiteral("content"), QStringLiteral("put"), b, html});
    // raw is compared because trimming would drop the trailing line end the command prints.
    EXPECT_EQ(cli({QStringLiteral("content"), QStringLiteral("get"), b}).raw, QByteArray("<p>\xC3\xA9\r\n"));

    // A name with a path separator could never be reached through a path URL: refused.
    EXPECT_EQ(cli({QStringLiteral("attach"), QStringLiteral("add"), b, html, QStringLiteral("--name"),
                   QStringLiteral("../up.GIF")})
                  .status,
              1);
    const QString att = ok(
        {QStringLiteral("attach"), QStringLiteral("add"), b, html, QStringLiteral("--name"), QStringLiteral("up.GIF")});
    const QString out = home_.path() + QStringLiteral("/out");
    ASSERT_TRUE(QDir().mkpath(out));
    // The attachment stored as "up.GIF" is found under "UP.gif", and the file is written under the
    // name that was asked for.
    ok({QStringLiteral("attach"), QStringLiteral("get"), b, QStringLiteral("UP.gif"), QStringLiteral("-o"), out});
    EXPECT_TRUE(QFile::exists(out + QStringLiteral("/UP.gif")));
    EXPECT_EQ(cli({QStringLiteral("attach"), QStringLiteral("get-id"), att}).raw.size(), 10);
    ok({QStringLiteral("attach"), QStringLiteral("rename"), att, QStringLiteral("pic.gif")});
    // A listing line is name, size in bytes and a rounded size, tab-separated.
    EXPECT_TRUE(ok({QStringLiteral("attach"), QStringLiteral("ls"), b}).contains(QStringLiteral("pic.gif\t10\t1Kb")));

    // Deleting A moves its child B into the bin too; the bin list shows both.
    ok({QStringLiteral("node"), QStringLiteral("delete"), a});
    const QString bin = ok({QStringLiteral("bin"), QStringLiteral("list")});
    EXPECT_TRUE(bin.contains(a + QStringLiteral("\tAlpha"))) << bin.toStdString();
    EXPECT_TRUE(bin.contains(b + QStringLiteral("\tBé"))) << bin.toStdString();
    ok({QStringLiteral("bin"), QStringLiteral("restore"), a});
    EXPECT_TRUE(ok({QStringLiteral("node"), QStringLiteral("ls"), a}).contains(QStringLiteral("Bé")))
        << "B went into the bin with A and comes back with it";
    // B is deleted again and the bin emptied, so the maintenance run below works on a knowledge
    // base whose bin rows are purged.
    ok({QStringLiteral("node"), QStringLiteral("delete"), b});
    ok({QStringLiteral("bin"), QStringLiteral("empty")});
    EXPECT_EQ(ok({QStringLiteral("maintain"), QStringLiteral("--repair-paths")}),
              QStringLiteral("Congratulations, the knowledge base is already successful to compress with repair"));
    EXPECT_EQ(cli({QStringLiteral("node"), QStringLiteral("show"), b}).status, 1) << "purged rows are gone";
}

} // namespace
