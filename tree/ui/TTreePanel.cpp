/*
 * Wraps the TvMain tree in a panel that turns tree events and tree commands into store changes,
 * keeping the file list and property panel in step. Each TreeCommand has an action in actions_,
 * which bindAction wires to its slot and which fillMenus places in the two context menus.
 * recomputeStates derives enabled states from the focused item or the active file list and masks
 * them with handled_. openNode is the path by which a node is shown: it checks the node, records
 * history, fills the property panel and list, and emits nodeOpened. openSession must come first;
 * while db_ is null every command is off.
 */
#include "tree/ui/TTreePanel.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QEventLoop>
#include <QMenu>
#include <QProgressDialog>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>

#include "base/RuntimeSettings.h"
#include "base/Strings.h"
#include "exchange/PageResources.h"
#include "platform/Database.h"
#include "shell/ui/TFrmBaseProperty.h"
#include "shell/ui/TFrmWait.h"
#include "store/DocumentUnlocks.h"
#include "store/Nodes.h"
#include "store/RecycleBin.h"
#include "store/Users.h"
#include "tree/ui/NodeImages.h"
#include "tree/ui/TFileList.h"
#include "tree/ui/TFrmDocPassword.h"
#include "tree/ui/TFrmFolder.h"
#include "tree/ui/TFrmMaintenance.h"
#include "tree/ui/TPropertyPanel.h"
#include "tree/ui/TfrmSelectNode.h"
#include "tree/ui/TreeAsk.h"
#include "tree/ui/TvMain.h"

namespace zel {

namespace {

// Position i here is the index into sortActions_ and kSortTexts, and sortIndex maps a sort number
// back to it: 16 gives 4, and a number not in the table gives -1.
constexpr int kSortNumbers[8] = {0, 1, 4, 5, 16, 17, 6, 7};

int sortIndex(int number) {
    for (int i = 0; i < 8; ++i)
        if (kSortNumbers[i] == number) return i;
    return -1;
}

// The table drives both action creation in the constructor and relabelling in applyLanguage, so a
// command's text ident lives only here.
struct CommandText {
    TreeCommand command;
    int ident;
};
constexpr CommandText kCommandTexts[] = {
    {TreeCommand::Open, 46164},
    {TreeCommand::NewDocument, 46072},
    {TreeCommand::NewSubDocument, 46071},
    {TreeCommand::Rename, 46073},
    {TreeCommand::MoveTo, 41034},
    {TreeCommand::Delete, 46074},
    {TreeCommand::MarkRead, 41194},
    {TreeCommand::MarkUnread, 41195},
    {TreeCommand::ColourSign, 41196},
    {TreeCommand::Import, 40011},
    {TreeCommand::SendToMail, 41140},
    {TreeCommand::Replay, 41151},
    {TreeCommand::Property, 46075},
    {TreeCommand::EmptyBin, 41043},
    {TreeCommand::Restore, 41053},
    {TreeCommand::DefaultDocument, 46076},
    {TreeCommand::DefaultPage, 40030},
    {TreeCommand::Sort, 46077},
    {TreeCommand::MoveUp, 46078},
    {TreeCommand::MoveDown, 46079},
    {TreeCommand::Back, 40028},
    {TreeCommand::Forward, 40029},
    {TreeCommand::SetDocumentPassword, 41334},
};
constexpr int kSortTexts[8] = {46080, 46081, 46084, 46085, 46082, 46083, 46086, 46087};

// Every '&' is removed from the looked-up text, so no mnemonic marker shows in menus built from
// these actions.
QString caption(int ident) {
    return GetString(ident).remove(u'&');
}

} // namespace

TTreePanel::TTreePanel(QWidget* parent) : QWidget(parent), tv_(new TvMain(this)) {
    setObjectName(QStringLiteral("TreePanel"));
    // handled_ masks every enabled state in applyStates. SendToMail and Replay stay disabled until
    // setCommandHandled marks them handled.
    std::fill(std::begin(handled_), std::end(handled_), true);
    handled_[int(TreeCommand::SendToMail)] = false;
    handled_[int(TreeCommand::Replay)] = false;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tv_);

    for (const CommandText& t : kCommandTexts) {
        auto* a = new QAction(caption(t.ident), this);
        a->setObjectName(TreeCommandName(t.command));
        actions_[int(t.command)] = a;
    }
    sortGroup_ = new QActionGroup(this);
    // Each action captures the sort number, not its index, so bindSortAction's replacement reaches
    // the same sortBy call. The group keeps only one of them checked.
    for (int i = 0; i < 8; ++i) {
        auto* a = new QAction(caption(kSortTexts[i]), this);
        a->setCheckable(true);
        sortGroup_->addAction(a);
        sortActions_[i] = a;
        const int number = kSortNumbers[i];
        connect(a, &QAction::triggered, this, [this, number] { sortBy(number); });
    }
    // Default wiring; bindAction moves it to the window's own actions.
    for (int c = 0; c < kTreeCommandCount; ++c)
        bindAction(TreeCommand(c), actions_[c]);

    pmTree_ = new QMenu(this);
    pmTree_->setObjectName(QStringLiteral("pmTree"));
    pmRecycle_ = new QMenu(this);
    pmRecycle_->setObjectName(QStringLiteral("pmRecycle"));
    // Both menus are cleared before they are rebuilt from actions_ as it stands. The Sort entry
    // becomes a submenu titled with the Sort action's text and holds the eight sort actions.
    auto fillMenus = [this] {
        pmTree_->clear();
        for (TreeCommand c : {TreeCommand::Open, TreeCommand::NewDocument, TreeCommand::NewSubDocument,
                              TreeCommand::Delete, TreeCommand::Rename, TreeCommand::MoveTo})
            pmTree_->addAction(actions_[int(c)]);
        pmTree_->addSeparator();
        for (TreeCommand c :
             {TreeCommand::MarkRead, TreeCommand::MarkUnread, TreeCommand::ColourSign, TreeCommand::DefaultDocument})
            pmTree_->addAction(actions_[int(c)]);
        pmTree_->addSeparator();
        QMenu* sort = pmTree_->addMenu(actions_[int(TreeCommand::Sort)]->text());
        for (QAction* a : sortActions_)
            sort->addAction(a);
        pmTree_->addAction(actions_[int(TreeCommand::MoveUp)]);
        pmTree_->addAction(actions_[int(TreeCommand::MoveDown)]);
        pmTree_->addSeparator();
        pmTree_->addAction(actions_[int(TreeCommand::Property)]);
        pmRecycle_->clear();
        for (TreeCommand c : {TreeCommand::Open, TreeCommand::EmptyBin, TreeCommand::Property})
            pmRecycle_->addAction(actions_[int(c)]);
    };
    fillMenus();

    connect(tv_, &TvMain::itemReleased, this, &TTreePanel::onReleased);
    connect(tv_, &TvMain::enterPressed, this, &TTreePanel::onEnter);
    connect(tv_, &TvMain::focusMovedByKey, this, &TTreePanel::onKeyMoved);
    connect(tv_, &TvMain::deletePressed, this, &TTreePanel::onDeleteKey);
    connect(tv_, &TvMain::nodeDropped, this, &TTreePanel::onDropped);
    connect(tv_, &TvMain::rowsDropped, this, &TTreePanel::onRowsDropped);
    connect(tv_, &TvMain::htmlDropped, this, &TTreePanel::onHtmlDropped);
    connect(tv_, &TvMain::contextMenuWanted, this, &TTreePanel::onContextMenu);
    // An in-place edit committed in the tree arrives here, so renameItem does all name checks and
    // store writes.
    connect(tv_, &TvMain::renameRequested, this,
            [this](QTreeWidgetItem* item, const QString& text) { renameItem(item, text); });
    // Any focus change, by mouse, key or code, re-derives which commands apply to the new item.
    connect(tv_, &QTreeWidget::currentItemChanged, this, [this] { recomputeStates(); });
    // With no password asker installed, the prompt returns nullopt, which counts as no password
    // given.
    tv_->setPasswordPrompt([this](const QString& title, const QString& prompt) {
        return Ask().password ? Ask().password(this, title, prompt) : std::nullopt;
    });
    // One shot only: each openNode restarts it, so the read mark goes to the node that stayed open
    // for the whole delay.
    readTimer_.setSingleShot(true);
    connect(&readTimer_, &QTimer::timeout, this, &TTreePanel::onReadTimer);
    recomputeStates();
}

QString TTreePanel::itemIdOf(const QTreeWidgetItem* item) {
    return TvMain::itemId(item);
}

// The link runs both ways, and the list gets the current database. That may be null before
// openSession, which passes the database again.
void TTreePanel::setFileList(TFileList* list) {
    fileList_ = list;
    if (list) {
        list->setTreePanel(this);
        list->setDatabase(db_);
    }
}

void TTreePanel::setPropertyPanel(TPropertyPanel* panel) {
    props_ = panel;
    if (panel) panel->setDatabase(db_);
}

// Only actions the panel still owns are relabelled. Actions moved in by bindAction or
// bindSortAction belong to the window, which sets their text.
void TTreePanel::applyLanguage() {
    for (const CommandText& t : kCommandTexts)
        if (QAction* a = actions_[int(t.command)]; a && a->parent() == this) a->setText(caption(t.ident));
    for (int i = 0; i < 8; ++i)
        if (sortActions_[i] && sortActions_[i]->parent() == this) sortActions_[i]->setText(caption(kSortTexts[i]));
    tv_->applyLanguage();
    if (fileList_) fileList_->applyLanguage();
}

// The replaced action loses every connection to this panel. In the menus, the new action is
// inserted just before it and then the old one is removed, so menu order is kept.
void TTreePanel::bindAction(TreeCommand c, QAction* a) {
    QAction* old = actions_[int(c)];
    if (old && old != a) {
        disconnect(old, nullptr, this, nullptr);
        // Menus built from the old action take the new one.
        for (QMenu* m : {pmTree_, pmRecycle_}) {
            if (!m) continue;
            m->insertAction(old, a);
            m->removeAction(old);
        }
    }
    actions_[int(c)] = a;
    using Slot = void (TTreePanel::*)();
    // Commands left without a slot here (Import, the mail commands, Sort) keep an action only for
    // their enabled state; their handling lies outside this class.
    Slot slot = nullptr;
    switch (c) {
    case TreeCommand::Open:
        slot = &TTreePanel::open;
        break;
    case TreeCommand::NewDocument:
        slot = &TTreePanel::newDocument;
        break;
    case TreeCommand::NewSubDocument:
        slot = &TTreePanel::newSubDocument;
        break;
    case TreeCommand::Rename:
        slot = &TTreePanel::rename;
        break;
    case TreeCommand::MoveTo:
        slot = &TTreePanel::moveTo;
        break;
    case TreeCommand::Delete:
        slot = &TTreePanel::deleteDocument;
        break;
    case TreeCommand::MarkRead:
        slot = &TTreePanel::markRead;
        break;
    case TreeCommand::MarkUnread:
        slot = &TTreePanel::markUnread;
        break;
    case TreeCommand::ColourSign:
        slot = &TTreePanel::colourSign;
        break;
    case TreeCommand::Property:
        slot = &TTreePanel::property;
        break;
    case TreeCommand::EmptyBin:
        slot = &TTreePanel::emptyRecycleBin;
        break;
    case TreeCommand::Restore:
        slot = &TTreePanel::restore;
        break;
    case TreeCommand::DefaultDocument:
        slot = &TTreePanel::setDefaultDocument;
        break;
    case TreeCommand::DefaultPage:
        slot = &TTreePanel::defaultPage;
        break;
    case TreeCommand::MoveUp:
        slot = &TTreePanel::moveUp;
        break;
    case TreeCommand::MoveDown:
        slot = &TTreePanel::moveDown;
        break;
    case TreeCommand::Back:
        slot = &TTreePanel::back;
        break;
    case TreeCommand::Forward:
        slot = &TTreePanel::forward;
        break;
    case TreeCommand::SetDocumentPassword:
        slot = &TTreePanel::setDocumentPassword;
        break;
    default:
        break; // Import, mail commands and the sort menu belong to others
    }
    if (slot && a) connect(a, &QAction::triggered, this, slot);
    // The new action takes the state last computed for its command at once, rather than waiting
    // for the next recomputeStates.
    if (a) a->setEnabled(states_[c]);
}

QAction* TTreePanel::sortAction(int number) const {
    const int i = sortIndex(number);
    // A number outside kSortNumbers gives null rather than a wrong action.
    return i < 0 ? nullptr : sortActions_[i];
}

void TTreePanel::bindSortAction(int number, QAction* a) {
    const int i = sortIndex(number);
    if (i < 0 || !a) return;
    // The old action leaves the exclusive group and the new one takes its slot. applySortChecks
    // then checks it again if it stands for the tree's current order.
    sortGroup_->removeAction(sortActions_[i]);
    a->setCheckable(true);
    sortGroup_->addAction(a);
    sortActions_[i] = a;
    connect(a, &QAction::triggered, this, [this, number] { sortBy(number); });
    applySortChecks();
}

bool TTreePanel::fileListActive() const {
    return fileList_ && fileList_->isActive();
}

// --- Session -------------------------------------------------------------------------------------

void TTreePanel::openSession(Database* db, const QString& knowledgeBaseName) {
    // The order matters: views get the database before buildRoot reads from it, and the user's
    // sort order is applied before the tree is built. A stored order that IsKnownSortNumber
    // rejects falls back to 0.
    db_ = db;
    kbName_ = knowledgeBaseName;
    tv_->setDatabase(db);
    if (fileList_) fileList_->setDatabase(db);
    if (props_) props_->setDatabase(db);
    history_.clear();
    currentId_.clear();
    currentUrl_.clear();
    clickedId_.clear();
    tv_->applySort(IsKnownSortNumber(CurrentUser().sortOrder) ? CurrentUser().sortOrder : 0);
    tv_->buildRoot(knowledgeBaseName);
    applySortChecks();
    const QString def = CurrentUser().defaultDocument.trimmed();
    bool selected = false;
    // A default of empty or "0" means no default document. selectNode failing, for example for a
    // deleted node, falls through to the first-child choice.
    if (!def.isEmpty() && def != QStringLiteral("0")) selected = tv_->selectNode(def);
    if (!selected) {
        QTreeWidgetItem* root = tv_->rootItem();
        // The first child of the root, unless the knowledge base is empty (only root and bin).
        if (root && root->childCount() > 1)
            tv_->setCurrentItem(root->child(0));
        else if (root)
            tv_->setCurrentItem(root);
    }
    // The node chosen above is opened through the normal path, which also fills the property panel
    // and starts the read timer.
    if (QTreeWidgetItem* item = tv_->currentItem()) openItem(item);
    recomputeStates();
}

void TTreePanel::closeSession() {
    // The timer stops first, so no read mark is written after the database is released. Pending
    // property edits are stored before the panel is cleared, or they would be lost.
    readTimer_.stop();
    if (props_) {
        if (props_->modified()) props_->store();
        props_->clear();
    }
    tv_->clear();
    if (fileList_) fileList_->clearRows();
    history_.clear();
    currentId_.clear();
    currentUrl_.clear();
    clickedId_.clear();
    // Passwords given in this session open nothing in the next one (another knowledge base has other
    // nodes under the same ids).
    ForgetUnlockedDocuments();
    // With db_ null, recomputeStates turns every command off.
    db_ = nullptr;
    tv_->setDatabase(nullptr);
    recomputeStates();
}

// --- Long store changes -------------------------------------------------------------------------

namespace {
// Shared by every panel in the process: setLongOperationRows changes the threshold for all of
// them.
int longRows = 1000;
}

int TTreePanel::longOperationRows() {
    return longRows;
}

void TTreePanel::setLongOperationRows(int rows) {
    longRows = rows;
}

bool TTreePanel::runStore(const QString& text, int rows, const std::function<bool(Database&)>& op) {
    if (!db_) return false;
    // Below the threshold the operation runs inline on the main connection: with 1000 rows as
    // threshold, 999 rows run here and 1000 go to the worker thread.
    if (rows < longRows) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        const bool ok = op(*db_);
        QApplication::restoreOverrideCursor();
        return ok;
    }
    // The change is one transaction on its own connection: the main connection stays idle meanwhile,
    // and the modal wait window keeps the user from starting anything else.
    TFrmWait wait(this);
    wait.setText(text);
    wait.setWindowModality(Qt::ApplicationModal);
    wait.show();
    const QString conn = db_->connectionString();
    bool ok = false;
    QString error;
    QEventLoop loop;
    // In the long case op runs on the worker thread against its own connection, so it must touch
    // only the Database passed in and no widget. A failed open or failed op leaves its error text
    // in error, which is copied into db_ afterwards; callers therefore read lastError from db_ in
    // both cases.
    QThread* worker = QThread::create([&] {
        Database own;
        if (!own.open(conn)) {
            error = own.lastError();
            return;
        }
        ok = op(own);
        if (!ok) error = own.lastError();
    });
    connect(worker, &QThread::finished, &loop, &QEventLoop::quit);
    worker->start();
    // The local event loop keeps the wait window painted until the thread finishes; wait()
    // afterwards only joins a thread that has already ended.
    loop.exec();
    worker->wait();
    delete worker;
    wait.close();
    if (!ok) db_->setError(error);
    return ok;
}

// --- Opening -------------------------------------------------------------------------------------

bool TTreePanel::openNode(const QString& id, const QString& url, bool fromHistory) {
    if (!db_) return false;
    const qint64 n = id.toLongLong();
    if (n > 0) {
        // Only stored nodes are checked; the root and the bin (0 or less) open without a liveness
        // or password check.
        if (!ensureLive(id, tv_->findItem(id))) return false;
        const PasswordPrompt prompt = [this](const QString& t, const QString& p) {
            return Ask().password ? Ask().password(this, t, p) : std::nullopt;
        };
        // wrong is set only for a wrong password, so declining the prompt returns silently while a
        // wrong entry also shows a message.
        bool wrong = false;
        if (!CheckDocumentPassword(*db_, id, prompt, &wrong)) {
            // The pane still shows the former node: the tree's selection goes back to it.
            if (QTreeWidgetItem* shown = tv_->findItem(currentId_)) {
                QSignalBlocker quiet(tv_);
                tv_->setCurrentItem(shown);
            }
            clickedId_ = currentId_;
            recomputeStates();
            if (wrong) Ask().inform(this, GetString(40407));
            return false;
        }
    }
    // Opening the current node again reloads it from the store: its unsaved edits are asked about too.
    if (leaveGuard_ && !leaveGuard_()) return false;
    // Properties edited in the panel are stored before another node shows.
    if (props_ && props_->modified()) props_->store();
    // History records the node being left, only when it differs from the new one and the open does
    // not itself come from back or forward.
    if (!fromHistory && !currentId_.isEmpty() && currentId_ != id) history_.opened({currentId_, currentUrl_});
    currentId_ = id;
    currentUrl_ = url;
    clickedId_ = id;
    if (props_) props_->fill(id);
    readTimer_.stop();
    // The delay is markTime seconds, with negatives treated as 0: a markTime of 3 gives 3000 ms.
    // Non-positive ids start no timer and get no read mark.
    if (n > 0) readTimer_.start(qMax(0, CurrentUser().markTime) * 1000);
    // The list follows the opened node while it is in view; the mail boxes show as their list of messages.
    const bool mailBox = n > 0 && (tv_->isOutbox(n) || tv_->isSentbox(n) || IsInboxNode(*db_, id));
    // The root, the bin and mail boxes always refill the list and ask for it to be shown. Other
    // nodes refill it only while it is visible.
    if (fileList_ && (n <= 0 || mailBox || fileList_->isVisible())) fileList_->fill(id);
    if (n <= 0 || mailBox) emit fileListWanted(id);
    emit nodeOpened(id, url);
    recomputeStates();
    return true;
}

void TTreePanel::openItem(QTreeWidgetItem* item, bool fromHistory) {
    if (!item) return;
    const QString id = itemIdOf(item);
    // Only stored nodes carry a link URL; the root and the bin open with an empty one.
    openNode(id, id.toLongLong() > 0 ? TvMain::linkUrl(item) : QString(), fromHistory);
}

void TTreePanel::onReleased(QTreeWidgetItem* item) {
    if (!item) return;
    // clickedId_ is set before opening, so onKeyMoved, raised for the same focus change, sees the
    // item as handled and does not open it twice.
    clickedId_ = itemIdOf(item);
    if (itemIdOf(item) != currentId_) openItem(item);
}

void TTreePanel::onEnter() {
    onKeyMoved();
}

void TTreePanel::onKeyMoved() {
    QTreeWidgetItem* item = tv_->currentItem();
    // An item already opened by a click is skipped.
    if (!item || itemIdOf(item) == clickedId_) return;
    // The focus came back to the node on show (after a right-click elsewhere): it is not opened again.
    if (itemIdOf(item) == currentId_) {
        clickedId_ = currentId_;
        return;
    }
    openItem(item);
}

void TTreePanel::open() {
    if (fileListActive()) {
        fileList_->openFocused();
        return;
    }
    QTreeWidgetItem* item = tv_->currentItem();
    if (!item) return;
    // An id of 0 or less here means the root or the bin. When it is already open, only its list is
    // refilled instead of going through openNode again.
    if (TvMain::itemIdValue(item) <= 0 && itemIdOf(item) == currentId_) {
        // The root and the bin show their file list; opening them again refills it.
        if (fileList_) fileList_->fill(currentId_);
        emit fileListWanted(currentId_);
        return;
    }
    openItem(item);
}

void TTreePanel::onReadTimer() {
    // The mark is set only when the user still sits on the opened node (clickedId_ equals
    // currentId_) and that node is a stored one.
    if (!db_ || clickedId_ != currentId_ || currentId_.toLongLong() <= 0) return;
    QTreeWidgetItem* item = tv_->findItem(currentId_);
    // Nothing shows unread (a mail box never does): no write, which would wait behind a mail run's
    // transaction on the window's thread.
    if (item && !TvMain::itemBold(item)) return;
    if (!SetReadMark(*db_, currentId_, true)) return;
    if (item) tv_->setItemRead(item, true);
    if (fileList_) fileList_->setRowRead(currentId_, true);
}

// --- Checks --------------------------------------------------------------------------------------

bool TTreePanel::ensureLive(const QString& id, QTreeWidgetItem* item) {
    if (!db_) return false;
    // A node that is gone is reported, and the views are reloaded around it so they match the
    // store; the caller then stops.
    if (IsLiveNode(*db_, id)) return true;
    Ask().inform(this, GetString(40308));
    // Show what the store holds: the parent's children are read again.
    if (item) {
        QTreeWidgetItem* parent = item->parent();
        if (parent) {
            tv_->updateItem(parent);
            tv_->reloadChildren(parent);
        }
        tv_->refreshBin();
    }
    // The shown list is refilled from the store, whatever node it shows.
    if (fileList_ && fileList_->isShown()) fileList_->fill(fileList_->shownId());
    return false;
}

// --- Move, copy, delete, rename ------------------------------------------------------------------

bool TTreePanel::moveNode(const QString& id, QTreeWidgetItem* item, QTreeWidgetItem* target, bool fromFileList) {
    // Checks run from cheap to costly: valid ids, a target that is not the bin, no move into the
    // node itself or below it, not onto its current parent, both still live, and no sibling
    // caption clash. Only then does the store change.
    if (!db_ || !target || id.toLongLong() <= 0) return false;
    const QString targetId = itemIdOf(target);
    if (targetId.toLongLong() < 0) return false; // the bin takes nodes by deletion only
    const QString path = GetChildPath(*db_, targetId);
    const QString ownPath = GetChildPath(*db_, id);
    if (targetId == id || (!ownPath.isEmpty() && path.startsWith(ownPath))) {
        Ask().inform(this, GetString(41046));
        return false;
    }
    // The path is split into ids and the next-to-last one is the parent: a path of 3/7 gives
    // parent 3. A path with one id gives "0", the top level.
    const QStringList chain = ownPath.split(u'/', Qt::SkipEmptyParts);
    const QString parentId = chain.size() >= 2 ? chain[chain.size() - 2] : QStringLiteral("0");
    if (parentId == targetId) {
        Ask().inform(this, GetString(41047));
        return false;
    }
    if (!ensureLive(id, item) || !ensureLive(targetId, target)) return false;
    const QString caption = GetNodeCaption(*db_, id);
    if (IsSiblingCaptionTaken(*db_, targetId, id, caption)) {
        Ask().inform(this, GetString(40314));
        return false;
    }
    int sort = 0;
    // The error is cleared first, so an empty lastError after a failed move means the store
    // refused the target, not that the database failed. runStore's own result is not used; sort
    // carries the outcome.
    db_->setError(QString());
    runStore(GetString(41045), CountSubtree(*db_, id) + 1, [&](Database& db) {
        sort = MoveNode(db, targetId, id, SiblingCheck::RefuseClash);
        return sort != 0;
    });
    // The former parent is taken before the item is deleted. When there is no item, as for a move
    // started from the file list, it is looked up by id.
    QTreeWidgetItem* oldParent = item ? item->parent() : tv_->findItem(parentId);
    if (sort == 0) {
        // Without a database error the store refused the target (it came to lie below the node).
        Ask().inform(this, db_->lastError().isEmpty() ? GetString(41046) : db_->lastError());
        if (oldParent) tv_->reloadChildren(oldParent);
        return false;
    }
    const bool wasCurrentItem = item && item == tv_->currentItem();
    if (item) delete item;
    // A collapsed target gets no new child item; expanding it later reads its children from the
    // store, the moved node included.
    if (target->isExpanded()) {
        if (QTreeWidgetItem* moved = tv_->addNodeItem(target, id)) {
            tv_->sortChildrenOf(target);
            if (wasCurrentItem) tv_->setCurrentItem(moved);
        }
    }
    tv_->updateItem(target);
    if (oldParent) tv_->updateItem(oldParent);
    // A move started from the file list leaves the list's rows to the list itself.
    if (!fromFileList && fileList_ && fileList_->isShown()) {
        if (targetId == fileList_->shownId()) fileList_->addRow(id);
        if (parentId == fileList_->shownId()) fileList_->removeRow(id);
    }
    // The moved node's path changed: its link URL follows.
    if (id == currentId_) {
        if (QTreeWidgetItem* moved = tv_->findItem(id)) currentUrl_ = TvMain::linkUrl(moved);
        emit currentCaptionChanged(id, caption);
    }
    recomputeStates();
    return true;
}

bool TTreePanel::copyItem(QTreeWidgetItem* item, QTreeWidgetItem* target) {
    if (!db_ || !item || !target) return false;
    const QString id = itemIdOf(item), targetId = itemIdOf(target);
    if (id.toLongLong() <= 0 || targetId.toLongLong() < 0) return false;
    // Unlike moveNode, these checks use the tree's own items rather than stored paths.
    if (target == item || TvMain::isBelow(target, item)) {
        Ask().inform(this, GetString(41046));
        return false;
    }
    if (target == item->parent()) {
        Ask().inform(this, GetString(41047));
        return false;
    }
    if (!ensureLive(id, item) || !ensureLive(targetId, target)) return false;
    // "0" as the excluded id means any sibling already carrying the caption counts as a clash.
    if (IsSiblingCaptionTaken(*db_, targetId, QStringLiteral("0"), item->text(0))) {
        Ask().inform(this, GetString(40314));
        return false;
    }
    const std::optional<NodeItem> row = ReadNodeItem(*db_, id);
    bool withChildren = false;
    // The subtree question is asked only when the stored row has children ("Y"); otherwise the
    // single node is copied without asking.
    if (row && row->hasChild == QStringLiteral("Y")) withChildren = Ask().confirm(this, GetString(41056));
    QString copy;
    if (withChildren) {
        // A subtree copy may be long: progress with Cancel, which undoes the copy.
        QProgressDialog dlg(GetString(41055), GetString(43003).remove(u'&'), 0, 100, this);
        dlg.setWindowModality(Qt::WindowModal);
        dlg.setMinimumDuration(500);
        Progress p;
        // A maximum of 0 is raised to 1 so the dialog has a range. Each step adds n, capped at the
        // maximum, and returns false once Cancel is pressed, which stops CopySubtree.
        p.start = [&](const QString&, int maximum) { dlg.setMaximum(qMax(1, maximum)); };
        p.step = [&](int n) {
            dlg.setValue(qMin(dlg.maximum(), dlg.value() + n));
            QApplication::processEvents();
            return !dlg.wasCanceled();
        };
        copy = CopySubtree(*db_, true, targetId, id, p, SiblingCheck::RefuseClash);
    } else {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        copy = CopySubtree(*db_, false, targetId, id, {}, SiblingCheck::RefuseClash);
        QApplication::restoreOverrideCursor();
    }
    // An empty id means no copy. A message shows only when the database reported an error, so a
    // cancelled copy passes quietly.
    if (copy.isEmpty()) {
        if (!db_->lastError().isEmpty()) Ask().inform(this, db_->lastError());
        return false;
    }
    tv_->updateItem(target);
    if (target->isExpanded()) {
        tv_->addNodeItem(target, copy);
        tv_->sortChildrenOf(target);
    }
    if (fileList_ && fileList_->isShown() && targetId == fileList_->shownId()) fileList_->addRow(copy);
    return true;
}

bool TTreePanel::deleteItem(QTreeWidgetItem* item) {
    if (!db_ || !item) return false;
    const QString id = itemIdOf(item);
    const qint64 n = id.toLongLong();
    // Only stored nodes other than the outbox and the sent box can be deleted.
    if (n <= 0 || tv_->isOutbox(n) || tv_->isSentbox(n)) return false;
    if (!Ask().confirm(this, GetString(40311))) return false;
    // A child indicator counts as children even before the branch was expanded, so a collapsed
    // branch still gets the second confirmation.
    const bool children = item->childIndicatorPolicy() == QTreeWidgetItem::ShowIndicator || item->childCount() > 0;
    if (children && !Ask().confirm(this, GetString(40312))) return false;
    if (!ensureLive(id, item)) return false;
    // The live subtree always goes with the node, even when another user gave it children meanwhile:
    // no live node may stay below one in the bin.
    const bool ok = runStore(GetString(41050), CountSubtree(*db_, id) + 1,
                             [&](Database& db) { return MoveNodeToBin(db, id, true); });
    if (!ok) {
        Ask().inform(this, db_->lastError());
        return false;
    }
    QTreeWidgetItem* parent = item->parent();
    // The parent's id is read before the item is deleted, since the list row to drop belongs to
    // that parent's listing.
    const QString parentId = itemIdOf(parent);
    if (fileList_ && fileList_->isShown() && fileList_->shownId() == parentId) fileList_->removeRow(id);
    const bool wasCurrent = id == currentId_;
    delete item;
    if (parent) tv_->updateItem(parent);
    tv_->refreshBin();
    // When the deleted node was open, the current id is cleared first, so openItem on the newly
    // focused item is not treated as reopening it.
    if (wasCurrent) {
        currentId_.clear();
        currentUrl_.clear();
        if (QTreeWidgetItem* focused = tv_->currentItem()) openItem(focused);
    }
    recomputeStates();
    return true;
}

bool TTreePanel::renameItem(QTreeWidgetItem* item, const QString& text) {
    if (!db_ || !item) return false;
    const QString id = itemIdOf(item);
    if (id.toLongLong() <= 0) return false;
    // Surrounding spaces are trimmed; an empty name or one equal to the shown caption ends quietly
    // with no store write.
    const QString name = text.trimmed();
    if (name.isEmpty() || name == item->text(0)) return false;
    const QString parentId = item->parent() ? itemIdOf(item->parent()) : QStringLiteral("0");
    // CheckNodeName returns a message ident. 40434 is reported with message 40315, and 41018 has
    // the "%s" in its text replaced by the separator characters; any other value goes on to the
    // rename.
    const int problem = CheckNodeName(*db_, name, parentId, id);
    if (problem == 40434) {
        Ask().inform(this, GetString(40315));
        return false;
    }
    if (problem == 41018) {
        // A name path separator inside a caption would split the node's path.
        Ask().inform(this, GetString(41018).replace(QStringLiteral("%s"), QStringLiteral("/ \\ #")));
        return false;
    }
    if (!ensureLive(id, item)) return false;
    if (!RenameNode(*db_, name, id, SiblingCheck::RefuseClash)) {
        Ask().inform(this, db_->lastError());
        return false;
    }
    // The tree item takes the name only after the store accepted it; the open node's link URL is
    // rebuilt because it follows the caption.
    item->setText(0, name);
    if (id == currentId_) {
        currentUrl_ = TvMain::linkUrl(item);
        emit currentCaptionChanged(id, name);
    }
    if (fileList_ && fileList_->isShown()) fileList_->setRowCaption(id, name);
    return true;
}

void TTreePanel::onDropped(QTreeWidgetItem* dragged, QTreeWidgetItem* target, bool copy) {
    // The focus goes back to the item clicked before the drag.
    if (QTreeWidgetItem* clicked = tv_->findItem(clickedId_)) tv_->setCurrentItem(clicked);
    // A drop on the item with id -1, the bin, deletes the dragged node, whatever the copy flag
    // says.
    if (TvMain::itemIdValue(target) == -1)
        deleteItem(dragged);
    else if (copy)
        copyItem(dragged, target);
    else
        moveItem(dragged, target);
}

// Rows dropped on the bin are deleted; on any other item they are moved below it by the list
// itself.
void TTreePanel::onRowsDropped(QTreeWidgetItem* target) {
    if (!fileList_) return;
    if (TvMain::itemIdValue(target) == -1)
        fileList_->deleteRows();
    else
        fileList_->moveRows(target);
}

void TTreePanel::onDeleteKey() {
    QTreeWidgetItem* item = tv_->currentItem();
    const qint64 n = TvMain::itemIdValue(item);
    // Besides the checks deleteItem makes itself, the Delete key also leaves inbox items alone.
    if (!item || n <= 0 || tv_->isOutbox(n) || tv_->isSentbox(n) || item->text(ColInbox) == QStringLiteral("Y")) return;
    deleteItem(item);
}

void TTreePanel::deleteDocument() {
    if (fileListActive()) {
        fileList_->deleteRows();
        return;
    }
    // The tree path runs only while the Delete command is enabled, so a triggered action cannot
    // bypass the state rules.
    if (!states_[TreeCommand::Delete]) return;
    deleteItem(tv_->currentItem());
}

void TTreePanel::rename() {
    if (fileListActive()) {
        fileList_->editFocused();
        return;
    }
    QTreeWidgetItem* item = tv_->currentItem();
    // Only in-place editing starts here; the edited text comes back through renameRequested to
    // renameItem.
    if (item && TvMain::itemIdValue(item) > 0 && (item->flags() & Qt::ItemIsEditable)) tv_->editItem(item, 0);
}

void TTreePanel::moveTo() {
    if (!db_) return;
    const bool list = fileListActive();
    QTreeWidgetItem* source = tv_->currentItem();
    const QString sourceId = itemIdOf(source);
    // With the file list active, the focused tree item need not be a stored node: the rows are
    // what moves.
    if (!list && sourceId.toLongLong() <= 0) return;
    // The top level is a target too: the chooser offers the root.
    const std::optional<TfrmSelectNode::Choice> choice = TfrmSelectNode::choose(*db_, sourceId, this, false, kbName_);
    if (!choice) return;
    if (list) {
        // The chosen target is selected in the tree so that moveRows gets its item; if it cannot
        // be selected, nothing moves.
        if (!tv_->selectNode(choice->id)) return;
        fileList_->moveRows(tv_->currentItem());
        return;
    }
    // The target is selected in the tree, which may reload branches: find the source again by id.
    if (!tv_->selectNode(choice->id)) return;
    QTreeWidgetItem* target = tv_->currentItem();
    moveNode(sourceId, tv_->findItem(sourceId), target, false);
}

// --- New documents -------------------------------------------------------------------------------

void TTreePanel::newDocument() {
    createNode(false);
}

void TTreePanel::newSubDocument() {
    createNode(true);
}

void TTreePanel::createNode(bool subDocument) {
    if (!db_) return;
    QString parentId;
    const bool list = fileListActive();
    // The parent is resolved from the active view. In the tree, with focus on node 5 below node 2,
    // a new document goes below 2 and a sub-document below 5. With the list active they go below
    // the shown node and below the focused row.
    if (list) {
        if (subDocument) {
            parentId = fileList_->focusedId();
            if (parentId.isEmpty()) return;
        } else {
            parentId = fileList_->shownId();
        }
    } else {
        QTreeWidgetItem* item = tv_->currentItem();
        if (subDocument)
            parentId = itemIdOf(item);
        else
            parentId = item && item->parent() ? itemIdOf(item->parent()) : QString();
    }
    // No parent, or the bin (negative), falls back to "0", the top level.
    if (parentId.isEmpty() || parentId.toLongLong() < 0) parentId = QStringLiteral("0");
    TFrmFolder dialog(*db_, TFrmFolder::Mode::Create, this);
    dialog.fillForCreate(parentId);
    if (!Ask().exec(&dialog)) return;
    // The parent is selected in the tree so the new node lands in view. If it cannot be found, the
    // liveness check reports that and the tree is reloaded around it.
    if (parentId != QStringLiteral("0") && !tv_->selectNode(parentId)) {
        if (!ensureLive(parentId, nullptr)) return;
    }
    if (parentId == QStringLiteral("0") && tv_->rootItem()) tv_->setCurrentItem(tv_->rootItem());
    QTreeWidgetItem* parentItem = parentId == QStringLiteral("0") ? tv_->rootItem() : tv_->findItem(parentId);
    if (!ensureLive(parentId, parentItem)) return;
    Tinfoproperty rec;
    rec.caption = dialog.name();
    rec.hidden = dialog.hide();
    rec.isProtected = dialog.passwordProtect();
    rec.keywords = dialog.keyword();
    rec.actor = CurrentUser().name;
    rec.placeholder = dialog.newDocumentMessage();
    // One past the largest sort number puts the new node after its siblings in stored order.
    rec.sortNumber = MaxSortNumber(*db_, parentId) + 1;
    const QString id = InsertNode(*db_, rec, parentId, SiblingCheck::RefuseClash);
    if (id.isEmpty()) {
        Ask().inform(this, db_->lastError());
        return;
    }
    // Keywords are not part of the insert; they are stored with the other properties.
    if (!rec.keywords.trimmed().isEmpty()) {
        Tinfoproperty props = rec;
        UpdateNodeProperties(*db_, props, id);
    }
    // The top level has no stored row, so only a real parent's child flag is refreshed.
    if (parentId != QStringLiteral("0")) RefreshHasChild(*db_, parentId);
    QTreeWidgetItem* item = nullptr;
    if (parentItem) {
        tv_->updateItem(parentItem);
        if (parentItem->isExpanded()) {
            item = tv_->addNodeItem(parentItem, id);
            tv_->sortChildrenOf(parentItem);
        } else {
            // A collapsed parent is expanded instead of getting an item added, so the new node is
            // not listed twice.
            parentItem->setExpanded(true); // reads the children, the new one included
            item = tv_->findItem(id);
        }
    }
    if (fileList_ && fileList_->isShown() && fileList_->shownId() == parentId) fileList_->addRow(id);
    if (item) {
        tv_->setCurrentItem(item);
        openItem(item);
    }
    // Emitted even when no tree item could be shown for the new node.
    emit editRequested(id);
}

// A page part dropped from a browser becomes a new document below the item, its references pointing
// at their origin.
void TTreePanel::onHtmlDropped(QTreeWidgetItem* target, const QString& fragment, const QString& sourceAddress) {
    if (!db_ || !target) return;
    const QString parentId = itemIdOf(target);
    // Drops on the bin (negative ids) are ignored; the root ("0") needs no liveness check.
    if (parentId.toLongLong() < 0) return;
    if (parentId != QStringLiteral("0") && !ensureLive(parentId, target)) return;
    Tinfoproperty rec;
    // The caption is made unique among the parent's children, so the insert does not fail on a
    // name clash.
    rec.caption = UniqueSiblingCaption(*db_, parentId, QStringLiteral("New Document"));
    rec.actor = CurrentUser().name;
    rec.sortNumber = MaxSortNumber(*db_, parentId) + 1;
    rec.content = QStringLiteral("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\r\n<html>\r\n"
                                 "  <head>\r\n  </head>\r\n  <body>\r\n") +
                  DroppedFragment(fragment, sourceAddress) + QStringLiteral("\r\n  </body>\r\n</html>");
    const QString id = InsertNode(*db_, rec, parentId, SiblingCheck::RefuseClash);
    if (id.isEmpty()) {
        Ask().inform(this, db_->lastError());
        return;
    }
    if (parentId != QStringLiteral("0")) RefreshHasChild(*db_, parentId);
    tv_->updateItem(target);
    if (target->isExpanded()) {
        tv_->addNodeItem(target, id);
        tv_->sortChildrenOf(target);
    }
    if (fileList_ && fileList_->isShown() && fileList_->shownId() == parentId) fileList_->addRow(id);
}

// --- Marks and colour ----------------------------------------------------------------------------

void TTreePanel::markRead() {
    markFocused(true);
}

void TTreePanel::markUnread() {
    markFocused(false);
}

void TTreePanel::markFocused(bool read) {
    if (!db_) return;
    if (fileListActive()) {
        fileList_->markRows(read);
        return;
    }
    QTreeWidgetItem* item = tv_->currentItem();
    const QString id = itemIdOf(item);
    // Tree path only: stored nodes that are still live. The list row, if any, follows the tree.
    if (!item || id.toLongLong() <= 0 || !ensureLive(id, item)) return;
    if (!SetReadMark(*db_, id, read)) {
        Ask().inform(this, db_->lastError());
        return;
    }
    tv_->setItemRead(item, read);
    if (fileList_) fileList_->setRowRead(id, read);
}

void TTreePanel::colourSign() {
    if (!db_) return;
    if (fileListActive()) {
        fileList_->colourRows();
        return;
    }
    QTreeWidgetItem* item = tv_->currentItem();
    const QString id = itemIdOf(item);
    if (!item || id.toLongLong() <= 0) return;
    // The chooser starts from the item's current colour. Cancelling returns no colour and stops
    // before the liveness check and the write.
    const std::optional<QColor> c = Ask().colour(this, item->foreground(0).color());
    if (!c || !ensureLive(id, item)) return;
    const qint64 stored = ColorToStored(*c);
    if (!SetFontColor(*db_, id, stored)) {
        Ask().inform(this, db_->lastError());
        return;
    }
    tv_->setItemColour(item, stored);
    if (fileList_) fileList_->setRowColour(id, stored);
}

// --- Order ---------------------------------------------------------------------------------------

void TTreePanel::sortBy(int number) {
    // Numbers that IsKnownSortNumber rejects are ignored. Otherwise the tree is resorted, the
    // choice is stored for the user when a database is open, and the in-memory user record is
    // updated either way.
    if (!IsKnownSortNumber(number)) return;
    tv_->applySort(number);
    if (db_) SetUserSortOrder(*db_, number);
    CurrentUser().sortOrder = number;
    applySortChecks();
    recomputeStates();
}

void TTreePanel::applySortChecks() {
    const int i = sortIndex(tv_->sortNumber());
    // A sort number with no sort action leaves the group's check as it was.
    if (i >= 0) sortActions_[i]->setChecked(true);
}

void TTreePanel::moveUp() {
    moveSibling(-1);
}

void TTreePanel::moveDown() {
    moveSibling(1);
}

void TTreePanel::moveSibling(int delta) {
    if (!db_) return;
    const int number = tv_->sortNumber();
    // Manual reordering applies only under sort numbers 6 and 7.
    if (number != 6 && number != 7) return;
    QTreeWidgetItem* item = tv_->currentItem();
    if (!item || TvMain::itemIdValue(item) <= 0) return;
    QTreeWidgetItem* parent = item->parent();
    const int at = parent ? parent->indexOfChild(item) : tv_->indexOfTopLevelItem(item);
    const int count = parent ? parent->childCount() : tv_->topLevelItemCount();
    const int other = at + delta;
    if (other < 0 || other >= count) return;
    QTreeWidgetItem* sibling = parent ? parent->child(other) : tv_->topLevelItem(other);
    // The neighbour must be a stored node too, so the root and the bin are never swapped with.
    if (TvMain::itemIdValue(sibling) <= 0) return;
    const QString id = itemIdOf(item), siblingId = itemIdOf(sibling);
    if (!ensureLive(id, item) || !ensureLive(siblingId, sibling)) return;
    // The two sort numbers swap in one transaction: item 10 and sibling 20 become 20 and 10. If
    // either write or the commit fails, the shown items are left unchanged.
    const QString mine = item->text(ColSortNumber), theirs = sibling->text(ColSortNumber);
    {
        Transaction tx(*db_);
        if (!SetNodeSortNumber(*db_, id, theirs.toInt()) || !SetNodeSortNumber(*db_, siblingId, mine.toInt()) ||
            !tx.commit()) {
            Ask().inform(this, db_->lastError());
            return;
        }
    }
    item->setText(ColSortNumber, theirs);
    sibling->setText(ColSortNumber, mine);
    // The items take the swapped numbers and are resorted under their parent, then focus is put
    // back on the moved item.
    tv_->sortChildrenOf(parent);
    tv_->setCurrentItem(item);
    recomputeStates();
}

// --- Default document and history ----------------------------------------------------------------

void TTreePanel::setDefaultDocument() {
    if (!db_) return;
    QString id = itemIdOf(tv_->currentItem());
    if (id.toLongLong() <= 0) return;
    // The user's in-memory default follows only when the store accepted it.
    if (SetDefaultDocument(*db_, id)) CurrentUser().defaultDocument = id;
}

void TTreePanel::defaultPage() {
    if (!db_) return;
    const QString def = CurrentUser().defaultDocument.trimmed();
    bool found = false;
    // Without a usable default the root is selected. The node is opened only when it is not the
    // one already shown.
    if (!def.isEmpty() && def != QStringLiteral("0")) found = tv_->selectNode(def);
    if (!found && tv_->rootItem()) tv_->setCurrentItem(tv_->rootItem());
    QTreeWidgetItem* item = tv_->currentItem();
    if (item && itemIdOf(item) != currentId_) openItem(item);
}

void TTreePanel::back() {
    if (!history_.canBack()) return;
    // The current node and URL are handed to the history, so forward can come back to them.
    const HistoryEntry e = history_.back({currentId_, currentUrl_});
    tv_->selectNode(e.id);
    // fromHistory keeps this open from being recorded again. If openNode refuses, for example on a
    // password, the tree's selection is put back to the shown node.
    openNode(e.id, e.url, true);
}

void TTreePanel::forward() {
    if (!history_.canForward()) return;
    const HistoryEntry e = history_.forward({currentId_, currentUrl_});
    tv_->selectNode(e.id);
    openNode(e.id, e.url, true);
}

// --- Bin -----------------------------------------------------------------------------------------

void TTreePanel::emptyRecycleBin() {
    if (!db_) return;
    if (!Ask().confirm(this, GetString(41039))) return;
    if (!EmptyRecycleBin(*db_)) {
        Ask().inform(this, db_->lastError());
        return;
    }
    // The list is cleared only when it shows the bin (id "-1").
    if (fileList_ && fileList_->shownId() == QStringLiteral("-1")) fileList_->clearRows();
    tv_->refreshBin();
    recomputeStates();
}

void TTreePanel::restore() {
    if (fileList_) fileList_->restoreRows();
}

void TTreePanel::nodesRestored(const QList<qint64>& ids, const QList<qint64>& topLevel) {
    if (!db_) return;
    QSet<QTreeWidgetItem*> parents;
    // Parents are collected in a set, so a parent of several restored nodes is reloaded once.
    // Nodes whose path has fewer than two ids have no parent item.
    for (qint64 id : ids) {
        const QStringList chain = GetChildPath(*db_, QString::number(id)).split(u'/', Qt::SkipEmptyParts);
        if (chain.size() < 2) continue;
        if (QTreeWidgetItem* p = tv_->findItem(chain[chain.size() - 2])) parents.insert(p);
    }
    for (QTreeWidgetItem* p : parents) {
        tv_->updateItem(p);
        tv_->reloadChildren(p);
    }
    if (QTreeWidgetItem* root = tv_->rootItem()) {
        // Top-level nodes are added under the root only if the tree does not show them yet.
        for (qint64 id : topLevel)
            if (!tv_->findItem(QString::number(id))) tv_->addNodeItem(root, QString::number(id));
    }
    tv_->refreshBin();
}

// --- Dialogs -------------------------------------------------------------------------------------

void TTreePanel::property() {
    if (!db_) return;
    QTreeWidgetItem* item = tv_->currentItem();
    if (!item) return;
    const QString id = itemIdOf(item);
    // The root ("0") has no node properties; it opens the knowledge base's own dialog instead.
    if (id == QStringLiteral("0")) {
        TFrmBaseProperty dialog(kbName_, this);
        Ask().exec(&dialog);
        return;
    }
    if (id.toLongLong() <= 0 || !ensureLive(id, item)) return;
    // The dialog shows and writes the stored values, and the panel is filled from them afterwards:
    // the panel's own edits of this node are stored first, so neither loses them.
    if (props_ && props_->modified() && props_->nodeId() == id && !props_->store()) {
        Ask().inform(this, db_->lastError());
        return;
    }
    TFrmFolder dialog(*db_, TFrmFolder::Mode::Edit, this);
    if (!dialog.fillForEdit(id) || !Ask().exec(&dialog)) return;
    const QString caption = dialog.applyEdit();
    // The dialog writes the edit itself, and the caption it returns updates the tree, the list row
    // and, for the open node, its URL and property panel.
    item->setText(0, caption);
    if (id == currentId_) {
        currentUrl_ = TvMain::linkUrl(item);
        if (props_) props_->fill(id);
        emit currentCaptionChanged(id, caption);
    }
    if (fileList_ && fileList_->isShown()) fileList_->setRowCaption(id, caption);
}

void TTreePanel::setDocumentPassword() {
    // Acts on the open node (currentId_), not on the focused tree item, and only when that node is
    // a stored one.
    if (!db_ || currentId_.toLongLong() <= 0) return;
    TFrmDocPassword dialog(*db_, currentId_, this);
    Ask().exec(&dialog);
}

void TTreePanel::maintenance() {
    if (!db_) return;
    TFrmMaintenance dialog(*db_, this);
    if (!Ask().exec(&dialog)) return;
    // Purged rows are gone and the connection was opened anew: show the store's state again.
    if (QTreeWidgetItem* root = tv_->rootItem()) tv_->reloadChildren(root);
    tv_->refreshBin();
    if (fileList_ && fileList_->isShown()) fileList_->fill(fileList_->shownId());
}

// --- Menus and states ----------------------------------------------------------------------------

void TTreePanel::onContextMenu(QTreeWidgetItem* item, const QPoint& pos) {
    // The bin, the outbox and the sent box get the recycle menu. States are recomputed before the
    // popup, so the menu's enabled entries match the focused item.
    if (item) clickedId_ = itemIdOf(item);
    const qint64 n = TvMain::itemIdValue(item);
    const bool recycle = item && (n == -1 || tv_->isOutbox(n) || tv_->isSentbox(n));
    recomputeStates();
    (recycle ? pmRecycle_ : pmTree_)->popup(pos);
}

void TTreePanel::recomputeStates() {
    CommandStates s;
    // With the list active its own facts decide. Otherwise, with a database, the focused item's
    // facts do; without one, every state is cleared.
    if (fileListActive()) {
        s = FileListCommandStates(fileList_->facts());
    } else if (db_) {
        QTreeWidgetItem* item = tv_->currentItem();
        TreeItemFacts f;
        f.focused = item != nullptr;
        if (item) {
            f.id = TvMain::itemIdValue(item);
            f.outbox = tv_->isOutbox(f.id);
            f.sentbox = tv_->isSentbox(f.id);
            f.inbox = item->text(ColInbox) == QStringLiteral("Y");
            f.mailType = item->text(ColMailType);
            f.binHoldsNodes = TvMain::itemImage(item) == ImgBinFull;
            QTreeWidgetItem* parent = item->parent();
            const int at = parent ? parent->indexOfChild(item) : tv_->indexOfTopLevelItem(item);
            const int count = parent ? parent->childCount() : tv_->topLevelItemCount();
            // first and last come from the item's place among its siblings: in a parent with 3
            // children, index 0 is first and index 2 is last.
            f.first = at == 0;
            f.last = at == count - 1;
        }
        f.sortNumber = tv_->sortNumber();
        s = TreeCommandStates(f);
        // An empty knowledge base (only root and bin) has nothing for the node commands.
    }
    // Back, Forward and the document password follow the history and the open node in both views,
    // overriding whatever was computed above.
    s[TreeCommand::Back] = db_ && history_.canBack();
    s[TreeCommand::Forward] = db_ && history_.canForward();
    s[TreeCommand::SetDocumentPassword] = db_ && currentId_.toLongLong() > 0;
    if (!db_) s = CommandStates{};
    applyStates(s);
}

void TTreePanel::setCommandHandled(TreeCommand c, bool handled) {
    handled_[int(c)] = handled;
    recomputeStates();
}

void TTreePanel::applyStates(const CommandStates& s) {
    states_ = s;
    // A command is enabled only if its state allows it and someone handles it.
    for (int c = 0; c < kTreeCommandCount; ++c)
        states_.enabled[c] = states_.enabled[c] && handled_[c];
    for (int c = 0; c < kTreeCommandCount; ++c)
        if (actions_[c]) actions_[c]->setEnabled(states_.enabled[c]);
    // All sort actions share the Sort command's state.
    for (QAction* a : sortActions_)
        a->setEnabled(states_[TreeCommand::Sort]);
    emit commandStatesChanged();
}

} // namespace zel
