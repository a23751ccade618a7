/*
 * Maps the editor's colour choices and page character sets to and from the text stored in a
 * document. Colours come from one table in which the default and Custom entries carry no hex code
 * and the others are named six-digit hex colours. Display names are localized strings with an
 * English fallback. A stored value is matched back by hex code or English name, and anything else
 * counts as custom.
 */
#include "editor/DocumentSettings.h"

#include "base/Strings.h"

namespace zel {

namespace {

// An English name used when no localized string exists, and a hex code without '#', null for
// entries that have none.
struct Named {
    const char16_t* english;
    const char* hex;
};
constexpr Named kColours[] = {
    {u"default", nullptr},  {u"Black", "000000"},      {u"Maroon", "800000"},  {u"Green", "008000"},
    {u"Olive", "808000"},   {u"Navy", "000080"},       {u"Purple", "800080"},  {u"Teal", "008080"},
    {u"Gray", "808080"},    {u"Silver", "C0C0C0"},     {u"Red", "FF0000"},     {u"Lime", "00FF00"},
    {u"Yellow", "FFFF00"},  {u"Blue", "0000FF"},       {u"Fuchsia", "FF00FF"}, {u"Aqua", "00FFFF"},
    {u"White", "FFFFFF"},   {u"MoneyGreen", "C0DCC0"}, {u"SkyBlue", "A6CAF0"}, {u"Cream", "FFFBF0"},
    {u"MedGray", "A0A0A4"}, {u"Custom", nullptr},
};

constexpr const char* kCharsets[] = {
    "windows-1256", "windows-1257", "ks_c_5601-1987", "utf-8",        "big5",        "gb2312",       "windows-1252",
    "euc-jp",       "iso-2022-jp",  "shift_jis",      "windows-1251", "windows-874", "windows-1254", "koi8-r",
    "windows-1255", "windows-1253", "windows-1258",   "windows-1250", "iso-8859-2",
};

} // namespace

int ColourCount() {
    return int(std::size(kColours));
}

// The string numbered 40340 plus index, or the table's English name when that string is empty; an
// index out of range gives an empty string.
QString ColourName(int index) {
    if (index < 0 || index >= ColourCount()) return {};
    const QString text = GetString(40340 + index);
    return text.isEmpty() ? QString::fromUtf16(kColours[index].english) : text;
}

// Only indexes strictly between kColourDefault and kColourCustom have a code; an entry with
// "800000" gives "#800000".
QString NamedColour(int index) {
    if (index <= kColourDefault || index >= kColourCustom) return {};
    return QStringLiteral("#") + QString::fromLatin1(kColours[index].hex);
}

// Each component is masked to its low byte and printed as two upper-case hex digits: (255, 128, 0)
// gives "#FF8000", and 256 masks to 0.
QString ColourValue(int red, int green, int blue) {
    return QStringLiteral("#%1%2%3")
        .arg(red & 0xFF, 2, 16, QLatin1Char('0'))
        .arg(green & 0xFF, 2, 16, QLatin1Char('0'))
        .arg(blue & 0xFF, 2, 16, QLatin1Char('0'))
        .toUpper();
}

// Blank text means default. Otherwise the first named entry whose "#" code or English name
// matches, ignoring case, wins, so "#ff0000" and "red" both find Red. Any other value, including
// an unlisted hex code, is custom.
int ColourIndexOf(const QString& value) {
    const QString v = value.trimmed();
    if (v.isEmpty()) return kColourDefault;
    for (int i = 1; i < kColourCustom; ++i)
        if (v.compare(NamedColour(i), Qt::CaseInsensitive) == 0 ||
            v.compare(QString::fromUtf16(kColours[i].english), Qt::CaseInsensitive) == 0)
            return i;
    return kColourCustom;
}

QStringList CharsetNames() {
    QStringList out;
    for (const char* c : kCharsets)
        out << QString::fromLatin1(c);
    return out;
}

// Position in CharsetNames of the trimmed, lower-cased name, or -1 when it is unknown; " UTF-8 "
// finds "utf-8".
int CharsetIndex(const QString& name) {
    return int(CharsetNames().indexOf(name.trimmed().toLower()));
}

// True only for a whole number that differs from the default; blank or non-numeric text counts as
// unspecified.
bool MarginSpecified(const QString& value, int defaultValue) {
    bool ok = false;
    const int v = value.trimmed().toInt(&ok);
    return ok && v != defaultValue;
}

} // namespace zel
