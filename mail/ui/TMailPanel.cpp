/*
 * Builds the "Send mail" panel and carries a message from start to send. open fills the fields
 * from the chosen document, or from its stored mail row for an outbox message or a reply.
 * storeMessage checks and stores the message, then leaves composition, and startSend runs a TMail
 * thread for it. composing_ marks the span between open and leaveComposition; while it is set, the
 * window's Save action and the tree's leave guard go through this panel. db_ follows the session,
 * and sends are kept in sends_ as guarded pointers so that counting and stopping them skips runs
 * already deleted.
 */
#include "mail/ui/TMailPanel.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QThread>
#include <QTreeWidgetItem>

#include "base/RuntimeSettings.h"
#include "base/Strings.h"
#include "editor/ui/TDocumentPane.h"
#include "mail/AddressBook.h"
#include "mail/MailAccounts.h"
#include "mail/MailRows.h"
#include "mail/MailSend.h"
#include "mail/MailText.h"
#include "mail/TMail.h"
#include "mail/ui/TFrmAddressBook.h"
#include "mail/ui/TFrmSelectMember.h"
#include "mail/ui/TMailCommands.h"
#include "platform/Database.h"
#include "shell/ui/TFrmMain.h"
#include "store/Nodes.h"
#include "store/Users.h"
#include "tree/ui/TFileList.h"
#include "tree/ui/TTreePanel.h"
#include "tree/ui/TreeAsk.h"
#include "tree/ui/TvMain.h"

namespace zel {

namespace {

constexpr int kEditTab = 1;
constexpr int kPropertyTab = 1;

// Replaces every "%s" in the pattern with value; a pattern without "%s" comes back unchanged.
QString withValue(QString pattern, const QString& value) {
    return pattern.replace(QStringLiteral("%s"), value);
}

// The message's text for a refusal of the check.
QString refusalText(int ident, const QString& entry) {
    switch (ident) {
    case 41149:
        return MailText(41149, u"You must specify some recipients for the message");
    case 48303:
        return MailText(48303, u"Choose the account that sends the message");
    default:
        return withValue(MailText(48304, u"\"%s\" is neither an e-mail address nor a linkman"), entry);
    }
}

} // namespace

// Parented to the first page of the property tabs and added to that page's layout; the panel
// starts disabled and only open enables it.
TMailPanel::TMailPanel(TFrmMain& frame, TTreePanel& tree, TDocumentPane& pane, TMailCommands* commands)
    : QWidget(frame.propertyTabs()->widget(0)), cbxFrom(new QComboBox(this)), btnTo(new QPushButton(this)),
      edtTo(new QLineEdit(this)), btncc(new QPushButton(this)), edtCc(new QLineEdit(this)),
      edtSubject(new QLineEdit(this)), cbxPriority(new QComboBox(this)), chkAnonymity(new QCheckBox(this)),
      chkDirectSend(new QCheckBox(this)), btnAddressBook(new QPushButton(this)), btnOutbox(new QPushButton(this)),
      btnSend(new QPushButton(this)), btnCancelMail(new QPushButton(this)), frame_(frame), tree_(tree), pane_(pane),
      commands_(commands) {
    setObjectName(QStringLiteral("MailPanel"));
    cbxFrom->setObjectName(QStringLiteral("cbxFrom"));
    btnTo->setObjectName(QStringLiteral("btnTo"));
    edtTo->setObjectName(QStringLiteral("edtTo"));
    btncc->setObjectName(QStringLiteral("btncc"));
    edtCc->setObjectName(QStringLiteral("edtCc"));
    edtSubject->setObjectName(QStringLiteral("edtSubject"));
    cbxPriority->setObjectName(QStringLiteral("cbxPriority"));
    chkAnonymity->setObjectName(QStringLiteral("chkAnonymity"));
    chkDirectSend->setObjectName(QStringLiteral("chkDirectSend"));
    btnAddressBook->setObjectName(QStringLiteral("btnAddressBook"));
    btnOutbox->setObjectName(QStringLiteral("btnOutbox"));
    btnSend->setObjectName(QStringLiteral("btnSend"));
    btnCancelMail->setObjectName(QStringLiteral("btnCancelMail"));
    // The columns hold 250 characters; more is refused by the store anyway.
    for (QLineEdit* e : {edtTo, edtCc, edtSubject})
        e->setMaxLength(250);
    // Five priorities with captions from consecutive string idents; the stored priority is the
    // index plus one, so 1 to 5.
    for (int i = 0; i < 5; ++i)
        cbxPriority->addItem(GetString(41273 + i));

    auto* from = new QLabel(this);
    auto* subject = new QLabel(this);
    auto* priority = new QLabel(this);
    // captions_ binds each widget to its string ident; apply, at the end and on languageChanged,
    // sets the texts.
    captions_.field(from, cbxFrom, 41133);
    captions_.field(subject, edtSubject, 41137);
    captions_.field(priority, cbxPriority, 41272);
    captions_.text(btnTo, 41134);
    captions_.text(btncc, 41135);
    captions_.text(chkAnonymity, 41266);
    captions_.text(chkDirectSend, 41157);
    captions_.text(btnAddressBook, 41281);
    captions_.text(btnOutbox, 41059);
    captions_.text(btnSend, 41138);
    captions_.text(btnCancelMail, 43003);
    // The fields' accessible names follow their buttons.
    edtTo->setAccessibleName(PlainCaption(GetString(41134)));
    edtCc->setAccessibleName(PlainCaption(GetString(41135)));

    // Three rows of fields; column 6 holds the address book, outbox and send/cancel buttons;
    // columns 1 and 3 take the extra width.
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(4, 4, 4, 4);
    grid->setVerticalSpacing(3);
    grid->addWidget(from, 0, 0);
    grid->addWidget(cbxFrom, 0, 1);
    grid->addWidget(priority, 0, 2);
    grid->addWidget(cbxPriority, 0, 3);
    grid->addWidget(chkAnonymity, 0, 4);
    grid->addWidget(chkDirectSend, 0, 5);
    grid->addWidget(btnTo, 1, 0);
    grid->addWidget(edtTo, 1, 1);
    grid->addWidget(btncc, 1, 2);
    grid->addWidget(edtCc, 1, 3, 1, 3);
    grid->addWidget(subject, 2, 0);
    grid->addWidget(edtSubject, 2, 1, 1, 5);
    grid->addWidget(btnAddressBook, 0, 6);
    grid->addWidget(btnOutbox, 1, 6);
    auto* sendRow = new QHBoxLayout;
    sendRow->addWidget(btnSend);
    sendRow->addWidget(btnCancelMail);
    grid->addLayout(sendRow, 2, 6);
    grid->setColumnStretch(1, 2);
    grid->setColumnStretch(3, 2);
    frame.propertyTabs()->widget(0)->layout()->addWidget(this);
    captions_.apply();

    // An anonymous message has no sender to go through: it goes straight to the recipients' servers.
    connect(chkAnonymity, &QCheckBox::toggled, this, [this](bool on) {
        // Turning anonymity off enables direct send again but leaves it checked.
        if (on) chkDirectSend->setChecked(true);
        chkDirectSend->setEnabled(!on);
    });
    connect(btnTo, &QPushButton::clicked, this, [this] { pickMembers(edtTo); });
    connect(btncc, &QPushButton::clicked, this, [this] { pickMembers(edtCc); });
    connect(btnAddressBook, &QPushButton::clicked, this, [this] {
        // Without a session there is no database to read contacts from, so the button does
        // nothing.
        if (!db_) return;
        TFrmAddressBook book(*db_, &frame_);
        Ask().exec(&book);
    });
    connect(btnOutbox, &QPushButton::clicked, this, [this] { storeMessage(false); });
    connect(btnSend, &QPushButton::clicked, this, [this] { storeMessage(true); });
    connect(btnCancelMail, &QPushButton::clicked, this, &TMailPanel::cancel);
    // "Save" while a message is written sends it; the document it came from keeps its text.
    if (QAction* save = frame.command(QStringLiteral("btnSave"))) {
        // The pane's own Save handler is disconnected so the shared action reaches only this
        // handler, which still saves the document when no message is being written.
        disconnect(save, &QAction::triggered, &pane, nullptr);
        connect(save, &QAction::triggered, this, [this] {
            if (composing_)
                storeMessage(true);
            else
                pane_.saveDocument();
        });
    }
    connect(&frame, &TFrmMain::languageChanged, this, [this] {
        captions_.apply();
        for (int i = 0; i < 5; ++i)
            cbxPriority->setItemText(i, GetString(41273 + i));
    });

    connect(tree.action(TreeCommand::SendToMail), &QAction::triggered, this, &TMailPanel::sendToMail);
    connect(tree.action(TreeCommand::Replay), &QAction::triggered, this, &TMailPanel::reply);
    connect(&frame, &TFrmMain::sessionOpened, this, [this](Database& db, const QString&) {
        db_ = &db;
        // While a session is open, the tree's Send To Mail and Replay commands are marked as
        // handled.
        tree_.setCommandHandled(TreeCommand::SendToMail, true);
        tree_.setCommandHandled(TreeCommand::Replay, true);
    });
    connect(&frame, &TFrmMain::sessionClosing, this, [this] {
        // Running sends are stopped while db_ still points at the connection, because their
        // finished handlers read it; only then is the message dropped and db_ cleared.
        stopSends();
        leaveComposition();
        db_ = nullptr;
    });
    connect(&frame, &TFrmMain::shuttingDown, this, &TMailPanel::stopSends);
    connect(&frame, &TFrmMain::closingUnattended, this, &TMailPanel::stopSends);
    // Another node opened: the message written for the former one is left.
    connect(&tree, &TTreePanel::nodeOpened, this, [this](const QString& id, const QString&) {
        // Reopening the same node keeps the message; any other id drops it without asking.
        if (composing_ && id != nodeId_) leaveComposition();
    });
    // Leaving a message with recipients asks whether to send it first.
    const std::function<bool()> former = tree.leaveGuard();
    // The guard installed before is chained: it is asked only when this panel lets the leave go
    // on.
    tree.setLeaveGuard([this, former] {
        if (!askBeforeLeaving()) return false;
        return former ? former() : true;
    });
    // Attached during an open session: takes the connection at once, as sessionOpened would.
    if (frame.sessionOpen()) {
        db_ = &frame.database();
        tree_.setCommandHandled(TreeCommand::SendToMail, true);
        tree_.setCommandHandled(TreeCommand::Replay, true);
    }
    setEnabled(false);
}

TMailPanel::~TMailPanel() {
    stopSends();
}

bool TMailPanel::askBeforeLeaving() {
    // Nothing to ask when no message is being written or To is blank.
    if (!composing_ || edtTo->text().trimmed().isEmpty()) return true;
    // When Ask().confirm is unset no question is asked and the message is dropped as if declined;
    // on yes, leaving goes on only if storing succeeds.
    if (Ask().confirm && Ask().confirm(&frame_, MailText(41150, u"Mail isn't Sended,are you send the mail")))
        return storeMessage(true);
    // Not sent: the edits made for the message go with it.
    leaveComposition();
    pane_.markModified(false);
    return true;
}

// Lists the current user's accounts by name and selects none, so a new message has no sender until
// one is picked or found.
void TMailPanel::fillSenders() {
    cbxFrom->clear();
    if (!db_) return;
    for (const TMailReg& a : ListAccounts(*db_, CurrentUser().code))
        cbxFrom->addItem(a.name);
    cbxFrom->setCurrentIndex(-1);
}

// Returns false without entering composition when there is no session, the focused row did not
// become the tree's current node, or the id is not a positive number.
bool TMailPanel::open(bool asReply) {
    if (!db_) return false;
    // The document the command concerns: the list's focused row while the list is in front.
    QString id = tree_.currentId(), url = tree_.currentUrl();
    // With the file list in front, its focused row is opened first; if the tree's current node is
    // not that row afterwards, the command stops.
    if (tree_.fileListActive() && tree_.fileList() && !tree_.fileList()->focusedId().isEmpty()) {
        tree_.fileList()->openFocused();
        id = tree_.fileList()->focusedId();
        if (tree_.currentId() != id) return false;
        url = tree_.currentUrl();
    } else if (id.toLongLong() > 0 && pane_.modified()) {
        // Edits made before the message was started are saved or dropped by the save prompt first.
        if (!tree_.openNode(id, url)) return false;
    }
    if (id.toLongLong() <= 0) return false;
    nodeId_ = id;
    url_ = url;
    // inOutbox_ is set when the document's parent is the configured outbox node; it decides
    // whether the stored row refills the fields and whether cancel reopens the document.
    inOutbox_ = db_->scalar(QStringLiteral("select parentnode from info where id=:id"),
                            {{QStringLiteral(":id"), id.toLongLong()}})
                    .toLongLong() == RuntimeSettings().outboxNode;
    fillSenders();
    bool found = false;
    // found tells whether the node has a mail row; without one, the row's fields are not used.
    const TMailmsgReg row = ReadMailRow(*db_, GetMailId(*db_, id), &found);
    if (!asReply) {
        edtTo->clear();
        edtCc->clear();
        edtSubject->setText(GetNodeCaption(*db_, id));
        // Index 2 is priority 3, the middle of the five.
        cbxPriority->setCurrentIndex(2);
        chkAnonymity->setChecked(false);
        chkDirectSend->setEnabled(true);
        chkDirectSend->setChecked(false);
        if (inOutbox_ && found) {
            // findText returns -1 for an account no longer listed, which leaves no sender
            // selected.
            cbxFrom->setCurrentIndex(cbxFrom->findText(row.account, Qt::MatchFixedString));
            edtTo->setText(row.mailAddress);
            edtCc->setText(row.ccList);
            edtSubject->setText(row.subject);
            // Stored priorities outside 1 to 5 are clamped: 0 becomes index 0, 9 becomes index 4.
            cbxPriority->setCurrentIndex(qBound(1, row.priority, 5) - 1);
            chkAnonymity->setChecked(row.anonymity);
            // Anonymity is set first, so its toggle handler has already checked and disabled
            // direct send when it is on.
            chkDirectSend->setChecked(row.directSend || row.anonymity);
        }
    } else if (found) {
        // The account the message came to answers it: the one whose address is among To and CC.
        QStringList received;
        // Each To and CC entry is reduced to its envelope address; the first of the user's
        // accounts whose address matches, ignoring case, becomes the sender.
        for (const QString& e : SplitAddressList(row.mailAddress) + SplitAddressList(row.ccList))
            received << EnvelopeAddress(e);
        for (const TMailReg& a : ListAccounts(*db_, CurrentUser().code))
            if (received.contains(a.mailAddress.trimmed(), Qt::CaseInsensitive)) {
                cbxFrom->setCurrentIndex(cbxFrom->findText(a.name, Qt::MatchFixedString));
                break;
            }
        // The reply goes to the row's reply address and keeps its CC list.
        edtTo->setText(row.replyAddress);
        edtCc->setText(row.ccList);
        edtSubject->setText(QStringLiteral("Re:") + row.subject);
    } else {
        edtTo->clear();
        edtCc->clear();
        edtSubject->setText(GetNodeCaption(*db_, id));
    }
    composing_ = true;
    // A reply is a new message even when its source is in the outbox, so cancel will reopen the
    // source.
    inOutbox_ = inOutbox_ && !asReply;
    setEnabled(true);
    frame_.setPropertyPanelShown(true);
    frame_.propertyTabs()->setCurrentIndex(0);
    // kEditTab selects the document tabs' edit page, where the message text is written.
    frame_.documentTabs()->setCurrentIndex(kEditTab);
    edtTo->setFocus();
    return true;
}

void TMailPanel::sendToMail() {
    open(false);
}

void TMailPanel::reply() {
    open(true);
}

void TMailPanel::leaveComposition() {
    // Calling it when no message is being written does nothing.
    if (!composing_) return;
    composing_ = false;
    setEnabled(false);
    // When the mail page is showing, the property tabs switch to the property page.
    if (frame_.propertyTabs()->currentIndex() == 0) frame_.propertyTabs()->setCurrentIndex(kPropertyTab);
}

bool TMailPanel::storeMessage(bool send) {
    if (!composing_ || !db_) return false;
    TMailmsgReg rec;
    rec.subject = edtSubject->text();
    rec.mailAddress = edtTo->text().trimmed();
    rec.ccList = edtCc->text().trimmed();
    // The priority index 0 to 4 becomes 1 to 5, and anonymity forces direct send.
    rec.account = cbxFrom->currentText();
    rec.directSend = chkDirectSend->isChecked() || chkAnonymity->isChecked();
    rec.anonymity = chkAnonymity->isChecked();
    rec.priority = cbxPriority->currentIndex() + 1;
    QString entry;
    // A nonzero ident refuses the message, and entry names the offending address. Focus goes to
    // the sender list for an account refusal, to CC when the bad entry is not among the To
    // entries, and to To otherwise.
    if (const int ident = CheckOutgoingMessage(*db_, rec, CurrentUser().code, &entry)) {
        if (Ask().inform) Ask().inform(&frame_, refusalText(ident, entry));
        if (ident == 48303)
            cbxFrom->setFocus();
        else if (ident == 48304 && !SplitAddressList(rec.mailAddress).contains(entry))
            edtCc->setFocus();
        else
            edtTo->setFocus();
        return false;
    }
    // What the editor shows is the message's text; the document it was written from keeps its own.
    const QByteArray edited = pane_.modified() ? pane_.unsavedHtml() : QByteArray();
    const QString content = QString::fromUtf8(edited);
    QString error;
    const QString stored = StoreOutgoingMessage(*db_, nodeId_, rec, &error, edited.isEmpty() ? nullptr : &content);
    if (stored.isEmpty()) {
        if (Ask().inform)
            Ask().inform(&frame_, withValue(MailText(48305, u"The message could not be stored: %s"), error));
        return false;
    }
    pane_.markModified(false);
    // Id and url are copied before leaveComposition, and the node is then reopened so the pane
    // shows what is stored.
    const QString original = nodeId_, url = url_;
    leaveComposition();
    showOutboxItem();
    // The document shows its stored text again; an outbox message shows what was just stored.
    tree_.openNode(original, url);
    // The send starts only after storing succeeded, and only for the stored node's id.
    if (send) startSend(rec.account, stored);
    return true;
}

void TMailPanel::showOutboxItem() {
    // Refreshes the outbox item and, if it is expanded, reloads its children so the new message
    // shows; nothing happens when the outbox is not in the tree.
    TvMain* tv = tree_.tree();
    if (QTreeWidgetItem* outbox = tv->findItem(QString::number(RuntimeSettings().outboxNode))) {
        tv->updateItem(outbox);
        if (outbox->isExpanded()) tv->reloadChildren(outbox);
    }
}

void TMailPanel::cancel() {
    if (!composing_) return;
    const QString id = nodeId_, url = url_;
    // An outbox message keeps its edits on cancel; any other document is reopened to get its
    // stored text back.
    const bool reload = !inOutbox_;
    leaveComposition();
    if (reload) {
        // The edits made for the message are dropped with it.
        pane_.markModified(false);
        tree_.openNode(id, url);
    }
}

void TMailPanel::pickMembers(QLineEdit* field) {
    if (!db_) return;
    QList<Contact> picked;
    for (const QString& piece : field->text().split(u';')) {
        const QString p = piece.trimmed();
        if (p.isEmpty()) continue;
        Contact c;
        c.name = p.contains(u'@') ? FindContactName(*db_, p) : p;
        picked << c;
    }
    TFrmSelectMember picker(*db_, this);
    picker.setPicked(picked);
    // A cancelled picker leaves the field as it was; on OK the field is rewritten with names only,
    // joined by ';'.
    if (!Ask().exec(&picker)) return;
    QStringList names;
    for (const Contact& c : picker.picked())
        names << c.name;
    field->setText(names.join(u';'));
}

void TMailPanel::startSend(const QString& account, const QString& nodeId) {
    // Each send runs its own TMail thread in SendOne mode for one stored message, built from the
    // session's connection string.
    auto* run = new TMail(db_->connectionString(), TMail::SendOne, CurrentUser().code, account);
    run->setSingleMessage(nodeId);
    sends_ << run;
    // commands_ is a guarded pointer; without it neither the tree update on sending nor the
    // password prompt is wired.
    if (commands_) {
        connect(run, &TMail::messageSent, commands_, &TMailCommands::messageSent);
        commands_->answerCredentials(run);
    }
    // Connected with this object as context, so the handler runs in the panel's thread.
    connect(run, &QThread::finished, this, [this, run, nodeId] {
        QStringList failures;
        for (const TMail::Result& r : run->results())
            if (!r.ok) failures << r.text;
        // Sent means moved to the sent box: an account without a way out reports nothing at all.
        if (failures.isEmpty() && db_ &&
            db_->scalar(QStringLiteral("select parentnode from info where id=:id"),
                        {{QStringLiteral(":id"), nodeId.toLongLong()}})
                    .toLongLong() != RuntimeSettings().sendboxNode)
            failures << MailText(48314, u"The message is still in the outbox");
        // ok needs both no failed result and the message having moved to the sent box.
        const bool ok = failures.isEmpty();
        const QString text = ok ? MailText(48306, u"The message was sent")
                                : withValue(MailText(48307, u"The message was not sent: %s"), failures.join(u'\n'));
        // The status text is captured by value and outlives the run; a failure also gets a dialog
        // unless the run was closed, as stopSends does.
        frame_.statusPanel(0)->setMessage([text] { return text; });
        // The run is removed from sends_ and deleted later, so it stays valid for the rest of this
        // handler.
        sends_.removeAll(run);
        run->deleteLater();
        if (!ok && Ask().inform && !run->isClosing()) Ask().inform(&frame_, text);
        emit sendFinished(ok, text);
    });
    run->start();
}

int TMailPanel::sendsRunning() const {
    int n = 0;
    for (const QPointer<TMail>& r : sends_)
        n += r ? 1 : 0;
    return n;
}

void TMailPanel::stopSends() {
    // A send serves the session that started it: it ends with it, and nothing is left running.
    const QList<QPointer<TMail>> runs = sends_;
    for (const QPointer<TMail>& r : runs)
        if (r) r->close();
    // A run may be waiting for this thread (the login dialog): let it have its answer.
    for (const QPointer<TMail>& r : runs)
        while (r && !r->isFinished()) {
            // User input is held back so no command starts during the wait; the 5 ms sleep keeps
            // the loop from spinning.
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
            QThread::msleep(5);
        }
    // Any run still referenced is handed to deleteLater, and the list is emptied.
    for (const QPointer<TMail>& r : runs)
        if (r) r->deleteLater();
    sends_.clear();
}

TMailPanel* AttachMailPanel(TFrmMain& frame, TTreePanel& tree, TDocumentPane& pane, TMailCommands* commands) {
    return new TMailPanel(frame, tree, pane, commands);
}

} // namespace zel
