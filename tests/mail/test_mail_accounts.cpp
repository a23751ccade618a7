// Mail accounts on both databases: every field round-trips, the inbox folder and its mark follow the
// accounts, flags and ports read as stored by older versions.
#include <gtest/gtest.h>

#include "mail/MailAccounts.h"
#include "mail/TMimeDecorderTrd.h"
#include "platform/Dialect.h"
#include "store/Nodes.h"
#include "store/PasswordHash.h"
#include "store/Users.h"
#include "support/TestKb.h"

using namespace zel;
using zel::test::DbTest;

namespace {

// Each test gets the schema and a current user with code "admin", the user code the accounts below
// are stored under.
class MailAccountsTest : public DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        createSchema();
        // The current user is reset before code and name are set, so fields from an earlier test
        // do not carry over.
        CurrentUser() = TuserReg{};
        CurrentUser().code = QStringLiteral("admin");
        CurrentUser().name = QStringLiteral("Admin");
    }
    // Every field is set away from its default, so a field that the store drops or swaps shows up
    // in the round trip; the description carries quotes and the POP3 password a non-ASCII letter
    // to check quoting and encoding.
    TMailReg sample(const QString& name) {
        TMailReg r;
        r.name = name;
        r.description = QStringLiteral("desc 'quoted'");
        r.organization = QStringLiteral("Org");
        r.mailAddress = name + QStringLiteral("@example.org");
        r.replyAddress = QStringLiteral("reply@example.org");
        r.pop3 = QStringLiteral("pop.example.org");
        r.smtp = QStringLiteral("smtp.example.org");
        r.pop3Port = 995;
        r.smtpPort = 587;
        r.popAccount = QStringLiteral("user");
        r.popPassword = QStringLiteral("pässword");
        r.authSmtp = true;
        r.authSmtpSamePop = false;
        r.smtpAccount = QStringLiteral("smtpuser");
        r.smtpPassword = QStringLiteral("smtp pw");
        r.directSend = false;
        r.requestReceipt = true;
        r.keepOnServer = true;
        r.pop3Tls = MailTls::Tls;
        r.smtpTls = MailTls::None;
        r.allowPlain = true;
        r.caFile = QStringLiteral("/tmp/ca.pem");
        return r;
    }
    // Reads the inbox mark ("Y" or "N") of the folder node with this id.
    QString inboxFlag(const QString& id) {
        return db()
            .scalar(QStringLiteral("select inbox from info where id=:id"), {{QStringLiteral(":id"), id.toLongLong()}})
            .toString();
    }
};

} // namespace

TEST_P(MailAccountsTest, EveryFieldIsStoredAndReadBack) {
    TMailReg r = sample(QStringLiteral("Work"));
    // InsertAccount returns the new id, empty on failure, and fills r.id and r.incomingId.
    const QString id = InsertAccount(db(), r, QStringLiteral("admin"));
    ASSERT_FALSE(id.isEmpty()) << db().lastError().toStdString();
    const TMailReg back = LoadAccount(db(), QStringLiteral("Work"), QStringLiteral("admin"));
    EXPECT_EQ(back.id, id);
    EXPECT_EQ(back.description, r.description);
    EXPECT_EQ(back.organization, r.organization);
    EXPECT_EQ(back.mailAddress, r.mailAddress);
    EXPECT_EQ(back.replyAddress, r.replyAddress);
    EXPECT_EQ(back.pop3, r.pop3);
    EXPECT_EQ(back.smtp, r.smtp);
    EXPECT_EQ(back.pop3Port, 995);
    EXPECT_EQ(back.smtpPort, 587);
    EXPECT_EQ(back.popAccount, r.popAccount);
    EXPECT_EQ(back.popPassword, r.popPassword);
    // sample leaves rememberPassword at its default, and it reads back true.
    EXPECT_TRUE(back.rememberPassword);
    EXPECT_FALSE(back.authSmtpSamePop);
    EXPECT_EQ(back.smtpAccount, r.smtpAccount);
    EXPECT_EQ(back.smtpPassword, r.smtpPassword);
    EXPECT_FALSE(back.directSend);
    EXPECT_TRUE(back.requestReceipt);
    EXPECT_TRUE(back.keepOnServer);
    EXPECT_EQ(back.pop3Tls, MailTls::Tls);
    EXPECT_EQ(back.smtpTls, MailTls::None);
    EXPECT_TRUE(back.allowPlain);
    EXPECT_EQ(back.caFile, r.caFile);
    // Stored scrambled, never as typed.
    const QString stored = db().scalar(QStringLiteral("select poppassword from mailinfo where id=:id"),
                                       {{QStringLiteral(":id"), id.toLongLong()}})
                               .toString();
    EXPECT_NE(stored, r.popPassword);
    QString un;
    // The stored form must unscramble back to the typed password.
    ASSERT_TRUE(UnscramblePassword(stored, &un));
    EXPECT_EQ(un, r.popPassword);
    // Another user does not see it by name; ids find it.
    EXPECT_TRUE(LoadAccount(db(), QStringLiteral("Work"), QStringLiteral("bob")).isEmpty());
    EXPECT_EQ(LoadAccountById(db(), id).name, QStringLiteral("Work"));

    // changed starts from the loaded record, so every field not altered here is written back as it
    // was.
    TMailReg changed = back;
    changed.name = QStringLiteral("Work 2");
    changed.pop3Tls = MailTls::StartTls;
    changed.rememberPassword = false;
    changed.authSmtpSamePop = true;
    ASSERT_TRUE(UpdateAccount(db(), changed, id));
    const TMailReg after = LoadAccountById(db(), id);
    EXPECT_EQ(after.name, QStringLiteral("Work 2"));
    EXPECT_EQ(after.pop3Tls, MailTls::StartTls);
    EXPECT_FALSE(after.rememberPassword);
    // Not remembered: nothing stored, and SMTP with the POP3 login gets the same empty password.
    EXPECT_TRUE(after.popPassword.isEmpty());
    EXPECT_TRUE(after.smtpPassword.isEmpty());
    // With authSmtpSamePop the SMTP login reads back as the POP3 account "user", not the stored
    // "smtpuser".
    EXPECT_EQ(after.smtpAccount, QStringLiteral("user"));
}

TEST_P(MailAccountsTest, InboxFolderIsFoundOrMadeAndItsMarkFollowsTheAccounts) {
    TMailReg a = sample(QStringLiteral("Home"));
    ASSERT_FALSE(InsertAccount(db(), a, QStringLiteral("admin")).isEmpty());
    // Inserting without a folder makes one captioned after the account and marks it as an inbox.
    EXPECT_EQ(GetNodeCaption(db(), a.incomingId), QStringLiteral("Inbox of Home"));
    EXPECT_EQ(inboxFlag(a.incomingId), QStringLiteral("Y"));

    // A second account of the same name elsewhere reuses the live folder; its letter case does not matter.
    ASSERT_TRUE(RenameNode(db(), QStringLiteral("inbox of home"), a.incomingId));
    ASSERT_TRUE(db().exec(QStringLiteral("delete from mailinfo")));
    TMailReg b = sample(QStringLiteral("Home"));
    ASSERT_FALSE(InsertAccount(db(), b, QStringLiteral("admin")).isEmpty());
    EXPECT_EQ(b.incomingId, a.incomingId);
    TMailReg c = sample(QStringLiteral("Other"));
    // An account given a folder id keeps that folder rather than finding or making one by name.
    c.incomingId = b.incomingId;
    ASSERT_FALSE(InsertAccount(db(), c, QStringLiteral("admin")).isEmpty());
    EXPECT_EQ(c.incomingId, b.incomingId);

    // The mark is cleared only when the last account using the folder is deleted.
    ASSERT_TRUE(DeleteAccount(db(), b.id));
    EXPECT_EQ(inboxFlag(b.incomingId), QStringLiteral("Y")); // still used by c
    ASSERT_TRUE(DeleteAccount(db(), c.id));
    EXPECT_EQ(inboxFlag(b.incomingId), QStringLiteral("N"));
    EXPECT_EQ(GetNodeCaption(db(), b.incomingId), QStringLiteral("inbox of home")); // the folder stays

    // A deleted folder of that name is not reused.
    ASSERT_TRUE(db().exec(QStringLiteral("update info set hasdelete='Y' where id=:id"),
                          {{QStringLiteral(":id"), b.incomingId.toLongLong()}}));
    // With the folder marked deleted, the new "Home" account gets another folder.
    TMailReg d = sample(QStringLiteral("Home"));
    ASSERT_FALSE(InsertAccount(db(), d, QStringLiteral("admin")).isEmpty());
    EXPECT_NE(d.incomingId, b.incomingId);

    // Moving an account to another folder moves the mark.
    TMailReg e = sample(QStringLiteral("E"));
    ASSERT_FALSE(InsertAccount(db(), e, QStringLiteral("admin")).isEmpty());
    e.incomingId = d.incomingId;
    // e.incomingId was already changed in memory, so the old folder is read from the stored row.
    const QString oldFolder = LoadAccountById(db(), e.id).incomingId;
    ASSERT_TRUE(UpdateAccount(db(), e, e.id));
    // Only e used its first folder, so it loses the mark.
    EXPECT_EQ(inboxFlag(oldFolder), QStringLiteral("N"));
    EXPECT_EQ(inboxFlag(d.incomingId), QStringLiteral("Y"));
}

// Raw SQL leaves out smtpport and the receipt column (null) and gives empty strings or null for
// the flags. Read back: port 0 becomes 110, null smtp port 25, empty or null flags true, except
// backupmail and the receipt, which read false.
TEST_P(MailAccountsTest, OlderRowsReadWithTheirEmptyValueRules) {
    // A row as older versions left it: empty flags, ports 0 and null, no security row.
    ASSERT_TRUE(db().exec(QStringLiteral("insert into mailinfo (usercode,name,pop3,pop3port,remberpassword,directsend,"
                                         "backupmail,authsmtp,authsmtpsamepop,incomingid) values ('admin','Old',"
                                         "'h',0,'','','',null,'',5)")));
    const TMailReg r = LoadAccount(db(), QStringLiteral("Old"), QStringLiteral("admin"));
    ASSERT_FALSE(r.isEmpty());
    EXPECT_EQ(r.pop3Port, 110);
    EXPECT_EQ(r.smtpPort, 25);
    EXPECT_TRUE(r.rememberPassword);
    EXPECT_TRUE(r.directSend);
    EXPECT_TRUE(r.authSmtp);
    EXPECT_TRUE(r.authSmtpSamePop);
    EXPECT_FALSE(r.keepOnServer);
    EXPECT_FALSE(r.requestReceipt);
    EXPECT_TRUE(r.popPassword.isEmpty());
    // The incoming folder id is read as text.
    EXPECT_EQ(r.incomingId, QStringLiteral("5"));
    // Without a security row: STARTTLS, nothing in plain text.
    EXPECT_EQ(r.pop3Tls, MailTls::StartTls);
    EXPECT_FALSE(r.allowPlain);

    // Names are unique over all users; a quote in a name is just text.
    EXPECT_TRUE(IsAccountNameTaken(db(), QStringLiteral("0"), QStringLiteral("Old")));
    // An account's own id excludes its row; "0" checks against every account.
    EXPECT_FALSE(IsAccountNameTaken(db(), r.id, QStringLiteral("Old")));
    EXPECT_FALSE(IsAccountNameTaken(db(), QStringLiteral("0"), QStringLiteral("Old' or '1'='1")));
}

// Three casings of one name are each tried as a new account, as a rename of another account, and
// as a rename of the account itself; only the last is allowed.
TEST_P(MailAccountsTest, NamesAreOneAccountWithoutRegardToCase) {
    TMailReg work = sample(QStringLiteral("Tmp3"));
    ASSERT_FALSE(InsertAccount(db(), work, QStringLiteral("admin")).isEmpty());
    TMailReg other = sample(QStringLiteral("Other"));
    ASSERT_FALSE(InsertAccount(db(), other, QStringLiteral("admin")).isEmpty());
    // Folder count before the loop; refused inserts must not add to it.
    const qint64 folders = db().scalar(QStringLiteral("select count(*) from info")).toLongLong();
    for (const char* name : {"tmp3", "TMP3", "tMp3"}) {
        SCOPED_TRACE(name);
        const QString n = QString::fromUtf8(name);
        EXPECT_TRUE(IsAccountNameTaken(db(), QStringLiteral("0"), n));
        EXPECT_EQ(LoadAccount(db(), n, QStringLiteral("admin")).id, work.id);
        TMailReg twin = sample(n);
        EXPECT_TRUE(InsertAccount(db(), twin, QStringLiteral("admin")).isEmpty());
        TMailReg renamed = other;
        renamed.name = n;
        EXPECT_FALSE(UpdateAccount(db(), renamed, other.id));
        // The account itself may change the case of its own name.
        TMailReg recased = work;
        recased.name = n;
        EXPECT_TRUE(UpdateAccount(db(), recased, work.id)) << db().lastError().toStdString();
    }
    // Still two accounts: every twin was refused and "Other" kept its name.
    EXPECT_EQ(ListAccounts(db(), QStringLiteral("admin")).size(), 2);
    EXPECT_EQ(LoadAccountById(db(), other.id).name, QStringLiteral("Other"));
    // No second "Inbox of ..." folder was made for a refused twin.
    EXPECT_EQ(db().scalar(QStringLiteral("select count(*) from info")).toLongLong(), folders);
    // "Tmp" is not taken by "tMp3": names are compared whole, not by prefix.
    EXPECT_FALSE(IsAccountNameTaken(db(), QStringLiteral("0"), QStringLiteral("Tmp")));
}

TEST_P(MailAccountsTest, ASpoolOfAnOlderVersionGetsItsAttemptColumnsAndDrains) {
    // The spool as versions before the attempt counter made it, with a message waiting.
    QString create = QStringLiteral(
        "create table zel_mailspool (%ID%accountid numeric null,folderid numeric null,mailtype varchar(1) null,"
        "uidl varchar(250) null,received datetime null,message %BLOB% null)");
    // %ID% and %BLOB% become the dialect's id column and blob type; columnTypes then adapts the
    // rest of the statement to the dialect.
    create.replace(QStringLiteral("%ID%"), dialect::idColumn(db().dialect()));
    create.replace(QStringLiteral("%BLOB%"), dialect::blobType(db().dialect()));
    ASSERT_TRUE(db().exec(dialect::columnTypes(db().dialect(), create))) << db().lastError().toStdString();
    Tinfoproperty p;
    p.caption = QStringLiteral("Inbox");
    const QString folder = InsertNode(db(), p, QStringLiteral("0"));
    ASSERT_TRUE(db().exec(QStringLiteral("insert into zel_mailspool (folderid,mailtype,message) values (:f,'I',:m)"),
                          {{QStringLiteral(":f"), folder.toLongLong()},
                           {QStringLiteral(":m"), QByteArray("Subject: waiting\r\n\r\nbody\r\n")}}));
    // Adds the attempt columns to the existing table; the waiting row must survive it.
    ASSERT_TRUE(EnsureMailTables(db())) << db().lastError().toStdString();
    // One message processed; it leaves the spool and becomes a node captioned from its Subject
    // line.
    EXPECT_EQ(DrainMailSpool(db()), 1);
    EXPECT_EQ(db().scalar(QStringLiteral("select count(*) from zel_mailspool")).toInt(), 0);
    EXPECT_EQ(db().scalar(QStringLiteral("select count(*) from info where caption='waiting'")).toInt(), 1);
}

// A knowledge base made again under the same connection string (deleted and created anew, as the
// tables below are dropped) gets its mail tables again in this process.
TEST_P(MailAccountsTest, ARecreatedKnowledgeBaseGetsItsMailTablesAgain) {
    // The mail tables are made once in this process first, so the drops below leave the tables
    // gone while the process has already made them once.
    ASSERT_TRUE(EnsureMailTables(db()));
    TMailReg a = sample(QStringLiteral("first"));
    ASSERT_FALSE(InsertAccount(db(), a, QStringLiteral("admin")).isEmpty()) << db().lastError().toStdString();
    for (const char* table : {"zel_mailsecurity", "zel_mailuidl", "zel_mailspool", "zel_mailloop"})
        ASSERT_TRUE(db().exec(QStringLiteral("drop table ") + QString::fromLatin1(table))) << table;
    TMailReg b = sample(QStringLiteral("second"));
    // This insert writes a security row, so it succeeds only if the tables are made again rather
    // than taken as already there.
    EXPECT_FALSE(InsertAccount(db(), b, QStringLiteral("admin")).isEmpty()) << db().lastError().toStdString();
    // Queuing returns a positive value on success; waitIdle waits for the decoder thread before
    // the spool is drained into a node captioned "again".
    EXPECT_GT(QueueIncomingMessage(db(), "Subject: again\r\n\r\nbody\r\n", b.incomingId, b, QStringLiteral("I")), 0)
        << db().lastError().toStdString();
    TMimeDecorderTrd::waitIdle();
    DrainMailSpool(db());
    EXPECT_EQ(db().scalar(QStringLiteral("select count(*) from info where caption='again'")).toInt(), 1);
    // Tls reads back only from a security row; without one it would read as StartTls, as in the
    // older-rows test.
    EXPECT_EQ(LoadAccountById(db(), b.id).pop3Tls, MailTls::Tls); // its security row was written
}

// Runs MailAccountsTest on each database dialect.
ZEL_INSTANTIATE_DB_TEST(MailAccountsTest);
