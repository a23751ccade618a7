/*
 * Holds the find request shared by the dialogs, keeps the find and replace histories as UTF-8
 * files with one entry per line, and locates plain-text matches with optional case and whole-word
 * rules. Only the first line of an entry is stored or compared. A history list is capped at
 * kHistoryLimit + 1 entries both when it is added to and when it is read.
 */
#include "editor/FindReplace.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>

#include "platform/Paths.h"

namespace zel {

// A function-local static: one request for the whole program, created on first use.
FindRequest& CurrentFind() {
    static FindRequest request;
    return request;
}

bool SearchTextMissing(const QString& text) {
    return text.trimmed().isEmpty();
}

// The text is cut at the first CR, LF, U+2028 or U+2029, so "abc\ndef" keeps "abc".
QString HistoryLine(const QString& text) {
    const qsizetype end = text.indexOf(QRegularExpression(QStringLiteral("[\\r\\n\\x{2028}\\x{2029}]")));
    return end < 0 ? text : text.left(end);
}

// "Foo" is not added when "foo" is already listed. Old entries are dropped while more than
// kHistoryLimit remain, and only then is the new one prepended, so the list never grows past
// kHistoryLimit + 1.
bool AddToHistory(QStringList& list, const QString& text) {
    const QString entry = HistoryLine(text);
    if (entry.trimmed().isEmpty()) return false;
    for (const QString& e : list)
        if (e.compare(entry, Qt::CaseInsensitive) == 0) return false;
    while (list.size() > kHistoryLimit)
        list.removeLast();
    list.prepend(entry);
    return true;
}

// Reads at most kHistoryLimit + 1 non-empty lines and drops the CR of CRLF line ends; a missing or
// unreadable file gives an empty list.
QStringList ReadHistory(const QString& path) {
    QFile f(path);
    QStringList out;
    // A history is small; anything far larger is not ours and is not read.
    if (f.size() > 4 * 1024 * 1024 || !f.open(QIODevice::ReadOnly)) return out;
    const QString all = QString::fromUtf8(f.readAll());
    for (const QString& line : all.split(u'\n')) {
        QString l = line;
        if (l.endsWith(u'\r')) l.chop(1);
        if (!l.isEmpty()) out << l;
        if (out.size() > kHistoryLimit) break;
    }
    return out;
}

// QSaveFile writes to a temporary file and replaces the target only on commit; the file gets
// owner-only read and write permissions.
void WriteHistory(const QString& path, const QStringList& list) {
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return;
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    for (const QString& e : list) {
        f.write(HistoryLine(e).toUtf8());
        f.write("\n");
    }
    f.commit(); // a failure leaves the old file; the history is a convenience
}

QString FindHistoryPath() {
    return QDir(homeFolder()).filePath(QStringLiteral("FindList.dat"));
}

QString ReplaceHistoryPath() {
    return QDir(homeFolder()).filePath(QStringLiteral("ReplaceList.dat"));
}

bool IsWordChar(QChar c) {
    return c.isLetterOrNumber() || c.isMark() || c == u'_';
}

namespace {

// A match is a whole word when the characters just before and after it, where present, are not
// word characters: "cat" qualifies in "a cat." but not in "cats".
bool WholeWordAt(QStringView text, qsizetype at, qsizetype len) {
    if (at > 0 && IsWordChar(text[at - 1])) return false;
    if (at + len < text.size() && IsWordChar(text[at + len])) return false;
    return true;
}

} // namespace

// After a match the search resumes past it, so "aa" in "aaaa" matches at 0 and 2; after a rejected
// whole-word candidate it moves on by one character.
QList<TextMatch> FindAllMatches(QStringView text, QStringView needle, bool caseSensitive, bool wholeWord) {
    QList<TextMatch> out;
    if (needle.isEmpty()) return out;
    const Qt::CaseSensitivity cs = caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
    qsizetype at = 0;
    while ((at = text.indexOf(needle, at, cs)) >= 0) {
        if (!wholeWord || WholeWordAt(text, at, needle.size())) {
            out.append({at, needle.size()});
            at += needle.size();
        } else {
            ++at;
        }
    }
    return out;
}

TextMatch FindNextMatch(QStringView text, QStringView needle, qsizetype from, bool caseSensitive, bool wholeWord,
                        bool up) {
    TextMatch none{-1, 0};
    if (needle.isEmpty() || needle.size() > text.size()) return none;
    const Qt::CaseSensitivity cs = caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
    // from is clamped into the text. Searching up starts at from minus the needle's length, so any
    // match ends at or before from: "abc" searched up from 6 in "abcabc" starts at 3 and finds 3.
    from = qBound<qsizetype>(0, from, text.size());
    if (!up) {
        qsizetype at = from;
        while ((at = text.indexOf(needle, at, cs)) >= 0) {
            if (!wholeWord || WholeWordAt(text, at, needle.size())) return {at, needle.size()};
            ++at;
        }
        return none;
    }
    qsizetype at = from - needle.size();
    while (at >= 0) {
        at = text.lastIndexOf(needle, at, cs);
        if (at < 0) break;
        if (!wholeWord || WholeWordAt(text, at, needle.size())) return {at, needle.size()};
        // A rejected candidate steps back one position and searches again; the loop ends when the
        // position drops below 0.
        --at;
    }
    return none;
}

} // namespace zel
