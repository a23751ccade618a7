/*
 * Converts alignment list positions to HTML attribute values and back, and builds the markup of a
 * new table from the Insert Table fields. The two value tables share one layout: position 0 is the
 * empty entry and positions 1 to 4 are real values. InsertTableHtml puts every attribute through
 * AttrEscape and emits one identical empty cell for each slot of the grid.
 */
#include "editor/TableMarkup.h"

#include <QStringList>

#include "editor/EditMarkup.h"

namespace zel {

namespace {
const char* const kHorizontal[] = {"", "left", "right", "center", "justify"};
const char* const kVertical[] = {"", "top", "middle", "baseline", "bottom"};
} // namespace

// Position 0, negative positions and positions from 5 up all give an empty string, which clears
// the attribute.
QString HorizontalAlignValue(int index) {
    return index > 0 && index < 5 ? QString::fromLatin1(kHorizontal[index]) : QString();
}

QString VerticalAlignValue(int index) {
    return index > 0 && index < 5 ? QString::fromLatin1(kVertical[index]) : QString();
}

// The search starts at 1 and ignores case, so "CENTER" gives the same index as "center". An empty
// or unknown value gives 0.
int HorizontalAlignIndex(const QString& value) {
    for (int i = 1; i < 5; ++i)
        if (value.compare(QLatin1String(kHorizontal[i]), Qt::CaseInsensitive) == 0) return i;
    return 0;
}

int VerticalAlignIndex(const QString& value) {
    for (int i = 1; i < 5; ++i)
        if (value.compare(QLatin1String(kVertical[i]), Qt::CaseInsensitive) == 0) return i;
    return 0;
}

QString SizeValue(int value, bool percent) {
    return QString::number(value) + (percent ? QStringLiteral("%") : QString());
}

QString InsertTableHtml(const TableFields& f) {
    // The product is formed in 64 bits, so huge row and column counts cannot overflow before the
    // kMaxTableCells check.
    if (f.rows < 1 || f.columns < 1 || qint64(f.rows) * f.columns > kMaxTableCells) return {};
    auto attr = [](const char* name, const QString& value) {
        return QStringLiteral(" %1=\"%2\"").arg(QLatin1String(name), AttrEscape(value));
    };
    QString head = QStringLiteral("<table");
    head += attr("border", QString::number(f.border));
    head += attr("cellspacing", QString::number(f.spacing));
    head += attr("cellpadding", QString::number(f.padding));
    if (!f.background.isEmpty()) head += attr("background", f.background);
    head += attr("width", SizeValue(f.width, f.percent));
    if (!HorizontalAlignValue(f.align).isEmpty()) head += attr("align", HorizontalAlignValue(f.align));
    if (!f.bgColor.isEmpty()) head += attr("bgcolor", f.bgColor);
    // An empty border colour falls back to a fixed default, so the attribute is always written.
    head += attr("bordercolor", f.borderColor.isEmpty() ? QStringLiteral("#111111") : f.borderColor);
    head += QStringLiteral(" style=\"border-collapse: collapse\">");
    // Integer share of the width: 3 columns give 33, so each cell carries width="33%". From 101
    // columns the share is 0, and the cells are written with no width.
    const int share = 100 / f.columns;
    const QString cell =
        share > 0 ? QStringLiteral("<td width=\"%1%\">&nbsp;</td>").arg(share) : QStringLiteral("<td>&nbsp;</td>");
    QStringList lines{head};
    for (int r = 0; r < f.rows; ++r) {
        lines << QStringLiteral("<tr>");
        for (int c = 0; c < f.columns; ++c)
            lines << cell;
        lines << QStringLiteral("</tr>");
    }
    lines << QStringLiteral("</table>");
    return lines.join(u'\n');
}

} // namespace zel
