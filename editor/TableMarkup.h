#pragma once

#include <QString>

namespace zel {

// List positions of the alignment boxes to attribute values ("" clears the attribute).
QString HorizontalAlignValue(int index); // "", left, right, center, justify
QString VerticalAlignValue(int index);   // "", top, middle, baseline, bottom
int HorizontalAlignIndex(const QString& value);
int VerticalAlignIndex(const QString& value);

// The largest table "Insert Table" builds.
inline constexpr int kMaxTableCells = 10000;

struct TableFields {
    int rows = 2;
    int columns = 2;
    int width = 100;
    bool percent = true;
    int align = 0;       // HorizontalAlignValue index
    QString bgColor;     // "#RRGGBB", empty for none
    QString background;  // picture address, empty for none
    QString borderColor; // empty: the default colour
    int border = 1;
    int spacing = 1;
    int padding = 1;
};

// The new table's HTML, every value a quoted, escaped attribute. Cells share the width equally while that is a
// whole percent; wider tables leave cell widths to the engine. Empty above kMaxTableCells.
QString InsertTableHtml(const TableFields& f);

// "100%" or "120" from a width field.
QString SizeValue(int value, bool percent);

} // namespace zel
