// Creating, listing and opening knowledge bases through the catalogue.
#include <gtest/gtest.h>

#include "base/RuntimeSettings.h"
#include "platform/Paths.h"
#include "store/KnowledgeBase.h"
#include "store/Schema.h"
#include "support/TestKb.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace zel;

namespace {
class KnowledgeBaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The home folder is set before anything else reads a path, so the catalogue loaded below
        // and every file these tests check lie inside the temporary directory.
        setHomeFolder(home_.path());
        // A default TRuntimeReg clears any login saved by an earlier test; the open test relies on
        // catalogueName starting empty.
        RuntimeSettings() = TRuntimeReg{};
        // The result is not checked; the tests start from an empty entry list, which the first
        // test confirms when one creation gives exactly one entry.
        catalogue_.LoadCatalogue(catalogueFilePath());
    }
    void TearDown() override {
        // The connection a successful OpenKnowledgeBase left on main_ is closed before the home
        // folder is reset.
        main_.close();
        setHomeFolder(QString());
    }
    // Builds a file entry whose server name is the kbs folder under the temporary home, with its
    // last two fields empty; the first test shows ".skm" is appended to a bare name ("notes") but
    // not added again to "notes.skm".
    CatalogueEntry fileEntry(const QString& name, const QString& file) {
        return CatalogueEntry::make(0, name, home_.path() + "/kbs", file, QString(), QString());
    }
    QTemporaryDir home_;
    Catalogue catalogue_;
    Database main_;
};
} // namespace

// The name is trimmed ("  Notes  " is stored as "Notes"), the file gets its extension, and the
// entry reaches the catalogue file; every refused creation afterwards leaves both the disk and the
// list unchanged.
TEST_F(KnowledgeBaseTest, NewFileKnowledgeBaseGetsTheExtensionAndIsListed) {
    QString error;
    ASSERT_TRUE(NewKnowledgeBase(catalogue_, fileEntry("  Notes  ", "notes"), "boss", "pw", &error))
        << error.toStdString();
    EXPECT_TRUE(QFile::exists(home_.path() + "/kbs/notes.skm"));
    // A second Catalogue reads the saved file, so the check covers what was written and not the
    // in-memory list of catalogue_.
    Catalogue back;
    ASSERT_TRUE(back.LoadCatalogue(catalogueFilePath()));
    ASSERT_EQ(back.entries().size(), 1);
    EXPECT_EQ(back.entries()[0].nameText(), QString("Notes"));
    EXPECT_EQ(back.entries()[0].databaseText(), QString("notes.skm"));

    // Same name again, or a file that is already there: refused, nothing listed.
    EXPECT_FALSE(NewKnowledgeBase(catalogue_, fileEntry("Notes", "other"), "boss", "pw", &error));
    // "notes.skm" names the existing file exactly, so this refusal comes from the file check and
    // produces the error text asserted next.
    EXPECT_FALSE(NewKnowledgeBase(catalogue_, fileEntry("Other", "notes.skm"), "boss", "pw", &error));
    EXPECT_EQ(error, QString("Fail cretae database,Please check the database file to have already exsited?"));
    // An empty administrator code is refused before any file is made, as the exists check after it
    // shows.
    EXPECT_FALSE(NewKnowledgeBase(catalogue_, fileEntry("Third", "third"), "", "pw", &error)); // no administrator
    EXPECT_FALSE(QFile::exists(home_.path() + "/kbs/third.skm"));
    CatalogueEntry withPassword = fileEntry("Fourth", "fourth");
    withPassword.password = "secret"; // a protection SQLite files cannot give
    // A password on a file entry is refused, and no file is left behind.
    EXPECT_FALSE(NewKnowledgeBase(catalogue_, withPassword, "boss", "pw", &error));
    EXPECT_FALSE(QFile::exists(home_.path() + "/kbs/fourth.skm"));
    // Four refusals later, only the first entry is listed.
    EXPECT_EQ(catalogue_.entries().size(), 1);
    // A name differing only in letter case is another name.
    EXPECT_TRUE(NewKnowledgeBase(catalogue_, fileEntry("notes", "n2"), "boss", "pw", &error));
}

TEST_F(KnowledgeBaseTest, OpenChecksLoginAndSwitchesTheMainConnection) {
    QString error;
    ASSERT_TRUE(NewKnowledgeBase(catalogue_, fileEntry("Notes", "notes"), "boss", "pw", &error));
    ASSERT_TRUE(NewKnowledgeBase(catalogue_, fileEntry("Gone", "gone"), "boss", "pw", &error));
    // The catalogue entry stays while its file is gone, so "Gone" gets past the lookup and fails
    // at the connection step instead of with NoEntry.
    QFile::remove(home_.path() + "/kbs/gone.skm");

    EXPECT_EQ(OpenKnowledgeBase(main_, catalogue_, "Missing", "boss", true, false, false, "pw").status,
              OpenStatus::NoEntry);
    EXPECT_EQ(OpenKnowledgeBase(main_, catalogue_, "Gone", "boss", true, false, false, "pw").status,
              OpenStatus::ConnectFailed);
    // The password is compared with case: "PW" against "pw" gives WrongPassword.
    EXPECT_EQ(OpenKnowledgeBase(main_, catalogue_, "Notes", "boss", true, false, false, "PW").status,
              OpenStatus::WrongPassword);
    // "bossy" is an unknown user; the code "boss" is not matched as a prefix.
    EXPECT_EQ(OpenKnowledgeBase(main_, catalogue_, "Notes", "bossy", true, false, false, "pw").status,
              OpenStatus::UnknownUser);
    // None of the four failures leaves the main connection open.
    EXPECT_FALSE(main_.isOpen());
    EXPECT_TRUE(RuntimeSettings().catalogueName.isEmpty()); // failures remember nothing

    ASSERT_TRUE(OpenKnowledgeBase(main_, catalogue_, "Notes", "boss", true, false, true, "pw").ok());
    EXPECT_TRUE(main_.isOpen());
    // A freshly created knowledge base opens already at kSchemaVersion, with no UpgradeSchema call
    // here.
    EXPECT_EQ(SchemaVersion(main_), kSchemaVersion);
    EXPECT_EQ(CurrentUser().code, QString("boss"));
    // Not silent: the login is remembered and saved.
    RuntimeSettings() = TRuntimeReg{};
    LoadSettings();
    EXPECT_EQ(RuntimeSettings().catalogueName, QString("Notes"));
    EXPECT_EQ(RuntimeSettings().userCode, QString("boss"));
    EXPECT_TRUE(RuntimeSettings().rememberLogin);
    EXPECT_EQ(RuntimeSettings().password, QString("pw"));

    // Silent opening saves nothing.
    RuntimeSettings().catalogueName = "unchanged";
    // With this call's flags the open succeeds but leaves the marker set above, so it wrote no
    // catalogueName.
    ASSERT_TRUE(OpenKnowledgeBase(main_, catalogue_, "Notes", "boss", false, true, false, "pw").ok());
    EXPECT_EQ(RuntimeSettings().catalogueName, QString("unchanged"));
}

// The step before the switch sees the old session whole (connection, user, settings); declining it
// changes nothing.
TEST_F(KnowledgeBaseTest, TheOldSessionEndsBeforeTheSwitchAndMayKeepIt) {
    QString error;
    ASSERT_TRUE(NewKnowledgeBase(catalogue_, fileEntry("Old", "old"), "anne", "a", &error));
    ASSERT_TRUE(NewKnowledgeBase(catalogue_, fileEntry("New", "new"), "boss", "pw", &error));
    // Opening Old as anne first gives a session that the callback can keep or give up.
    ASSERT_TRUE(OpenKnowledgeBase(main_, catalogue_, "Old", "anne", true, false, false, "a").ok());
    const QString oldConnection = main_.connectionString();
    // keep=true runs first and must cancel, so the keep=false pass still starts from the Old
    // session and then switches to New.
    for (const bool keep : {true, false}) {
        QString seenConnection, seenUser, seenSetting;
        // The callback runs after the login is checked and before the switch, and records the
        // connection, user and settings it sees at that moment.
        const OpenResult r = OpenKnowledgeBase(main_, catalogue_, "New", "boss", true, false, false, "pw", [&] {
            seenConnection = main_.isOpen() ? main_.connectionString() : QString();
            seenUser = CurrentUser().code;
            seenSetting = RuntimeSettings().catalogueName;
            // Returning true lets the switch proceed and false cancels it, as the status
            // expectation shows.
            return !keep;
        });
        EXPECT_EQ(seenConnection, oldConnection) << keep;
        EXPECT_EQ(seenUser, QString("anne")) << keep;
        EXPECT_EQ(seenSetting, QString("Old")) << keep;
        EXPECT_EQ(r.status, keep ? OpenStatus::Cancelled : OpenStatus::Ok);
        // The connection string changes only when the switch took place.
        EXPECT_EQ(main_.connectionString() == oldConnection, keep);
        EXPECT_EQ(CurrentUser().code, QString(keep ? "anne" : "boss"));
        EXPECT_EQ(RuntimeSettings().catalogueName, QString(keep ? "Old" : "New"));
    }
    // A failed login never reaches the step.
    bool reached = false;
    // The wrong password is rejected before the callback is called, so reached stays false.
    EXPECT_EQ(OpenKnowledgeBase(main_, catalogue_, "Old", "anne", true, false, false, "wrong",
                                [&] {
                                    reached = true;
                                    return true;
                                })
                  .status,
              OpenStatus::WrongPassword);
    EXPECT_FALSE(reached);
}

// A second call succeeds without adding a second entry; the file sits at data/DefaultKM.skm under
// the home, and its administrator logs in with an empty password.
TEST_F(KnowledgeBaseTest, DefaultKnowledgeBaseIsMadeOnceAndListedOnce) {
    ASSERT_TRUE(CreateDefaultKnowledgeBase(catalogue_, "admin", ""));
    const QString file = home_.path() + "/data/DefaultKM.skm";
    ASSERT_TRUE(QFile::exists(file));
    ASSERT_TRUE(CreateDefaultKnowledgeBase(catalogue_, "admin", ""));
    ASSERT_EQ(catalogue_.entries().size(), 1);
    EXPECT_EQ(catalogue_.entries()[0].nameText(), QString("Default knowledge base"));
    // The server name keeps its trailing slash, unlike the kbs folder used by fileEntry.
    EXPECT_EQ(catalogue_.entries()[0].serverNameText(), home_.path() + "/data/");
    EXPECT_EQ(catalogue_.entries()[0].databaseText(), QString("DefaultKM.skm"));
    const OpenResult r = OpenKnowledgeBase(main_, catalogue_, "Default knowledge base", "admin", true, true, false, "");
    ASSERT_TRUE(r.ok());
    // The user named at creation is an administrator.
    EXPECT_TRUE(CurrentUser().administrator);
}

// Needs a reachable PostgreSQL server: without one, the test fails under CI and is skipped
// elsewhere.
TEST(ServerKnowledgeBase, CreateOnTheServerAndOpen) {
    if (!test::postgresAvailable()) {
        if (!qEnvironmentVariable("CI").isEmpty()) FAIL() << "ZEL_TEST_PG is not set under CI";
        GTEST_SKIP() << "no PostgreSQL test server";
    }
    QTemporaryDir home;
    setHomeFolder(home.path());
    Catalogue cat;
    cat.LoadCatalogue(catalogueFilePath());
    // The process id keeps the database name unique per run, and the upper-case part of the name
    // is carried through creation, opening and drop.
    const QString dbName = QString("zel_kb_%1_Mixed").arg(QCoreApplication::applicationPid());
    const CatalogueEntry e = CatalogueEntry::make(1, "Team", test::postgresServer(), dbName, test::postgresUser(), "");
    QString error;
    ASSERT_TRUE(NewKnowledgeBase(cat, e, "boss", "pw", &error)) << error.toStdString();
    // The database exists: a second creation is refused with the server's message.
    EXPECT_FALSE(NewKnowledgeBase(
        cat, CatalogueEntry::make(1, "Team2", test::postgresServer(), dbName, test::postgresUser(), ""), "boss", "pw",
        &error));
    // Only the first 24 characters are compared, because the rest holds the server's own message.
    EXPECT_EQ(error.left(24), QString("Fail cretae database! Pl"));
    Database main;
    ASSERT_TRUE(OpenKnowledgeBase(main, cat, "Team", "boss", true, true, false, "pw").ok());
    // UpgradeSchema succeeds on a new server database and leaves it at kSchemaVersion.
    ASSERT_TRUE(UpgradeSchema(main));
    EXPECT_EQ(SchemaVersion(main), kSchemaVersion);
    main.close();
    // The server database is dropped explicitly; QTemporaryDir cleans up only the local home.
    test::ScratchDb::dropServerDatabase(dbName);
    setHomeFolder(QString());
}
