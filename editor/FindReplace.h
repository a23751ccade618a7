#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace zel {

// The search request kept between the find and replace dialogs, so that "Find Next" repeats it.
struct FindRequest {
    QString text;
    QString replacement;
    bool caseSensitive = false;
    bool wholeWord = false;
    bool up = false;
    bool entireScope = false; // consumed by the first search
    bool replaceMark = false; // the last dialog was the replace dialog: F3 asks to replace again
    bool firstSearch = false; // the next search is the first one after a dialog
};
FindRequest& CurrentFind();

// A search text that is empty once trimmed is refused.
bool SearchTextMissing(const QString& text);

// Histories: the newest first, at most kHistoryLimit + 1 entries, one line each.
inline constexpr int kHistoryLimit = 1000;
// The text a history keeps: its first line.
QString HistoryLine(const QString& text);
// Puts text on top unless it is blank or already listed (letter case ignored); drops the oldest entry of a
// full list first. True when the list changed.
bool AddToHistory(QStringList& list, const QString& text);
QStringList ReadHistory(const QString& path);
// Writes the list (UTF-8, one entry a line) as a private file; a failed write is ignored.
void WriteHistory(const QString& path, const QStringList& list);
// The history files in the user's home folder.
QString FindHistoryPath();
QString ReplaceHistoryPath();

struct TextMatch {
    qsizetype start = 0;
    qsizetype length = 0;
};
// Whether position p of text begins or ends a word there (letters, digits, marks and '_' are word characters).
bool IsWordChar(QChar c);
// Every match of needle in text, left to right, not overlapping.
QList<TextMatch> FindAllMatches(QStringView text, QStringView needle, bool caseSensitive, bool wholeWord);
// The next match at or after from (down), or the last one ending at or before from (up); start -1 for none.
TextMatch FindNextMatch(QStringView text, QStringView needle, qsizetype from, bool caseSensitive, bool wholeWord,
                        bool up);

} // namespace zel
