/*
 * Wires the main window's mail commands to mail runs and keeps the tree and file list in step with
 * what the runs do. The object lives as long as the frame but acts only while a session is open:
 * sessionOpened stores the database and enables the commands, and sessionClosing stops any run and
 * drops that state, so the handlers check open_ first. startRun starts a run, which reports into
 * one reused progress window and asks for logins through a blocking call answered on this thread.
 * The run ends in runFinished, and the documents it adds arrive as queued events that are shown in
 * batches.
 */
#include "mail/ui/TMailCommands.h"

#include <QAction>
#include <QCoreApplication>
#include <QHash>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSet>
#include <QThread>
#include <QTreeWidgetItem>
#include <limits>
#include <utility>

#include "base/RuntimeSettings.h"
#include "base/Strings.h"
#include "mail/MailAccounts.h"
#include "mail/TMail.h"
#include "mail/TMimeDecorderTrd.h"
#include "mail/ui/TFrmAddressBook.h"
#include "mail/ui/TFrmIncomingMail.h"
#include "mail/ui/TFrmMail.h"
#include "mail/ui/TFrmMailRule.h"
#include "mail/ui/TFrmPopLogin.h"
#include "platform/Database.h"
#include "shell/ui/Sounds.h"
#include "shell/ui/TFrmMain.h"
#include "store/Nodes.h"
#include "store/Users.h"
#include "tree/TreeRules.h"
#include "tree/ui/NodeImages.h"
#include "tree/ui/TFileList.h"
#include "tree/ui/TTreePanel.h"
#include "tree/ui/TreeAsk.h"
#include "tree/ui/TvMain.h"

namespace zel {

namespace {
// How long new documents gather before the tree and the list show them.
constexpr int kAddedBatchMs = 100;
// The frame commands that are enabled and disabled as one set with the session.
constexpr const char16_t* kCommands[] = {u"btnReceive", u"btnMailSet", u"btnOutbox", u"btnAddressBook", u"btnMailRule"};
} // namespace

TMailCommands::TMailCommands(TFrmMain& frame, TTreePanel& tree) : QObject(&frame), frame_(frame), tree_(tree) {
    setObjectName(QStringLiteral("MailCommands"));
    rsmailTime_.setObjectName(QStringLiteral("rsmailTime"));
    addedTimer_.setSingleShot(true);
    addedTimer_.setInterval(kAddedBatchMs);
    connect(&addedTimer_, &QTimer::timeout, this, &TMailCommands::showAddedDocuments);
    // Timer-driven runs start without showing the progress window; the Receive command shows it.
    connect(&rsmailTime_, &QTimer::timeout, this, [this] { startRun(TMail::ReceiveAndSend, {}, false); });
    if (QAction* a = frame.command(QStringLiteral("btnReceive")))
        connect(a, &QAction::triggered, this, [this] { startRun(TMail::ReceiveAndSend, {}, true); });
    if (QAction* a = frame.command(QStringLiteral("btnMailSet")))
        connect(a, &QAction::triggered, this, &TMailCommands::showAccounts);
    if (QAction* a = frame.command(QStringLiteral("btnMailRule")))
        connect(a, &QAction::triggered, this, &TMailCommands::showRules);
    if (QAction* a = frame.command(QStringLiteral("btnOutbox")))
        connect(a, &QAction::triggered, this, [this] {
            // Opens the outbox only when a positive node id is configured and the tree could
            // select that node.
            const QString id = QString::number(RuntimeSettings().outboxNode);
            if (RuntimeSettings().outboxNode > 0 && tree_.tree()->selectNode(id))
                tree_.openItem(tree_.tree()->currentItem());
        });
    if (QAction* a = frame.command(QStringLiteral("btnAddressBook")))
        connect(a, &QAction::triggered, this, [this] {
            if (!open_) return;
            TFrmAddressBook book(*db_, &frame_, frame_.command(QStringLiteral("btnAbout")));
            Ask().exec(&book);
        });
    connect(&frame, &TFrmMain::welcomeLinkActivated, this, [this](int tag) {
        if (tag == 2 && open_) showAccounts();
    });
    connect(&frame, &TFrmMain::mailAccountAdded, this, [this](const QString& folderId) {
        incomingFolderChanged(folderId);
        BuildMailMenu();
    });
    // New documents of the conversion worker show in an opened incoming folder at once.
    connect(&MailEvents(), &TMailEvents::nodeAdded, this, &TMailCommands::documentAdded, Qt::QueuedConnection);
    connect(&frame, &TFrmMain::sessionOpened, this, &TMailCommands::sessionOpened);
    connect(&frame, &TFrmMain::sessionClosing, this, &TMailCommands::sessionClosing);
    connect(&frame, &TFrmMain::shuttingDown, this, &TMailCommands::stopRun);
    connect(&frame, &TFrmMain::closingUnattended, this, &TMailCommands::stopRun);
    connect(&frame, &TFrmMain::userSettingsChanged, this, &TMailCommands::armTimer);
    connect(&frame, &TFrmMain::languageChanged, this, [this] {
        if (open_) BuildMailMenu();
    });
    enableCommands(frame.sessionOpen());
}

TMailCommands::~TMailCommands() {
    stopRun();
}

TFrmIncomingMail* TMailCommands::progressWindow() const {
    return progress_.data();
}

QMenu* TMailCommands::mailMenu() const {
    return frame_.menu(QStringLiteral("siMail"));
}

void TMailCommands::enableCommands(bool on) {
    for (const char16_t* name : kCommands)
        if (QAction* a = frame_.command(QString::fromUtf16(name))) a->setEnabled(on);
}

void TMailCommands::sessionOpened(Database& db) {
    db_ = &db;
    open_ = true;
    enableCommands(true);
    BuildMailMenu();
    armTimer();
    // Errors of the receive at login are left in its window's rows; nothing is asked.
    if (CurrentUser().mailAtLogin && !ListAccounts(*db_, CurrentUser().code).isEmpty())
        QTimer::singleShot(0, this, [this] {
            if (open_) startRun(TMail::ReceiveAndSend, {}, false);
        });
}

void TMailCommands::sessionClosing() {
    // A run serves the user and the knowledge base that started it: it ends with their session.
    stopRun();
    open_ = false;
    // db_ is dropped only after stopRun, which may still need it to answer a pending login.
    db_ = nullptr;
    rsmailTime_.stop();
    addedTimer_.stop();
    added_.clear();
    enableCommands(false);
    // The per-session menu entries are removed here; BuildMailMenu adds them back in the next
    // session.
    for (QAction* a : entries_)
        delete a;
    entries_.clear();
}

void TMailCommands::armTimer() {
    const int minutes = CurrentUser().mailInterval;
    if (!open_ || minutes <= 0) {
        rsmailTime_.stop();
        return;
    }
    // Minutes become milliseconds, capped at the int range QTimer takes: 15 minutes gives 900000
    // ms, while 40000 minutes (2400000000 ms) is cut to 2147483647.
    rsmailTime_.start(int(qMin<qint64>(qint64(minutes) * 60000, std::numeric_limits<int>::max())));
}

void TMailCommands::BuildMailMenu() {
    // Entries from the previous build are deleted first, which takes them out of the menu, so a
    // rebuild never duplicates them; the rest of the menu is untouched.
    for (QAction* a : entries_)
        delete a;
    entries_.clear();
    QMenu* menu = mailMenu();
    if (!menu || !open_) return;
    entries_ << menu->addSeparator();
    const int modes[] = {TMail::ReceiveAndSend, TMail::SendOnly, TMail::ReceiveOnly};
    for (int tag = 0; tag < 3; ++tag) {
        // Tags 0 to 2 pick consecutive caption strings and the matching entry of modes; account
        // entries carry data 3.
        QAction* a = menu->addAction(GetString(41130 + tag));
        a->setObjectName(QStringLiteral("mailRun%1").arg(tag));
        a->setData(tag);
        const int mode = modes[tag];
        connect(a, &QAction::triggered, this, [this, mode] { startRun(mode, {}, true); });
        entries_ << a;
    }
    const QList<TMailReg> accounts = ListAccounts(*db_, CurrentUser().code);
    if (!accounts.isEmpty()) entries_ << menu->addSeparator();
    for (const TMailReg& r : accounts) {
        // The name is shown as it stands: "&" is no accelerator here.
        QString caption = r.name;
        caption.replace(u'&', QStringLiteral("&&"));
        QAction* a = menu->addAction(caption);
        a->setObjectName(QStringLiteral("mailAccount"));
        a->setData(3);
        const QString name = r.name;
        // The account is passed by name, and the lambda holds its own copy, so the entry keeps
        // working after accounts is gone.
        connect(a, &QAction::triggered, this, [this, name] { startRun(TMail::ReceiveAndSend, name, true); });
        entries_ << a;
    }
}

void TMailCommands::UpdateInboxMailAccount(const QString& folderId, bool addWhenMissing, bool isInbox) {
    TvMain* tv = tree_.tree();
    // A folder already in the tree only has its inbox flag column and image switched; nothing is
    // added.
    if (QTreeWidgetItem* item = tv->findItem(folderId)) {
        item->setText(ColInbox, isInbox ? QStringLiteral("Y") : QStringLiteral("N"));
        TvMain::setItemImage(item, isInbox ? ImgInbox : ImgFolder);
        tv->updateItem(item);
        return;
    }
    QTreeWidgetItem* root = tv->rootItem();
    // A missing folder is added only when asked and only while the root is expanded; otherwise
    // nothing is added.
    if (!addWhenMissing || !root || !root->isExpanded()) return;
    // Only a top-level folder belongs under the root; one deeper shows when its parent is opened.
    bool ok = false;
    const QVariant parent = db_->scalar(QStringLiteral("select parentnode from info where id=:id"),
                                        {{QStringLiteral(":id"), folderId.toLongLong()}}, &ok);
    // A failed query, a missing row or any parent other than 0 ends here.
    if (!ok || !parent.isValid() || parent.toLongLong() != 0) return;
    tv->addNodeItem(root, folderId);
}

void TMailCommands::incomingFolderChanged(const QString& folderId) {
    if (folderId.toLongLong() <= 0 || !open_) return;
    UpdateInboxMailAccount(folderId, true, IsInboxNode(*db_, folderId));
    tree_.recomputeStates();
}

void TMailCommands::showAccounts() {
    if (!open_) return;
    TFrmMail dialog(*db_, CurrentUser().code, &frame_);
    connect(&dialog, &TFrmMail::incomingFolderChanged, this, &TMailCommands::incomingFolderChanged);
    Ask().exec(&dialog);
    // The menu is rebuilt after the dialog closes, since accounts may have been added, renamed or
    // removed in it.
    BuildMailMenu();
}

void TMailCommands::showRules() {
    if (!open_) return;
    TFrmMailRule dialog(*db_, CurrentUser().code, &frame_);
    Ask().exec(&dialog);
}

void TMailCommands::startRun(int mode, const QString& accountName, bool show) {
    if (!open_) return;
    if (!progress_) {
        // One progress window is made on first use and then reused. WA_DeleteOnClose is off, so
        // closing the window only hides it.
        progress_ = new TFrmIncomingMail(&frame_);
        progress_->setAttribute(Qt::WA_DeleteOnClose, false);
    }
    bool started = false;
    TFrmIncomingMail* window = progress_;
    // The callback receives the new run and wires it up: the window is reset, its status, rows,
    // bar and cancel are tied to the run, and sent messages, login requests and the thread's end
    // come back to this object.
    TMail* run = StartMailRun(db_->connectionString(), CurrentUser().code, accountName, mode, &started, [&](TMail* r) {
        window->reset();
        connect(r, &TMail::statusChanged, window, &TFrmIncomingMail::setStatus);
        connect(r, &TMail::rowAdded, window, &TFrmIncomingMail::addRow);
        connect(r, &TMail::barChanged, window, &TFrmIncomingMail::setBar);
        connect(window, &TFrmIncomingMail::cancelRequested, r, [r] { r->cancel(); });
        connect(r, &TMail::messageSent, this, &TMailCommands::messageSent);
        answerCredentials(r);
        connect(r, &QThread::finished, this, [this, r] { runFinished(r); });
    });
    // When no run is returned, nothing was started and the window is not shown.
    if (!run) return;
    if (show) {
        progress_->show();
        progress_->raise();
    }
    (void)started;
}

void TMailCommands::answerCredentials(TMail* r) {
    // The login dialog runs on the window's thread while the run waits for it.
    connect(
        r, &TMail::credentialsNeeded, this,
        [this, r](TMailReg* account, bool* accepted) {
            *accepted = false;
            // A login is refused without a dialog once the run is closing or cancelled, or the
            // session has ended; accepted then stays false.
            if (r->isClosing() || r->isCancelled() || !open_) return;
            TFrmPopLogin login(*account, progress_ ? static_cast<QWidget*>(progress_) : &frame_);
            *accepted = Ask().exec(&login);
            if (!*accepted) return;
            login.applyTo(*account);
            // Only a remembered password is written to the database; otherwise the typed values
            // stay in the record the run passed.
            if (account->rememberPassword) UpdateAccount(*db_, *account, account->id);
        },
        Qt::BlockingQueuedConnection);
}

void TMailCommands::stopRun() {
    // The run deletes itself once it has ended, possibly inside the wait below.
    if (QPointer<TMail> run = CurrentMailRun()) {
        run->close();
        // The run may be waiting for this thread (the login dialog): let it have its answer.
        while (run && !run->isFinished()) {
            // Processing events lets a pending blocking login request be answered; user input is
            // excluded, so no new command starts during the wait.
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
            QThread::msleep(5);
        }
    }
    StopMailRun();
}

void TMailCommands::runFinished(TMail* run) {
    bool errors = false;
    // Any failed account result marks the run as having errors.
    for (const TMail::Result& r : run->results())
        errors = errors || !r.ok;
    if (progress_) {
        progress_->flush();
        // Error rows in the progress window count too, even when every account result was ok.
        errors = errors || progress_->errorRows() > 0;
        progress_->btnCancel->setEnabled(false);
    }
    // A hidden run that met errors says so where it can be seen.
    frame_.statusPanel(0)->setText(GetString(errors ? 48240 : 48241));
    // The status is set even after the session has closed; the sound and the list refresh happen
    // only while it is open.
    if (!open_) return;
    if (run->newMail()) PlaySound(QStringLiteral("notify.wav"));
    // The list of an incoming folder or a mail box in view shows what the run changed.
    const QString current = tree_.currentId();
    if (current.toLongLong() > 0 && tree_.fileList() && tree_.fileList()->isVisible()) tree_.fileList()->fill(current);
}

void TMailCommands::documentAdded(const QString& nodeId, const QString& folderId) {
    if (!open_) return;
    added_.emplace_back(nodeId, folderId);
    // Only the first document of a batch starts the single-shot timer, so a batch shows at most
    // kAddedBatchMs after it began, however many documents follow.
    if (!addedTimer_.isActive()) addedTimer_.start();
}

void TMailCommands::showAddedDocuments() {
    // The batch is taken out before the open_ check, so a closed session discards it.
    const QList<std::pair<QString, QString>> added = std::exchange(added_, {});
    if (!open_) return;
    QStringList folders;
    QHash<QString, QStringList> nodes;
    // Groups node ids by folder and keeps folders in first-seen order: (n1,f1), (n2,f2), (n3,f1)
    // gives folders f1 and f2, with f1 holding n1 and n3.
    for (const auto& [node, folder] : added) {
        if (!nodes.contains(folder)) folders << folder;
        nodes[folder] << node;
    }
    TvMain* tv = tree_.tree();
    for (const QString& folderId : folders) {
        QTreeWidgetItem* folder = tv->findItem(folderId);
        if (!folder) continue;
        // Even a collapsed folder now shows an expand button, so the new document can be reached.
        folder->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
        if (folder->isExpanded()) {
            // Expanding the folder after the document came already showed it.
            QSet<QString> shown;
            for (int i = 0; i < folder->childCount(); ++i)
                shown.insert(folder->child(i)->text(ColId));
            QStringList missing;
            for (const QString& id : nodes[folderId])
                if (!shown.contains(id)) missing << id;
            // One read for the whole batch.
            for (const NodeItem& row : ReadNodeItems(*db_, missing))
                tv->addNodeItem(folder, row);
        }
        // The list of that folder in view gets the new rows; the run's end fills it again.
        if (tree_.fileList() && tree_.fileList()->shownId() == folderId && tree_.fileList()->isVisible())
            tree_.fileList()->addRows(nodes[folderId]);
    }
}

void TMailCommands::messageSent(const QString& nodeId) {
    if (!open_) return;
    TvMain* tv = tree_.tree();
    // The message leaves the outbox item and appears under the sent box item when that is open.
    if (QTreeWidgetItem* item = tv->findItem(nodeId)) {
        QTreeWidgetItem* parent = item->parent();
        const bool wasCurrent = tv->currentItem() == item;
        // wasCurrent is taken before the reload, which rebuilds the parent's children; if the
        // message was current, the selection moves to the parent.
        if (parent) tv->reloadChildren(parent);
        if (wasCurrent && parent) tv->setCurrentItem(parent);
    }
    // Both boxes show by their expand buttons whether they hold messages, loaded or not.
    for (const qint32 box : {RuntimeSettings().outboxNode, RuntimeSettings().sendboxNode})
        if (QTreeWidgetItem* item = tv->findItem(QString::number(box))) {
            // An expanded box reloads its children; a collapsed one is only updated.
            if (item->isExpanded())
                tv->reloadChildren(item);
            else
                tv->updateItem(item);
        }
    // The file list is refilled only when the current node is the outbox or the sent box.
    const qint64 current = tree_.currentId().toLongLong();
    if (tree_.fileList() && current > 0 &&
        (current == RuntimeSettings().outboxNode || current == RuntimeSettings().sendboxNode))
        tree_.fileList()->fill(tree_.currentId());
}

TMailCommands* AttachMail(TFrmMain& frame, TTreePanel& tree) {
    return new TMailCommands(frame, tree);
}

} // namespace zel
