/*
 * Presents a QTreeView to assistive tools as a flat table: one header row of the shown columns
 * (only while the header is shown), then every shown row in top-to-bottom order, each with one
 * cell per shown column. AccessibleItemView walks the shown rows lazily into rows_ and rowOf_, and
 * marks that walk stale on expand, collapse, model row and layout signals or a model swap. Cell
 * and header interfaces are registered with QAccessible and cached by persistent index or column,
 * and stale cells are dropped on each walk. A child's number is (row + header rows) × shown
 * columns + column. AccessibleTreeWidget sends focus and selection events numbered this way
 * through a replaceable sink, in place of the tree's own, while accessibility is active and the
 * view's interface is this one.
 */
#include "shell/ui/AccessibleItemView.h"

#include <QAccessibleWidget>
#include <QHash>
#include <QHeaderView>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QTreeView>
#include <QWindow>
#include <algorithm>
#include <memory>
#include <utility>

namespace zel {

namespace {

// A null widget, such as a part whose view is already gone, yields no window instead of being
// dereferenced.
QWindow* windowOf(const QWidget* w) {
    return w ? w->window()->windowHandle() : nullptr;
}

// The accessible text wins and the display text is only the fallback: AccessibleTextRole "" with
// display "Name" gives "Name".
QString itemText(const QVariant& accessible, const QVariant& display) {
    const QString text = accessible.toString();
    return text.isEmpty() ? display.toString() : text;
}

// A part of a view without children of its own: its parent is the view.
class ViewPart : public QAccessibleInterface {
public:
    explicit ViewPart(QTreeView* view) : view_(view) {}
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return windowOf(view_); }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    // The parent is whatever interface the view has; AccessibleCell::owner casts it back to find
    // the table.
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(view_.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }

protected:
    // A QPointer, so a part that outlives its view reads as invalid instead of dangling.
    QPointer<QTreeView> view_;
};

// A column caption; present while the header is shown.
class AccessibleHeaderCell : public ViewPart {
public:
    AccessibleHeaderCell(QTreeView* view, int column) : ViewPart(view), column_(column) {}

    int column() const { return column_; }
    // A model that now has fewer columns under the view's root makes a cached header invalid.
    bool isValid() const override {
        return view_ && view_->model() && column_ < view_->model()->columnCount(view_->rootIndex());
    }
    QString text(QAccessible::Text t) const override {
        if (t != QAccessible::Name || !isValid()) return {};
        const QAbstractItemModel* m = view_->model();
        return itemText(m->headerData(column_, Qt::Horizontal, Qt::AccessibleTextRole),
                        m->headerData(column_, Qt::Horizontal, Qt::DisplayRole));
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (!isValid()) return {};
        const QHeaderView* h = view_->header();
        // sectionViewportPosition already allows for horizontal scrolling; the point is then
        // mapped to screen coordinates, and the rectangle spans the header's full height.
        const QPoint topLeft = h->viewport()->mapToGlobal(QPoint(h->sectionViewportPosition(column_), 0));
        return {topLeft, QSize(h->sectionSize(column_), h->height())};
    }
    QAccessible::Role role() const override { return QAccessible::ColumnHeader; }
    QAccessible::State state() const override {
        QAccessible::State s;
        // isValid is tested first, so view_ is never dereferenced once the view is gone.
        s.invisible = !isValid() || view_->isHeaderHidden() || view_->isColumnHidden(column_);
        return s;
    }

private:
    int column_;
};

class AccessibleItemView;

// One cell of a shown row and a shown column.
class AccessibleCell : public ViewPart, public QAccessibleTableCellInterface, public QAccessibleActionInterface {
public:
    // The index is kept persistent so the cell follows its row when the model moves or inserts
    // rows above it.
    AccessibleCell(QTreeView* view, const QModelIndex& index) : ViewPart(view), index_(index) {}

    const QPersistentModelIndex& index() const { return index_; }
    // The model check catches a view whose model was replaced: a persistent index into the old
    // model can still be valid there.
    bool isValid() const override { return view_ && index_.isValid() && index_.model() == view_->model(); }
    QString text(QAccessible::Text t) const override {
        if (!isValid()) return {};
        if (t == QAccessible::Name) return itemText(index_.data(Qt::AccessibleTextRole), index_.data());
        if (t == QAccessible::Description) return index_.data(Qt::AccessibleDescriptionRole).toString();
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (!isValid()) return {};
        const QRect r = view_->visualRect(index_);
        return {view_->viewport()->mapToGlobal(r.topLeft()), r.size()};
    }
    QAccessible::Role role() const override { return QAccessible::TreeItem; }
    QAccessible::State state() const override {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        const Qt::ItemFlags flags = index_.flags();
        s.disabled = !(flags & Qt::ItemIsEnabled);
        s.editable = bool(flags & Qt::ItemIsEditable);
        s.focusable = true;
        s.selectable = (flags & Qt::ItemIsSelectable) && view_->selectionMode() != QAbstractItemView::NoSelection;
        s.selected = isSelected();
        s.focused = view_->hasFocus() && isCurrent();
        // A cell scrolled out of the viewport is reported offscreen.
        s.offscreen = !view_->viewport()->rect().intersects(view_->visualRect(index_));
        if (flags & Qt::ItemIsUserCheckable) {
            const auto check = index_.data(Qt::CheckStateRole).value<Qt::CheckState>();
            s.checkable = true;
            s.checked = check == Qt::Checked;
            s.checkStateMixed = check == Qt::PartiallyChecked;
        }
        // The expand mark sits in the tree's column; the other cells of the row do not expand.
        const int treeColumn = view_->treePosition() < 0 ? view_->header()->logicalIndex(0) : view_->treePosition();
        // Children hang off the row's first-column index, so expandability and expansion are read
        // from column 0.
        const QModelIndex first = index_.sibling(index_.row(), 0);
        if (index_.column() == treeColumn && index_.model()->hasChildren(first)) {
            s.expandable = true;
            s.expanded = view_->isExpanded(first);
            s.collapsed = !s.expanded;
        }
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::TableCellInterface) return static_cast<QAccessibleTableCellInterface*>(this);
        if (t == QAccessible::ActionInterface) return static_cast<QAccessibleActionInterface*>(this);
        return nullptr;
    }

    // The row and column as the table counts them: shown rows and shown columns only.
    bool isSelected() const override {
        return isValid() && view_->selectionModel() && view_->selectionModel()->isSelected(index_);
    }
    QList<QAccessibleInterface*> columnHeaderCells() const override;
    QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
    int columnIndex() const override;
    int rowIndex() const override;
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface* table() const override { return parent(); }

    QStringList actionNames() const override {
        if (!isValid()) return {};
        // Toggling is offered only for user-checkable items.
        if (index_.flags() & Qt::ItemIsUserCheckable) return {setFocusAction(), toggleAction()};
        return {setFocusAction()};
    }
    void doAction(const QString& action) override {
        // Disabled items ignore every action.
        if (!isValid() || !(index_.flags() & Qt::ItemIsEnabled)) return;
        if (action == setFocusAction()) {
            view_->setCurrentIndex(index_);
        } else if (action == toggleAction() && (index_.flags() & Qt::ItemIsUserCheckable)) {
            const bool checked = index_.data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Checked;
            // Checked becomes Unchecked; Unchecked and PartiallyChecked both become Checked.
            view_->model()->setData(index_, checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
        }
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    bool isCurrent() const {
        const QModelIndex current = view_->currentIndex();
        // The current index must be in this row under the same parent.
        if (!current.isValid() || current.row() != index_.row() || current.parent() != index_.parent()) return false;
        // A current cell in a hidden column is read as the row's first shown cell.
        if (current.column() == index_.column()) return true;
        // This matches focusChild: with shown columns [0, 2] and the current index in hidden
        // column 1, the cell of column 0 has columnIndex 0 and counts as focused.
        return view_->isColumnHidden(current.column()) && columnIndex() == 0;
    }
    const AccessibleItemView* owner() const;

    QPersistentModelIndex index_;
};

class AccessibleItemView : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    // Expanding or collapsing changes which rows are shown. The connections target guard_, so they
    // end when this interface is destroyed.
    explicit AccessibleItemView(QTreeView* view) : QAccessibleWidget(view, QAccessible::Tree) {
        auto stale = [this] { dirty_ = true; };
        QObject::connect(view, &QTreeView::expanded, guard_.get(), stale);
        QObject::connect(view, &QTreeView::collapsed, guard_.get(), stale);
    }
    // Cached cells and headers are registered with QAccessible by id, so they are deleted here
    // along with the table.
    ~AccessibleItemView() override {
        for (QAccessible::Id id : std::as_const(cells_))
            QAccessible::deleteAccessibleInterface(id);
        for (QAccessible::Id id : std::as_const(headers_))
            QAccessible::deleteAccessibleInterface(id);
    }

    QTreeView* view() const { return static_cast<QTreeView*>(object()); }

    // Logical columns in the order they are shown, hidden ones left out.
    QList<int> shownColumns() const {
        QList<int> columns;
        const QAbstractItemModel* m = view()->model();
        if (!m) return columns;
        const int count = m->columnCount(view()->rootIndex());
        const QHeaderView* h = view()->header();
        // Columns are walked by visual position so the order is the shown order; logical numbers
        // outside the model's column count are skipped. For example, visual order [2, 0, 1] with
        // column 0 hidden gives [2, 1].
        for (int visual = 0; visual < h->count(); ++visual) {
            const int logical = h->logicalIndex(visual);
            if (logical >= 0 && logical < count && !h->isSectionHidden(logical)) columns << logical;
        }
        return columns;
    }
    // The header takes one row of children ahead of the data rows.
    int headerRows() const { return view()->isHeaderHidden() ? 0 : 1; }

    // Shown rows, top to bottom, as first-column indexes. Counting the rows reads them anew, so rows
    // hidden or expanded without a signal are right by the next walk.
    const QList<QModelIndex>& rows(bool fresh = false) const {
        // A swapped model, or a deleted one (model_ then reads null), also forces a new walk.
        if (fresh || dirty_ || model_ != view()->model()) rebuild();
        return rows_;
    }
    int rowPosition(const QModelIndex& index) const {
        // The call is made only to bring rowOf_ up to date before the lookup.
        rows();
        // rowOf_ is keyed by first-column indexes, so any cell of a row finds that row's position;
        // a row that is not shown gives -1.
        return rowOf_.value(index.siblingAtColumn(0), -1);
    }
    // As indexOfChild, for any cell of a shown row; a hidden column reads as the first shown one.
    int childIndexOf(const QModelIndex& index) const {
        const QList<int> columns = shownColumns();
        const int row = rowPosition(index);
        if (row < 0 || columns.isEmpty()) return -1;
        // A hidden column's indexOf is -1 and is clamped to 0. Example: two shown columns, header
        // shown, row 3 gives (3 + 1) × 2 + 0 = 8.
        const qsizetype column = std::max<qsizetype>(columns.indexOf(index.column()), 0);
        return int((row + headerRows()) * columns.size() + column);
    }

    QAccessibleInterface* headerCell(int column) const {
        // A cached id is reused only while QAccessible still resolves it; otherwise a new header
        // is registered and replaces the entry.
        if (auto it = headers_.constFind(column); it != headers_.cend())
            if (QAccessibleInterface* iface = QAccessible::accessibleInterface(*it)) return iface;
        auto* iface = new AccessibleHeaderCell(view(), column);
        headers_.insert(column, QAccessible::registerAccessibleInterface(iface));
        return iface;
    }
    QAccessibleInterface* cell(const QModelIndex& index) const {
        // Cells are cached the same way, keyed by persistent index.
        if (auto it = cells_.constFind(QPersistentModelIndex(index)); it != cells_.cend())
            if (QAccessibleInterface* iface = QAccessible::accessibleInterface(*it)) return iface;
        auto* iface = new AccessibleCell(view(), index);
        cells_.insert(QPersistentModelIndex(index), QAccessible::registerAccessibleInterface(iface));
        return iface;
    }

    // QAccessibleInterface
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        const auto mode = view()->selectionMode();
        // Extended selection is both multi- and extended-selectable; MultiSelection is only
        // multi-selectable.
        s.multiSelectable = mode == QAbstractItemView::MultiSelection || mode == QAbstractItemView::ExtendedSelection;
        s.extSelectable = mode == QAbstractItemView::ExtendedSelection;
        return s;
    }
    int childCount() const override {
        const qsizetype columns = shownColumns().size();
        // With no shown columns there are no children at all, not even header cells.
        return columns ? int((rows(true).size() + headerRows()) * columns) : 0;
    }
    QAccessibleInterface* child(int index) const override {
        const QList<int> columns = shownColumns();
        if (index < 0 || columns.isEmpty()) return nullptr;
        // Example with three shown columns and the header shown: child 7 is data row 7 / 3 − 1 = 1
        // at columns[1]; child 2 gives row −1, the header of columns[2].
        const int row = index / int(columns.size()) - headerRows();
        const int column = columns.at(index % columns.size());
        if (row < 0) return headerCell(column);
        // Indexes past the last shown row give null.
        return row < rows().size() ? cell(rows().at(row).siblingAtColumn(column)) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* iface) const override {
        const QList<int> columns = shownColumns();
        if (!iface || columns.isEmpty()) return -1;
        if (auto* header = dynamic_cast<const AccessibleHeaderCell*>(iface)) {
            // A header counts only while headers are shown and only if it is the interface
            // registered for its column; its number is its place among the shown columns.
            if (!headerRows() || QAccessible::accessibleInterface(headers_.value(header->column())) != iface) return -1;
            return int(columns.indexOf(header->column()));
        }
        auto* c = dynamic_cast<const AccessibleCell*>(iface);
        // A cell must be live and belong to this table; a hidden column gives -1 here, unlike
        // childIndexOf.
        if (!c || !c->isValid() || c->parent() != this) return -1;
        const int row = rowPosition(c->index());
        const qsizetype column = columns.indexOf(c->index().column());
        if (row < 0 || column < 0) return -1;
        return int((row + headerRows()) * columns.size() + column);
    }
    QAccessibleInterface* focusChild() const override {
        const QModelIndex current = view()->currentIndex();
        const QList<int> columns = shownColumns();
        if (!current.isValid() || columns.isEmpty() || rowPosition(current) < 0) return nullptr;
        // A current index in a hidden column is reported as the cell of the row's first shown
        // column.
        return cell(current.siblingAtColumn(columns.contains(current.column()) ? current.column() : columns.first()));
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        const QPoint global(x, y);
        const QHeaderView* h = view()->header();
        // The point is tested against the header in header coordinates first; the section lookup
        // then uses header viewport coordinates.
        if (!view()->isHeaderHidden() && h->rect().contains(h->mapFromGlobal(global))) {
            const int column = h->logicalIndexAt(h->viewport()->mapFromGlobal(global));
            return column >= 0 && !h->isSectionHidden(column) ? headerCell(column) : nullptr;
        }
        const QModelIndex index = view()->indexAt(view()->viewport()->mapFromGlobal(global));
        // Points over a hidden column, or over no item, have no child.
        if (!index.isValid() || view()->isColumnHidden(index.column())) return nullptr;
        return cell(index);
    }
    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::TableInterface) return static_cast<QAccessibleTableInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    // QAccessibleTableInterface
    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    QAccessibleInterface* cellAt(int row, int column) const override {
        const QList<int> columns = shownColumns();
        // Table rows count data rows only: row 0 is the first shown row, not the header.
        if (row < 0 || row >= rows().size() || column < 0 || column >= columns.size()) return nullptr;
        return cell(rows().at(row).siblingAtColumn(columns.at(column)));
    }
    int selectedCellCount() const override { return int(selectedCells().size()); }
    QList<QAccessibleInterface*> selectedCells() const override {
        QList<QAccessibleInterface*> cells;
        if (!view()->selectionModel()) return cells;
        const QList<int> columns = shownColumns();
        // Every shown cell is checked, so the cost grows with rows × columns.
        for (const QModelIndex& row : rows())
            for (int column : columns)
                if (view()->selectionModel()->isSelected(row.siblingAtColumn(column)))
                    cells << cell(row.siblingAtColumn(column));
        return cells;
    }
    QString columnDescription(int column) const override {
        const QList<int> columns = shownColumns();
        if (column < 0 || column >= columns.size()) return {};
        return headerCell(columns.at(column))->text(QAccessible::Name);
    }
    QString rowDescription(int) const override { return {}; }
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return int(selectedRows().size()); }
    int columnCount() const override { return int(shownColumns().size()); }
    int rowCount() const override { return int(rows(true).size()); }
    // Rows are what these views select; a column is never selected on its own.
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override {
        QList<int> selected;
        for (int row = 0; row < rows().size(); ++row)
            if (isRowSelected(row)) selected << row;
        return selected;
    }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int row) const override {
        const QList<int> columns = shownColumns();
        // A row counts as selected only when each of its shown cells is selected; no shown columns
        // means not selected.
        if (row < 0 || row >= rows().size() || columns.isEmpty() || !view()->selectionModel()) return false;
        for (int column : columns)
            if (!view()->selectionModel()->isSelected(rows().at(row).siblingAtColumn(column))) return false;
        return true;
    }
    bool selectRow(int row) override { return changeRow(row, true); }
    bool selectColumn(int) override { return false; }
    bool unselectRow(int row) override { return changeRow(row, false); }
    bool unselectColumn(int) override { return false; }
    // Any table model change only marks the walk stale; it is rebuilt on the next read.
    void modelChange(QAccessibleTableModelChangeEvent*) override { dirty_ = true; }

private:
    bool changeRow(int row, bool select) {
        QItemSelectionModel* selection = view()->selectionModel();
        const auto mode = view()->selectionMode();
        if (!selection || mode == QAbstractItemView::NoSelection || row < 0 || row >= rows().size()) return false;
        // Under single selection the old selection is cleared first, so one row stays selected.
        if (select && mode == QAbstractItemView::SingleSelection && !selection->selectedIndexes().isEmpty())
            selection->clearSelection();
        // Selecting the first-column index with the Rows flag covers the whole row.
        selection->select(rows().at(row), (select ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) |
                                              QItemSelectionModel::Rows);
        return true;
    }

    void rebuild() const {
        QAbstractItemModel* m = view()->model();
        if (model_ != m) {
            // Connections to the previous model are dropped before the new one's are made.
            if (model_) QObject::disconnect(model_, nullptr, guard_.get(), nullptr);
            model_ = m;
            if (m) {
                auto stale = [this] { dirty_ = true; };
                QObject::connect(m, &QAbstractItemModel::rowsInserted, guard_.get(), stale);
                QObject::connect(m, &QAbstractItemModel::rowsRemoved, guard_.get(), stale);
                QObject::connect(m, &QAbstractItemModel::rowsMoved, guard_.get(), stale);
                QObject::connect(m, &QAbstractItemModel::layoutChanged, guard_.get(), stale);
                QObject::connect(m, &QAbstractItemModel::modelReset, guard_.get(), stale);
            }
        }
        dirty_ = false;
        rows_.clear();
        rowOf_.clear();
        // Depth first without recursion: a deep tree cannot exhaust the stack.
        QList<QModelIndex> pending;
        // Children are pushed last to first so takeLast pops them top to bottom; hidden rows, and
        // everything under them, are left out.
        auto pushChildren = [&](const QModelIndex& parent) {
            for (int row = m->rowCount(parent) - 1; row >= 0; --row)
                if (!view()->isRowHidden(row, parent)) pending << m->index(row, 0, parent);
        };
        if (m) pushChildren(view()->rootIndex());
        // Example: root rows A and B with A expanded over A1. Pending [B, A] pops A and pushes A1,
        // giving [B, A1]; the walk yields A, A1, B.
        while (!pending.isEmpty()) {
            const QModelIndex index = pending.takeLast();
            rowOf_.insert(index, int(rows_.size()));
            rows_ << index;
            // Only expanded rows have their children walked.
            if (view()->isExpanded(index)) pushChildren(index);
        }
        // Cells of rows that went away or out of sight are dropped; the rest are keyed anew since
        // their rows may have moved.
        QHash<QPersistentModelIndex, QAccessible::Id> kept;
        for (auto it = cells_.cbegin(); it != cells_.cend(); ++it) {
            // A cell is kept only if it is still valid, belongs to the current model and its row
            // is still shown.
            if (it.key().isValid() && it.key().model() == m && rowOf_.contains(it.key().sibling(it.key().row(), 0)))
                kept.insert(it.key(), *it);
            else
                QAccessible::deleteAccessibleInterface(*it);
        }
        cells_ = std::move(kept);
    }

    // This interface is not a QObject, so the lambdas, which capture this, are given a plain
    // QObject as context.
    std::unique_ptr<QObject> guard_ = std::make_unique<QObject>(); // ends the connections with this object
    // These are mutable because the const accessors fill the caches lazily.
    mutable QPointer<QAbstractItemModel> model_;
    mutable bool dirty_ = true;
    mutable QList<QModelIndex> rows_;
    mutable QHash<QModelIndex, int> rowOf_;
    mutable QHash<QPersistentModelIndex, QAccessible::Id> cells_;
    mutable QHash<int, QAccessible::Id> headers_;
};

// This is null when the view's interface is not an AccessibleItemView or the view is gone.
const AccessibleItemView* AccessibleCell::owner() const {
    return dynamic_cast<const AccessibleItemView*>(parent());
}

QList<QAccessibleInterface*> AccessibleCell::columnHeaderCells() const {
    const AccessibleItemView* table = owner();
    if (!table || !isValid() || view_->isHeaderHidden()) return {};
    return {table->headerCell(index_.column())};
}

int AccessibleCell::columnIndex() const {
    const AccessibleItemView* table = owner();
    return table && isValid() ? int(table->shownColumns().indexOf(index_.column())) : -1;
}

int AccessibleCell::rowIndex() const {
    const AccessibleItemView* table = owner();
    return table && isValid() ? table->rowPosition(index_) : -1;
}

// This is null when the view's accessible interface is one other than ours.
AccessibleItemView* OurInterface(QTreeView* view) {
    return dynamic_cast<AccessibleItemView*>(QAccessible::queryAccessibleInterface(view));
}

// Platforms report a screen reader coming and going to the activation observers; keeping our own
// flag also lets a program switch the events on where the platform has no bridge of its own.
class ActivationWatch : public QAccessible::ActivationObserver {
public:
    // Installing itself here means an activation reported after construction is seen.
    ActivationWatch() { QAccessible::installActivationObserver(this); }
    void accessibilityActiveChanged(bool active) override { active_ = active; }
    // Either the observer's report or Qt's own flag counts as active.
    bool active() const { return active_ || QAccessible::isActive(); }

private:
    bool active_ = false;
};

// The first call creates the watcher; later calls only read it.
bool EventsWanted() {
    static ActivationWatch* watch = new ActivationWatch; // lives as long as the observer list
    return watch->active();
}

// Events go to QAccessible by default; SetAccessibleEventSink lets a caller capture them instead.
AccessibleEventSink eventSink = &QAccessible::updateAccessibility;

void Announce(QTreeView* view, QAccessible::Event type, const QModelIndex& index) {
    const int child = AccessibleChildIndex(view, index);
    // A cell with no child number (row not shown, other model, or the interface is not ours)
    // announces nothing.
    if (child < 0) return;
    QAccessibleEvent event(view, type);
    event.setChild(child);
    eventSink(&event);
}

} // namespace

QAccessibleInterface* NewAccessibleItemView(QTreeView* view) {
    return view ? new AccessibleItemView(view) : nullptr;
}

AccessibleEventSink SetAccessibleEventSink(AccessibleEventSink sink) {
    // A null sink restores the default; the previous sink is returned so the caller can put it
    // back.
    return std::exchange(eventSink, sink ? sink : &QAccessible::updateAccessibility);
}

int AccessibleChildIndex(QTreeView* view, const QModelIndex& index) {
    // The index must belong to the view's current model before its number is asked.
    if (!view || !index.isValid() || index.model() != view->model()) return -1;
    const AccessibleItemView* iface = OurInterface(view);
    return iface ? iface->childIndexOf(index) : -1;
}

AccessibleTreeWidget::AccessibleTreeWidget(QWidget* parent) : QTreeWidget(parent) {
    EventsWanted(); // watch from the start, so that a later activation is seen
}

// With our accessible tree in place, the item view's own handling runs without the tree's event
// (which numbers the cells the toolkit's way) and ours is sent instead.
void AccessibleTreeWidget::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    // Without an active accessibility client, or with another interface, the tree's own handling
    // and events are kept unchanged.
    if (!EventsWanted() || !OurInterface(this)) {
        QTreeWidget::currentChanged(current, previous);
        return;
    }
    // Calling the item-view base skips the tree's override, so the full-row repaint that the tree
    // does is redone below.
    QAbstractItemView::currentChanged(current, previous);
    // The tree repaints whole rows when every column shows the focus.
    if (allColumnsShowFocus()) {
        // The old and new rows are repainted across the whole viewport width.
        for (const QModelIndex& index : {previous, current}) {
            if (!index.isValid()) continue;
            QRect row = visualRect(index);
            row.setX(0);
            row.setWidth(viewport()->width());
            viewport()->update(row);
        }
    }
    if (current.isValid()) Announce(this, QAccessible::Focus, current);
}

void AccessibleTreeWidget::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
    if (!EventsWanted() || !OurInterface(this)) {
        QTreeWidget::selectionChanged(selected, deselected);
        return;
    }
    QAbstractItemView::selectionChanged(selected, deselected);
    // One event each way, for the first cell, as the tree does.
    if (!selected.isEmpty()) Announce(this, QAccessible::SelectionAdd, selected.indexes().value(0));
    if (!deselected.isEmpty()) Announce(this, QAccessible::SelectionRemove, deselected.indexes().value(0));
}

} // namespace zel
