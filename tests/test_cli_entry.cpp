// zel-cli on a fresh machine and with names that the catalogue or a path URL cannot hold.
#include <gtest/gtest.h>

#include "base/Strings.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace {

// One finished run of the command-line tool, with its output and error streams decoded as UTF-8.
// status starts at -1, so a default value never reads as success (0) or as the refusal code 1 that
// the tests check.
struct CliRun {
    int status = -1;
    QString out, err;
};

// Starts the binary whose path is compiled in as ZEL_CLI_PATH and always puts --home first, so
// each test points the tool at its own temporary home. A run that does not end within 60 seconds
// fails the test through EXPECT, but the function still returns whatever exit code and output
// QProcess holds.
CliRun cli(const QString& home, const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral(ZEL_CLI_PATH), QStringList{QStringLiteral("--home"), home} + args);
    EXPECT_TRUE(p.waitForFinished(60000));
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

// Builds a "kb new" command with the file name fixed to "notes" and the admin user to "admin". The
// tests look for folder + "/notes.skm", and that path follows from the "notes" value set here.
QStringList newKb(const QString& name, const QString& folder) {
    return {QStringLiteral("kb"),
            QStringLiteral("new"),
            name,
            QStringLiteral("--folder"),
            folder,
            QStringLiteral("--file"),
            QStringLiteral("notes"),
            QStringLiteral("--admin"),
            QStringLiteral("admin")};
}

TEST(CliEntry, FreshMachineMakesTheHomeFolder) {
    QTemporaryDir base;
    // The home lies three levels below a folder that already exists, so the tool has to create the
    // whole chain itself.
    const QString home = base.path() + QStringLiteral("/not/yet/there");
    const CliRun r = cli(home, newKb(QStringLiteral("Notes"), base.path() + QStringLiteral("/kbs")));
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(QFile::exists(home + QStringLiteral("/datalink.dat")));
    // A second run against the same home has to find the catalogue written by the first, so "kb
    // list" prints the new name as the first tab-separated field.
    const CliRun list = cli(home, {QStringLiteral("kb"), QStringLiteral("list")});
    EXPECT_TRUE(list.out.startsWith(QStringLiteral("Notes\t"))) << list.out.toStdString();
}

TEST(CliEntry, UnsavableCatalogueLeavesNoFileBehind) {
    QTemporaryDir base;
    // The home "folder" is a file: the catalogue cannot be written there.
    const QString home = base.path() + QStringLiteral("/home");
    // An empty regular file at the home path means no folder can be made there, so saving the
    // catalogue fails.
    QFile blocker(home);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString folder = base.path() + QStringLiteral("/kbs");
    CliRun r = cli(home, newKb(QStringLiteral("Notes"), folder));
    EXPECT_NE(r.status, 0);
    // The failed run must leave no knowledge-base file behind, or the retry below would collide
    // with it.
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/notes.skm")));
    // Once the home can be written, the same command succeeds (no "already exists" left over).
    ASSERT_TRUE(QFile::remove(home));
    r = cli(home, newKb(QStringLiteral("Notes"), folder));
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
}

TEST(CliEntry, NamesTheCatalogueCannotHoldAreRefused) {
    QTemporaryDir home;
    const QString fifty = QString(25, QChar(0x00E4)); // 50 bytes in UTF-8: fits
    CliRun r = cli(home.path(), newKb(fifty, home.path() + QStringLiteral("/a")));
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    // One more ASCII 'x' makes 51 bytes, one past the 50 that the previous case accepted. The run
    // must end with status 1, and its trimmed error output must equal the text of string 40751.
    r = cli(home.path(), newKb(fifty + u'x', home.path() + QStringLiteral("/b")));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.trimmed(), zel::GetString(40751));
    EXPECT_FALSE(QFile::exists(home.path() + QStringLiteral("/b/notes.skm")));
}

TEST(CliEntry, AttachmentNamesWithPathSeparatorsAreRefused) {
    QTemporaryDir home;
    ASSERT_EQ(cli(home.path(), newKb(QStringLiteral("K"), home.path() + QStringLiteral("/k"))).status, 0);
    // Session options open knowledge base "K" as user "admin" and pass an empty string as the
    // password.
    const QStringList session{QStringLiteral("-k"),    QStringLiteral("K"),  QStringLiteral("-u"),
                              QStringLiteral("admin"), QStringLiteral("-p"), QString()};
    // Adds a node "Doc" under parent "0". The tool prints the new id on standard output, and the
    // attach commands below use that id.
    const CliRun node = cli(home.path(), session + QStringList{QStringLiteral("node"), QStringLiteral("add"),
                                                               QStringLiteral("0"), QStringLiteral("Doc")});
    ASSERT_EQ(node.status, 0) << node.err.toStdString();
    const QString id = node.out.trimmed();
    const QString file = home.path() + QStringLiteral("/a.txt");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("hello");
    f.close();
    // One name climbs with a ".." segment and the other holds a backslash. Each must give status 1
    // with the checked text in the error output.
    for (const char* name : {"../x.txt", "a\\b.txt"}) {
        const CliRun r =
            cli(home.path(), session + QStringList{QStringLiteral("attach"), QStringLiteral("add"), id, file,
                                                   QStringLiteral("--name"), QString::fromLatin1(name)});
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_TRUE(r.err.contains(QStringLiteral("Stmble"))) << r.err.toStdString();
    }
    // A plain name is accepted, and the printed attachment id is what the rename below targets.
    const CliRun ok = cli(home.path(), session + QStringList{QStringLiteral("attach"), QStringLiteral("add"), id, file,
                                                             QStringLiteral("--name"), QStringLiteral("b.txt")});
    ASSERT_EQ(ok.status, 0) << ok.err.toStdString();
    const CliRun rename = cli(home.path(), session + QStringList{QStringLiteral("attach"), QStringLiteral("rename"),
                                                                 ok.out.trimmed(), QStringLiteral("c/d.txt")});
    EXPECT_EQ(rename.status, 1);
    // The listing still shows "b.txt" between tabs, so the refused rename to "c/d.txt" left the
    // stored name unchanged.
    const CliRun ls = cli(home.path(), session + QStringList{QStringLiteral("attach"), QStringLiteral("ls"), id});
    EXPECT_TRUE(ls.out.contains(QStringLiteral("\tb.txt\t"))) << ls.out.toStdString();
}

} // namespace
