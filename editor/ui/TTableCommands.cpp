/*
 * Connects the main window's table actions to handlers that edit tables in the editor's web page.
 * Each handler works only on the Edit tab. It asks the page script for table or cell state through
 * pane_->run, which returns a result, may run a TFrmTable dialog, and sends the outcome back as
 * JSON to another script function. When that call returns true, the document is marked modified.
 * For row, column and split changes, change() rebuilds the table's cell layout as a TableGrid and
 * turns the request into a TablePlan for the script to apply. Which actions are enabled follows
 * the state reports of TEditCommands and the current document tab.
 */
#include "editor/ui/TTableCommands.h"

#include <QAction>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTabWidget>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <algorithm>

#include "editor/DocumentState.h"
#include "editor/LinkUrl.h"
#include "editor/TableGrid.h"
#include "editor/TableMarkup.h"
#include "editor/ui/TDocumentPane.h"
#include "editor/ui/TEditCommands.h"
#include "editor/ui/TFrmTable.h"
#include "exchange/WebDownload.h"
#include "shell/ui/TFrmMain.h"
#include "store/Content.h"

namespace zel {

namespace {

// Compact JSON text of an array, or of an object for any other value; a value that is neither
// becomes "{}".
QString Json(const QJsonValue& v) {
    if (v.isArray()) return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
    return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
}

// The table actions turned off whenever the Edit tab is left; btnShowBodar is handled apart
// because it stays a toggle on the Edit tab.
const char16_t* const kTableCommands[] = {u"btnInsertTable", u"btnInsertRow",     u"btnDeleteRow",   u"btnInsertCol",
                                          u"btnDeleteCol",   u"btnInsertCell",    u"btnDeleteCell",  u"btnMergeCells",
                                          u"btnSplitCells",  u"btnTableProperty", u"btnCellProperty"};

} // namespace

TTableCommands::TTableCommands(TFrmMain& frame, TDocumentPane* pane, TEditCommands* commands)
    : QObject(&frame), frame_(frame), pane_(pane) {
    // Connects a handler only when the frame has an action of that name, so a missing action is
    // skipped.
    auto on = [this](const char16_t* name, auto handler) {
        if (QAction* a = cmd(name)) connect(a, &QAction::triggered, this, handler);
    };
    on(u"btnInsertTable", [this] { insertTable(); });
    on(u"btnTableProperty", [this] { tableProperty(); });
    on(u"btnCellProperty", [this] { cellProperty(); });
    on(u"btnInsertRow", [this] { insertRow(); });
    on(u"btnDeleteRow", [this] { deleteRows(); });
    on(u"btnInsertCol", [this] { insertColumn(); });
    on(u"btnDeleteCol", [this] { deleteColumns(); });
    on(u"btnInsertCell", [this] { cells(true); });
    on(u"btnDeleteCell", [this] { cells(false); });
    on(u"btnMergeCells", [this] { mergeCells(); });
    on(u"btnSplitCells", [this] { splitCell(); });
    // The border toggle passes its checked state on.
    on(u"btnShowBodar", [this](bool checked) { showBorders(checked); });
    // The states follow each report of the editing script; entering "Edit" asks for one.
    connect(commands, &TEditCommands::tableStateReported, this, &TTableCommands::applyState);
    // Outside the Edit tab, the border toggle and every table action are disabled. On the Edit
    // tab, only the toggle is turned back on here; the others wait for the next state report.
    auto byTab = [this](int tab) {
        if (QAction* a = cmd(u"btnShowBodar")) a->setEnabled(tab == TabEdit);
        if (tab != TabEdit)
            for (const char16_t* n : kTableCommands)
                if (QAction* a = cmd(n)) a->setEnabled(false);
    };
    connect(frame_.documentTabs(), &QTabWidget::currentChanged, this, byTab);
    // The borders are a view setting: every page the editor loads gets them again.
    connect(pane_->editor(), &QWebEngineView::loadFinished, this, [this](bool) {
        QAction* a = cmd(u"btnShowBodar");
        if (a && a->isChecked()) showBorders(true);
    });
    // Applies the rule once for the tab shown at construction, since currentChanged only fires on
    // later changes.
    byTab(frame_.documentTabs()->currentIndex());
}

QAction* TTableCommands::cmd(const char16_t* name) const {
    return frame_.command(QString::fromUtf16(name));
}

bool TTableCommands::editing() const {
    return frame_.documentTabs()->currentIndex() == TabEdit;
}

// An empty map or another tab disables every action. For a caret in one cell with no control
// selected (inTable and cell true; whole, multi and ctrl false), the row, column, cell and split
// actions are enabled, and merge is not. A multi-cell selection enables merge and turns split off.
void TTableCommands::applyState(const QVariantMap& t) {
    const bool edit = editing() && !t.isEmpty();
    const bool inTable = edit && t.value(QStringLiteral("inTable")).toBool();
    const bool whole = t.value(QStringLiteral("whole")).toBool();
    const bool ctrl = !t.value(QStringLiteral("ctrl")).toString().isEmpty();
    // A control selection that is a table still allows Insert Table, which insertTable turns into
    // the table's properties.
    const bool ctrlTable = t.value(QStringLiteral("ctrl")).toString() == QLatin1String("TABLE");
    const bool multi = t.value(QStringLiteral("multi")).toBool();
    const bool cell = t.value(QStringLiteral("cell")).toBool();
    auto set = [this](const char16_t* n, bool on) {
        if (QAction* a = cmd(n)) a->setEnabled(on);
    };
    set(u"btnInsertTable", edit && ((!ctrl && !multi) || ctrlTable));
    set(u"btnTableProperty", inTable && !whole);
    for (const char16_t* n : {u"btnInsertRow", u"btnDeleteRow", u"btnInsertCol", u"btnDeleteCol"})
        set(n, inTable && !whole && !ctrl);
    for (const char16_t* n : {u"btnCellProperty", u"btnInsertCell", u"btnDeleteCell"})
        set(n, inTable && cell && !whole);
    set(u"btnMergeCells", inTable && multi && !whole);
    set(u"btnSplitCells", inTable && cell && !multi && !whole);
}

// Returns the value to store for a background picture. With no database or an empty value, it is
// returned unchanged. A local file in a document with a positive node id is copied into an
// attachment and named by kCidPrefix plus its id. When that copy gives no id, or the value is not
// a local file, PathUrlToCidUrl decides the result.
QString TTableCommands::storedPicture(const QString& value) {
    // A picture chosen from a file is stored with the document as an attachment and named in id form, as
    // the document's own background is.
    Database* db = pane_->database();
    const QString node = pane_->state().nodeId;
    if (!db || value.isEmpty()) return value;
    const QUrl url(value);
    if (url.isLocalFile() && node.toLongLong() > 0) {
        const QString id = FetchIntoAttachment(*db, node, value, QFileInfo(url.toLocalFile()).fileName());
        if (!id.isEmpty()) return QString::fromUtf16(kCidPrefix) + id;
    }
    return PathUrlToCidUrl(*db, value);
}

void TTableCommands::insertTable() {
    if (!editing()) return;
    QWebEnginePage* page = pane_->editor()->page();
    const QVariantMap st = pane_->run(page, QStringLiteral("zel.tableState()")).toMap();
    // A table selected as a whole opens its properties instead.
    if (st.value(QStringLiteral("ctrl")).toString() == QLatin1String("TABLE")) {
        tableProperty();
        return;
    }
    // The insert variant shows the rows and columns group and checks the cell count on OK.
    TFrmTable dialog(true, &frame_);
    if (!DocAsk().exec(&dialog)) return;
    TableFields f = dialog.fields();
    // The picture is stored before the HTML is built, so the table refers to the attachment rather
    // than the local file.
    f.background = storedPicture(f.background);
    const QString html = InsertTableHtml(f);
    if (html.isEmpty()) return;
    // The HTML goes in as a JSON string literal. Wrapping it in an array and cutting the brackets
    // leaves the quoted, escaped string, so ["<p>"] becomes "<p>" in the script call.
    if (pane_->run(page, QStringLiteral("zel.insertTable(%1)").arg(Json(QJsonArray{html}).mid(1).chopped(1))).toBool())
        pane_->markModified(true);
}

void TTableCommands::tableProperty() {
    if (!editing()) return;
    QWebEnginePage* page = pane_->editor()->page();
    // Needs both a table at the caret and a non-empty attribute map before the dialog opens.
    if (pane_->run(page, QStringLiteral("zel.tableInfo()")).isNull()) return;
    const QVariantMap current = pane_->run(page, QStringLiteral("zel.tableProps()")).toMap();
    if (current.isEmpty()) return;
    TFrmTable dialog(false, &frame_);
    QVariantMap shown = current;
    // The background is shown as a path URL so the picture row can show and browse it;
    // storedPicture turns it back only if the user changes it.
    if (Database* db = pane_->database())
        shown[QStringLiteral("background")] =
            CidUrlToPathUrl(*db, current.value(QStringLiteral("background")).toString());
    dialog.setAttributes(shown);
    // The snapshot comes from the dialog after filling, not from the page's map. Values the dialog
    // rewrites on loading, such as an empty width shown as 100 percent, are therefore not sent
    // unless the user changes them.
    const QVariantMap before = dialog.attributes();
    if (!DocAsk().exec(&dialog)) return;
    QVariantMap after = dialog.attributes();
    QJsonObject out;
    // Only keys whose value differs from the snapshot are sent, all as strings.
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (before.value(it.key()) == it.value()) continue;
        QString v = it.value().toString();
        if (it.key() == QLatin1String("background")) v = storedPicture(v);
        out.insert(it.key(), v);
    }
    // Nothing changed, so the page and the modified flag are left alone.
    if (out.isEmpty()) return;
    if (pane_->run(page, QStringLiteral("zel.setTableProps(%1)").arg(Json(out))).toBool()) pane_->markModified(true);
}

void TTableCommands::cellProperty() {
    if (!editing()) return;
    QWebEnginePage* page = pane_->editor()->page();
    const QVariantMap current = pane_->run(page, QStringLiteral("zel.cellProps()")).toMap();
    if (current.isEmpty()) return;
    TFrmCell dialog(&frame_);
    QVariantMap shown = current;
    if (Database* db = pane_->database())
        shown[QStringLiteral("background")] =
            CidUrlToPathUrl(*db, current.value(QStringLiteral("background")).toString());
    // Several cells start from the first one's values; only what the user changes is written to them all.
    dialog.setAttributes(shown);
    // Same snapshot rule as the table dialog: loading rewrites are not mistaken for edits.
    const QVariantMap before = dialog.attributes();
    if (!DocAsk().exec(&dialog)) return;
    const QVariantMap after = dialog.attributes();
    QJsonObject out;
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (before.value(it.key()) == it.value()) continue;
        // nowrap goes out as a JSON boolean, the background through storedPicture, and the rest as
        // strings.
        if (it.key() == QLatin1String("nowrap"))
            out.insert(it.key(), it.value().toBool());
        else if (it.key() == QLatin1String("background"))
            out.insert(it.key(), storedPicture(it.value().toString()));
        else
            out.insert(it.key(), it.value().toString());
    }
    if (out.isEmpty()) return;
    if (pane_->run(page, QStringLiteral("zel.setCellProps(%1)").arg(Json(out))).toBool()) pane_->markModified(true);
}

// Shared path for the row, column and split commands; a table selected as a whole is left alone.
void TTableCommands::change(Change c) {
    if (!editing()) return;
    QWebEnginePage* page = pane_->editor()->page();
    const QVariantMap info = pane_->run(page, QStringLiteral("zel.tableInfo()")).toMap();
    if (info.isEmpty() || info.value(QStringLiteral("whole")).toBool()) return;
    TableShape shape;
    // The shape is a list of rows, each a list of cells given as two-number lists turned into a
    // CellSpan; a missing number reads as 0.
    for (const QVariant& row : info.value(QStringLiteral("shape")).toList()) {
        QList<CellSpan> cells;
        for (const QVariant& cell : row.toList()) {
            const QVariantList s = cell.toList();
            cells.append(CellSpan{s.value(0).toInt(), s.value(1).toInt()});
        }
        shape.append(cells);
    }
    const TableGrid grid(shape);
    // The rows and columns the caret cell or the selected cells cover.
    QList<QVariant> places;
    // A caret place wins over a selection. Each place is a row and an index within that row, not a
    // grid column.
    const QVariant caret = info.value(QStringLiteral("caret"));
    if (caret.isValid() && !caret.isNull())
        places << caret;
    else
        places = info.value(QStringLiteral("selected")).toList();
    if (places.isEmpty()) return;
    // Bounds start inverted, so the first valid place sets them. Each place is mapped to its grid
    // column and widened by its spans: a cell at row 1 in grid column 2 with rowspan 2 and colspan
    // 3 covers rows 1 to 2 and columns 2 to 4.
    int firstRow = INT_MAX, lastRow = -1, firstCol = INT_MAX, lastCol = -1;
    for (const QVariant& p : places) {
        const QVariantList rc = p.toList();
        const int r = rc.value(0).toInt(), i = rc.value(1).toInt();
        const int col = grid.column(r, i);
        // A place the grid cannot map is ignored.
        if (col < 0) continue;
        const CellSpan s = grid.span(r, i);
        firstRow = std::min(firstRow, r);
        lastRow = std::max(lastRow, r + s.rowspan - 1);
        firstCol = std::min(firstCol, col);
        lastCol = std::max(lastCol, col + s.colspan - 1);
    }
    // No place mapped, so there is nothing to change.
    if (lastRow < 0) return;
    TablePlan plan;
    switch (c) {
    // Insertion uses the first row or column of the covered range; deletion uses the whole range.
    case Change::InsertRow:
        plan = PlanInsertRow(shape, firstRow);
        break;
    case Change::DeleteRows:
        plan = PlanDeleteRows(shape, firstRow, lastRow);
        break;
    case Change::InsertColumn:
        plan = PlanInsertColumn(shape, firstCol);
        break;
    case Change::DeleteColumns:
        plan = PlanDeleteColumns(shape, firstCol, lastCol);
        break;
    case Change::Split: {
        // A split works on the first place as the page gave it, and the dialog's accept() has
        // already limited the number to 2 to 100.
        const QVariantList rc = places.first().toList();
        TFrmSplitCell dialog(&frame_);
        if (!DocAsk().exec(&dialog)) return;
        plan = PlanSplitCell(shape, rc.value(0).toInt(), rc.value(1).toInt(), dialog.number(), dialog.intoRows());
        break;
    }
    }
    // An empty plan sends nothing and leaves the document unmodified.
    if (plan.isEmpty()) return;
    if (pane_->run(page, QStringLiteral("zel.tableApply(%1)").arg(Json(PlanToJson(plan)))).toBool())
        pane_->markModified(true);
}

void TTableCommands::insertRow() {
    change(Change::InsertRow);
}
void TTableCommands::deleteRows() {
    change(Change::DeleteRows);
}
void TTableCommands::insertColumn() {
    change(Change::InsertColumn);
}
void TTableCommands::deleteColumns() {
    change(Change::DeleteColumns);
}

void TTableCommands::splitCell() {
    change(Change::Split);
}

// Cell insertion and deletion are done wholly by the page script; the flag picks which.
void TTableCommands::cells(bool insert) {
    if (!editing()) return;
    if (pane_
            ->run(pane_->editor()->page(),
                  QStringLiteral("zel.tableCells(%1)").arg(insert ? QStringLiteral("true") : QStringLiteral("false")))
            .toBool())
        pane_->markModified(true);
}

// The page script merges the selected cells itself; no dialog or plan is involved.
void TTableCommands::mergeCells() {
    if (!editing()) return;
    if (pane_->run(pane_->editor()->page(), QStringLiteral("zel.mergeCells()")).toBool()) pane_->markModified(true);
}

// Sent without waiting for a result and without marking the document modified, since borders are a
// view setting. The guard makes the call do nothing on a page that has no zel object or no
// showBorders.
void TTableCommands::showBorders(bool on) {
    pane_->editor()->page()->runJavaScript(QStringLiteral("window.zel && zel.showBorders && zel.showBorders(%1)")
                                               .arg(on ? QStringLiteral("true") : QStringLiteral("false")),
                                           QWebEngineScript::ApplicationWorld);
}

// The frame becomes the parent, so it owns the object and deletes it.
TTableCommands* AttachTableCommands(TFrmMain& frame, TDocumentPane* pane, TEditCommands* commands) {
    return new TTableCommands(frame, pane, commands);
}

} // namespace zel
