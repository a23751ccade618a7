/*
 * Shows the children of one tree node, or the recycle bin when the shown id is "-1", as a flat
 * list of rows, and runs the row commands on them. fill reads rows from the database and builds
 * each one with makeRow, which stores per-row facts in item data roles that later commands read
 * back. shownId_ remembers the listed node so commands can refresh its tree item. Commands change
 * the store first, then update both the rows and the panel's tree. db_ and panel_ may be null;
 * commands then return early or skip the panel update.
 */
#include "tree/ui/TFileList.h"

#include <QAction>
#include <QApplication>
#include <QDrag>
#include <QFocusEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMetaProperty>
#include <QMimeData>
#include <QSet>
#include <QStyledItemDelegate>

#include "base/RuntimeSettings.h"
#include "base/Strings.h"
#include "platform/Database.h"
#include "shell/ui/Captions.h"
#include "shell/ui/TFrmWait.h"
#include "store/RecycleBin.h"
#include "tree/ui/NodeImages.h"
#include "tree/ui/TTreePanel.h"
#include "tree/ui/TreeAsk.h"
#include "tree/ui/TvMain.h"

namespace zel {

namespace {

// All roles are stored on column 0; they start above Qt::UserRole so they do not clash with Qt's
// own roles.
enum Role {
    RoleHasDelete = Qt::UserRole + 1,
    RoleLinkPath,
    RoleHasChild,
    RoleInbox,
    RoleMailType,
    RoleSize,
    RoleImage,
};

// These columns hold integers, so they sort numerically and align right.
bool isNumberColumn(int c) {
    return c == TFileList::ColId || c == TFileList::ColSize;
}

class FileRow : public QTreeWidgetItem {
public:
    // Sorts by the list's current sort column, or column 0 without a widget. Size compares the
    // number kept in RoleSize, and the id column compares parsed numbers, so "9" sorts before
    // "10". Every other column uses locale-aware text order.
    bool operator<(const QTreeWidgetItem& other) const override {
        const int c = treeWidget() ? treeWidget()->sortColumn() : 0;
        if (c == TFileList::ColSize) return data(0, RoleSize).toLongLong() < other.data(0, RoleSize).toLongLong();
        if (isNumberColumn(c)) return text(c).toLongLong() < other.text(c).toLongLong();
        // Times are kept as "yyyy-MM-dd hh:mm:ss": their text order is their time order.
        return text(c).localeAwareCompare(other.text(c)) < 0;
    }
};

class RowRenameDelegate : public QStyledItemDelegate {
public:
    explicit RowRenameDelegate(TFileList* list) : QStyledItemDelegate(list), list_(list) {}
    // Called when an inline edit commits. It reads the editor's user property and hands the text
    // to renameRow instead of writing to the model, so the caption changes only when the store
    // accepts the rename.
    void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const override {
        const QByteArray prop = editor->metaObject()->userProperty().name();
        if (QTreeWidgetItem* row = list_->itemFromIndex(index))
            list_->renameRow(row, editor->property(prop.constData()).toString());
    }

private:
    TFileList* list_;
};

// String id passed to GetString for the header caption, and the starting column width in pixels.
struct ColumnSpec {
    int ident;
    int width;
};
// One entry per column, indexed by column number in the constructor and applyLanguage, so the
// order must follow the column enum.
constexpr ColumnSpec kColumns[TFileList::ColumnCount] = {
    {40241, 200}, {40242, 70},  {41133, 200}, {41134, 200}, {41154, 120}, {41155, 120},
    {40243, 100}, {40244, 120}, {40214, 120}, {40213, 150}, {40245, 300}, {41156, 100},
};

} // namespace

TFileList::TFileList(QWidget* parent) : AccessibleTreeWidget(parent) {
    setObjectName(QStringLiteral("lvaddfile"));
    setAccessibleName(PlainCaption(GetString(41037)));
    setColumnCount(ColumnCount);
    applyLanguage();
    for (int c = 0; c < ColumnCount; ++c) {
        setColumnWidth(c, kColumns[c].width);
        // Number columns also right-align their header to match the cells aligned in makeRow.
        if (isNumberColumn(c)) headerItem()->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
    }
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Clicks never start an editor; only the edit key or editFocused do, so a double-click can
    // open the row instead.
    setEditTriggers(QAbstractItemView::EditKeyPressed);
    setItemDelegate(new RowRenameDelegate(this));
    header()->setSectionsClickable(true);
    // Header clicks go to sortByColumn, which toggles the order on a repeated click.
    connect(header(), &QHeaderView::sectionClicked, this, &TFileList::sortByColumn);
    // A double-click opens the row like Enter does.
    connect(this, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* row) {
        // Double-clicks made while an editor is open are ignored.
        if (!row || state() == EditingState) return;
        setCurrentItem(row);
        openFocused();
    });
    // With an empty id, fill only applies the normal column set and returns before touching any
    // rows.
    fill(QString()); // the normal columns
}

// --- Rows ----------------------------------------------------------------------------------------

QString TFileList::rowId(const QTreeWidgetItem* row) {
    // The id column text is the node id; a null row gives an empty string.
    return row ? row->text(ColId) : QString();
}

// Linear scan of the top-level rows comparing the exact id text, so an id with surrounding spaces
// finds nothing.
QTreeWidgetItem* TFileList::rowFor(const QString& id) const {
    for (int i = 0; i < topLevelItemCount(); ++i)
        if (topLevelItem(i)->text(ColId) == id) return topLevelItem(i);
    return nullptr;
}

QString TFileList::focusedId() const {
    return rowId(currentItem());
}

// Builds one unowned row from a stored record. The icon is chosen in priority order: inbox,
// outbox, sent box, folder, document. For example, a record with inbox "Y" and hasChild "Y" gets
// ImgInbox. Ids of 0 or below never count as outbox or sent box, so a setting of 0 matches no
// record.
QTreeWidgetItem* TFileList::makeRow(const FileListRow& r) const {
    auto* row = new FileRow;
    const TRuntimeReg& reg = RuntimeSettings();
    const bool inbox = r.inbox == QStringLiteral("Y");
    const bool outbox = r.id > 0 && r.id == reg.outboxNode, sentbox = r.id > 0 && r.id == reg.sendboxNode;
    const bool folder = r.hasChild == QStringLiteral("Y");
    row->setText(ColName, r.caption);
    row->setText(ColId, QString::number(r.id));
    row->setText(ColFrom, r.account);
    row->setText(ColTo, r.mailAddress);
    row->setText(ColReceived, TreeTimeText(r.received));
    row->setText(ColSent, TreeTimeText(r.sent));
    row->setText(ColSize, QString::number(r.fileSize));
    row->setText(ColType, QString());
    row->setText(ColModified, TreeTimeText(r.modified));
    row->setText(ColCreated, TreeTimeText(r.created));
    row->setText(ColSourceLink, r.keywords);
    // Send type is filled only outside the bin, and only when the record carries a value; a null
    // directSend leaves the cell empty.
    if (!binShown() && !r.directSend.isNull())
        row->setText(ColSendType, GetString(r.directSend == QStringLiteral("Y") ? 41157 : 41158));
    row->setTextAlignment(ColId, Qt::AlignRight | Qt::AlignVCenter);
    row->setTextAlignment(ColSize, Qt::AlignRight | Qt::AlignVCenter);
    row->setData(0, RoleHasDelete, r.hasDelete);
    // Stored full name plus caption plus ".htm"; openFocused prefixes it with the link scheme.
    row->setData(0, RoleLinkPath, r.fullName + r.caption + QStringLiteral(".htm"));
    row->setData(0, RoleHasChild, r.hasChild);
    row->setData(0, RoleInbox, r.inbox);
    row->setData(0, RoleMailType, r.mailType);
    row->setData(0, RoleSize, r.fileSize);
    const int image = inbox ? ImgInbox : outbox ? ImgOutbox : sentbox ? ImgSentbox : folder ? ImgFolder : ImgDocument;
    row->setData(0, RoleImage, image);
    row->setIcon(0, NodeIcon(image));
    // Any readType other than "Y" shows bold; setRowRead toggles the same bold later.
    if (r.readType != QStringLiteral("Y")) {
        QFont f = font();
        f.setBold(true);
        row->setFont(0, f);
    }
    // A stored colour of zero keeps the default text colour.
    if (r.fontColor) row->setForeground(0, StoredToColor(r.fontColor));
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Bin rows can be selected but neither renamed nor dragged.
    if (!binShown()) flags |= Qt::ItemIsEditable | Qt::ItemIsDragEnabled;
    row->setFlags(flags);
    return row;
}

void TFileList::clearRows() {
    clear();
}

// Picks the column set first, then reloads the rows. The mail view applies to the configured
// outbox or sent box, or to a node the database reports as an inbox. Received time shows only for
// an inbox; sent time and send type show only for the outbox or sent box. Size, type and dates
// hide in the mail view.
void TFileList::fill(const QString& nodeId) {
    const QString id = nodeId.trimmed();
    const TRuntimeReg& reg = RuntimeSettings();
    const qint64 n = id.toLongLong();
    const bool outOrSent = n > 0 && (n == reg.outboxNode || n == reg.sendboxNode);
    const bool inbox = n > 0 && db_ && db_->isOpen() && IsInboxNode(*db_, id);
    mailView_ = outOrSent || inbox;
    // Column sets: the normal view and the mail view.
    setColumnHidden(ColName, false);
    setColumnHidden(ColId, true);
    setColumnHidden(ColFrom, !mailView_);
    setColumnHidden(ColTo, !mailView_);
    setColumnHidden(ColReceived, !(mailView_ && inbox));
    setColumnHidden(ColSent, !(mailView_ && outOrSent));
    setColumnHidden(ColSize, mailView_);
    setColumnHidden(ColType, mailView_);
    setColumnHidden(ColModified, mailView_);
    setColumnHidden(ColCreated, mailView_);
    setColumnHidden(ColSourceLink, true);
    setColumnHidden(ColSendType, !(mailView_ && outOrSent));
    // The column set has already changed here, but an empty id or closed database keeps the old
    // rows and the old shownId_.
    if (id.isEmpty() || !db_ || !db_->isOpen()) return; // without a connection the rows stay
    shownId_ = id;
    clear();
    // The id "-1" lists the nodes in the recycle bin instead of a node's children.
    const QList<FileListRow> rows = id == QStringLiteral("-1") ? ListBinNodes(*db_) : ListFileRows(*db_, id);
    QList<QTreeWidgetItem*> items;
    items.reserve(rows.size());
    for (const FileListRow& r : rows) {
        // The outbox and the sent box never show as rows.
        if (r.id > 0 && (r.id == reg.outboxNode || r.id == reg.sendboxNode)) continue;
        items << makeRow(r);
    }
    addTopLevelItems(items);
    // addTopLevelItems does not sort, so the last header sort is reapplied; a negative sortColumn_
    // keeps the store's order.
    if (sortColumn_ >= 0) sortItems(sortColumn_, sortOrder_);
    // Makes the first row current without selecting it, so the keyboard has a row while the
    // selection stays empty.
    if (topLevelItemCount()) setCurrentItem(topLevelItem(0), 0, QItemSelectionModel::NoUpdate);
    setDragEnabled(!binShown());
    // Only the active list drives the panel's command states.
    if (active_ && panel_) panel_->recomputeStates();
}

void TFileList::addRow(const QString& id) {
    // An id already shown is skipped, so repeated notices add no duplicate rows.
    if (!db_ || rowFor(id)) return;
    if (const std::optional<FileListRow> r = ReadFileRow(*db_, id)) addTopLevelItem(makeRow(*r));
}

// Shown ids are gathered into a set once, then only ids not yet shown are read in a single
// ReadFileRows call; an empty request returns at once.
void TFileList::addRows(const QStringList& ids) {
    if (!db_ || ids.isEmpty()) return;
    QSet<QString> shown;
    for (int i = 0; i < topLevelItemCount(); ++i)
        shown.insert(topLevelItem(i)->text(ColId));
    QStringList missing;
    for (const QString& id : ids)
        if (!shown.contains(id.trimmed())) missing << id;
    QList<QTreeWidgetItem*> rows;
    for (const FileListRow& r : ReadFileRows(*db_, missing))
        rows << makeRow(r);
    addTopLevelItems(rows);
}

void TFileList::removeRow(const QString& id) {
    // Deleting the item removes it from the list; an unknown id deletes nullptr, which does
    // nothing.
    delete rowFor(id);
}

void TFileList::setRowRead(const QString& id, bool read) {
    if (QTreeWidgetItem* row = rowFor(id)) {
        // Starts from the row's own font so its other settings stay.
        QFont f = row->font(0);
        f.setBold(!read);
        row->setFont(0, f);
    }
}

void TFileList::setRowColour(const QString& id, qint64 stored) {
    if (QTreeWidgetItem* row = rowFor(id)) row->setForeground(0, StoredToColor(stored));
}

void TFileList::setRowCaption(const QString& id, const QString& caption) {
    if (QTreeWidgetItem* row = rowFor(id)) row->setText(ColName, caption);
}

QList<QTreeWidgetItem*> TFileList::selectedRows() const {
    // In list order, so that walking it backwards goes from last to first.
    QList<QTreeWidgetItem*> out;
    for (int i = 0; i < topLevelItemCount(); ++i)
        if (topLevelItem(i)->isSelected()) out << topLevelItem(i);
    return out;
}

// --- Commands ------------------------------------------------------------------------------------

void TFileList::openFocused() {
    QTreeWidgetItem* row = currentItem();
    // Rows flagged deleted (RoleHasDelete "Y") do not open, and nothing opens without a panel.
    if (!row || !panel_ || row->data(0, RoleHasDelete).toString() == QStringLiteral("Y")) return;
    panel_->openNode(rowId(row), QStringLiteral("link://document") + row->data(0, RoleLinkPath).toString());
}

// Refreshes the shown node's tree item and its loaded children, then the bin item, and reports the
// remaining row count.
void TFileList::afterRowsChanged(int remaining) {
    if (panel_) {
        TvMain* tv = panel_->tree();
        if (QTreeWidgetItem* item = tv->findItem(shownId_)) {
            tv->updateItem(item);
            tv->reloadChildren(item);
        }
        tv->refreshBin();
    }
    emit countShown(remaining);
}

// Outside the bin the rows move to the bin; inside it they are purged. With fewer than two
// selected rows, only the current row is asked about by name; otherwise one general question
// covers them all.
void TFileList::deleteRows() {
    if (!db_) return;
    QList<QTreeWidgetItem*> rows = selectedRows();
    if (rows.size() < 2) {
        QTreeWidgetItem* row = currentItem();
        if (!row) return;
        if (!Ask().confirm(this, GetString(40322) + u':' + row->text(ColName) + u'?')) return;
        rows = {row};
    } else if (!Ask().confirm(this, GetString(40321))) {
        return;
    }
    const bool bin = binShown();
    // Rows another user changed meanwhile are left alone: only nodes still live (in the bin) are
    // deleted (purged).
    QSet<qint64> inBin;
    if (bin)
        for (const FileListRow& r : ListBinNodes(*db_))
            inBin.insert(r.id);
    QList<qint64> folders, batch;
    QList<QTreeWidgetItem*> done;
    bool vanished = false;
    int touched = 0;
    // Rows with an id of 0 or below are skipped and stay in the list. Rows whose node is gone
    // still join done so they disappear, and vanished records this for the notice afterwards.
    for (qsizetype i = rows.size() - 1; i >= 0; --i) {
        QTreeWidgetItem* row = rows[i];
        const qint64 id = rowId(row).toLongLong();
        if (id <= 0) continue;
        done << row;
        if (!(bin ? inBin.contains(id) : IsLiveNode(*db_, QString::number(id)))) {
            vanished = true;
            continue;
        }
        // A folder takes its subtree along.
        if (!bin && row->data(0, RoleImage).toInt() == ImgFolder) {
            folders << id;
            touched += CountSubtree(*db_, QString::number(id)) + 1;
        } else {
            batch << id;
            ++touched;
        }
    }
    // Runs through runStore when a panel exists, else directly on the database. It stops at the
    // first folder that fails to move.
    const auto op = [&](Database& d) {
        for (qint64 f : folders)
            if (!MoveNodeToBin(d, QString::number(f), true)) return false;
        if (batch.isEmpty()) return true;
        return bin ? PurgeNodes(d, batch) : MoveNodesToBin(d, batch);
    };
    const bool ok = panel_ ? panel_->runStore(GetString(41050), touched, op) : op(*db_);
    if (ok) {
        // Rows go only after the store succeeded, vanished ones included.
        qDeleteAll(done);
    } else {
        // Show what the store holds after the failure.
        Ask().inform(this, db_->lastError());
        fill(shownId_);
    }
    // The vanished notice follows only a successful run.
    if (ok && vanished) Ask().inform(this, GetString(40308));
    afterRowsChanged(topLevelItemCount());
    if (panel_) panel_->recomputeStates();
}

// Only ids still in the bin are restored; a selected row whose node left the bin sets vanished
// instead.
void TFileList::restoreRows() {
    if (!db_ || !binShown()) return;
    QList<QTreeWidgetItem*> rows = selectedRows();
    if (rows.size() < 2) {
        QTreeWidgetItem* row = currentItem();
        if (!row) return;
        if (!Ask().confirm(this, GetString(41052) + u':' + row->text(ColName) + u'?')) return;
        rows = {row};
    } else if (!Ask().confirm(this, GetString(41051))) {
        return;
    }
    // The wait cursor covers the bin read, is lifted for the store call, and is set again for the
    // tree update that follows.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QSet<qint64> inBin;
    for (const FileListRow& r : ListBinNodes(*db_))
        inBin.insert(r.id);
    QList<qint64> ids;
    bool vanished = false;
    for (qsizetype i = rows.size() - 1; i >= 0; --i) {
        const qint64 id = rowId(rows[i]).toLongLong();
        if (inBin.contains(id))
            ids << id;
        else
            vanished = true;
    }
    const auto op = [&](Database& d) { return RestoreNodes(d, ids); };
    QApplication::restoreOverrideCursor();
    // An empty id list counts as success, so the selected rows are still removed from the list.
    const bool ok = ids.isEmpty() || (panel_ ? panel_->runStore(GetString(41045), int(ids.size()), op) : op(*db_));
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (ok && !ids.isEmpty()) {
        // The ids and the result of RestoreParents go to the panel so it can update its tree.
        const QList<qint64> top = RestoreParents(*db_, ids);
        if (panel_) panel_->nodesRestored(ids, top);
    }
    if (ok) {
        qDeleteAll(rows);
        // Nodes that went into the bin with a restored one came back with it: their rows go too.
        if (!ids.isEmpty()) {
            QSet<QString> still;
            for (const FileListRow& r : ListBinNodes(*db_))
                still.insert(QString::number(r.id));
            // Walks backwards because deleting an item shifts the indices after it.
            for (int i = topLevelItemCount() - 1; i >= 0; --i)
                if (!still.contains(rowId(topLevelItem(i)))) delete topLevelItem(i);
        }
    }
    QApplication::restoreOverrideCursor();
    if (!ok)
        Ask().inform(this, db_->lastError());
    else if (vanished)
        Ask().inform(this, GetString(40308));
    if (panel_) panel_->tree()->refreshBin();
    emit countShown(topLevelItemCount());
    if (panel_) panel_->recomputeStates();
}

// Rebuilds the header captions from the string table in column order, so it can rerun on a
// language change.
void TFileList::applyLanguage() {
    QStringList labels;
    for (const ColumnSpec& c : kColumns)
        labels << GetString(c.ident);
    setHeaderLabels(labels);
}

// Each selected row is updated in the store first. A row whose update fails keeps its look; the
// others change in both the list and the tree.
void TFileList::markRows(bool read) {
    if (!db_ || binShown()) return;
    const QList<QTreeWidgetItem*> rows = selectedRows();
    forEachRow(rows, [&](const QString& id) {
        if (!SetReadMark(*db_, id, read)) return;
        setRowRead(id, read);
        if (panel_)
            if (QTreeWidgetItem* item = panel_->tree()->findItem(id)) panel_->tree()->setItemRead(item, read);
    });
}

void TFileList::colourRows() {
    if (!db_ || binShown()) return;
    const QList<QTreeWidgetItem*> rows = selectedRows();
    if (rows.isEmpty()) return;
    // The colour dialog starts from the current row's colour, or the first selected row's colour
    // when none is current.
    QTreeWidgetItem* focused = currentItem() ? currentItem() : rows.first();
    const std::optional<QColor> c = Ask().colour(this, focused->foreground(0).color());
    if (!c) return;
    const qint64 stored = ColorToStored(*c);
    forEachRow(rows, [&](const QString& id) {
        if (!SetFontColor(*db_, id, stored)) return;
        setRowColour(id, stored);
        if (panel_)
            if (QTreeWidgetItem* item = panel_->tree()->findItem(id)) panel_->tree()->setItemColour(item, stored);
    });
}

// Calls change with each row id, from last to first. processEvents repaints the wait window while
// leaving user input unprocessed during the loop.
void TFileList::forEachRow(const QList<QTreeWidgetItem*>& rows, const std::function<void(const QString&)>& change) {
    // More than two rows take long enough on a server to show the wait window.
    std::unique_ptr<TFrmWait> wait;
    if (rows.size() > 2) {
        wait = std::make_unique<TFrmWait>(this);
        wait->setText(GetString(41050));
        wait->setMaximum(int(rows.size()));
        wait->show();
    }
    for (qsizetype i = rows.size() - 1; i >= 0; --i) {
        change(rowId(rows[i]));
        if (wait) wait->advance(1);
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
}

void TFileList::editFocused() {
    // Only editable rows open an editor, so bin rows never enter rename.
    if (QTreeWidgetItem* row = currentItem(); row && (row->flags() & Qt::ItemIsEditable)) editItem(row, ColName);
}

bool TFileList::renameRow(QTreeWidgetItem* row, const QString& text) {
    if (!db_ || !row || binShown()) return false;
    const QString id = rowId(row);
    const QString name = text.trimmed();
    if (name.isEmpty() || name == row->text(ColName)) return false;
    const int problem = CheckNodeName(*db_, name, shownId_, id);
    if (problem == 40434) {
        Ask().inform(this, GetString(40315));
        return false;
    }
    if (problem == 41018) {
        Ask().inform(this, GetString(41018).replace(QStringLiteral("%s"), QStringLiteral("/ \\ #")));
        return false;
    }
    // With a panel, the node must pass ensureLive before the store is touched.
    if (panel_ && !panel_->ensureLive(id, panel_->tree()->findItem(id))) return false;
    if (!RenameNode(*db_, name, id, SiblingCheck::RefuseClash)) {
        Ask().inform(this, db_->lastError());
        return false;
    }
    // Both the row and the tree item take the trimmed name.
    row->setText(ColName, name);
    if (panel_)
        if (QTreeWidgetItem* item = panel_->tree()->findItem(id)) item->setText(0, name);
    return true;
}

// Returns whether the panel moved the node; false without a panel, for an empty id or for an
// unknown target.
bool TFileList::moveOne(const QString& id, const QString& targetId) {
    if (id.isEmpty() || !panel_) return false;
    // Looked up afresh for every node: a refused move may have reloaded the tree's items.
    QTreeWidgetItem* target = panel_->tree()->findItem(targetId);
    if (!target) return false;
    // The loaded tree item of the node, when the shown node's children are loaded.
    QTreeWidgetItem* item = nullptr;
    if (QTreeWidgetItem* shown = panel_->tree()->findItem(shownId_))
        for (int i = 0; i < shown->childCount() && !item; ++i)
            if (TvMain::itemId(shown->child(i)) == id) item = shown->child(i);
    return panel_->moveNode(id, item, target, true);
}

void TFileList::moveRows(QTreeWidgetItem* target) {
    // Moves inside the bin, or onto the node already shown, are ignored.
    if (!db_ || !target || binShown() || TvMain::itemId(target) == shownId_) return;
    QList<QTreeWidgetItem*> rows = selectedRows();
    if (rows.isEmpty() && currentItem()) rows = {currentItem()};
    if (rows.isEmpty()) return;
    // Only ids from here on: a node that another user deleted meanwhile makes the move refill this list
    // and reload tree items, which deletes the rows and the target item taken above.
    const QString targetId = TvMain::itemId(target);
    QStringList ids;
    for (QTreeWidgetItem* row : std::as_const(rows))
        ids << rowId(row);
    rows.clear();
    // A single move needs no wait window.
    if (ids.size() == 1) {
        if (moveOne(ids.first(), targetId)) removeRow(ids.first());
        return;
    }
    TFrmWait wait(this);
    wait.setText(GetString(41045));
    wait.setMaximum(int(ids.size()));
    wait.show();
    // From last to first, removing each row only when its move succeeded.
    for (qsizetype i = ids.size() - 1; i >= 0; --i) {
        if (moveOne(ids[i], targetId)) removeRow(ids[i]);
        wait.advance(1);
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
}

// Clicking the same column again flips the order; a new column starts ascending. For example,
// clicking Name twice sorts it descending.
void TFileList::sortByColumn(int column) {
    if (column == sortColumn_)
        sortOrder_ = sortOrder_ == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    else
        sortOrder_ = Qt::AscendingOrder;
    sortColumn_ = column;
    sortItems(column, sortOrder_);
    header()->setSortIndicatorShown(true);
    header()->setSortIndicator(column, sortOrder_);
}

// --- States and events ---------------------------------------------------------------------------

FileRowFacts TFileList::facts(const QTreeWidgetItem* row) const {
    // With no row given, describes the current row; without one, id and the mail facts keep their
    // defaults.
    FileRowFacts f;
    if (!row) row = currentItem();
    const TRuntimeReg& reg = RuntimeSettings();
    f.binShown = binShown();
    f.rowGiven = row != nullptr;
    f.anySelected = !selectedItems().isEmpty();
    f.rowsPresent = topLevelItemCount() > 0;
    if (row) {
        f.id = rowId(row).toLongLong();
        f.outbox = f.id > 0 && f.id == reg.outboxNode;
        f.sentbox = f.id > 0 && f.id == reg.sendboxNode;
        f.inbox = row->data(0, RoleInbox).toString() == QStringLiteral("Y");
        f.mailType = row->data(0, RoleMailType).toString();
    }
    return f;
}

// Only a real change reaches the panel.
void TFileList::setActive(bool active) {
    if (active_ == active) return;
    active_ = active;
    if (panel_) panel_->recomputeStates();
}

void TFileList::focusInEvent(QFocusEvent* e) {
    QTreeWidget::focusInEvent(e);
    setActive(true);
}

void TFileList::focusOutEvent(QFocusEvent* e) {
    QTreeWidget::focusOutEvent(e);
    // A menu or a dialog opened from the list does not end its turn; moving to another control does.
    const Qt::FocusReason r = e->reason();
    if (r != Qt::PopupFocusReason && r != Qt::ActiveWindowFocusReason && r != Qt::MenuBarFocusReason) setActive(false);
}

void TFileList::mousePressEvent(QMouseEvent* e) {
    // Records where the press started and whether it hit a row; mouseMoveEvent uses both to start
    // a row drag.
    pressPos_ = e->position().toPoint();
    pressOnRow_ = itemAt(pressPos_) != nullptr;
    QTreeWidget::mousePressEvent(e);
}

void TFileList::mouseMoveEvent(QMouseEvent* e) {
    // Only a left-button move that began on a row, outside the bin and with a panel, can start a
    // drag; anything else keeps the default handling.
    if (!(e->buttons() & Qt::LeftButton) || !pressOnRow_ || binShown() || !panel_) {
        QTreeWidget::mouseMoveEvent(e);
        return;
    }
    // Moves shorter than the platform drag distance are swallowed so a click does not start a
    // drag.
    if ((e->position().toPoint() - pressPos_).manhattanLength() < QApplication::startDragDistance()) return;
    // Cleared so one press starts at most one drag.
    pressOnRow_ = false;
    auto* mime = new QMimeData;
    QStringList ids;
    for (QTreeWidgetItem* row : selectedRows())
        ids << rowId(row);
    // The selected ids travel as one comma-joined UTF-8 string under the tree's row mime type; the
    // drag takes ownership of mime.
    mime->setData(QString::fromLatin1(TvMain::kRowsMime), ids.join(u',').toUtf8());
    auto* drag = new QDrag(this);
    drag->setMimeData(mime);
    // The flag holds only while exec runs, which blocks until the drop ends.
    panel_->tree()->setRowDragRunning(true);
    drag->exec(Qt::MoveAction);
    panel_->tree()->setRowDragRunning(false);
}

void TFileList::mouseReleaseEvent(QMouseEvent* e) {
    QTreeWidgetItem* row = itemAt(e->position().toPoint());
    const bool plain = !(e->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier));
    // A plain click on empty space or on an unselected row clears the selection before Qt handles
    // the click.
    if (plain && (!row || !row->isSelected())) clearSelection();
    QTreeWidget::mouseReleaseEvent(e);
    // A right click selects the row under the pointer so the menu acts on it.
    if (e->button() == Qt::RightButton && row) {
        setCurrentItem(row);
        row->setSelected(true);
    }
    setActive(true);
    // States are recomputed before the menu opens, so its actions show current enablement.
    if (panel_) panel_->recomputeStates();
    if (e->button() == Qt::RightButton && panel_) {
        QMenu menu(this);
        menu.setObjectName(QStringLiteral("pmFile"));
        // Commands the panel does not provide are left out of the menu.
        for (TreeCommand c : {TreeCommand::Open, TreeCommand::NewDocument, TreeCommand::NewSubDocument,
                              TreeCommand::Delete, TreeCommand::SendToMail, TreeCommand::Replay, TreeCommand::MoveTo,
                              TreeCommand::Restore, TreeCommand::MarkUnread, TreeCommand::MarkRead,
                              TreeCommand::ColourSign, TreeCommand::Rename, TreeCommand::Property})
            if (QAction* a = panel_->action(c)) menu.addAction(a);
        menu.exec(e->globalPosition().toPoint());
    }
}

void TFileList::keyPressEvent(QKeyEvent* e) {
    // Outside editing, Enter is swallowed on press and acted on at release in keyReleaseEvent;
    // while editing it goes to the editor.
    if (state() != EditingState && (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)) return;
    QTreeWidget::keyPressEvent(e);
}

void TFileList::keyReleaseEvent(QKeyEvent* e) {
    QTreeWidget::keyReleaseEvent(e);
    // Auto-repeat releases are ignored, so holding a key fires its command once.
    if (state() == EditingState || e->isAutoRepeat()) return;
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)
        openFocused();
    else if (e->key() == Qt::Key_Delete)
        deleteRows();
    else if (e->key() == Qt::Key_A && (e->modifiers() & Qt::ControlModifier))
        selectAll();
}

} // namespace zel
