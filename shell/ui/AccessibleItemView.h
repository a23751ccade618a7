#pragma once

#include <QTreeWidget>

class QAccessibleEvent;
class QAccessibleInterface;

namespace zel {

// The accessible tree of a tree or list view as the user sees it: the shown columns in their shown
// order, the expanded rows, and the header only while it is shown. Columns that only carry data for
// sorting and lookups are not offered to screen readers.
QAccessibleInterface* NewAccessibleItemView(QTreeView* view);

// The child number of the cell of `index` in that accessible tree, or -1 when its row is not shown or
// the view has another accessible interface. A cell in a hidden column counts as its row's first
// shown cell.
int AccessibleChildIndex(QTreeView* view, const QModelIndex& index);

// Where the focus and selection events of AccessibleTreeWidget go: QAccessible::updateAccessibility
// unless replaced. The toolkit passes events on only while its platform reports a screen reader, so
// tests listen here. Returns the sink that was set before.
using AccessibleEventSink = void (*)(QAccessibleEvent*);
AccessibleEventSink SetAccessibleEventSink(AccessibleEventSink sink);

// A tree widget that tells screen readers about focus and selection by the numbering above. The
// toolkit's own tree numbers every model column and always a header row, which would point at the
// wrong cell once columns are hidden.
class AccessibleTreeWidget : public QTreeWidget {
public:
    explicit AccessibleTreeWidget(QWidget* parent = nullptr);

protected:
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;
};

} // namespace zel
