// Writing mail in the main window, offscreen with the real WebEngine, on both databases: the mail
// panel ("Send To Mail", "Replay", the refusals, "Outbox", "Send" to the SMTP test server), the
// To/CC round trip through the member picker, and the address book with its dialogs.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTreeWidget>

#include "base/RuntimeSettings.h"
#include "base/Strings.h"
#include "editor/DocumentState.h"
#include "editor/ui/TDocumentPane.h"
#include "mail/AddressBook.h"
#include "mail/MailAccounts.h"
#include "mail/MailRows.h"
#include "mail/MailSend.h"
#include "mail/TMimeDecorder.h"
#include "mail/ui/TFrmAddressBook.h"
#include "mail/ui/TFrmSelectMember.h"
#include "mail/ui/TMailCommands.h"
#include "mail/ui/TMailPanel.h"
#include "shell/ui/TFrmMain.h"
#include "store/Content.h"
#include "store/Nodes.h"
#include "support/MailFakes.h"
#include "support/MainWindowTest.h"
#include "tree/ui/TTreePanel.h"
#include "tree/ui/TvMain.h"
#include <QWebEngineView>

namespace zel::test {
namespace {

class MailCompose : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        CurrentUser().code = QStringLiteral("admin");
        CurrentUser().name = QStringLiteral("Admin");
        CurrentUser().mailAtLogin = false;
        CurrentUser().mailInterval = -1;
    }

    // An account that sends through smtp ("host:port", no TLS), never directly.
    TMailReg account(const QString& name, const QString& smtp = {}) {
        TMailReg r = NewMailAccount(name, name.toLower() + QStringLiteral("@example.org"), QStringLiteral("127.0.0.1"),
                                    QStringLiteral("alice"), QStringLiteral("secret"), true, QString(), false, false);
        r.smtp = smtp.section(u':', 0, 0);
        r.smtpPort = smtp.isEmpty() ? 25 : smtp.section(u':', 1).toInt();
        r.smtpTls = MailTls::None;
        r.pop3Tls = MailTls::None;
        r.allowPlain = true;
        r.directSend = false;
        EXPECT_FALSE(InsertAccount(db(), r, QStringLiteral("admin")).isEmpty()) << db().lastError().toStdString();
        return r;
    }
    QString contact(const QString& name, const QString& mail) {
        Contact c{QStringLiteral("0"), name, mail, {}, {}};
        QString error;
        EXPECT_TRUE(SaveContact(db(), c, {}, &error)) << error.toStdString();
        return c.id;
    }
    QString doc(const QString& caption, const QString& body) {
        const QString id = add(QStringLiteral("0"), caption);
        EXPECT_TRUE(WriteDocumentText(db(), id, QStringLiteral("<html><body><p>%1</p></body></html>").arg(body)));
        return id;
    }
    QStringList outbox() {
        QStringList out;
        Query q(db(), QStringLiteral("select id from info where parentnode=:p order by id"),
                {{QStringLiteral(":p"), qint64(RuntimeSettings().outboxNode)}});
        while (q.next())
            out << q.text(0);
        return out;
    }
    QString parentOf(const QString& id) { return column(QStringLiteral("info"), QStringLiteral("parentnode"), id); }
    QString text(const QString& id) { return QString::fromUtf8(ReadDocumentContent(db(), id)); }
    TMailmsgReg row(const QString& id) { return ReadMailRow(db(), GetMailId(db(), id)); }
    // The editor has loaded a document that shows this text (typing goes nowhere before).
    bool editorShows(const QString& text) {
        return waitFor([&] {
            return pane
                ->run(pane->editor()->page(), QStringLiteral("document.readyState=='complete' && !!document.body && "
                                                             "document.body.innerText.indexOf('%1')>=0")
                                                  .arg(text))
                .toBool();
        });
    }
    void compose(const QString& id) {
        openInTree(id, true);
        ASSERT_TRUE(tree->action(TreeCommand::SendToMail)->isEnabled());
        tree->action(TreeCommand::SendToMail)->trigger();
        ASSERT_TRUE(mailPanel->composing());
    }
};

// "Send To Mail" opens the panel for the document; refusals keep what was typed and store nothing;
// "Outbox" stores a copy with the text edited for the message, the document keeps its own.
TEST_P(MailCompose, OutboxStoresTheEditedMessageAndRefusalsKeepTheText) {
    account(QStringLiteral("Home"));
    account(QStringLiteral("Work"));
    contact(QStringLiteral("Ann"), QStringLiteral("ann@example.org"));
    const QString plan = doc(QStringLiteral("Plan"), QStringLiteral("first draft"));
    openFrame(Commands | Mail);
    ASSERT_NE(mailPanel, nullptr);

    // An edit made before the message is started goes through the save prompt first.
    openInTree(plan, true);
    typeAtEnd(QStringLiteral(" saved"));
    answers = {true};
    const int before = loads;
    tree->action(TreeCommand::SendToMail)->trigger();
    ASSERT_TRUE(mailPanel->composing());
    // The document was read again after the save; the editor shows it.
    ASSERT_TRUE(waitFor([&] { return loads > before; }));
    ASSERT_TRUE(editorShows(QStringLiteral("first draft saved")));
    EXPECT_EQ(frame->documentTabs()->currentIndex(), int(TabEdit));
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_TRUE(text(plan).contains(QStringLiteral(" saved")));
    EXPECT_EQ(mailPanel->edtSubject->text(), QStringLiteral("Plan"));
    EXPECT_EQ(mailPanel->cbxFrom->currentIndex(), -1);
    EXPECT_EQ(mailPanel->cbxFrom->count(), 2);
    EXPECT_EQ(mailPanel->cbxPriority->count(), 5);
    EXPECT_EQ(mailPanel->cbxPriority->currentText(), QStringLiteral("Normal"));
    EXPECT_EQ(frame->propertyTabs()->currentIndex(), 0);
    EXPECT_TRUE(frame->propertyPanelShown());

    // Anonymity forces direct sending.
    mailPanel->chkAnonymity->setChecked(true);
    EXPECT_TRUE(mailPanel->chkDirectSend->isChecked());
    EXPECT_FALSE(mailPanel->chkDirectSend->isEnabled());
    mailPanel->chkAnonymity->setChecked(false);
    EXPECT_TRUE(mailPanel->chkDirectSend->isEnabled());

    struct Refusal {
        const char* what;
        int from; // sender index, -1 none
        QString to, cc;
        QString says;
    };
    const Refusal refusals[] = {
        {"no recipients", 1, QStringLiteral(" ; "), {}, GetString(41149)},
        {"no sender account", -1, QStringLiteral("Ann"), {}, GetString(48303)},
        {"a word that is no contact", 1, QStringLiteral("Ann;Nobody"), {}, QStringLiteral("Nobody")},
        {"a broken address in CC", 1, QStringLiteral("Ann"), QStringLiteral("a@b@c"), QStringLiteral("a@b@c")},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.what);
        informed.clear();
        mailPanel->cbxFrom->setCurrentIndex(r.from);
        mailPanel->edtTo->setText(r.to);
        mailPanel->edtCc->setText(r.cc);
        mailPanel->btnOutbox->click();
        ASSERT_EQ(informed.size(), 1u);
        EXPECT_TRUE(informed[0].contains(r.says)) << informed[0].toStdString();
        EXPECT_TRUE(mailPanel->composing());
        EXPECT_EQ(mailPanel->edtTo->text(), r.to);
        EXPECT_EQ(mailPanel->edtCc->text(), r.cc);
        EXPECT_TRUE(outbox().isEmpty());
    }

    // The text is written for the message; the document keeps its stored text.
    typeAtEnd(QStringLiteral(" for Ann"));
    mailPanel->cbxFrom->setCurrentIndex(mailPanel->cbxFrom->findText(QStringLiteral("Work")));
    mailPanel->edtTo->setText(QStringLiteral("Ann"));
    mailPanel->edtCc->clear();
    mailPanel->edtSubject->setText(QStringLiteral("Plan for Ann"));
    mailPanel->cbxPriority->setCurrentIndex(0);
    informed.clear();
    mailPanel->btnOutbox->click();
    EXPECT_TRUE(informed.empty()) << (informed.empty() ? "" : informed[0].toStdString());
    EXPECT_FALSE(mailPanel->composing());
    const QStringList stored = outbox();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_TRUE(text(stored[0]).contains(QStringLiteral(" for Ann")));
    EXPECT_FALSE(text(plan).contains(QStringLiteral(" for Ann")));
    const TMailmsgReg r = row(stored[0]);
    EXPECT_EQ(r.account, QStringLiteral("Work"));
    EXPECT_EQ(r.mailAddress, QStringLiteral("Ann"));
    EXPECT_EQ(r.subject, QStringLiteral("Plan for Ann"));
    EXPECT_EQ(r.priority, 1);
    EXPECT_EQ(tree->currentId(), plan);
    EXPECT_FALSE(pane->modified());

    // Opened from the outbox, the panel shows the stored message and stores it in place.
    ASSERT_TRUE(tree->tree()->selectNode(QString::number(RuntimeSettings().outboxNode)));
    tree->tree()->currentItem()->setExpanded(true);
    ASSERT_NE(tree->tree()->findItem(stored[0]), nullptr);
    compose(stored[0]);
    EXPECT_EQ(mailPanel->cbxFrom->currentText(), QStringLiteral("Work"));
    EXPECT_EQ(mailPanel->edtTo->text(), QStringLiteral("Ann"));
    EXPECT_EQ(mailPanel->edtSubject->text(), QStringLiteral("Plan for Ann"));
    EXPECT_EQ(mailPanel->cbxPriority->currentIndex(), 0);
    mailPanel->edtCc->setText(QStringLiteral("bob@example.org"));
    mailPanel->btnOutbox->click();
    EXPECT_EQ(outbox(), stored);
    EXPECT_EQ(row(stored[0]).ccList, QStringLiteral("bob@example.org"));

    // "Save" while the message is written sends it: an account without a server cannot, and says so.
    compose(plan);
    ASSERT_TRUE(editorShows(QStringLiteral("first draft")));
    typeAtEnd(QStringLiteral(" by save"));
    mailPanel->cbxFrom->setCurrentIndex(0);
    mailPanel->edtTo->setText(QStringLiteral("Ann"));
    QSignalSpy finished(mailPanel, &TMailPanel::sendFinished);
    informed.clear();
    command("btnSave")->trigger();
    ASSERT_TRUE(waitFor([&] { return finished.size() == 1; }));
    EXPECT_FALSE(finished[0][0].toBool());
    EXPECT_EQ(informed.size(), 1u);
    EXPECT_FALSE(text(plan).contains(QStringLiteral(" by save")));
    ASSERT_EQ(outbox().size(), 2);
    EXPECT_TRUE(text(outbox().last()).contains(QStringLiteral(" by save")));

    // "&Cancel" drops the edits made for the message.
    compose(plan);
    ASSERT_TRUE(editorShows(QStringLiteral("first draft")));
    typeAtEnd(QStringLiteral(" dropped"));
    mailPanel->btnCancelMail->click();
    EXPECT_FALSE(mailPanel->composing());
    EXPECT_FALSE(pane->modified());
    EXPECT_FALSE(text(plan).contains(QStringLiteral(" dropped")));
    EXPECT_EQ(outbox().size(), 2);

    // Opening another document while To is filled asks whether to send: No leaves the message, Yes
    // stores and sends it before the other document opens.
    const QString other = doc(QStringLiteral("Other"), QStringLiteral("other text"));
    tree->tree()->reloadChildren(tree->tree()->topLevelItem(0));
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes);
        compose(plan);
        mailPanel->cbxFrom->setCurrentIndex(0);
        mailPanel->edtTo->setText(QStringLiteral("Ann"));
        asked.clear();
        answers = {yes};
        ASSERT_TRUE(tree->openNode(other, QStringLiteral("link://document/Other")));
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0], GetString(41150));
        EXPECT_FALSE(mailPanel->composing());
        EXPECT_EQ(tree->currentId(), other);
        EXPECT_EQ(outbox().size(), yes ? 3 : 2);
    }
}

// A contact's name reaches the server as the contact's address; "Send" reports the outcome and the
// message moves to the sent box in the tree. A contact removed before the send fails the message
// with a row naming it, and it stays in the outbox.
TEST_P(MailCompose, SendDeliversContactNamesAsAddressesAndMovesTheSentItem) {
    ZEL_REQUIRE_MAIL_SERVERS(env);
    const QString tag = QStringLiteral("%1-%2").arg(int(GetParam())).arg(QCoreApplication::applicationPid());
    account(QStringLiteral("Work"), env.value(QStringLiteral("SMTP_PLAIN")));
    contact(QStringLiteral("Ann Lee"), QStringLiteral("ann@example.test"));
    const QString plan = doc(QStringLiteral("Plan ") + tag, QStringLiteral("hello"));
    openFrame(Commands | Mail);
    ASSERT_TRUE(tree->tree()->selectNode(QString::number(RuntimeSettings().sendboxNode)));
    tree->tree()->currentItem()->setExpanded(true);

    compose(plan);
    mailPanel->cbxFrom->setCurrentIndex(0);
    mailPanel->edtTo->setText(QStringLiteral("ann lee"));
    mailPanel->edtCc->setText(QStringLiteral("bob@example.test"));
    QSignalSpy finished(mailPanel, &TMailPanel::sendFinished);
    const int before = int(SpoolOf(env, QStringLiteral("plain")).size());
    mailPanel->btnSend->click();
    ASSERT_TRUE(waitFor([&] { return finished.size() == 1; }));
    EXPECT_TRUE(finished[0][0].toBool()) << finished[0][1].toString().toStdString();
    const auto got = WaitForSpool(env, QStringLiteral("plain"), before + 1);
    ASSERT_EQ(got.size(), before + 1);
    const QJsonArray rcpt =
        QJsonDocument::fromJson(got.last().json).object().value(QStringLiteral("rcpt_tos")).toArray();
    EXPECT_EQ(rcpt.size(), 2);
    EXPECT_TRUE(rcpt.contains(QStringLiteral("ann@example.test")));
    EXPECT_TRUE(rcpt.contains(QStringLiteral("bob@example.test")));
    EXPECT_TRUE(got.last().eml.contains("To: ann@example.test")) << got.last().eml.left(600).toStdString();
    EXPECT_TRUE(outbox().isEmpty());
    // In the tree under the sent box, gone from the outbox.
    QTreeWidgetItem* sentBox = tree->tree()->findItem(QString::number(RuntimeSettings().sendboxNode));
    ASSERT_NE(sentBox, nullptr);
    EXPECT_TRUE(waitFor([&] { return sentBox->childCount() == 1; }, 5000));
    QTreeWidgetItem* outboxItem = tree->tree()->findItem(QString::number(RuntimeSettings().outboxNode));
    ASSERT_NE(outboxItem, nullptr);
    EXPECT_EQ(outboxItem->childIndicatorPolicy(), QTreeWidgetItem::DontShowIndicator);

    // Stored while the contact existed, sent after it was removed.
    const QString gone = contact(QStringLiteral("Gone"), QStringLiteral("gone@example.test"));
    compose(plan);
    mailPanel->cbxFrom->setCurrentIndex(0);
    mailPanel->edtTo->setText(QStringLiteral("Gone"));
    mailPanel->btnOutbox->click();
    ASSERT_EQ(outbox().size(), 1);
    ASSERT_TRUE(DeleteContact(db(), gone));
    SendRun run(db());
    QStringList rows;
    run.observer.row = [&rows](const QString&, bool ok, const QString& t) {
        rows << (ok ? QStringLiteral("OK ") : QStringLiteral("ERROR ")) + t;
    };
    ASSERT_TRUE(SendAccount(run, SmtpAccountOf(LoadAccount(db(), QStringLiteral("Work"), QStringLiteral("admin")))));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_TRUE(rows[0].startsWith(QStringLiteral("ERROR "))) << rows[0].toStdString();
    EXPECT_TRUE(rows[0].contains(QStringLiteral("\"Gone\""))) << rows[0].toStdString();
    EXPECT_EQ(outbox().size(), 1);
    EXPECT_EQ(SpoolOf(env, QStringLiteral("plain")).size(), before + 1);
}

// "Replay" answers from the account the message came to, to its reply address, even one whose
// display name holds a comma; the server gets the one address.
TEST_P(MailCompose, ReplyGoesFromTheReceivingAccountToADisplayNameWithAComma) {
    ZEL_REQUIRE_MAIL_SERVERS(env);
    account(QStringLiteral("Home"), env.value(QStringLiteral("SMTP_PLAIN")));
    account(QStringLiteral("Work"), env.value(QStringLiteral("SMTP_PLAIN")));
    const QString offer = doc(QStringLiteral("Offer"), QStringLiteral("our offer"));
    TMailmsgReg in;
    in.subject = QStringLiteral("Offer");
    in.mailAddress = QStringLiteral("Someone <someone@example.org>; WORK@example.org");
    in.replyAddress = QStringLiteral("\"Sales, North\" <sales@example.test>");
    in.ccList = QStringLiteral("");
    ASSERT_FALSE(InsertMailRow(db(), offer, in).isEmpty());
    ASSERT_TRUE(db().exec(QStringLiteral("update info set mailtype='I' where id=:id"),
                          {{QStringLiteral(":id"), offer.toLongLong()}}));
    openFrame(Commands | Mail);
    openInTree(offer, true);
    ASSERT_TRUE(tree->action(TreeCommand::Replay)->isEnabled());
    tree->action(TreeCommand::Replay)->trigger();
    ASSERT_TRUE(mailPanel->composing());
    EXPECT_EQ(mailPanel->cbxFrom->currentText(), QStringLiteral("Work"));
    EXPECT_EQ(mailPanel->edtTo->text(), in.replyAddress);
    EXPECT_EQ(mailPanel->edtSubject->text(), QStringLiteral("Re:Offer"));

    QSignalSpy finished(mailPanel, &TMailPanel::sendFinished);
    const int before = int(SpoolOf(env, QStringLiteral("plain")).size());
    mailPanel->btnSend->click();
    ASSERT_TRUE(waitFor([&] { return finished.size() == 1; }));
    EXPECT_TRUE(finished[0][0].toBool()) << finished[0][1].toString().toStdString();
    const auto got = WaitForSpool(env, QStringLiteral("plain"), before + 1);
    ASSERT_EQ(got.size(), before + 1);
    const QJsonObject meta = QJsonDocument::fromJson(got.last().json).object();
    EXPECT_EQ(meta.value(QStringLiteral("rcpt_tos")).toArray(), QJsonArray{QStringLiteral("sales@example.test")});
    EXPECT_EQ(meta.value(QStringLiteral("mail_from")).toString(), QStringLiteral("work@example.org"));
}

// "Send" to a server that refuses: the outcome says so with the server's reply.
TEST_P(MailCompose, SendReportsTheServersRefusal) {
    FakeSmtp smtp;
    smtp.rcptReplies = {"550 5.1.1 mailbox unavailable here"};
    const quint16 port = smtp.start();
    account(QStringLiteral("Work"), QStringLiteral("127.0.0.1:%1").arg(port));
    const QString plan = doc(QStringLiteral("Plan"), QStringLiteral("x"));
    openFrame(Commands | Mail);
    compose(plan);
    mailPanel->cbxFrom->setCurrentIndex(0);
    mailPanel->edtTo->setText(QStringLiteral("nobody@example.test"));
    QSignalSpy finished(mailPanel, &TMailPanel::sendFinished);
    mailPanel->btnSend->click();
    ASSERT_TRUE(waitFor([&] { return finished.size() == 1; }));
    smtp.stop();
    EXPECT_FALSE(finished[0][0].toBool());
    EXPECT_TRUE(finished[0][1].toString().contains(QStringLiteral("mailbox unavailable here")))
        << finished[0][1].toString().toStdString();
    ASSERT_FALSE(informed.empty());
    EXPECT_TRUE(informed.back().contains(QStringLiteral("mailbox unavailable here")));
    EXPECT_EQ(outbox().size(), 1); // it waits for the next try
}

// To with a stored contact's address, a blank entry and a word that is no contact's name: the picker
// shows two rows, the contact's name and the word; OK without changes writes them back.
TEST_P(MailCompose, ToFieldRoundTripsThroughTheMemberPicker) {
    account(QStringLiteral("Work"));
    contact(QStringLiteral("Ann"), QStringLiteral("ann@example.org"));
    contact(QStringLiteral("Bob"), QStringLiteral("bob@example.org"));
    const QString plan = doc(QStringLiteral("Plan"), QStringLiteral("x"));
    openFrame(Commands | Mail);
    compose(plan);
    mailPanel->edtTo->setText(QStringLiteral("ANN@example.org; ;Someone"));
    QStringList shown;
    onDialog = [&](QDialog* d) {
        auto* picker = qobject_cast<TFrmSelectMember*>(d);
        if (!picker) return false;
        for (const Contact& c : picker->picked())
            shown << c.name;
        EXPECT_EQ(picker->tvList->topLevelItemCount(), 2); // "All Linkman": every contact
        return true;
    };
    mailPanel->btnTo->click();
    EXPECT_EQ(shown, (QStringList{QStringLiteral("Ann"), QStringLiteral("Someone")}));
    EXPECT_EQ(mailPanel->edtTo->text(), QStringLiteral("Ann;Someone"));

    // Picking Bob twice and Ann again adds Bob once; Cancel leaves CC as it was.
    onDialog = [&](QDialog* d) {
        auto* picker = qobject_cast<TFrmSelectMember*>(d);
        if (!picker) return false;
        picker->btnAddAll->click();
        picker->btnAddAll->click();
        return true;
    };
    mailPanel->btnTo->click();
    EXPECT_EQ(mailPanel->edtTo->text(), QStringLiteral("Ann;Someone;Bob"));
    mailPanel->edtCc->setText(QStringLiteral("kept"));
    onDialog = [&](QDialog* d) {
        auto* picker = qobject_cast<TFrmSelectMember*>(d);
        if (picker) picker->btnDelAll->click();
        return false;
    };
    mailPanel->btncc->click();
    EXPECT_EQ(mailPanel->edtCc->text(), QStringLiteral("kept"));
}

// The address book: a refused contact keeps what was typed; groups show at once and their links are
// their members; removing a group leaves its contacts.
TEST_P(MailCompose, AddressBookStoresContactsAndGroups) {
    contact(QStringLiteral("Ann"), QStringLiteral("ann@example.org"));
    openFrame(Commands | Mail);
    ASSERT_TRUE(command("btnAddressBook")->isEnabled());
    TFrmAddressBook* opened = nullptr;
    int round = 0;
    onDialog = [&](QDialog* d) {
        if (auto* book = qobject_cast<TFrmAddressBook*>(d)) {
            opened = book;
            EXPECT_EQ(book->tvlinkMan->topLevelItemCount(), 1);
            book->newLinkman();
            return false;
        }
        auto* man = qobject_cast<TFrmLinkman*>(d);
        if (!man) return false;
        ++round;
        if (round == 1) {
            // A name with a comma is refused; the dialog stays with what was typed.
            man->edtName->setText(QStringLiteral("Sales, North"));
            man->edtMail->setText(QStringLiteral("sales@example.org"));
            man->btnOK->click();
            EXPECT_EQ(man->result(), 0);
            EXPECT_EQ(man->edtMail->text(), QStringLiteral("sales@example.org"));
            man->edtName->setText(QStringLiteral("Sales North"));
            man->btnOK->click();
            return man->result() == QDialog::Accepted;
        }
        return false;
    };
    command("btnAddressBook")->trigger();
    ASSERT_NE(opened, nullptr);
    ASSERT_EQ(informed.size(), 1u);
    EXPECT_EQ(informed[0], GetString(48300));
    EXPECT_EQ(FindContactAddress(db(), QStringLiteral("sales north")), QStringLiteral("sales@example.org"));

    // Driven directly: a new group with both contacts, then renamed with one.
    TFrmAddressBook book(db(), frame.get());
    EXPECT_EQ(book.tvlinkMan->topLevelItemCount(), 2);
    onDialog = [&](QDialog* d) {
        if (auto* picker = qobject_cast<TFrmSelectMember*>(d)) {
            picker->btnAddAll->click();
            return true;
        }
        auto* group = qobject_cast<TfrmLinkGroup*>(d);
        if (!group) return false;
        if (group->edtGroupName->text().isEmpty()) {
            group->btnOK->click(); // empty name refused
            EXPECT_EQ(group->result(), 0);
            group->edtGroupName->setText(QStringLiteral("Team"));
            group->btnSelectLinkman->click();
        } else {
            group->edtGroupName->setText(QStringLiteral("Crew"));
            group->TvMemberlist->topLevelItem(0)->setSelected(true);
            group->btnDelete->click();
        }
        group->btnOK->click();
        return group->result() == QDialog::Accepted;
    };
    informed.clear();
    book.newGroup();
    EXPECT_EQ(informed, std::vector<QString>{GetString(41298)});
    QTreeWidgetItem* root = book.tvGroup->topLevelItem(0);
    ASSERT_EQ(root->childCount(), 1);
    EXPECT_EQ(root->child(0)->text(0), QStringLiteral("Team"));
    const QString team = root->child(0)->text(1);
    EXPECT_EQ(ListContacts(db(), team).size(), 2);
    book.tvGroup->setCurrentItem(root->child(0));
    book.editGroup();
    EXPECT_EQ(root->child(0)->text(0), QStringLiteral("Crew"));
    const QList<Contact> crew = ListContacts(db(), team);
    ASSERT_EQ(crew.size(), 1);
    EXPECT_EQ(book.tvlinkMan->topLevelItemCount(), 1);
    EXPECT_EQ(db().scalar(QStringLiteral("select count(*) from mailuserlink")).toInt(), 1);

    // "&Remove group" on "All Linkman" asks nothing; on the group it removes the links only.
    asked.clear();
    book.tvGroup->setCurrentItem(root);
    book.removeGroup();
    EXPECT_TRUE(asked.empty());
    book.tvGroup->setCurrentItem(root->child(0));
    answers = {true};
    book.removeGroup();
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_EQ(root->childCount(), 0);
    EXPECT_EQ(db().scalar(QStringLiteral("select count(*) from mailuserlink")).toInt(), 0);
    EXPECT_EQ(ListContacts(db(), QStringLiteral("0")).size(), 2);
    EXPECT_EQ(book.tvlinkMan->topLevelItemCount(), 2);
}

ZEL_INSTANTIATE_DB_TEST(MailCompose);

} // namespace
} // namespace zel::test
