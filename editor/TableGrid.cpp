/*
 * Lays a table, given as rows of cell spans, onto a grid of slots and plans edits against it.
 * TableGrid puts each cell in the first free column of its row and marks every slot the cell
 * covers with its row and index, the way a browser lays out HTML spans. Each Plan function builds
 * a grid, reads coordinates from it and returns TableEdits that name cells by their row and index
 * before the change. PlanToJson serialises such a plan, and ApplyPlan replays it on a shape to
 * give the resulting shape.
 */
#include "editor/TableGrid.h"

#include <QHash>
#include <QJsonObject>
#include <algorithm>

namespace zel {

namespace {

// The engine's own bounds for spans.
constexpr int kMaxColspan = 1000;
constexpr int kMaxRowspan = 65534;

} // namespace

// occupied grows per row, so cells spanning down from earlier rows are already marked when a later
// row is scanned. For rows [[A rowspan 2, B], [C]], A covers (0,0) and (1,0), so C starts at
// column 1.
TableGrid::TableGrid(const TableShape& shape) {
    const int rows = int(shape.size());
    QList<QList<GridCell>> occupied(rows);
    firstColumn_.resize(rows);
    spans_.resize(rows);
    qint64 total = 0;
    for (int r = 0; r < rows; ++r) {
        int c = 0;
        for (int i = 0; i < shape[r].size(); ++i) {
            const CellSpan in = shape[r][i];
            CellSpan s;
            s.colspan = std::clamp(in.colspan, 1, kMaxColspan);
            // rowspan 0 reaches to the last row, as a browser draws it
            s.rowspan = in.rowspan <= 0 ? rows - r : std::min(std::min(in.rowspan, kMaxRowspan), rows - r);
            while (c < occupied[r].size() && occupied[r][c].valid())
                ++c;
            total += qint64(s.colspan) * s.rowspan;
            // Past kMaxSlots the grid becomes empty rather than partial, so every query afterwards
            // answers as if out of range.
            if (total > kMaxSlots) {
                rows_ = columns_ = 0;
                firstColumn_.clear();
                spans_.clear();
                return;
            }
            firstColumn_[r].append(c);
            spans_[r].append(s);
            for (int y = r; y < r + s.rowspan; ++y) {
                if (occupied[y].size() < c + s.colspan) occupied[y].resize(c + s.colspan);
                for (int x = c; x < c + s.colspan; ++x)
                    occupied[y][x] = GridCell{r, i};
            }
            c += s.colspan;
        }
    }
    rows_ = rows;
    for (const auto& row : occupied)
        columns_ = std::max(columns_, int(row.size()));
    // Rows shorter than the widest row keep default slots at their end.
    slots_.resize(qsizetype(rows_) * columns_);
    for (int r = 0; r < rows_; ++r)
        for (int c = 0; c < occupied[r].size(); ++c)
            slots_[qsizetype(r) * columns_ + c] = occupied[r][c];
}

GridCell TableGrid::at(int row, int column) const {
    if (row < 0 || row >= rows_ || column < 0 || column >= columns_) return {};
    return slots_[qsizetype(row) * columns_ + column];
}

// Returns the first grid column of a cell given by row and index, or -1 when that cell was not
// placed.
int TableGrid::column(int row, int cell) const {
    if (row < 0 || row >= firstColumn_.size() || cell < 0 || cell >= firstColumn_[row].size()) return -1;
    return firstColumn_[row][cell];
}

CellSpan TableGrid::span(int row, int cell) const {
    if (row < 0 || row >= spans_.size() || cell < 0 || cell >= spans_[row].size()) return {};
    return spans_[row][cell];
}

namespace {

TableEdit SpanEdit(int row, int cell, int colspan, int rowspan) {
    TableEdit e;
    e.kind = TableEdit::SetSpan;
    e.row = row;
    e.cell = cell;
    e.colspan = colspan;
    e.rowspan = rowspan;
    return e;
}

// The first cell of a row that starts right of column, or -1.
int CellAfter(const TableGrid& g, const TableShape& shape, int row, int column) {
    for (int i = 0; i < shape[row].size(); ++i)
        if (g.column(row, i) > column) return i;
    return -1;
}

} // namespace

// Walks the row's slots from left to right. A cell reaching down from above grows by one row, a
// cell starting in this row gets a copy of the same width, and an empty slot gets a one-column
// cell. For row 1 of [[A rowspan 2, B], [C]], the plan is NewRow, A rowspan 3, and a copy of C.
TablePlan PlanInsertRow(const TableShape& shape, int row) {
    const TableGrid g(shape);
    TablePlan plan;
    if (row < 0 || row >= g.rows()) return plan;
    TableEdit nr;
    nr.kind = TableEdit::NewRow;
    nr.row = row;
    nr.newRow = 0;
    plan.append(nr);
    for (int c = 0; c < g.columns();) {
        const GridCell x = g.at(row, c);
        TableEdit cell;
        cell.kind = TableEdit::NewCell;
        cell.newRow = 0;
        if (!x.valid()) {
            plan.append(cell);
            ++c;
            continue;
        }
        const CellSpan s = g.span(x.row, x.cell);
        if (x.row < row) {
            plan.append(SpanEdit(x.row, x.cell, -1, s.rowspan + 1));
        } else {
            cell.colspan = s.colspan;
            cell.copyRow = x.row;
            cell.copyCell = x.cell;
            plan.append(cell);
        }
        // Jumps past the whole cell, so a cell spanning several columns is handled once.
        c = g.column(x.row, x.cell) + s.colspan;
    }
    return plan;
}

// Cells that start above the range and reach into it shrink. Cells that start inside it and reach
// below move to the row after it, keeping the rows below. Then the rows themselves are removed,
// and deleting every row removes the table.
TablePlan PlanDeleteRows(const TableShape& shape, int first, int last) {
    const TableGrid g(shape);
    TablePlan plan;
    first = std::max(first, 0);
    last = std::min(last, g.rows() - 1);
    if (first > last) return plan;
    if (first == 0 && last == g.rows() - 1) {
        TableEdit e;
        e.kind = TableEdit::RemoveTable;
        return {e};
    }
    struct Move {
        int column;
        TableEdit edit;
    };
    QList<Move> moves;
    for (int r = 0; r <= last; ++r) {
        for (int i = 0; i < shape[r].size(); ++i) {
            const CellSpan s = g.span(r, i);
            const int end = r + s.rowspan - 1;
            if (r < first && end >= first) {
                // A cell in row 1 with rowspan 4, when rows 2 to 3 are deleted, loses min(4,3) - 2
                // + 1 = 2 rows and keeps a rowspan of 2.
                plan.append(SpanEdit(r, i, -1, s.rowspan - (std::min(end, last) - first + 1)));
            } else if (r >= first && end > last) {
                TableEdit m;
                m.kind = TableEdit::MoveCell;
                m.row = r;
                m.cell = i;
                m.colspan = -1;
                m.rowspan = end - last;
                m.toRow = last + 1;
                m.beforeCell = CellAfter(g, shape, last + 1, g.column(r, i));
                moves.append({g.column(r, i), m});
            }
        }
    }
    // Moves are ordered by column, so several cells moved into one row land left to right. The
    // sort is stable, so cells in the same column stay in row order.
    std::stable_sort(moves.begin(), moves.end(), [](const Move& a, const Move& b) { return a.column < b.column; });
    for (const Move& m : moves)
        plan.append(m.edit);
    for (int r = first; r <= last; ++r) {
        TableEdit e;
        e.kind = TableEdit::RemoveRow;
        e.row = r;
        plan.append(e);
    }
    return plan;
}

// Inserts before grid column column, or after the last column when column equals columns(). A cell
// that starts left of the column and covers it widens by one. Otherwise a copy of the cell at that
// column, with the same rowspan, goes before it, so the rows under that rowspan are skipped.
TablePlan PlanInsertColumn(const TableShape& shape, int column) {
    const TableGrid g(shape);
    TablePlan plan;
    if (column < 0 || column > g.columns() || g.rows() == 0) return plan;
    for (int r = 0; r < g.rows(); ++r) {
        TableEdit cell;
        cell.kind = TableEdit::NewCell;
        cell.toRow = r;
        if (column == g.columns()) {
            // After the last column: nothing follows to copy from.
            const GridCell x = g.at(r, column - 1);
            // A cell reaching down from an earlier row already got a new cell of its own height in
            // that earlier row.
            if (x.valid() && x.row < r) continue;
            if (x.valid()) cell.rowspan = g.span(x.row, x.cell).rowspan;
            plan.append(cell);
            continue;
        }
        const GridCell x = g.at(r, column);
        if (!x.valid()) {
            // A short row: the new cell goes where the row's cells end.
            cell.beforeCell = CellAfter(g, shape, r, column);
            plan.append(cell);
            continue;
        }
        if (x.row != r) continue; // a cell from above took care of this row
        const CellSpan s = g.span(x.row, x.cell);
        if (g.column(x.row, x.cell) < column) {
            plan.append(SpanEdit(x.row, x.cell, s.colspan + 1, -1));
        } else {
            cell.beforeCell = x.cell;
            cell.copyRow = x.row;
            cell.copyCell = x.cell;
            cell.rowspan = s.rowspan;
            plan.append(cell);
        }
    }
    return plan;
}

// overlap counts how many of a cell's columns fall in [first, last]. A cell at column 1 with
// colspan 3, when columns 2 to 5 are deleted, has overlap min(3,5) - max(1,2) + 1 = 2 and keeps a
// colspan of 1.
TablePlan PlanDeleteColumns(const TableShape& shape, int first, int last) {
    const TableGrid g(shape);
    TablePlan plan;
    first = std::max(first, 0);
    last = std::min(last, g.columns() - 1);
    if (first > last) return plan;
    if (first == 0 && last == g.columns() - 1) {
        TableEdit e;
        e.kind = TableEdit::RemoveTable;
        return {e};
    }
    for (int r = 0; r < g.rows(); ++r) {
        for (int i = 0; i < shape[r].size(); ++i) {
            const int c0 = g.column(r, i);
            const int w = g.span(r, i).colspan;
            const int overlap = std::min(c0 + w - 1, last) - std::max(c0, first) + 1;
            if (overlap <= 0) continue;
            if (overlap >= w) {
                TableEdit e;
                e.kind = TableEdit::RemoveCell;
                e.row = r;
                e.cell = i;
                plan.append(e);
            } else {
                plan.append(SpanEdit(r, i, w - overlap, -1));
            }
        }
    }
    return plan;
}

// When the cell spans fewer than n columns or rows, every other cell crossing its last column or
// last row grows by the shortfall. grown makes sure each such cell grows only once.
TablePlan PlanSplitCell(const TableShape& shape, int row, int cell, int n, bool intoRows) {
    const TableGrid g(shape);
    TablePlan plan;
    const int c0 = g.column(row, cell);
    if (c0 < 0 || n < 2) return plan;
    const CellSpan s = g.span(row, cell);
    auto newCell = [&](int toRow, int newRow, int before, int colspan, int rowspan) {
        TableEdit e;
        e.kind = TableEdit::NewCell;
        e.toRow = toRow;
        e.newRow = newRow;
        e.beforeCell = before;
        e.colspan = colspan;
        e.rowspan = rowspan;
        plan.append(e);
    };
    if (!intoRows) {
        const int extra = n - s.colspan;
        if (extra > 0) {
            // The other rows' cells over the cell's last column grow by what the cell lacks.
            QList<QPair<int, int>> grown;
            for (int r = 0; r < g.rows(); ++r) {
                const GridCell x = g.at(r, c0 + s.colspan - 1);
                if (!x.valid() || (x.row == row && x.cell == cell) || grown.contains({x.row, x.cell})) continue;
                grown.append({x.row, x.cell});
                plan.append(SpanEdit(x.row, x.cell, g.span(x.row, x.cell).colspan + extra, -1));
            }
        }
        // A cell with colspan 3 split into 2 keeps colspan 2 and gets one new cell. Split into 5,
        // it keeps colspan 1, gets 4 new cells, and the cells over its last column widen by 2.
        plan.append(SpanEdit(row, cell, std::max(1, s.colspan - n + 1), -1));
        const int next = cell + 1 < shape[row].size() ? cell + 1 : -1;
        for (int k = 1; k < n; ++k)
            newCell(row, -1, next, 1, s.rowspan);
        return plan;
    }
    const int last = row + s.rowspan - 1;
    const int extra = n - s.rowspan;
    if (extra > 0) {
        QList<QPair<int, int>> grown;
        for (int c = 0; c < g.columns(); ++c) {
            const GridCell x = g.at(last, c);
            if (!x.valid() || (x.row == row && x.cell == cell) || grown.contains({x.row, x.cell})) continue;
            grown.append({x.row, x.cell});
            plan.append(SpanEdit(x.row, x.cell, -1, g.span(x.row, x.cell).rowspan + extra));
        }
        for (int k = 0; k < extra; ++k) {
            TableEdit e;
            e.kind = TableEdit::NewRow;
            e.row = last + 1; // before the row after the cell, or at the end
            e.newRow = k;
            plan.append(e);
        }
    }
    // The cell keeps its top rows; one new cell of its width for each row below.
    plan.append(SpanEdit(row, cell, -1, std::max(1, s.rowspan - n + 1)));
    // New cells fill the last n - 1 rows the cell covered, never its top row. A cell with rowspan
    // 3 at row 0 split into 2 keeps rowspan 2 and gets one cell in row 2.
    for (int r = std::max(row + 1, last - n + 2); r <= last; ++r)
        newCell(r, -1, CellAfter(g, shape, r, c0), s.colspan, 1);
    // These cells go into the added rows through the newRow key and are appended there.
    for (int k = 0; k < extra; ++k)
        newCell(-1, k, -1, s.colspan, 1);
    return plan;
}

// e.kind indexes kinds, so kinds must list the names in the same order as TableEdit's kinds.
QJsonArray PlanToJson(const TablePlan& plan) {
    static const char* const kinds[] = {"span", "removeCell", "removeRow", "newRow", "newCell", "move", "removeTable"};
    QJsonArray out;
    for (const TableEdit& e : plan) {
        out.append(QJsonObject{{QStringLiteral("k"), QString::fromLatin1(kinds[e.kind])},
                               {QStringLiteral("row"), e.row},
                               {QStringLiteral("cell"), e.cell},
                               {QStringLiteral("colspan"), e.colspan},
                               {QStringLiteral("rowspan"), e.rowspan},
                               {QStringLiteral("newRow"), e.newRow},
                               {QStringLiteral("toRow"), e.toRow},
                               {QStringLiteral("before"), e.beforeCell},
                               {QStringLiteral("copyRow"), e.copyRow},
                               {QStringLiteral("copyCell"), e.copyCell}});
    }
    return out;
}

// Replays a plan on cell nodes, keeping the original row numbers as handles, so edits that name
// places before the change still find their cells after earlier edits have run. Removed rows are
// only flagged. New rows get handles past the end and are placed in order before the row named by
// e.row. When ids is given, each cell's id travels through the edits, and new cells get -1.
TableShape ApplyPlan(const TableShape& shape, const TablePlan& plan, QList<QList<int>>* ids) {
    struct Node {
        CellSpan span;
        int id;
    };
    QList<Node> nodes;
    QList<QList<int>> rows; // node indices by row handle
    QList<bool> alive;
    QList<int> order; // row handles in document order
    QHash<int, int> newRows;
    for (int r = 0; r < shape.size(); ++r) {
        QList<int> row;
        for (int i = 0; i < shape[r].size(); ++i) {
            row.append(int(nodes.size()));
            nodes.append(Node{shape[r][i], ids && r < ids->size() && i < (*ids)[r].size() ? (*ids)[r][i] : -1});
        }
        rows.append(row);
        alive.append(true);
        order.append(r);
    }
    // Cells are named by their place before the change.
    const QList<QList<int>> original = rows;
    auto named = [&](int r, int i) {
        return r >= 0 && r < original.size() && i >= 0 && i < original[r].size() ? original[r][i] : -1;
    };
    auto detach = [&](int n) {
        for (auto& row : rows)
            row.removeAll(n);
    };
    auto insert = [&](const TableEdit& e, int n) {
        // A new row is found through its newRow key, which an earlier NewRow must have created.
        // beforeCell applies only to rows that already existed, so cells in new rows are appended.
        const int handle = e.newRow >= 0 ? newRows.value(e.newRow, -1) : e.toRow;
        if (handle < 0 || handle >= rows.size()) return;
        const int before = e.newRow >= 0 ? -1 : named(e.toRow, e.beforeCell);
        const qsizetype at = before < 0 ? -1 : rows[handle].indexOf(before);
        if (at < 0)
            rows[handle].append(n);
        else
            rows[handle].insert(at, n);
    };
    for (const TableEdit& e : plan) {
        switch (e.kind) {
        case TableEdit::RemoveTable:
            if (ids) ids->clear();
            return {};
        case TableEdit::SetSpan: {
            const int n = named(e.row, e.cell);
            if (n < 0) break;
            // A value of 0 or below leaves that dimension as it was, which is how SpanEdit with -1
            // changes only one of the two.
            if (e.colspan > 0) nodes[n].span.colspan = e.colspan;
            if (e.rowspan > 0) nodes[n].span.rowspan = e.rowspan;
            break;
        }
        case TableEdit::RemoveCell:
            if (named(e.row, e.cell) >= 0) detach(named(e.row, e.cell));
            break;
        case TableEdit::RemoveRow:
            if (e.row >= 0 && e.row < alive.size()) alive[e.row] = false;
            break;
        case TableEdit::NewRow: {
            const int handle = int(rows.size());
            rows.append(QList<int>());
            alive.append(true);
            newRows.insert(e.newRow, handle);
            // A handle that is not in order, such as one past the last row, puts the new row at
            // the end.
            const qsizetype at = order.indexOf(e.row);
            if (at < 0)
                order.append(handle);
            else
                order.insert(at, handle);
            break;
        }
        case TableEdit::NewCell: {
            const int n = int(nodes.size());
            nodes.append(Node{CellSpan{std::max(e.colspan, 1), std::max(e.rowspan, 1)}, -1});
            insert(e, n);
            break;
        }
        case TableEdit::MoveCell: {
            const int n = named(e.row, e.cell);
            if (n < 0) break;
            detach(n);
            if (e.rowspan > 0) nodes[n].span.rowspan = e.rowspan;
            insert(e, n);
            break;
        }
        }
    }
    TableShape out;
    if (ids) ids->clear();
    // Rows are emitted in document order, skipping removed ones, and each row's cells keep their
    // current order.
    for (int handle : order) {
        if (!alive[handle]) continue;
        QList<CellSpan> row;
        QList<int> rowIds;
        for (int n : rows[handle]) {
            row.append(nodes[n].span);
            rowIds.append(nodes[n].id);
        }
        out.append(row);
        if (ids) ids->append(rowIds);
    }
    return out;
}

} // namespace zel
