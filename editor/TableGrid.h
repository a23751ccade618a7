#pragma once

#include <QJsonArray>
#include <QList>
#include <QString>

namespace zel {

// The spans of one cell as the document gives them (a colspan below 1 counts as 1, a rowspan of 0 or one
// reaching past the last row ends at the last row).
struct CellSpan {
    int colspan = 1;
    int rowspan = 1;
};
// A table's rows and their cells in document order.
using TableShape = QList<QList<CellSpan>>;

// Which document cell covers a slot of the visual grid.
struct GridCell {
    int row = -1;  // document row of the cell
    int cell = -1; // index of the cell in that row
    bool valid() const { return row >= 0; }
};

// The visual grid of a table: every slot names the cell covering it, honouring colspan and rowspan; slots
// that no cell reaches (short rows) stay empty.
class TableGrid {
public:
    // Spans are bounded: a table with more slots than this is refused (empty grid).
    static constexpr qint64 kMaxSlots = 4'000'000;
    explicit TableGrid(const TableShape& shape);

    int rows() const { return rows_; }
    int columns() const { return columns_; }
    GridCell at(int row, int column) const;
    // The first visual column of a document cell and its bounded spans.
    int column(int row, int cell) const;
    CellSpan span(int row, int cell) const;

private:
    int rows_ = 0;
    int columns_ = 0;
    QList<GridCell> slots_;
    QList<QList<int>> firstColumn_;
    QList<QList<CellSpan>> spans_;
};

// One step of a table change. Rows and cells are named by their document indices before the change; new
// rows by a number of their own. The steps are applied in order, after every element named was looked up.
struct TableEdit {
    enum Kind { SetSpan, RemoveCell, RemoveRow, NewRow, NewCell, MoveCell, RemoveTable };
    Kind kind = SetSpan;
    int row = -1;    // SetSpan, RemoveCell, MoveCell: the cell; RemoveRow: the row; NewRow: goes before it
    int cell = -1;   // (rows() for NewRow: after the last row)
    int colspan = 1; // SetSpan, NewCell, MoveCell
    int rowspan = 1;
    int newRow = -1;     // NewRow: its number; NewCell, MoveCell: into that new row when >= 0
    int toRow = -1;      // NewCell, MoveCell: into that existing row when newRow < 0
    int beforeCell = -1; // NewCell, MoveCell: before that cell of toRow; -1 at the end
    int copyRow = -1;    // NewCell: copies the attributes of that cell
    int copyCell = -1;
};
using TablePlan = QList<TableEdit>;

// A new row before document row `row` with the caret row's cells; spans from above grow.
TablePlan PlanInsertRow(const TableShape& shape, int row);
// Deletes rows first..last: spans crossing them shrink, cells reaching below move down; all rows: the table.
TablePlan PlanDeleteRows(const TableShape& shape, int first, int last);
// A new column before visual column `column` (columns() appends one).
TablePlan PlanInsertColumn(const TableShape& shape, int column);
// Deletes visual columns first..last: cells inside go, cells reaching out of the range get narrower.
TablePlan PlanDeleteColumns(const TableShape& shape, int first, int last);

// Splits a cell into n columns (or n rows): a cell wider (taller) than n gives up its extra slots; a narrower
// one makes room by widening the cells beside it in the other rows (by new rows whose slots the cells beside it
// span).
TablePlan PlanSplitCell(const TableShape& shape, int row, int cell, int n, bool intoRows);

// The plan as the editing script reads it.
QJsonArray PlanToJson(const TablePlan& plan);
// Applies a plan to a shape the way the script applies it to the document. ids names each cell (same layout
// as the shape; new cells get -1) and follows the change.
TableShape ApplyPlan(const TableShape& shape, const TablePlan& plan, QList<QList<int>>* ids = nullptr);

} // namespace zel
