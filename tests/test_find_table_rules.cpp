// Rules without a page: search matches and histories, the visual grid of a table and its row and column
// changes, the new table's markup.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "editor/FindReplace.h"
#include "editor/TableGrid.h"
#include "editor/TableMarkup.h"

namespace zel {
namespace {

// Each case calls FindNextMatch with one set of flags and checks only the start of the match,
// where -1 means no match. The Case fields mirror the call's arguments in the same order.
TEST(FindMatches, DirectionCaseAndWholeWordIncludingNonAscii) {
    struct Case {
        const char* name;
        QString text, needle;
        qsizetype from;
        bool caseSensitive, wholeWord, up;
        qsizetype expected;
    };
    // Indexes used below: "Öl" at 0, "ölig" at 3, "ÖL" at 8, "ΣΟΦΙΑ" at 18 and "σοφια" at 24.
    // Searching whole words for "öl" from 1 passes "ölig" because the 'i' after it is a letter, so
    // the result is 8.
    const QString greek = QStringLiteral("Öl ölig ÖL Straße ΣΟΦΙΑ σοφια");
    // Searching up from 5 in "ab ab ab" finds 3, because that match ends at 5. Searching up from 4
    // skips the match at 3, which spans positions 3 and 4, and lands on 0. An upward match must
    // therefore end at or before from.
    const Case cases[] = {
        {"down from start", QStringLiteral("ab ab ab"), QStringLiteral("ab"), 0, false, false, false, 0},
        {"down after first", QStringLiteral("ab ab ab"), QStringLiteral("ab"), 1, false, false, false, 3},
        {"up finds nearest before", QStringLiteral("ab ab ab"), QStringLiteral("ab"), 5, false, false, true, 3},
        {"up excludes a match crossing from", QStringLiteral("ab ab ab"), QStringLiteral("ab"), 4, false, false, true,
         0},
        {"up from start finds nothing", QStringLiteral("ab"), QStringLiteral("ab"), 0, false, false, true, -1},
        {"case folds umlaut", greek, QStringLiteral("öl"), 0, false, false, false, 0},
        {"case sensitive umlaut", greek, QStringLiteral("ÖL"), 0, true, false, false, 8},
        {"whole word skips ölig", greek, QStringLiteral("öl"), 1, false, true, false, 8},
        {"whole word without case on greek", greek, QStringLiteral("σοφια"), 0, false, true, false, 18},
        {"whole word greek case sensitive", greek, QStringLiteral("σοφια"), 0, true, true, false, 24},
        {"letters next to a match are word characters", QStringLiteral("xabx ab"), QStringLiteral("ab"), 0, false, true,
         false, 5},
        {"underscore counts as word", QStringLiteral("_ab ab"), QStringLiteral("ab"), 0, false, true, false, 4},
        {"needle longer than text", QStringLiteral("a"), QStringLiteral("ab"), 0, false, false, false, -1},
    };
    for (const Case& c : cases) {
        // The text is searched as given. The expected indexes count QChar positions, so every
        // character in these samples is one position.
        const TextMatch m = FindNextMatch(c.text, c.needle, c.from, c.caseSensitive, c.wholeWord, c.up);
        EXPECT_EQ(m.start, c.expected) << c.name;
    }
    // Every match once, left to right, not overlapping: a replacement never meets its own text.
    const auto all = FindAllMatches(QStringLiteral("aaaa a"), QStringLiteral("aa"), false, false);
    // In "aaaa a" the needle "aa" matches at 0 and 2 but not at 1 or 3, which would overlap. The
    // lone "a" at 5 is too short to match.
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[0].start, 0);
    EXPECT_EQ(all[1].start, 2);
    // With whole word on, only the "a" at 5 counts. Every "a" inside "aaaa" has a letter beside
    // it.
    EXPECT_EQ(FindAllMatches(QStringLiteral("aaaa a"), QStringLiteral("a"), false, true).size(), 1);
}

TEST(FindHistory, LimitRepeatsFirstLineAndFiles) {
    QStringList list;
    // Builds one entry more than kHistoryLimit. The assert on the next line pins that limit at
    // 1000.
    for (int i = 0; i < kHistoryLimit + 1; ++i)
        list << QStringLiteral("entry %1").arg(i);
    ASSERT_EQ(list.size(), 1001);
    // A repeated entry (other letter case) is neither added nor moved.
    EXPECT_FALSE(AddToHistory(list, QStringLiteral("ENTRY 500")));
    EXPECT_EQ(list.size(), 1001);
    EXPECT_EQ(list[500], QStringLiteral("entry 500"));
    // A new one drops the oldest and goes on top.
    EXPECT_TRUE(AddToHistory(list, QStringLiteral("new\nsecond line")));
    EXPECT_EQ(list.size(), 1001);
    EXPECT_EQ(list.first(), QStringLiteral("new"));
    EXPECT_EQ(list.last(), QStringLiteral("entry 999"));
    // Text made only of spaces is refused. The two checks after it show that SearchTextMissing
    // treats spaces and tabs alike.
    EXPECT_FALSE(AddToHistory(list, QStringLiteral("   ")));
    EXPECT_TRUE(SearchTextMissing(QStringLiteral("  \t ")));
    EXPECT_FALSE(SearchTextMissing(QStringLiteral(" x ")));

    // The temporary folder and the history file in it are removed when dir goes out of scope.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("FindList.dat"));
    WriteHistory(path, list);
    EXPECT_EQ(ReadHistory(path), list);
    // The saved file must give no read permission to the group or to others.
    EXPECT_EQ(QFile(path).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
    // A folder where the file should be: the write fails quietly and nothing is read.
    const QString blocked = dir.filePath(QStringLiteral("blocked"));
    // A directory takes the file's name, so WriteHistory cannot create the file. The test only
    // checks that it does not throw and that ReadHistory then gives an empty list.
    ASSERT_TRUE(QDir().mkpath(blocked));
    WriteHistory(blocked, list);
    EXPECT_TRUE(ReadHistory(blocked).isEmpty());
}

// Renders a shape as rows of cell ids per slot, "." for an empty slot.
QString Render(const TableShape& shape, const QList<QList<int>>& ids) {
    // Each slot of the grid resolves to the row and the cell index in the shape that covers it.
    // ids is indexed the same way. An id of -1 marks a cell that a plan added and is drawn as "n".
    // Rows are joined with '|'.
    const TableGrid g(shape);
    QString out;
    for (int r = 0; r < g.rows(); ++r) {
        if (r) out += u'|';
        for (int c = 0; c < g.columns(); ++c) {
            const GridCell x = g.at(r, c);
            out += x.valid()
                       ? (ids[x.row][x.cell] < 0 ? QStringLiteral("n") : QString(QChar(u'a' + ids[x.row][x.cell])))
                       : QStringLiteral(".");
        }
    }
    return out;
}

struct Table {
    TableShape shape;
    QList<QList<int>> ids;
};
// Rows of "a", "b2" (colspan 2), "c/2" (rowspan 2), "d2/2".
Table Make(std::initializer_list<std::initializer_list<const char*>> rows) {
    // Ids are given in reading order across all rows, so the first cell is "a" (id 0), the next
    // "b" (id 1), and so on.
    Table t;
    int id = 0;
    for (const auto& row : rows) {
        QList<CellSpan> r;
        QList<int> ids;
        for (const char* cell : row) {
            const QString s = QString::fromLatin1(cell);
            CellSpan span;
            // The text before '/' minus its leading letter is the colspan, so "b2" gives 2. The
            // text after '/' is the rowspan. A part left out leaves the CellSpan default.
            const QString cols = s.section(u'/', 0, 0).mid(1);
            if (!cols.isEmpty()) span.colspan = cols.toInt();
            if (s.contains(u'/')) span.rowspan = s.section(u'/', 1).toInt();
            r.append(span);
            ids.append(id++);
        }
        t.shape.append(r);
        t.ids.append(ids);
    }
    return t;
}

TEST(TableGridMap, SpansAndShortRows) {
    const Table t = Make({{"a", "b2"}, {"c/2", "d", "e"}, {"f"}});
    // Row 1's "c" spans two rows, so in row 2 it holds column 0. "f" is pushed to column 1, and
    // column 2 of that short row stays empty (".").
    EXPECT_EQ(Render(t.shape, t.ids), QStringLiteral("abb|cde|cf."));
    const TableGrid g(t.shape);
    // Cell 0 of row 2, "f", starts in grid column 1 because of that rowspan.
    EXPECT_EQ(g.column(2, 0), 1);
    // A rowspan past the last row ends there; rowspan 0 reaches the last row.
    const Table over = Make({{"a/9", "b"}, {"c"}});
    // Rowspan 9 is clipped to the two rows the table has.
    EXPECT_EQ(Render(over.shape, over.ids), QStringLiteral("ab|ac"));
    const Table zero = Make({{"a/0", "b"}, {"c"}, {"d"}});
    EXPECT_EQ(Render(zero.shape, zero.ids), QStringLiteral("ab|ac|ad"));
}

TEST(TablePlans, RowAndColumnChangesKeepColumnsInLine) {
    // Each case picks one plan function and applies it with ApplyPlan.
    enum Op { InsertRow, DeleteRows, InsertColumn, DeleteColumns, SplitColumns, SplitRows }; // splits: cell 0/0
    struct Case {
        const char* name;
        Table table;
        Op op;
        int first, last;
        QString expected;
    };
    // Example: in "a/2","b" / "c", inserting a row at 1 stretches "a" to three rows. The new row
    // gets one new cell only under "b", which gives "ab|an|ac".
    const Case cases[] = {
        {"insert row at the first row", Make({{"a", "b"}, {"c", "d"}}), InsertRow, 0, 0, QStringLiteral("nn|ab|cd")},
        {"insert row copies a colspan", Make({{"a2", "b"}, {"c", "d", "e"}}), InsertRow, 0, 0,
         QStringLiteral("nnn|aab|cde")},
        {"insert row under a rowspan grows it", Make({{"a/2", "b"}, {"c"}}), InsertRow, 1, 1,
         QStringLiteral("ab|an|ac")},
        {"delete rows shortens a crossing rowspan", Make({{"a/3", "b"}, {"c"}, {"d"}}), DeleteRows, 1, 1,
         QStringLiteral("ab|ad")},
        {"delete a row whose rowspan reaches down moves the cell", Make({{"a/2", "b"}, {"c"}, {"d", "e"}}), DeleteRows,
         0, 0, QStringLiteral("ac|de")},
        {"delete two rows", Make({{"a", "b"}, {"c", "d"}, {"e", "f"}}), DeleteRows, 0, 1, QStringLiteral("ef")},
        {"delete every row removes the table", Make({{"a"}, {"b"}}), DeleteRows, 0, 1, QString()},
        {"delete a column with a colspan elsewhere", Make({{"a2", "b"}, {"c", "d", "e"}}), DeleteColumns, 1, 1,
         QStringLiteral("ab|ce")},
        {"delete a column under a rowspan", Make({{"a/2", "b"}, {"c"}}), DeleteColumns, 0, 0, QStringLiteral("b|c")},
        {"delete two columns", Make({{"a", "b", "c"}, {"d", "e", "f"}}), DeleteColumns, 0, 1, QStringLiteral("c|f")},
        {"insert column before a colspan start", Make({{"a", "b2"}, {"c", "d", "e"}}), InsertColumn, 1, 1,
         QStringLiteral("anbb|cnde")},
        {"insert column inside a colspan widens it", Make({{"a2", "b"}, {"c", "d", "e"}}), InsertColumn, 1, 1,
         QStringLiteral("aaab|cnde")},
        {"insert column next to a rowspan", Make({{"a/2", "b"}, {"c"}}), InsertColumn, 0, 0, QStringLiteral("nab|nac")},
        {"insert column after the last column", Make({{"a", "b"}, {"c"}}), InsertColumn, 2, 2,
         QStringLiteral("abn|cn.")},
        {"insert column into a short row", Make({{"a", "b", "c"}, {"d"}}), InsertColumn, 1, 1,
         QStringLiteral("anbc|dn..")},
        {"split into columns widens the other rows", Make({{"a", "b"}, {"c", "d"}}), SplitColumns, 2, 2,
         QStringLiteral("anb|ccd")},
        {"split a wide cell gives up slots", Make({{"a3", "b"}, {"c", "d", "e", "f"}}), SplitColumns, 2, 2,
         QStringLiteral("aanb|cdef")},
        {"split into three columns with a rowspan", Make({{"a/2", "b"}, {"c"}}), SplitColumns, 3, 3,
         QStringLiteral("annb|annc")},
        {"split into rows adds a row", Make({{"a", "b"}, {"c", "d"}}), SplitRows, 2, 2, QStringLiteral("ab|nb|cd")},
        {"split a tall cell into rows", Make({{"a/2", "b"}, {"c"}}), SplitRows, 2, 2, QStringLiteral("ab|nc")},
    };
    // For each case, build the plan, apply it to a copy of the ids, and compare the rendered grid.
    for (const Case& c : cases) {
        TablePlan plan;
        switch (c.op) {
        case InsertRow:
            plan = PlanInsertRow(c.table.shape, c.first);
            break;
        case DeleteRows:
            plan = PlanDeleteRows(c.table.shape, c.first, c.last);
            break;
        case InsertColumn:
            plan = PlanInsertColumn(c.table.shape, c.first);
            break;
        case DeleteColumns:
            plan = PlanDeleteColumns(c.table.shape, c.first, c.last);
            break;
        case SplitColumns:
        case SplitRows:
            // Splits the first cell of the first row into c.first parts. The flag picks rows over
            // columns.
            plan = PlanSplitCell(c.table.shape, 0, 0, c.first, c.op == SplitRows);
            break;
        }
        // Every case here must yield a plan. Deleting every row still yields one, and applying it
        // leaves no rows, so Render gives an empty string.
        ASSERT_FALSE(plan.isEmpty()) << c.name;
        // ApplyPlan rewrites this copy in step with the shape, so ids still match cells after rows
        // or cells move.
        QList<QList<int>> ids = c.table.ids;
        const TableShape after = ApplyPlan(c.table.shape, plan, &ids);
        EXPECT_EQ(Render(after, ids), c.expected) << c.name;
    }
}

// Checks the exact markup for one row, the escaping of quotes, the widths of many columns and the
// size bound.
TEST(TableMarkup, InsertTableHtmlQuotesAndBounds) {
    TableFields f;
    f.columns = 3;
    f.rows = 1;
    // The quotes inside the attribute value must come out as &quot;.
    f.background = QStringLiteral("link:1/my \"pic\".png");
    // The expected markup shows that align 3 writes align="center".
    f.align = 3;
    f.bgColor = QStringLiteral("#FF0000");
    EXPECT_EQ(InsertTableHtml(f),
              QStringLiteral("<table border=\"1\" cellspacing=\"1\" cellpadding=\"1\" "
                             "background=\"link:1/my &quot;pic&quot;.png\" width=\"100%\" align=\"center\" "
                             "bgcolor=\"#FF0000\" bordercolor=\"#111111\" style=\"border-collapse: collapse\">\n"
                             "<tr>\n<td width=\"33%\">&nbsp;</td>\n<td width=\"33%\">&nbsp;</td>\n"
                             "<td width=\"33%\">&nbsp;</td>\n</tr>\n</table>"));
    // 100/150 would give 0%, so the expected markup drops the width attribute. Every cell is then
    // a bare <td>: 150 × 2 = 300 of them.
    f.columns = 150;
    f.rows = 2;
    const QString wide = InsertTableHtml(f);
    EXPECT_FALSE(wide.contains(QStringLiteral("width=\"0%\"")));
    EXPECT_EQ(wide.count(QStringLiteral("<td>")), 300);
    f.columns = 101;
    f.rows = 100; // 10,100 cells
    // Past a cell-count bound, no markup is produced at all.
    EXPECT_TRUE(InsertTableHtml(f).isEmpty());
    // The name lookup ignores letter case and gives index 3 for baseline.
    EXPECT_EQ(VerticalAlignIndex(QStringLiteral("BASELINE")), 3);
    EXPECT_EQ(HorizontalAlignValue(4), QStringLiteral("justify"));
}

} // namespace
} // namespace zel
