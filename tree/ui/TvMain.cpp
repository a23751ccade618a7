/*
 * A lazily loaded index tree of the knowledge base: children are read from the store when an item
 * expands and deleted when it collapses. Each item keeps its node data as text in hidden columns
 * (id, times, sort number, mail fields) and an image code in a data role, from which the icon
 * follows the expansion state. The root has id "0"; the recycle bin, id "-1", is added under it
 * after the sorted children. Sorting maps a sort number to a column and direction, and TTreeItem
 * compares by that column. Renames, keys, clicks and drag-and-drop leave as signals for other code
 * to act on; loading needs db_, and loading_ keeps expansions done during a load from loading
 * again.
 */
#include "tree/ui/TvMain.h"

#include <QApplication>
#include <QDrag>
#include <QDragMoveEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMetaProperty>
#include <QMimeData>
#include <QStyledItemDelegate>
#include <QTreeWidgetItemIterator>

#include "base/RuntimeSettings.h"
#include "base/Strings.h"
#include "exchange/ClipboardHtml.h"
#include "store/KnowledgeBase.h"
#include "store/RecycleBin.h"
#include "tree/ui/NodeImages.h"
#include "tree/ui/TreeAsk.h"

namespace zel {

namespace {

// Holds the item's image code in its closed form; the icon shown is derived from it and the item's
// expansion state.
constexpr int kImageRole = Qt::UserRole + 1;

// Items compare by the tree's current sort section, each section by its own kind of value.
class TTreeItem : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    // Qt's sortItems and sortChildren call this; outside a tree the caption column is used. A
    // descending order is handled by Qt reversing this comparison.
    bool operator<(const QTreeWidgetItem& other) const override {
        const auto* tv = static_cast<const TvMain*>(treeWidget());
        const int section = tv ? tv->sortSection() : 0;
        return CompareTreeValues(section, text(section), other.text(section)) < 0;
    }
};

// The editor's text goes to the tree's rename rule instead of straight into the item: a refused
// name never shows.
class RenameDelegate : public QStyledItemDelegate {
public:
    explicit RenameDelegate(TvMain* tv) : QStyledItemDelegate(tv), tv_(tv) {}
    // The model is bypassed: the editor's user property (the text of a line edit) is sent with
    // renameRequested, and the item's caption changes only if a handler sets it.
    void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const override {
        const QByteArray prop = editor->metaObject()->userProperty().name();
        const QString text = editor->property(prop.constData()).toString();
        if (QTreeWidgetItem* item = tv_->itemFromIndex(index)) emit tv_->renameRequested(item, text);
    }

private:
    TvMain* tv_;
};

// Closed folder, document and root images map to their open forms; all other images (bin, mail
// boxes) stay the same when expanded.
int expandedImage(int image) {
    switch (image) {
    case ImgFolder:
        return ImgFolderOpen;
    case ImgDocument:
        return ImgDocumentOpen;
    case ImgRoot:
        return ImgRootOpen;
    default:
        return image;
    }
}

} // namespace

// Only the caption column is visible, and editing starts only from the platform's edit key, so a
// click never opens the rename editor.
TvMain::TvMain(QWidget* parent) : AccessibleTreeWidget(parent) {
    setObjectName(QStringLiteral("TvMain"));
    setAccessibleName(GetString(40201));
    setColumnCount(TreeColumnCount);
    setHeaderLabels({QStringLiteral("Index"), QStringLiteral("ID"), QStringLiteral("Last Modify Time"),
                     QStringLiteral("Number"), QStringLiteral("inbox"), QStringLiteral("mailid"),
                     QStringLiteral("mailtype"), QStringLiteral("mimeid"), QStringLiteral("CreateDate")});
    for (int c = 1; c < TreeColumnCount; ++c)
        setColumnHidden(c, true);
    setHeaderHidden(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::EditKeyPressed);
    setItemDelegate(new RenameDelegate(this));
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDropIndicatorShown(true);
    setUniformRowHeights(true);
    setExpandsOnDoubleClick(true);
    connect(this, &QTreeWidget::itemExpanded, this, &TvMain::onExpanded);
    connect(this, &QTreeWidget::itemCollapsed, this, &TvMain::onCollapsed);
}

// --- Items ---------------------------------------------------------------------------------------

QString TvMain::itemId(const QTreeWidgetItem* item) {
    // A null item gives an empty id.
    return item ? item->text(ColId) : QString();
}

qint64 TvMain::itemIdValue(const QTreeWidgetItem* item) {
    // Null items and non-numeric ids give 0, the root's id, so callers test for a value above 0 to
    // mean a stored node.
    return item ? item->text(ColId).toLongLong() : 0;
}

int TvMain::itemImage(const QTreeWidgetItem* item) {
    // -1 for a null item; an item with no image role reads as 0.
    return item ? item->data(0, kImageRole).toInt() : -1;
}

void TvMain::setItemImage(QTreeWidgetItem* item, int image) {
    item->setData(0, kImageRole, image);
    // The icon follows the current expansion, so changing the image of an expanded folder keeps
    // the open form.
    item->setIcon(0, NodeIcon(item->isExpanded() ? expandedImage(image) : image));
}

bool TvMain::itemBold(const QTreeWidgetItem* item) {
    return item && item->font(0).bold();
}

void TvMain::setItemRead(QTreeWidgetItem* item, bool read) {
    QFont f = item->font(0);
    // Unread items are shown bold; read ones plain.
    f.setBold(!read);
    item->setFont(0, f);
}

void TvMain::setItemColour(QTreeWidgetItem* item, qint64 stored) {
    item->setForeground(0, StoredToColor(stored));
}

bool TvMain::isOutbox(qint64 id) const {
    // The id > 0 test keeps an unset setting from matching the root or the bin.
    return id > 0 && id == RuntimeSettings().outboxNode;
}

bool TvMain::isSentbox(qint64 id) const {
    return id > 0 && id == RuntimeSettings().sendboxNode;
}

bool TvMain::isInMailBox(const QTreeWidgetItem* item) const {
    // Checks the item itself and then each ancestor up to the top.
    for (const QTreeWidgetItem* i = item; i; i = i->parent()) {
        const qint64 id = itemIdValue(i);
        if (isOutbox(id) || isSentbox(id)) return true;
    }
    return false;
}

// An item counts as below itself.
bool TvMain::isBelow(const QTreeWidgetItem* item, const QTreeWidgetItem* ancestor) {
    for (const QTreeWidgetItem* i = item; i; i = i->parent())
        if (i == ancestor) return true;
    return false;
}

// Collects captions from the top down, so the root's caption (the knowledge base name) comes
// first.
QString TvMain::linkUrl(const QTreeWidgetItem* item) {
    QStringList captions;
    for (const QTreeWidgetItem* i = item; i; i = i->parent())
        captions.prepend(i->text(0));
    return NodeLinkUrl(captions);
}

QTreeWidgetItem* TvMain::makeItem(const NodeItem& row) const {
    auto* item = new TTreeItem;
    // Inbox is marked by a literal "Y" in the row's inbox field.
    const bool inbox = row.inbox == QStringLiteral("Y");
    const bool outbox = isOutbox(row.id), sentbox = isSentbox(row.id);
    item->setText(ColCaption, row.caption);
    item->setText(ColId, QString::number(row.id));
    item->setText(ColModified, TreeTimeText(row.modified));
    item->setText(ColSortNumber, QString::number(row.sortNumber));
    item->setText(ColInbox, row.inbox);
    // A zero mail or MIME id is stored as empty text, not "0".
    item->setText(ColMailId, row.mailId ? QString::number(row.mailId) : QString());
    item->setText(ColMailType, row.mailType);
    item->setText(ColMimeId, row.mimeId ? QString::number(row.mimeId) : QString());
    item->setText(ColCreated, TreeTimeText(row.created));
    // A row flagged "Y" shows the expand arrow before any children are loaded, so expanding it
    // triggers loadChildren.
    const bool folder = row.hasChild == QStringLiteral("Y");
    item->setChildIndicatorPolicy(folder ? QTreeWidgetItem::ShowIndicator : QTreeWidgetItem::DontShowIndicator);
    // The first match wins: inbox, then outbox, then sentbox, then folder or document; a sentbox
    // with children still gets the sentbox image.
    const int image = inbox ? ImgInbox : outbox ? ImgOutbox : sentbox ? ImgSentbox : folder ? ImgFolder : ImgDocument;
    item->setData(0, kImageRole, image);
    item->setIcon(0, NodeIcon(image));
    if (row.fontColor) item->setForeground(0, StoredToColor(row.fontColor));
    // Mail boxes are never bold, whatever their read flag.
    if (row.readType != QStringLiteral("Y") && !inbox && !outbox && !sentbox) {
        // Starts from the tree's font so bold items match the tree's font apart from weight.
        QFont f = font();
        f.setBold(true);
        item->setFont(0, f);
    }
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDropEnabled | Qt::ItemIsDragEnabled;
    // The outbox and sentbox cannot be renamed; every other node can.
    if (!outbox && !sentbox) flags |= Qt::ItemIsEditable;
    item->setFlags(flags);
    return item;
}

// The bin is selectable and accepts drops but can be neither dragged nor renamed; its sort number
// is the fixed text "20001" and both dates are the current time.
QTreeWidgetItem* TvMain::makeBinItem() const {
    auto* item = new TTreeItem;
    const QString now = TreeTimeText(QDateTime::currentDateTime());
    item->setText(ColCaption, GetString(41036));
    item->setText(ColId, QStringLiteral("-1"));
    item->setText(ColModified, now);
    item->setText(ColSortNumber, QStringLiteral("20001"));
    item->setText(ColCreated, now);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDropEnabled);
    // Without a database the bin shows empty.
    const int image = db_ && CountBinNodes(*db_) > 0 ? ImgBinFull : ImgBinEmpty;
    item->setData(0, kImageRole, image);
    item->setIcon(0, NodeIcon(image));
    return item;
}

void TvMain::applyLanguage() {
    setAccessibleName(GetString(40201));
    if (QTreeWidgetItem* bin = binItem()) bin->setText(ColCaption, GetString(41036));
}

QTreeWidgetItem* TvMain::binItem() const {
    QTreeWidgetItem* root = rootItem();
    if (!root) return nullptr;
    // Searches from the last child, where the bin is placed.
    for (int i = root->childCount() - 1; i >= 0; --i)
        if (itemIdValue(root->child(i)) == -1) return root->child(i);
    return nullptr;
}

QTreeWidgetItem* TvMain::findItem(const QString& id) const {
    // Scans only loaded items, so a node under a collapsed parent is not found; the id is trimmed
    // before comparing.
    const QString wanted = id.trimmed();
    for (QTreeWidgetItemIterator it(const_cast<TvMain*>(this)); *it; ++it)
        if ((*it)->text(ColId) == wanted) return *it;
    return nullptr;
}

// --- Loading -------------------------------------------------------------------------------------

void TvMain::buildRoot(const QString& knowledgeBaseName) {
    // Clears the whole tree before building a new root.
    clear();
    auto* root = new TTreeItem;
    root->setText(ColCaption, knowledgeBaseName);
    root->setText(ColId, QStringLiteral("0"));
    root->setText(ColInbox, QStringLiteral("N"));
    root->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDropEnabled);
    root->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    root->setData(0, kImageRole, int(ImgRoot));
    root->setIcon(0, NodeIcon(ImgRoot));
    addTopLevelItem(root);
    // Expanding the root goes through onExpanded, which loads the top level when a database is set
    // and no load is running.
    root->setExpanded(true);
    applySort(sortNumber_);
}

void TvMain::loadChildren(QTreeWidgetItem* item) {
    if (!item || !db_) return;
    // The outer value is restored at the end, so a nested load does not clear the flag of the load
    // around it.
    const bool wasLoading = loading_;
    loading_ = true;
    setUpdatesEnabled(false);
    // Children are always rebuilt from the store; for the root this also removes the old bin item.
    qDeleteAll(item->takeChildren());
    const QString id = itemId(item);
    bool refused = false;
    // The bin's id is never listed from the store, so it ends with no children.
    if (id != QStringLiteral("-1")) {
        // The store asks for the document password first; a refusal lists nothing.
        bool asked = false;
        std::optional<QString> typed;
        const PasswordPrompt ask = [&](const QString& title, const QString& prompt) -> std::optional<QString> {
            asked = true;
            // With no prompt function the question counts as unanswered, which later makes the
            // load a refusal.
            typed = prompt_ ? prompt_(title, prompt) : std::nullopt;
            return typed;
        };
        const QList<NodeItem> rows = ListChildren(*db_, id, ask);
        if (asked && rows.isEmpty()) {
            // Nothing listed after the question: a refused password keeps the expand button, so that
            // the next expansion asks again. The answer is checked once more, without asking.
            refused = !typed || !CheckDocumentPassword(*db_, id, [&](const QString&, const QString&) { return typed; });
        }
        QList<QTreeWidgetItem*> items;
        items.reserve(rows.size());
        for (const NodeItem& row : rows)
            items << makeItem(row);
        item->addChildren(items);
    }
    // After a refusal the indicator is left as it was, so the item can be expanded again.
    if (!refused)
        item->setChildIndicatorPolicy(item->childCount() ? QTreeWidgetItem::ShowIndicator
                                                         : QTreeWidgetItem::DontShowIndicator);
    if (item->childCount()) sortChildrenOf(item);
    // The bin is added after sorting, so it ends up last under the root, and the root always keeps
    // its arrow.
    if (id == QStringLiteral("0")) {
        item->addChild(makeBinItem());
        item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    }
    setUpdatesEnabled(true);
    loading_ = wasLoading;
}

QTreeWidgetItem* TvMain::addNodeItem(QTreeWidgetItem* parent, const QString& id) {
    if (!db_ || !parent) return nullptr;
    const std::optional<NodeItem> row = ReadNodeItem(*db_, id);
    if (!row) return nullptr;
    return addNodeItem(parent, *row);
}

QTreeWidgetItem* TvMain::addNodeItem(QTreeWidgetItem* parent, const NodeItem& row) {
    QTreeWidgetItem* item = makeItem(row);
    // Under the root the bin stays the last child.
    QTreeWidgetItem* bin = parent == rootItem() ? binItem() : nullptr;
    if (bin)
        parent->insertChild(parent->indexOfChild(bin), item);
    else
        parent->addChild(item);
    return item;
}

void TvMain::reloadChildren(QTreeWidgetItem* item) {
    if (!item) return;
    // Collapsing deletes the children and expanding loads them again; a collapsed item is left
    // alone and loads when next opened.
    if (item->isExpanded()) {
        item->setExpanded(false);
        item->setExpanded(true);
    }
}

void TvMain::onExpanded(QTreeWidgetItem* item) {
    // The icon changes even during a load, but children are loaded only outside one.
    item->setIcon(0, NodeIcon(expandedImage(itemImage(item))));
    if (loading_) return;
    loadChildren(item);
}

void TvMain::onCollapsed(QTreeWidgetItem* item) {
    item->setIcon(0, NodeIcon(itemImage(item)));
    if (loading_) return;
    setUpdatesEnabled(false);
    // Collapsed children are freed; reopening reads them from the store again.
    qDeleteAll(item->takeChildren());
    setUpdatesEnabled(true);
}

bool TvMain::selectNode(const QString& id) {
    if (!db_) return false;
    const QString wanted = id.trimmed();
    // The root and the bin are found directly since neither has a stored path.
    if (wanted == QStringLiteral("0")) {
        QTreeWidgetItem* root = rootItem();
        if (!root) return false;
        setCurrentItem(root);
        return true;
    }
    if (wanted == QStringLiteral("-1")) {
        QTreeWidgetItem* bin = binItem();
        if (!bin) return false;
        setCurrentItem(bin);
        return true;
    }
    QString path = GetChildPath(*db_, wanted);
    if (path.isEmpty()) return false;
    // With a stored path such as "/12/34/" the string becomes "/0/12/34/", and dropping the first
    // and last characters gives the chain 0, 12, 34, starting at the root.
    path = QStringLiteral("/0") + path;
    const QStringList chain = path.mid(1, path.size() - 2).split(u'/', Qt::SkipEmptyParts);
    QTreeWidgetItem* level = nullptr; // nullptr: the top level
    for (qsizetype i = 0; i < chain.size(); ++i) {
        QTreeWidgetItem* found = nullptr;
        // A null level means the top-level items, where the root is found first.
        const int n = level ? level->childCount() : topLevelItemCount();
        for (int k = 0; k < n && !found; ++k) {
            QTreeWidgetItem* c = level ? level->child(k) : topLevelItem(k);
            if (c->text(ColId) == chain[i]) found = c;
        }
        // Any missing step returns false, for instance when a refused password left a parent
        // without children; parents already expanded stay expanded.
        if (!found) return false;
        if (chain[i] == wanted) {
            setCurrentItem(found);
            scrollToItem(found);
            return true;
        }
        // Expanding a parent loads its children through onExpanded so that the next id in the
        // chain can be found; the wanted item itself is not expanded.
        if (i + 1 < chain.size() && found->childIndicatorPolicy() == QTreeWidgetItem::ShowIndicator &&
            !found->isExpanded())
            found->setExpanded(true);
        level = found;
    }
    return false;
}

void TvMain::updateItem(QTreeWidgetItem* item) {
    if (!item || !db_) return;
    const QString id = itemId(item);
    // The bin is not touched, and the root always keeps its arrow.
    if (id == QStringLiteral("-1")) return;
    if (id == QStringLiteral("0")) {
        item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
        return;
    }
    const bool children = RefreshHasChild(*db_, id);
    item->setChildIndicatorPolicy(children ? QTreeWidgetItem::ShowIndicator : QTreeWidgetItem::DontShowIndicator);
    const int image = itemImage(item);
    // Items with image codes 8 through 11 keep their image; any other item becomes a folder or
    // document by whether it now has children.
    if (image < 8 || image > 11) setItemImage(item, children ? ImgFolder : ImgDocument);
}

void TvMain::refreshBin() {
    QTreeWidgetItem* bin = binItem();
    if (!bin || !db_) return;
    setItemImage(bin, CountBinNodes(*db_) > 0 ? ImgBinFull : ImgBinEmpty);
}

// --- Sorting -------------------------------------------------------------------------------------

void TvMain::applySort(int number) {
    // Unknown sort numbers fall back to 0.
    if (!IsKnownSortNumber(number)) number = 0;
    sortNumber_ = number;
    sortSection_ = SortSection(number);
    ascending_ = SortAscending(number);
    sortItems(sortSection_, ascending_ ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void TvMain::sortChildrenOf(QTreeWidgetItem* parent) {
    // A null parent sorts the whole tree.
    if (!parent) {
        sortItems(sortSection_, ascending_ ? Qt::AscendingOrder : Qt::DescendingOrder);
        return;
    }
    parent->sortChildren(sortSection_, ascending_ ? Qt::AscendingOrder : Qt::DescendingOrder);
}

// --- Dragging ------------------------------------------------------------------------------------

bool TvMain::canDragItem(const QTreeWidgetItem* item) const {
    const qint64 id = itemIdValue(item);
    // Positive ids only, so the root and the bin never move; neither do the outbox and sentbox.
    return item && id > 0 && !isOutbox(id) && !isSentbox(id);
}

bool TvMain::acceptsNodeDrop(const QTreeWidgetItem* dragged, const QTreeWidgetItem* target) const {
    if (!target || !dragged) return false;
    // Dropping onto itself, onto its current parent, or into its own subtree is refused.
    if (target == dragged || target == dragged->parent() || isBelow(target, dragged)) return false;
    return !isInMailBox(target);
}

bool TvMain::acceptsRowsDrop(const QTreeWidgetItem* target) const {
    // Accepted only while rowDrag_ is set by the code that starts a row drag.
    return rowDrag_ && target && !isInMailBox(target);
}

bool TvMain::acceptsHtmlDrop(const QTreeWidgetItem* target) const {
    // The bin, its contents and the mail boxes refuse outside content; the root accepts it.
    if (!target || itemIdValue(target) < 0) return false;
    if (const QTreeWidgetItem* bin = binItem(); bin && isBelow(target, bin)) return false;
    return !isInMailBox(target);
}

namespace {
// A drag from another program: text or HTML, not one of the tree's or the file list's own.
bool isOutsideDrag(const QMimeData* m) {
    // A drag carrying either of the tree's own formats is not outside, even when it also carries
    // text.
    return (m->hasText() || m->hasHtml()) && !m->hasFormat(QString::fromLatin1(TvMain::kNodeMime)) &&
           !m->hasFormat(QString::fromLatin1(TvMain::kRowsMime));
}
} // namespace

QTreeWidgetItem* TvMain::dropTarget(const QPoint& pos) const {
    // Null over empty space, which every accept check refuses.
    return itemAt(pos);
}

void TvMain::mousePressEvent(QMouseEvent* e) {
    pressItem_ = itemAt(e->position().toPoint());
    pressPos_ = e->position().toPoint();
    // Each press clears the drag state left by the previous gesture.
    dragEnded_ = false;
    dragArmed_ = false;
    const Qt::KeyboardModifiers mods = e->modifiers();
    // A left press with Shift or Ctrl on a draggable item arms a drag; Ctrl makes it a copy, Shift
    // a move.
    if (e->button() == Qt::LeftButton && (mods & (Qt::ShiftModifier | Qt::ControlModifier)) &&
        canDragItem(pressItem_)) {
        dragArmed_ = true;
        pressCopy_ = (mods & Qt::ControlModifier) != 0;
        return; // the drag leaves focus and selection where they were
    }
    QTreeWidget::mousePressEvent(e);
}

void TvMain::mouseMoveEvent(QMouseEvent* e) {
    if (!dragArmed_) {
        // Plain drags of items are not ours: only Shift/Ctrl drags move or copy.
        if (!(e->buttons() & Qt::LeftButton)) QTreeWidget::mouseMoveEvent(e);
        return;
    }
    // Waits until the pointer has moved the platform's start distance.
    if ((e->position().toPoint() - pressPos_).manhattanLength() < QApplication::startDragDistance()) return;
    dragArmed_ = false;
    dragItem_ = pressItem_;
    const EditTriggers triggers = editTriggers();
    // Editing is turned off for the whole of exec, which blocks until the drop ends, so the
    // gesture cannot open the rename editor; the old triggers come back afterwards.
    setEditTriggers(NoEditTriggers);
    auto* mime = new QMimeData;
    // The payload is just the dragged item's id in UTF-8 under the tree's node format.
    mime->setData(QString::fromLatin1(kNodeMime), itemId(dragItem_).toUtf8());
    auto* drag = new QDrag(this);
    drag->setMimeData(mime);
    drag->exec(pressCopy_ ? Qt::CopyAction : Qt::MoveAction, pressCopy_ ? Qt::CopyAction : Qt::MoveAction);
    setEditTriggers(triggers);
    dragItem_ = nullptr;
    // Tells the following release not to treat the gesture as a click.
    dragEnded_ = true;
}

void TvMain::mouseReleaseEvent(QMouseEvent* e) {
    dragArmed_ = false;
    QTreeWidget::mouseReleaseEvent(e);
    // After a drag no click or context-menu signal is sent.
    if (dragEnded_) {
        dragEnded_ = false;
        return;
    }
    QTreeWidgetItem* item = itemAt(e->position().toPoint());
    if (e->button() == Qt::LeftButton) {
        // itemReleased fires only when the button is released over the same item it was pressed
        // on.
        if (item && item == pressItem_) emit itemReleased(item);
    } else if (e->button() == Qt::RightButton) {
        // A right click makes the item under the pointer current, then asks for a menu, with a
        // null item over empty space.
        if (item) setCurrentItem(item);
        emit contextMenuWanted(item, e->globalPosition().toPoint());
    }
}

void TvMain::keyPressEvent(QKeyEvent* e) {
    // Records the current item before the key can move it.
    keyPressItem_ = currentItem();
    if (state() != EditingState) {
        // Outside editing, Enter and Delete become signals and never reach the base class; while
        // editing they go to the editor.
        if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
            emit enterPressed();
            return;
        }
        if (e->key() == Qt::Key_Delete) {
            emit deletePressed();
            return;
        }
    }
    QTreeWidget::keyPressEvent(e);
}

void TvMain::keyReleaseEvent(QKeyEvent* e) {
    QTreeWidget::keyReleaseEvent(e);
    // Auto-repeats and Enter are skipped; any other key released outside editing emits
    // focusMovedByKey, whether or not the current item changed.
    if (e->isAutoRepeat() || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) return;
    if (state() != EditingState) emit focusMovedByKey();
}

void TvMain::dragEnterEvent(QDragEnterEvent* e) {
    const QMimeData* m = e->mimeData();
    // A node drag is accepted only while this tree is running its own drag, since dragItem_ is set
    // only then.
    if ((m->hasFormat(QString::fromLatin1(kNodeMime)) && dragItem_) ||
        (m->hasFormat(QString::fromLatin1(kRowsMime)) && rowDrag_) || isOutsideDrag(m))
        e->accept();
    else
        e->ignore();
}

void TvMain::dragMoveEvent(QDragMoveEvent* e) {
    QTreeWidgetItem* target = dropTarget(e->position().toPoint());
    const QMimeData* m = e->mimeData();
    bool ok = false;
    // The tree's own formats are checked before outside content, matching the order in dropEvent.
    if (m->hasFormat(QString::fromLatin1(kNodeMime)))
        ok = acceptsNodeDrop(dragItem_, target);
    else if (m->hasFormat(QString::fromLatin1(kRowsMime)))
        ok = acceptsRowsDrop(target);
    else if (isOutsideDrag(m))
        ok = acceptsHtmlDrop(target);
    if (ok)
        e->acceptProposedAction();
    else
        e->ignore();
}

void TvMain::dropEvent(QDropEvent* e) {
    QTreeWidgetItem* target = dropTarget(e->position().toPoint());
    const QMimeData* m = e->mimeData();
    if (m->hasFormat(QString::fromLatin1(kNodeMime)) && acceptsNodeDrop(dragItem_, target)) {
        e->acceptProposedAction();
        // Only the signal is sent; the move or copy is carried out by its handler, and the tree is
        // not changed here.
        emit nodeDropped(dragItem_, target, e->dropAction() == Qt::CopyAction);
    } else if (m->hasFormat(QString::fromLatin1(kRowsMime)) && acceptsRowsDrop(target)) {
        e->acceptProposedAction();
        emit rowsDropped(target);
    } else if (isOutsideDrag(m) && m->hasHtml() && acceptsHtmlDrop(target)) {
        // Plain text alone makes nothing.
        e->acceptProposedAction();
        // The source page's address comes from two browser-specific formats, the Firefox and
        // Chromium source-URL types.
        const QString source = ReadSourceAddress(m->data(QStringLiteral("text/x-moz-url-priv")),
                                                 m->data(QStringLiteral("chromium/x-source-url")));
        // The HTML payload is decoded from its clipboard form and reduced to its fragment before
        // being sent on.
        emit htmlDropped(target, ReadFragment(DecodeClipboardHtml(m->data(QStringLiteral("text/html")))), source);
    } else {
        // Outside drags with only text were allowed while moving but are ignored here.
        e->ignore();
    }
}

} // namespace zel
