// The mail windows in the main window, offscreen, on both databases: the account manager, the wizard,
// the settings dialog, the mail menu and mail runs with their progress window against the scripted
// POP3 server and the mail test servers.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMutex>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>

#include "base/RuntimeSettings.h"
#include "base/Strings.h"
#include "editor/DocumentState.h"
#include "mail/MailAccounts.h"
#include "mail/MailRules.h"
#include "mail/MailSend.h"
#include "mail/ScriptedPop3.h"
#include "mail/TMail.h"
#include "mail/TMimeDecorderTrd.h"
#include "mail/ui/TFrmIncomingMail.h"
#include "mail/ui/TFrmMail.h"
#include "mail/ui/TFrmMailRule.h"
#include "mail/ui/TFrmMailSet.h"
#include "mail/ui/TFrmNewMail.h"
#include "mail/ui/TFrmPopLogin.h"
#include "mail/ui/TFrmSmtpAccount.h"
#include "mail/ui/TIncomingFolderEdit.h"
#include "mail/ui/TMailCommands.h"
#include "shell/ui/Sounds.h"
#include "shell/ui/TFrmMain.h"
#include "support/MailFakes.h"
#include "support/MainWindowTest.h"
#include "tree/TreeRules.h"
#include "tree/ui/NodeImages.h"
#include "tree/ui/TFileList.h"
#include "tree/ui/TTreePanel.h"
#include "tree/ui/TreeAsk.h"
#include "tree/ui/TvMain.h"

namespace zel::test {
namespace {

// Returns the variable as a QString, which is empty when the variable is unset; the callers below
// treat an empty result as "not configured".
QString env(const char* name) {
    return qEnvironmentVariable(name);
}

// Builds a minimal text/plain message with CRLF line ends, a blank line between headers and body,
// and a trailing CRLF. The subject is inserted unescaped, so a test can put markup in it and check
// that the UI shows it as plain text.
QByteArray message(const QByteArray& subject, const QByteArray& body) {
    return "From: Sender <sender@example.org>\r\nTo: alice@example.org\r\nSubject: " + subject +
           "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body + "\r\n";
}

// Fixture for the main-window mail tests. The helpers create accounts, outbox and sent-box rows,
// and maildir files for the external server, and they wait for mail runs. Each test then opens the
// frame itself with openFrame.
class MailUi : public MainWindowTest {
protected:
    // Returns early when the base fixture skipped or failed, so a test that will not run never
    // touches the current user.
    void SetUp() override {
        MainWindowTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // As the login leaves them.
        CurrentUser().code = QStringLiteral("admin");
        CurrentUser().name = QStringLiteral("Admin");
        // Tests that need a timer run start mail->timer() themselves, so they do not depend on
        // these user settings.
        CurrentUser().mailAtLogin = false;
        CurrentUser().mailInterval = -1;
    }
    // Stops any mail run still active before the base teardown runs, so no run outlives the test
    // that started it.
    void TearDown() override {
        StopMailRun();
        MainWindowTest::TearDown();
    }

    TMailReg account(const QString& name, const QString& user = QStringLiteral("admin"), int port = 110) {
        TMailReg r = NewMailAccount(name, name.toLower() + QStringLiteral("@example.org"), QStringLiteral("127.0.0.1"),
                                    QStringLiteral("alice"), QStringLiteral("secret"), true, QString(), false, false);
        r.pop3Port = port;
        r.pop3Tls = MailTls::None;
        r.allowPlain = true;
        EXPECT_FALSE(InsertAccount(db(), r, user).isEmpty()) << db().lastError().toStdString();
        return r;
    }
    // Reads the info.inbox flag of a folder; the tests compare it with "Y" or "N".
    QString inboxMark(const QString& folder) { return column(QStringLiteral("info"), QStringLiteral("inbox"), folder); }
    // An outbox or sent-box message of the account.
    QString mailIn(qint64 box, const QString& caption, const QString& accountName) {
        const QString node = add(QString::number(box), caption);
        const qint64 mail = addMailRow(node);
        EXPECT_TRUE(db().exec(QStringLiteral("update mail set account=:a,mailaddress=:to,subject=:s where id=:id"),
                              {{QStringLiteral(":a"), accountName},
                               {QStringLiteral(":to"), QStringLiteral("bob@example.org")},
                               {QStringLiteral(":s"), caption},
                               {QStringLiteral(":id"), mail}}));
        return node;
    }
    // Joins info.mailid to mail.id. When no row matches, the invalid scalar converts to an empty
    // string.
    QString mailAccountOf(const QString& node) {
        return db()
            .scalar(QStringLiteral("select mail.account from info,mail where info.mailid=mail.id and info.id=:id"),
                    {{QStringLiteral(":id"), node.toLongLong()}})
            .toString();
    }
    // Returns true only when ZEL_TEST_POP3_PORT is set. Without it the test is skipped, but under
    // CI a failure is also recorded, so a missing server cannot pass unnoticed as a skip.
    bool dovecot() {
        if (!env("ZEL_TEST_POP3_PORT").isEmpty()) return true;
        if (!env("CI").isEmpty()) ADD_FAILURE() << "the POP3 test server is not running under CI";
        return false;
    }
    // The maildir path is ZEL_TEST_MAILDIR/<user>/Maildir.
    QString maildir(const char* user) {
        return env("ZEL_TEST_MAILDIR") + u'/' + QString::fromUtf8(user) + QStringLiteral("/Maildir");
    }
    // Empties the new, cur and tmp subfolders, then deletes the top-level files whose names begin
    // with "dovecot". Messages from an earlier test therefore cannot reach this one.
    void clearMaildir(const char* user) {
        for (const char* sub : {"new", "cur", "tmp"}) {
            QDir d(maildir(user) + u'/' + QString::fromUtf8(sub));
            for (const QString& f : d.entryList(QDir::Files))
                d.remove(f);
        }
        for (const QString& f : QDir(maildir(user)).entryList({QStringLiteral("dovecot*")}, QDir::Files))
            QFile::remove(maildir(user) + u'/' + f);
    }
    // The file name joins the current milliseconds with a counter that never resets, so two
    // deliveries in the same millisecond still get distinct names: <ms>.1.ui, then <ms>.2.ui.
    void deliver(const char* user, const QByteArray& raw) {
        static int n = 0;
        QFile f(maildir(user) + QStringLiteral("/new/%1.%2.ui").arg(QDateTime::currentMSecsSinceEpoch()).arg(++n));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(raw);
        f.close();
        // Grants read and write to owner, group and others, so access to the file is not limited
        // to the test's own user.
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther |
                         QFileDevice::WriteOther | QFileDevice::ReadGroup | QFileDevice::WriteGroup);
    }
    // Waits up to 30 s for CurrentMailRun() to become null, which is how these tests detect that a
    // run has finished.
    bool runEnded() {
        return waitFor([] { return CurrentMailRun() == nullptr; }, 30000);
    }
    // Formats each row as "column 1|column 0". Column 1 holds "ERROR" for error rows and is empty
    // otherwise, so rows read "ERROR|text" or "|text".
    QStringList rows(const TFrmIncomingMail* w) {
        QStringList out;
        for (int i = 0; i < w->TvList->topLevelItemCount(); ++i)
            out << w->TvList->topLevelItem(i)->text(1) + u'|' + w->TvList->topLevelItem(i)->text(0);
        return out;
    }
};

// With no account at all, all five mail commands are enabled once the Mail part is opened. They
// all turn off when the session closes.
TEST_P(MailUi, MailCommandsFollowTheSession) {
    const QString doc = add(QStringLiteral("0"), QStringLiteral("doc"));
    openFrame(TreeOnly | Mail);
    for (const char* name : {"btnReceive", "btnMailSet", "btnOutbox", "btnAddressBook", "btnMailRule"})
        EXPECT_TRUE(command(name)->isEnabled()) << name;
    ASSERT_TRUE(tree->tree()->selectNode(doc));
    // Recomputes the tree's command states so they reflect the newly selected plain document. That
    // document may be deleted but not sent to mail or replayed.
    tree->recomputeStates();
    EXPECT_TRUE(tree->isEnabled(TreeCommand::Delete));
    EXPECT_FALSE(tree->isEnabled(TreeCommand::SendToMail));
    EXPECT_FALSE(tree->action(TreeCommand::SendToMail)->isEnabled());
    EXPECT_FALSE(tree->action(TreeCommand::Replay)->isEnabled());

    emit frame->sessionClosing();
    for (const char* name : {"btnReceive", "btnMailSet", "btnOutbox", "btnAddressBook", "btnMailRule"})
        EXPECT_FALSE(command(name)->isEnabled()) << name;
}

TEST_P(MailUi, MailBoxesOpenAsTheirListWithMailColumns) {
    const TMailReg a = account(QStringLiteral("Work"));
    const QString waiting = mailIn(RuntimeSettings().outboxNode, QStringLiteral("waiting"), a.name);
    const QString plain = add(QStringLiteral("0"), QStringLiteral("plain"));
    add(plain, QStringLiteral("child"));
    openFrame(TreeOnly | Mail);
    struct Case {
        QString id;
        bool mailView;
    };
    // Every case expects the mail columns. The outbox and sent box come from the runtime settings,
    // and the account's inbox comes from the created account.
    const Case cases[] = {{QString::number(RuntimeSettings().outboxNode), true},
                          {QString::number(RuntimeSettings().sendboxNode), true},
                          {a.incomingId, true}};
    for (const Case& c : cases) {
        // Goes back to the normal tab before each open, so the next check proves that openItem
        // switched to the list rather than the list staying up from the previous case.
        frame->documentTabs()->setCurrentIndex(TabNormal);
        ASSERT_TRUE(tree->tree()->selectNode(c.id)) << c.id.toStdString();
        tree->openItem(tree->tree()->currentItem());
        EXPECT_EQ(frame->documentTabs()->currentIndex(), int(TabFileList)) << c.id.toStdString();
        EXPECT_EQ(tree->fileList()->mailView(), c.mailView) << c.id.toStdString();
    }
    // The outbox's list holds its message; the "Outbox" command opens it as well.
    frame->documentTabs()->setCurrentIndex(TabNormal);
    // Starts from the normal tab, so the checks below show that the command both selected the
    // outbox node and switched to its list.
    command("btnOutbox")->trigger();
    EXPECT_EQ(tree->currentId(), QString::number(RuntimeSettings().outboxNode));
    EXPECT_EQ(frame->documentTabs()->currentIndex(), int(TabFileList));
    // The list holds exactly the single outbox message created above.
    ASSERT_EQ(tree->fileList()->topLevelItemCount(), 1);
    EXPECT_EQ(tree->fileList()->topLevelItem(0)->text(0), QStringLiteral("waiting"));
    (void)waiting;
}

// Each page of the wizard refuses what it must before the next shows; the store check runs again at
// "Finish" because another user may take the name meanwhile.
TEST_P(MailUi, WizardChecksEachPageInOrderAndMakesOrReusesTheInbox) {
    // "Taken" belongs to bob, but the wizard runs for admin, so the "tAKEN" step below shows that
    // the name check refuses another user's name typed in a different case.
    account(QStringLiteral("Taken"), QStringLiteral("bob"));
    // A root folder with the caption the wizard would give the "Second" inbox; the manager part of
    // the test expects it to be reused rather than duplicated.
    const QString existing = add(QStringLiteral("0"), QStringLiteral("Inbox of Second"));
    openFrame(TreeOnly | Mail);
    // Collects every message the UI would show, so each step can compare the exact list.
    Ask().inform = [this](QWidget*, const QString& text) { informed.push_back(text); };

    TFrmNewMail wizard(db(), QStringLiteral("admin"), frame.get());
    struct Step {
        QLineEdit* field;
        QString text;
        int message; // 0: the next page shows
        int pageAfter;
    };
    // Steps run in order on one wizard. Each gives the field, the text typed, the message number
    // expected (0 for none) and the page expected afterwards. A refused step leaves the wizard on
    // the same page.
    const Step steps[] = {
        {wizard.edtname, QString(), 41124, TFrmNewMail::PageName},
        {wizard.edtname, QStringLiteral("tAKEN"), 41129, TFrmNewMail::PageName},
        {wizard.edtname, QStringLiteral("Mine"), 0, TFrmNewMail::PageAddress},
        {wizard.edtMail, QStringLiteral("   "), 41125, TFrmNewMail::PageAddress},
        {wizard.edtMail, QStringLiteral("mine.example.org"), 41339, TFrmNewMail::PageAddress},
        {wizard.edtMail, QStringLiteral("mine@example.org"), 0, TFrmNewMail::PageServer},
        {wizard.edtPop3, QString(), 41126, TFrmNewMail::PageServer},
        {wizard.edtPop3, QStringLiteral("pop.example.org"), 0, TFrmNewMail::PageAccount},
    };
    for (const Step& s : steps) {
        // The list is cleared per step, so a step passes only if it produced exactly its own
        // message, or none.
        informed.clear();
        s.field->setText(s.text);
        wizard.btnNextClick();
        EXPECT_EQ(wizard.page(), s.pageAfter) << s.text.toStdString();
        if (s.message)
            EXPECT_EQ(informed, std::vector<QString>{GetString(s.message)}) << s.text.toStdString();
        else
            EXPECT_TRUE(informed.empty()) << s.text.toStdString();
    }
    // From the account page, Next leads to the finish page, and Next on the finish page accepts
    // the dialog.
    wizard.btnNextClick();
    EXPECT_EQ(wizard.page(), int(TFrmNewMail::PageFinish));
    wizard.btnNextClick();
    EXPECT_EQ(wizard.result(), int(QDialog::Accepted));
    // The stored account takes its reply address from the mail address and gets a new inbox
    // captioned "Inbox of Mine", marked as an inbox.
    const TMailReg mine = LoadAccount(db(), QStringLiteral("Mine"), QStringLiteral("admin"));
    ASSERT_FALSE(mine.isEmpty());
    EXPECT_EQ(mine.mailAddress, QStringLiteral("mine@example.org"));
    EXPECT_EQ(mine.replyAddress, QStringLiteral("mine@example.org"));
    EXPECT_EQ(GetNodeCaption(db(), mine.incomingId), QStringLiteral("Inbox of Mine"));
    EXPECT_EQ(inboxMark(mine.incomingId), QStringLiteral("Y"));

    // Through the account manager: a live folder of the account's name is reused and shows as an inbox.
    onDialog = [&](QDialog* d) {
        if (auto* manager = qobject_cast<TFrmMail*>(d)) {
            manager->btnNewClick();
            return true;
        }
        auto* w = qobject_cast<TFrmNewMail*>(d);
        if (!w) return false;
        w->edtname->setText(QStringLiteral("Second"));
        w->edtMail->setText(QStringLiteral("second@example.org"));
        w->edtPop3->setText(QStringLiteral("pop.example.org"));
        // Five clicks are exactly enough: name to address, to server, to account, to finish, then
        // accept. The bound of 5 stops the loop if a page refuses.
        for (int i = 0; i < 5 && w->result() != QDialog::Accepted; ++i)
            w->btnNextClick();
        return w->result() == QDialog::Accepted;
    };
    command("btnMailSet")->trigger();
    const TMailReg second = LoadAccount(db(), QStringLiteral("Second"), QStringLiteral("admin"));
    ASSERT_FALSE(second.isEmpty());
    // The account took the existing "Inbox of Second" folder instead of creating a second folder.
    EXPECT_EQ(second.incomingId, existing);
    QTreeWidgetItem* item = tree->tree()->findItem(existing);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(TvMain::itemImage(item), int(ImgInbox));
    // The mail menu names the runs, then the accounts.
    QStringList menu;
    // Separators are skipped, so the list holds only the three run entries followed by the account
    // names.
    for (QAction* a : mail->runEntries())
        if (!a->isSeparator()) menu << a->text();
    EXPECT_EQ(menu, (QStringList{GetString(41130), GetString(41131), GetString(41132), QStringLiteral("Mine"),
                                 QStringLiteral("Second")}));
}

// The dialog edits admin's "Work", while "Other" belongs to bob, so renaming to "other" must be
// refused just as in the wizard.
TEST_P(MailUi, SettingsDialogChecksAsTheWizardAndKeepsWhatWasTyped) {
    account(QStringLiteral("Other"), QStringLiteral("bob"));
    const TMailReg a = account(QStringLiteral("Work"));
    openFrame(TreeOnly | Mail);
    TFrmMailSet dialog(db(), LoadAccountById(db(), a.id), frame.get());
    struct Case {
        QLineEdit* field;
        QString text;
        int message;
    };
    // Port values 0, 65536 and "abc" all produce the same message, and so does an empty SMTP port.
    // A name of one space is treated like an empty name, giving the wizard's empty-name message.
    const Case cases[] = {
        {dialog.edtPop3Port, QStringLiteral("0"), 48201},   {dialog.edtPop3Port, QStringLiteral("65536"), 48201},
        {dialog.edtPop3Port, QStringLiteral("abc"), 48201}, {dialog.edtsmtpPort, QString(), 48201},
        {dialog.edtName, QStringLiteral(" "), 41124},       {dialog.edtName, QStringLiteral("other"), 41129},
        {dialog.edtMailAddress, QString(), 41125},          {dialog.edtpop3, QString(), 41126},
    };
    for (const Case& c : cases) {
        // Each case restores the field afterwards, so only one field is invalid at a time and each
        // message can be traced to its case.
        const QString before = c.field->text();
        informed.clear();
        c.field->setText(c.text);
        dialog.btnOKClick();
        EXPECT_EQ(informed, std::vector<QString>{GetString(c.message)}) << c.text.toStdString();
        EXPECT_NE(dialog.result(), int(QDialog::Accepted));
        EXPECT_EQ(c.field->text(), c.text); // the text stays for correcting
        c.field->setText(before);
    }
    // No refused OK wrote anything; the stored name and port are still the originals.
    const TMailReg unchanged = LoadAccountById(db(), a.id);
    EXPECT_EQ(unchanged.name, QStringLiteral("Work"));
    EXPECT_EQ(unchanged.pop3Port, 110);

    informed.clear();
    dialog.edtPop3Port->setText(QStringLiteral("995"));
    // 65535 is accepted, while 65536 was refused above, which shows the upper bound is inclusive.
    dialog.edtsmtpPort->setText(QStringLiteral("65535"));
    // Index 0 of the POP3 TLS box is stored as MailTls::Tls, as the check on stored.pop3Tls below
    // shows.
    dialog.cbxPop3Tls->setCurrentIndex(0);
    dialog.chkAllowPlain->setChecked(false);
    dialog.edtCaFile->setText(QStringLiteral("/etc/zel-ca.pem"));
    dialog.btnOKClick();
    EXPECT_TRUE(informed.empty());
    EXPECT_EQ(dialog.result(), int(QDialog::Accepted));
    const TMailReg stored = LoadAccountById(db(), a.id);
    EXPECT_EQ(stored.pop3Port, 995);
    EXPECT_EQ(stored.smtpPort, 65535);
    EXPECT_EQ(stored.pop3Tls, MailTls::Tls);
    EXPECT_FALSE(stored.allowPlain);
    EXPECT_EQ(stored.caFile, QStringLiteral("/etc/zel-ca.pem"));
}

// The account starts without SMTP authentication. Giving SMTP a login of its own in the sub-dialog
// must tick the authentication box in the settings dialog.
TEST_P(MailUi, SmtpLoginOfItsOwnTurnsAuthenticationOn) {
    const TMailReg a = account(QStringLiteral("Work"));
    openFrame(TreeOnly | Mail);
    TFrmMailSet dialog(db(), LoadAccountById(db(), a.id), frame.get());
    ASSERT_FALSE(dialog.chkauth->isChecked());
    onDialog = [](QDialog* d) {
        auto* smtp = qobject_cast<TFrmSmtpAccount*>(d);
        if (!smtp) return false;
        // While "same as incoming" is ticked, the name field is disabled; unticking it enables the
        // field.
        EXPECT_FALSE(smtp->edtname->isEnabled()); // same as POP3: no login of its own
        smtp->chkSameincoming->setChecked(false);
        EXPECT_TRUE(smtp->edtname->isEnabled());
        smtp->edtname->setText(QStringLiteral("smtp-user"));
        smtp->edtpassword->setText(QStringLiteral("smtp-secret"));
        return true;
    };
    dialog.btnSettingClick();
    EXPECT_TRUE(dialog.chkauth->isChecked());
    dialog.btnOKClick();
    const TMailReg stored = LoadAccountById(db(), a.id);
    EXPECT_TRUE(stored.authSmtp);
    EXPECT_FALSE(stored.authSmtpSamePop);
    EXPECT_EQ(stored.smtpAccount, QStringLiteral("smtp-user"));
    EXPECT_EQ(stored.smtpPassword, QStringLiteral("smtp-secret"));
    // SmtpAccountOf picks the SMTP login rather than the POP3 one once authSmtpSamePop is off.
    EXPECT_EQ(SmtpAccountOf(stored).user, QStringLiteral("smtp-user"));
}

// The outbox names its messages' account: after a rename they must still be the account's to send.
TEST_P(MailUi, RenamedAccountStillSendsItsOutbox) {
    // The fake server's port is taken from start() and written into the account.
    FakeSmtp smtp;
    const quint16 port = smtp.start();
    TMailReg a = account(QStringLiteral("Old"));
    // Reloads the stored account, so the SMTP fields are edited on top of what InsertAccount
    // wrote.
    a = LoadAccountById(db(), a.id);
    a.smtp = QStringLiteral("127.0.0.1");
    a.smtpPort = port;
    a.smtpTls = MailTls::None;
    a.directSend = false;
    ASSERT_TRUE(UpdateAccount(db(), a, a.id));
    // One message waits in the outbox and one already sits in the sent box, both under the old
    // name "Old".
    const QString waiting = mailIn(RuntimeSettings().outboxNode, QStringLiteral("waiting"), QStringLiteral("Old"));
    const QString sent = mailIn(RuntimeSettings().sendboxNode, QStringLiteral("sent before"), QStringLiteral("Old"));
    openFrame(TreeOnly | Mail);

    onDialog = [](QDialog* d) {
        // The manager's Property button opens the settings dialog for the account, which is
        // renamed and accepted in the second branch.
        if (auto* manager = qobject_cast<TFrmMail*>(d)) {
            manager->btnPropertyClick();
            return true;
        }
        auto* set = qobject_cast<TFrmMailSet*>(d);
        if (!set) return false;
        set->edtName->setText(QStringLiteral("New"));
        set->btnOKClick();
        return set->result() == QDialog::Accepted;
    };
    command("btnMailSet")->trigger();
    ASSERT_EQ(LoadAccountById(db(), a.id).name, QStringLiteral("New"));
    EXPECT_EQ(mailAccountOf(waiting), QStringLiteral("New"));
    EXPECT_EQ(mailAccountOf(sent), QStringLiteral("Old")); // what went out keeps its history

    // Sends the outbox for the renamed account; it finds the message only if the rename also moved
    // its outbox rows to "New".
    SendRun run(db());
    ASSERT_TRUE(SendAccount(run, SmtpAccountOf(LoadAccountById(db(), a.id))));
    EXPECT_EQ(run.sentCount, 1);
    // The fake server is stopped before its captured messages and protocol text are read.
    smtp.stop();
    ASSERT_EQ(smtp.messages().size(), 1);
    EXPECT_TRUE(smtp.received().contains("RCPT TO:<bob@example.org>"));
}

TEST_P(MailUi, RemovingTheLastAccountOfAFolderClearsItsInboxMark) {
    const TMailReg first = account(QStringLiteral("First"));
    // The second account is given the first account's incoming folder as its inbox, so two
    // accounts share one folder.
    TMailReg second =
        NewMailAccount(QStringLiteral("Second"), QStringLiteral("s@example.org"), QStringLiteral("pop.example.org"),
                       QString(), QString(), false, QString(), false, false, first.incomingId);
    ASSERT_FALSE(InsertAccount(db(), second, QStringLiteral("admin")).isEmpty());
    // A received document in the shared folder; removing accounts must leave it in place.
    const QString kept = add(first.incomingId, QStringLiteral("received"));
    openFrame(TreeOnly | Mail);
    // Two yes answers, one for each removal confirmation recorded in asked.
    answers = {true, true};
    int removed = 0;
    onDialog = [&](QDialog* d) {
        auto* manager = qobject_cast<TFrmMail*>(d);
        if (!manager) return false;
        EXPECT_EQ(manager->lvMail->topLevelItemCount(), 2);
        for (int i = 0; i < 2; ++i) {
            // Always removes the top item. After the first removal the remaining account moves up,
            // so the same index reaches both.
            manager->lvMail->setCurrentItem(manager->lvMail->topLevelItem(0));
            manager->btnRemoveClick();
            ++removed;
            // Another account still points at the folder after the first removal.
            EXPECT_EQ(inboxMark(first.incomingId), i == 0 ? QStringLiteral("Y") : QStringLiteral("N"));
        }
        EXPECT_EQ(manager->lvMail->topLevelItemCount(), 0);
        return true;
    };
    command("btnMailSet")->trigger();
    EXPECT_EQ(removed, 2);
    EXPECT_EQ(asked, (std::vector<QString>{GetString(41127), GetString(41127)}));
    EXPECT_TRUE(ListAccounts(db(), QStringLiteral("admin")).isEmpty());
    EXPECT_EQ(GetNodeCaption(db(), kept), QStringLiteral("received"));
    // Once no account uses the folder, its tree item falls back from the inbox image to the plain
    // folder image.
    QTreeWidgetItem* item = tree->tree()->findItem(first.incomingId);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(TvMain::itemImage(item), int(ImgFolder));
    // The welcome window's mail link opens the same manager.
    int managers = 0;
    // The hook both counts the manager and returns true, because the incremented counter is
    // nonzero.
    onDialog = [&](QDialog* d) { return qobject_cast<TFrmMail*>(d) && ++managers; };
    emit frame->welcomeLinkActivated(2);
    EXPECT_EQ(managers, 1);
}

// The progress window shows what a run reported however fast it came: every row in order, the last
// status and bar position; a new run drops what the last one reported and was not shown yet.
TEST(IncomingMailWindow, ShowsEveryReportAndANewRunDropsTheOldOnes) {
    TFrmIncomingMail w;
    for (int i = 0; i < 300; ++i) {
        w.setStatus(QStringLiteral("Messsage %1 of 300").arg(i + 1));
        // Rows whose index modulo 100 is 7 are errors: rows 7, 107 and 207, which gives the count
        // of 3.
        w.addRow(QStringLiteral("row %1").arg(i), i % 100 == 7);
        w.setBar(300, i + 1);
    }
    // Error rows are counted as they are reported, before any flush has put rows into the list.
    EXPECT_EQ(w.errorRows(), 3);
    w.flush();
    ASSERT_EQ(w.TvList->topLevelItemCount(), 300);
    for (int i = 0; i < 300; ++i) {
        EXPECT_EQ(w.TvList->topLevelItem(i)->text(0), QStringLiteral("row %1").arg(i));
        EXPECT_EQ(w.TvList->topLevelItem(i)->text(1), i % 100 == 7 ? QStringLiteral("ERROR") : QString());
    }
    EXPECT_EQ(w.lblStatu->text(), QStringLiteral("Messsage 300 of 300"));
    EXPECT_EQ(w.ProgressBar->maximum(), 300);
    EXPECT_EQ(w.ProgressBar->value(), 300);
    // A position past the end shows as the end.
    w.setBar(10, 50);
    w.flush();
    EXPECT_EQ(w.ProgressBar->value(), 10);

    w.addRow(QStringLiteral("stale"), true);
    w.setStatus(QStringLiteral("stale"));
    w.setBar(10, 5);
    // Reset drops the stale row, status and bar that were queued but not yet flushed, so after the
    // flush the window is empty.
    w.reset();
    w.flush();
    EXPECT_EQ(w.TvList->topLevelItemCount(), 0);
    EXPECT_EQ(w.errorRows(), 0);
    EXPECT_TRUE(w.lblStatu->text().isEmpty());
    EXPECT_EQ(w.ProgressBar->value(), 0);
    // Without a flush the window's own timer shows the rows.
    w.addRow(QStringLiteral("later"), false);
    // No flush is called here; only the window's own timer can bring the row into the list within
    // 5 s.
    EXPECT_TRUE(waitFor([&] { return w.TvList->topLevelItemCount() == 1; }, 5000));
}

// New documents reach the expanded folder and its list in batches: each shows once however often it
// is announced (the folder may also have been expanded after it came), in id order; a document in the
// bin or announced for another folder is not added to this one.
TEST_P(MailUi, AnnouncedDocumentsShowOnceInTheTreeAndTheList) {
    const TMailReg a = account(QStringLiteral("Work"));
    const QString other = add(QStringLiteral("0"), QStringLiteral("other"));
    openFrame(TreeOnly | Mail);
    // The inbox is selected, opened as the list and expanded, so its tree item and its list are
    // both targets for the announcements below.
    frame->show(); // the list in view is the one that gets rows
    tree->tree()->rootItem()->setExpanded(true);
    ASSERT_TRUE(tree->tree()->selectNode(a.incomingId));
    QTreeWidgetItem* inbox = tree->tree()->currentItem();
    tree->openItem(inbox);
    inbox->setExpanded(true);
    ASSERT_EQ(tree->fileList()->shownId(), a.incomingId);
    ASSERT_TRUE(tree->fileList()->isVisible());
    QStringList ids;
    // Zero-padded captions m00 to m39 keep the tree's caption order the same as the creation
    // order.
    for (int i = 0; i < 20; ++i)
        ids << add(a.incomingId, QStringLiteral("m%1").arg(i, 2, 10, QLatin1Char('0')));
    // These are shown already when the folder is expanded again; the next twenty are not.
    tree->tree()->reloadChildren(inbox);
    ASSERT_EQ(inbox->childCount(), 20);
    for (int i = 20; i < 40; ++i)
        ids << add(a.incomingId, QStringLiteral("m%1").arg(i, 2, 10, QLatin1Char('0')));
    const QString binned = add(a.incomingId, QStringLiteral("binned"));
    // Marking the document as deleted puts it in the bin; it is announced for the inbox all the
    // same.
    ASSERT_TRUE(db().exec(QStringLiteral("update info set hasdelete='Y' where id=:id"),
                          {{QStringLiteral(":id"), binned.toLongLong()}}));
    const QString elsewhere = add(other, QStringLiteral("elsewhere"));
    // Every one announced twice, newest first.
    for (int round = 0; round < 2; ++round) {
        // Announcing twice in reverse id order checks both that duplicates are dropped and that
        // the tree ends up in id order rather than arrival order.
        for (qsizetype i = ids.size() - 1; i >= 0; --i)
            emit MailEvents().nodeAdded(ids[i], a.incomingId, QString());
        emit MailEvents().nodeAdded(binned, a.incomingId, QString());
        emit MailEvents().nodeAdded(elsewhere, other, QString());
    }
    // Announcements are shown in their order: once the last one shows, all before it were handled.
    const QString last = add(a.incomingId, QStringLiteral("m99"));
    emit MailEvents().nodeAdded(last, a.incomingId, QString());
    ASSERT_TRUE(waitFor([&] { return tree->fileList()->rowFor(last) != nullptr; }, 10000));
    ids << last;
    QStringList inTree, list;
    for (int i = 0; i < inbox->childCount(); ++i)
        inTree << inbox->child(i)->text(ColId);
    for (int i = 0; i < tree->fileList()->topLevelItemCount(); ++i)
        list << TFileList::rowId(tree->fileList()->topLevelItem(i));
    EXPECT_EQ(inTree, ids);
    // The list is compared after sorting by numeric id, so only its contents are checked, not its
    // order. Equal sizes still rule out duplicates.
    QStringList sortedList = list;
    std::sort(sortedList.begin(), sortedList.end(),
              [](const QString& x, const QString& y) { return x.toLongLong() < y.toLongLong(); });
    EXPECT_EQ(sortedList, ids);
    EXPECT_EQ(tree->tree()->findItem(elsewhere), nullptr); // "other" is not expanded
}

// A run counts its messages from 1 of N in the progress window and brings them into the tree.
TEST_P(MailUi, ReceiveRunShowsProgressAndTheNewDocuments) {
    // Needs the external POP3 server and its maildir; both are cleared and filled fresh, so the
    // run sees exactly these two messages.
    if (!dovecot()) GTEST_SKIP() << "no POP3 test server";
    clearMaildir("alice");
    deliver("alice", message("first", "one"));
    deliver("alice", message("second <b>not bold</b>", "two"));
    TMailReg a = account(QStringLiteral("Alice"), QStringLiteral("admin"), env("ZEL_TEST_POP3_PORT").toInt());
    a = LoadAccountById(db(), a.id);
    // Switches to StartTls with the test CA and forbids a plain login, so the run must secure the
    // connection before logging in.
    a.pop3Tls = MailTls::StartTls;
    a.allowPlain = false;
    a.caFile = env("ZEL_TEST_MAIL_CA");
    ASSERT_TRUE(UpdateAccount(db(), a, a.id));
    openFrame(TreeOnly | Mail);
    tree->tree()->rootItem()->setExpanded(true);
    ASSERT_TRUE(tree->tree()->selectNode(a.incomingId));
    // The inbox is expanded, so new documents appear as its children and the tree check below
    // works.
    tree->tree()->currentItem()->setExpanded(true);

    QStringList statuses;
    QMutex lock;
    command("btnReceive")->trigger();
    TMail* run = CurrentMailRun();
    ASSERT_NE(run, nullptr);
    // A direct connection runs the slot in whichever thread emits the status, hence the mutex
    // around statuses.
    QObject::connect(
        run, &TMail::statusChanged, run,
        [&](const QString& t) {
            QMutexLocker l(&lock);
            statuses << t;
        },
        Qt::DirectConnection);
    TFrmIncomingMail* window = mail->progressWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    ASSERT_TRUE(runEnded());
    // Waits for the decoder to go idle, so documents that are still being decoded after the run
    // ends reach the tree.
    TMimeDecorderTrd::waitIdle();
    QTreeWidgetItem* inbox = tree->tree()->findItem(a.incomingId);
    ASSERT_TRUE(waitFor([&] { return inbox->childCount() == 2; }, 10000));
    QMutexLocker l(&lock);
    const QString one = QStringLiteral("Messsage 1 of 2"), two = QStringLiteral("Messsage 2 of 2");
    // Returns the index of the first status containing the text, or -1 when none does.
    const auto at = [&](const QString& t) {
        for (int i = 0; i < statuses.size(); ++i)
            if (statuses[i].contains(t)) return i;
        return -1;
    };
    // Statuses may have been sent before the test listened; the second count always comes later.
    EXPECT_GE(at(two), 0) << statuses.join(u'\n').toStdString();
    if (at(one) >= 0) {
        EXPECT_LT(at(one), at(two));
    }
    const QStringList shown = rows(window);
    EXPECT_EQ(window->errorRows(), 0) << shown.join(u'\n').toStdString();
    // The subject with markup appears in exactly one row, and the status label is plain text, so
    // the markup is shown literally.
    EXPECT_TRUE(shown.filter(QStringLiteral("second <b>not bold</b>")).size() == 1) << shown.join(u'\n').toStdString();
    EXPECT_EQ(window->lblStatu->textFormat(), Qt::PlainText);
    EXPECT_EQ(frame->statusPanel(0)->text(), GetString(48241));
}

// Rules colour and mark the new documents the tree shows; a run that brought mail is heard (the sound
// is asked for; without an audio output it is skipped without waiting); the rows roll up and stay so.
TEST_P(MailUi, RuleMarksShowInTheTreeAndTheRunIsHeardAndRollsUp) {
    // Same server setup as the previous test. A rule marks as read, and colours with stored value
    // 255, any message whose subject matches "first".
    if (!dovecot()) GTEST_SKIP() << "no POP3 test server";
    clearMaildir("alice");
    deliver("alice", message("first", "one"));
    deliver("alice", message("second", "two"));
    TMailReg a = account(QStringLiteral("Alice"), QStringLiteral("admin"), env("ZEL_TEST_POP3_PORT").toInt());
    a = LoadAccountById(db(), a.id);
    a.pop3Tls = MailTls::StartTls;
    a.allowPlain = false;
    a.caFile = env("ZEL_TEST_MAIL_CA");
    ASSERT_TRUE(UpdateAccount(db(), a, a.id));
    TMailRuleDef r;
    r.id = InsertMailRule(db(), QStringLiteral("admin"), QStringLiteral("mark"));
    r.enabled = true;
    r.conditions = {{QString(), RuleIfSubject, 0, 0, JoinRuleList({QStringLiteral("first")})}};
    r.actions = {{QString(), RuleMarkRead, QString()}, {QString(), RuleColour, QStringLiteral("255")}};
    ASSERT_TRUE(SaveMailRule(db(), r)) << db().lastError().toStdString();
    // With mailRoll off, the run's window starts with its roll button checked and its rows shown.
    RuntimeSettings().mailRoll = false;
    openFrame(TreeOnly | Mail);
    tree->tree()->rootItem()->setExpanded(true);
    ASSERT_TRUE(tree->tree()->selectNode(a.incomingId));
    tree->tree()->currentItem()->setExpanded(true);
    // Counts earlier sound requests, so the checks below measure only the requests from this test.
    const qsizetype soundsBefore = RequestedSounds().count(QStringLiteral("notify.wav"));

    command("btnReceive")->trigger();
    ASSERT_TRUE(runEnded());
    TMimeDecorderTrd::waitIdle();
    QTreeWidgetItem* inbox = tree->tree()->findItem(a.incomingId);
    ASSERT_TRUE(waitFor([&] { return inbox->childCount() == 2; }, 10000));
    ASSERT_TRUE(
        waitFor([&] { return RequestedSounds().count(QStringLiteral("notify.wav")) == soundsBefore + 1; }, 5000));
    for (int i = 0; i < inbox->childCount(); ++i) {
        QTreeWidgetItem* item = inbox->child(i);
        // The rule's mark-read action makes "first" non-bold, while the unmarked message stays
        // bold; only "first" takes the rule's colour.
        const bool marked = item->text(0) == QStringLiteral("first");
        EXPECT_EQ(item->font(0).bold(), !marked) << item->text(0).toStdString();
        EXPECT_EQ(item->foreground(0).color() == StoredToColor(255), marked) << item->text(0).toStdString();
    }

    TFrmIncomingMail* window = mail->progressWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->btnRoll->isChecked());
    // One click rolls the window up, hides the list, shrinks it below 200 pixels and stores
    // mailRoll as on.
    window->btnRoll->click();
    EXPECT_TRUE(window->rolled());
    EXPECT_FALSE(window->TvList->isVisibleTo(window));
    EXPECT_LT(window->height(), 200);
    EXPECT_TRUE(RuntimeSettings().mailRoll);
    EXPECT_FALSE(window->btnRoll->accessibleName().isEmpty());
    // Saves a picture of the rolled window to a fixed file; the test checks nothing in it.
    window->grab().save(QStringLiteral("/tmp/h22c-progress-rolled.png"));
    // A new window reads the stored setting, so it opens rolled. Clicking it stores the setting as
    // off and restores the list at a height of at least 320.
    TFrmIncomingMail next;
    EXPECT_TRUE(next.rolled()); // the next window starts as the last one was left
    next.btnRoll->click();
    EXPECT_FALSE(RuntimeSettings().mailRoll);
    EXPECT_TRUE(next.TvList->isVisibleTo(&next));
    EXPECT_GE(next.height(), 320);

    // Nothing new: nothing to hear.
    command("btnReceive")->trigger();
    ASSERT_TRUE(runEnded());
    // Lets queued events be handled before the count is compared a second time.
    QCoreApplication::processEvents();
    EXPECT_EQ(RequestedSounds().count(QStringLiteral("notify.wav")), soundsBefore + 1);
}

// While a run waits for the server, a second request starts nothing and shows the first run's
// window; Cancel ends the run; a run of the timer stays hidden.
TEST_P(MailUi, SecondRequestShowsTheFirstRunAndCancelEndsIt) {
    ScriptedPop3 pop3;
    pop3.setMessages({{"u1", message("one", "1")}, {"u2", message("two", "2")}});
    // The scripted server answers RETR 2 only after a delay, so the run is still busy with the
    // server when the second request comes.
    pop3.stallInRetr = 2;
    account(QStringLiteral("Slow"), QStringLiteral("admin"), pop3.port());
    openFrame(TreeOnly | Mail);
    // The timer's own firing, without waiting minutes for it.
    mail->timer().start(0);
    ASSERT_TRUE(waitFor([] { return CurrentMailRun() != nullptr; }));
    mail->timer().stop();
    TMail* run = CurrentMailRun();
    ASSERT_NE(run, nullptr);
    TFrmIncomingMail* window = mail->progressWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->isVisible()); // the timer's run is quiet
    // Waits until the run has asked for the second message, so it is certainly in progress.
    ASSERT_TRUE(pop3.waitForLine("RETR 2", 10000));
    // Triggering Receive again reuses the running run and only shows its window.
    command("btnReceive")->trigger();
    EXPECT_EQ(CurrentMailRun(), run);
    EXPECT_TRUE(window->isVisible());
    window->btnCancel->click();
    // Cancel is disabled right after the click, so cancelling cannot be requested twice while the
    // run winds down.
    EXPECT_FALSE(window->btnCancel->isEnabled());
    ASSERT_TRUE(runEnded());
    // One session shows that the second request opened no connection of its own.
    EXPECT_EQ(pop3.sessions().size(), 1u);
}

// Logging out during a run ends the run before the session is gone: it never writes for the next.
TEST_P(MailUi, LogoutStopsTheRunFirst) {
    ScriptedPop3 pop3;
    pop3.setMessages({{"u1", message("one", "1")}});
    // The only message is delayed in RETR 1, so logout falls in the middle of its download.
    pop3.stallInRetr = 1;
    account(QStringLiteral("Slow"), QStringLiteral("admin"), pop3.port());
    openFrame(TreeOnly | Mail);
    command("btnReceive")->trigger();
    ASSERT_NE(CurrentMailRun(), nullptr);
    ASSERT_TRUE(pop3.waitForLine("RETR 1", 10000));
    // Closing the session clears the run at once; the check follows directly, with no waiting.
    emit frame->sessionClosing();
    EXPECT_EQ(CurrentMailRun(), nullptr);
    EXPECT_FALSE(command("btnReceive")->isEnabled());
    // Nothing of the stalled message was stored, and the server kept it.
    EXPECT_EQ(db().scalar(QStringLiteral("select count(*) from zel_mailuidl")).toLongLong(), 0);
    EXPECT_EQ(pop3.messages().size(), 1);
}

// A run of the timer shows no window: when it fails, the status bar says so.
TEST_P(MailUi, HiddenRunWithErrorsSaysSoInTheStatusBar) {
    account(QStringLiteral("Nowhere"), QStringLiteral("admin"), 1);
    openFrame(TreeOnly | Mail);
    mail->timer().start(0);
    ASSERT_TRUE(waitFor([] { return CurrentMailRun() != nullptr; }));
    mail->timer().stop();
    ASSERT_TRUE(runEnded());
    // The status panel is filled by the finished run, so the test waits for it before comparing
    // the text.
    ASSERT_TRUE(waitFor([&] { return !frame->statusPanel(0)->text().isEmpty(); }, 5000));
    EXPECT_FALSE(mail->progressWindow()->isVisible());
    EXPECT_GT(mail->progressWindow()->errorRows(), 0);
    EXPECT_EQ(frame->statusPanel(0)->text(), GetString(48240));
}

// The login dialog of a run that keeps no password: the typed login is used, and kept when asked to.
TEST_P(MailUi, LoginDialogAnswersTheRun) {
    ScriptedPop3 pop3;
    pop3.setMessages({{"u1", message("one", "1")}});
    // The account stores no password and is created with remembering off, so the run has to ask
    // for a login.
    TMailReg a = NewMailAccount(QStringLiteral("Ask"), QStringLiteral("ask@example.org"), QStringLiteral("127.0.0.1"),
                                QStringLiteral("alice"), QString(), false, QString(), false, false);
    a.pop3Port = pop3.port();
    a.pop3Tls = MailTls::None;
    a.allowPlain = true;
    ASSERT_FALSE(InsertAccount(db(), a, QStringLiteral("admin")).isEmpty());
    openFrame(TreeOnly | Mail);
    int logins = 0;
    onDialog = [&](QDialog* d) {
        auto* login = qobject_cast<TFrmPopLogin*>(d);
        if (!login) return false;
        ++logins;
        // The dialog shows the account's server and user; the test supplies the password and ticks
        // the box that keeps it.
        EXPECT_EQ(login->txtServer->text(), QStringLiteral("127.0.0.1"));
        EXPECT_EQ(login->edtUserID->text(), QStringLiteral("alice"));
        login->edtPassword->setText(QStringLiteral("secret"));
        login->chkSecurity->setChecked(true);
        return true;
    };
    command("btnReceive")->trigger();
    ASSERT_TRUE(runEnded());
    TMimeDecorderTrd::waitIdle();
    EXPECT_EQ(logins, 1);
    const TMailReg stored = LoadAccountById(db(), a.id);
    // With the box ticked, the account now remembers the typed password, and the run logged in
    // without errors.
    EXPECT_TRUE(stored.rememberPassword);
    EXPECT_EQ(stored.popPassword, QStringLiteral("secret"));
    EXPECT_EQ(mail->progressWindow()->errorRows(), 0) << rows(mail->progressWindow()).join(u'\n').toStdString();
}

// The rule editor saves the rule in hand on selection change, on "&Add" and on "&OK"; ticks, values
// and deletions reach the store as rows in their ";;" forms, and a deleted rule leaves no rows.
TEST_P(MailUi, RuleEditorRowsFollowAddTickEditSelectionAndDelete) {
    const TMailReg work = account(QStringLiteral("Work"));
    account(QStringLiteral("Other"), QStringLiteral("bob"));
    openFrame(TreeOnly | Mail);
    Ask().inform = [this](QWidget*, const QString& text) { informed.push_back(text); };
    // The colour hook always returns pure red; it is stored below as the action value 255.
    Ask().colour = [](QWidget*, const QColor&) -> std::optional<QColor> { return QColor(255, 0, 0); };
    // Keeps the current picker so it can be restored at the end. The replacement appends one fixed
    // entry to whatever the entries already hold.
    const MailMemberPicker typedEntries = MailRuleMemberPicker();
    MailRuleMemberPicker() = [](QWidget*, Database&, const QString& entries) -> std::optional<QString> {
        return entries + QStringLiteral("Ann;boss@example.org;");
    };
    // Lists a rule's rows as "type:value" sorted by type. For conditions the value is
    // keyword/include/relation, and for actions it is the keyword alone.
    auto ruleRows = [this](const QString& table, const QString& id) {
        QStringList out;
        Query q(db(),
                QStringLiteral("select type,%1 from %2 where ruleid=:id order by type")
                    .arg(table == QLatin1String("mailRuleCondition")
                             ? QStringLiteral("keyword||'/'||include||'/'||relation")
                             : QStringLiteral("keyword"),
                         table),
                {{QStringLiteral(":id"), id.toLongLong()}});
        while (q.next())
            out << QString::number(q.integer(0)) + u':' + q.text(1);
        return out;
    };
    QString first, second;
    bool ran = false;
    onDialog = [&](QDialog* d) -> bool {
        // Sets relation and include to 1, and adds " Rechnung" with its spaces, which are trimmed
        // when stored. It leaves "Invoice" typed but not added; OK adds that pending text before
        // closing.
        if (auto* k = qobject_cast<Tfrmkeyword*>(d)) {
            k->cbxrelation->setCurrentIndex(1);
            k->cbxInclude->setCurrentIndex(1);
            k->edtkeyword->setText(QStringLiteral(" Rechnung "));
            k->btnAddClick();
            k->edtkeyword->setText(QStringLiteral("Invoice"));
            k->btnOkClick(); // takes the pending text first
            return k->result() == QDialog::Accepted;
        }
        if (auto* m = qobject_cast<TfrmMaccount*>(d)) {
            // Only the user's own accounts are offered.
            EXPECT_EQ(m->lvAccount->topLevelItemCount(), 1);
            m->lvAccount->topLevelItem(0)->setCheckState(0, Qt::Checked);
            return true;
        }
        auto* w = qobject_cast<TFrmMailRule*>(d);
        if (!w) return false;
        ran = true;
        // The edit panel stays hidden until a rule exists. Add creates the rule at once, with a
        // default name and unticked, and loads it.
        EXPECT_FALSE(w->pnlrule->isVisibleTo(w));
        w->btnAddClick();
        EXPECT_TRUE(w->pnlrule->isVisibleTo(w));
        EXPECT_EQ(w->tvRuleList->topLevelItemCount(), 1);
        first = w->loadedRuleId();
        EXPECT_FALSE(first.isEmpty());
        QTreeWidgetItem* firstItem = w->tvRuleList->topLevelItem(0);
        EXPECT_EQ(firstItem->text(0), GetString(48350));
        EXPECT_EQ(firstItem->checkState(0), Qt::Unchecked);
        // Edit the first rule: name, tick, "any", a keyword condition, an account condition and actions.
        w->edtname->setText(QStringLiteral("  Invoices "));
        firstItem->setCheckState(0, Qt::Checked);
        // Index 1 of the condition box is stored as the rule's relation 1.
        w->cbxCondition->setCurrentIndex(1);
        w->editCondition(w->tvCondition->topLevelItem(RuleIfSubject));
        EXPECT_EQ(w->tvCondition->topLevelItem(RuleIfSubject)->checkState(0), Qt::Checked);
        EXPECT_EQ(w->tvCondition->topLevelItem(RuleIfSubject)->text(0),
                  GetString(41198) + u' ' + GetString(41240) + QStringLiteral(" Rechnung") + GetString(41247) +
                      QStringLiteral("Invoice"));
        w->editCondition(w->tvCondition->topLevelItem(RuleIfAccount));
        EXPECT_EQ(w->tvCondition->topLevelItem(RuleIfAccount)->text(0), GetString(41203) + QStringLiteral(" Work"));
        w->editAction(w->tvAction->topLevelItem(RuleColour));
        w->editAction(w->tvAction->topLevelItem(RuleForward));
        w->tvAction->topLevelItem(RuleMarkRead)->setCheckState(0, Qt::Checked);
        QImage shot = w->grab().toImage();
        shot.save(QStringLiteral("/tmp/h22c-rule-editor.png"));

        // "&Add" saves the first rule before making the second.
        w->btnAddClick();
        second = w->loadedRuleId();
        EXPECT_NE(second, first);
        EXPECT_EQ(firstItem->text(0), QStringLiteral("Invoices"));
        EXPECT_EQ(w->tvCondition->topLevelItem(RuleIfSubject)->checkState(0), Qt::Unchecked); // lists reset
        const TMailRuleDef r = ReadMailRule(db(), first);
        EXPECT_EQ(r.name, QStringLiteral("Invoices"));
        EXPECT_TRUE(r.enabled);
        EXPECT_EQ(r.relation, 1);
        // The subject keywords are stored as ";;Rechnung;;Invoice", each prefixed by ";;". The
        // account condition stores ";;" followed by the account id.
        EXPECT_EQ(ruleRows(QStringLiteral("mailRuleCondition"), first),
                  (QStringList{QStringLiteral("1:;;Rechnung;;Invoice/1/1"),
                               QStringLiteral("6:;;") + work.id + QStringLiteral("/0/0")}));
        // The forward action stores the picker's text, the colour action 255 for the red that the
        // hook returned, and the mark-read action an empty keyword.
        EXPECT_EQ(
            ruleRows(QStringLiteral("mailRuleAction"), first),
            (QStringList{QStringLiteral("3:Ann;boss@example.org;"), QStringLiteral("4:255"), QStringLiteral("5:")}));

        // A selection change saves the rule in hand; going back loads the first as stored.
        w->edtname->setText(QStringLiteral("Second"));
        // Selecting the first rule saves the second rule under its typed name, then loads the
        // first rule as stored, with its relation and ticked colour action.
        w->tvRuleList->setCurrentItem(firstItem);
        EXPECT_EQ(ReadMailRule(db(), second).name, QStringLiteral("Second"));
        EXPECT_EQ(w->edtname->text(), QStringLiteral("Invoices"));
        EXPECT_EQ(w->cbxCondition->currentIndex(), 1);
        EXPECT_EQ(w->tvAction->topLevelItem(RuleColour)->checkState(0), Qt::Checked);
        // Unticking removes the row at the next save.
        w->tvCondition->topLevelItem(RuleIfAccount)->setCheckState(0, Qt::Unchecked);
        firstItem->setCheckState(0, Qt::Unchecked);
        // Moving the selection saves the first rule: its unticked account condition loses its row,
        // and the rule is stored as disabled.
        w->tvRuleList->setCurrentItem(w->tvRuleList->topLevelItem(1));
        EXPECT_EQ(ruleRows(QStringLiteral("mailRuleCondition"), first),
                  QStringList{QStringLiteral("1:;;Rechnung;;Invoice/1/1")});
        EXPECT_FALSE(ReadMailRule(db(), first).enabled);

        // "&Delete" asks, then the rule and its rows go.
        answers = {true};
        w->tvRuleList->setCurrentItem(firstItem);
        w->btnDeleteClick();
        EXPECT_EQ(w->tvRuleList->topLevelItemCount(), 1);
        EXPECT_EQ(w->loadedRuleId(), second);
        w->edtname->setText(QStringLiteral("Kept"));
        w->btnOKClick();
        return w->result() == QDialog::Accepted;
    };
    ASSERT_TRUE(command("btnMailRule")->isEnabled());
    command("btnMailRule")->trigger();
    ASSERT_TRUE(ran);
    EXPECT_TRUE(informed.empty());
    bool found = true;
    // The found flag reports that the deleted rule is gone; the checks below confirm that its
    // condition and action rows went with it.
    ReadMailRule(db(), first, &found);
    EXPECT_FALSE(found);
    EXPECT_TRUE(ruleRows(QStringLiteral("mailRuleCondition"), first).isEmpty());
    EXPECT_TRUE(ruleRows(QStringLiteral("mailRuleAction"), first).isEmpty());
    EXPECT_EQ(ReadMailRule(db(), second).name, QStringLiteral("Kept"));
    EXPECT_EQ(ListUserMailRules(db(), QStringLiteral("admin")).size(), 1);
    // Puts back the picker that was in place before the test.
    MailRuleMemberPicker() = typedEntries;
}

} // namespace

// Instantiates every MailUi TEST_P once for each database the macro provides; the TEST for the
// progress window runs only once.
ZEL_INSTANTIATE_DB_TEST(MailUi);

} // namespace zel::test
