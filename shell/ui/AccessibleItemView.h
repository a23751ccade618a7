#pragma once

class QAccessibleInterface;
class QTreeView;

namespace zel {

// The accessible tree of a tree or list view as the user sees it: the shown columns in their shown
// order, the expanded rows, and the header only while it is shown. Columns that only carry data for
// sorting and lookups are not offered to screen readers.
QAccessibleInterface* NewAccessibleItemView(QTreeView* view);

} // namespace zel
