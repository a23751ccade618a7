/*
 * Turns a search phrase into words to include or exclude, folds case, tests a row's joined text
 * against those words, and renders results as HTML: excerpts around hits, result entries, status
 * messages and the page label. SplitSearchWords and BuildHaystack fold by the same matchCase flag,
 * so MatchesWords compares words and haystack in one form. BuildExcerpt cuts pieces of content
 * between hits and cleans each with RemoveTags before escaping it. The search history is kept as a
 * list of lines in a file, newest first.
 */
#include "search/SearchText.h"

#include "base/Strings.h"
#include "platform/CodePage.h"
#include "platform/Paths.h"

#include <QFile>
#include <QLocale>
#include <QSaveFile>
#include <algorithm>

namespace zel {

namespace {

// Marks text left out, both before a distant group of hits and after the whole excerpt.
const QString kRedDots = QStringLiteral("<font color=\"#FF0000\">...</font>");

// A separator ends the current word; a '-' also makes the next word an excluded one.
bool isSeparator(QChar c) {
    return c == u' ' || c == u'&' || c == u'+' || c == u'-';
}

QString esc(const QString& s) {
    return s.toHtmlEscaped();
}

QString dateText(const QDateTime& dt) {
    if (!dt.isValid()) return {};
    return QLocale().toString(dt.date(), QLocale::LongFormat) + u',' + dt.toString(QStringLiteral("hh:mm:ss"));
}

// Wraps the text of string ident in a blinking paragraph of the given colour.
QString blinking(const char* colour, int ident) {
    return QStringLiteral("<p><font color=\"%1\"><blink>").arg(QLatin1String(colour)) + GetString(ident) +
           QStringLiteral("</blink></font></p>");
}

} // namespace

QString FoldCase(QString text) {
    // One pass: ASCII letters directly, other characters by their single-character lower case. Only
    // surrogate pairs and U+0130 (whose lower case is two characters) need the full conversion.
    const qsizetype n = text.size();
    const auto* p = reinterpret_cast<const char16_t*>(text.constData());
    // Finds the first character that needs changing; if there is none, the string is returned
    // without its data being touched.
    qsizetype first = 0;
    while (first < n && p[first] < 0x80 && !(p[first] >= u'A' && p[first] <= u'Z'))
        ++first;
    if (first == n) return text;
    // The data is taken for writing only from here, once a change is certain.
    QChar* d = text.data();
    for (qsizetype i = first; i < n; ++i) {
        const char16_t c = d[i].unicode();
        if (c < 0x80) {
            if (c >= u'A' && c <= u'Z') d[i] = QChar(char16_t(c + 32));
        } else if (QChar::isSurrogate(c) || c == 0x130) {
            // Restarts on the whole string, so the characters already changed in place go through
            // toLower too.
            return std::move(text).toLower();
        } else {
            d[i] = QChar(char16_t(QChar::toLower(char32_t(c))));
        }
    }
    return text;
}

SearchWords SplitSearchWords(const QString& text, bool matchCase) {
    SearchWords out;
    bool exclude = false;
    qsizetype start = 0;
    // A word is the trimmed text between two separators; empty pieces, as between " -", are
    // dropped.
    auto take = [&](qsizetype end) {
        QString w = text.mid(start, end - start).trimmed();
        if (w.isEmpty()) return;
        if (!matchCase) w = FoldCase(std::move(w));
        (exclude ? out.exclude : out.include) << w;
    };
    // Example: "cat -dog+fish" gives include "cat" and "fish" and exclude "dog": the '-' at index
    // 4 ends an empty piece and sets exclude, and '+' clears it.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!isSeparator(text[i])) continue;
        take(i);
        exclude = text[i] == u'-';
        start = i + 1;
    }
    take(text.size());
    return out;
}

QString BuildHaystack(const QString& fullName, const QString& caption, const QString& keywords, const QString& content,
                      bool includeFullName, bool matchCase) {
    QString h;
    h.reserve((includeFullName ? fullName.size() : 0) + caption.size() + keywords.size() + content.size());
    // Parts are joined with no gap, so a word can match across the end of one part and the start
    // of the next.
    if (includeFullName) h += fullName;
    h += caption;
    h += keywords;
    h += content;
    return matchCase ? h : FoldCase(std::move(h));
}

bool MatchesWords(const QString& haystack, const SearchWords& words) {
    // Any excluded word rejects the row; with no words at all every haystack matches.
    for (const QString& w : words.exclude)
        if (haystack.contains(w)) return false;
    for (const QString& w : words.include)
        if (!haystack.contains(w)) return false;
    return true;
}

// Example: "b>x<i>y<z" gives "xy": the text before a stray leading '>' goes, "<i>" goes, and an
// unclosed '<' cuts off the rest.
QString RemoveTags(const QString& piece) {
    QString s = piece;
    for (;;) {
        const qsizetype g = s.indexOf(u'>');
        const qsizetype l = s.indexOf(u'<');
        if (g < 0 && l < 0) return s;
        if (g >= 0 && (l < 0 || g < l)) {
            s.remove(0, g + 1);
            continue;
        }
        const qsizetype close = s.indexOf(u'>', l);
        if (close >= 0)
            s.remove(l, close - l + 1);
        else
            s.truncate(l);
    }
}

// Each include word gives only its first place in content, so content and words must be folded
// alike by the caller.
QString BuildExcerpt(const QString& content, const QStringList& includeWords) {
    struct Hit {
        qsizetype p; // 1-based
        QString word;
    };
    std::vector<Hit> hits;
    for (const QString& w : includeWords) {
        const qsizetype at = content.indexOf(w);
        if (at < 0) continue;
        const Hit h{at + 1, w};
        // After every hit at the same place: the earlier word keeps its turn.
        const auto pos =
            std::upper_bound(hits.begin(), hits.end(), h.p, [](qsizetype p, const Hit& x) { return p < x.p; });
        hits.insert(pos, h);
    }

    // A piece of content from 1-based position a up to b-1; a negative span gives nothing.
    auto span = [&](qsizetype a, qsizetype b) {
        if (b - a <= 0) return QString();
        return esc(RemoveTags(content.mid(a - 1, b - a)));
    };
    QString out;
    std::vector<const Hit*> group;
    qsizetype start = 0, end = 0;
    auto emitGroup = [&]() {
        // A window that reaches back to position 1 or before starts at 1 with no leading dots.
        qsizetype s = start;
        if (s > 0)
            out += u' ' + kRedDots;
        else
            s = 1;
        for (const Hit* h : group) {
            out +=
                span(s, h->p) + QStringLiteral("<font color=\"#FF0000\">") + esc(h->word) + QStringLiteral("</font>");
            // The next piece starts after this word; if the next hit overlaps it, span gives
            // nothing.
            s = h->p + h->word.size();
        }
        out += span(s, end);
    };
    for (const Hit& h : hits) {
        // Hits at 10, 70 and 200 give windows 0..110 and 160..240: 30 does not pass 110, so 70
        // extends the first window, while 160 does and starts a new one.
        if (h.p - 40 > end) {
            // end is 0 only before the first hit, so nothing is emitted then.
            if (end > 0) emitGroup();
            group.clear();
            start = h.p - 40;
        }
        end = h.p + 40;
        group.push_back(&h);
    }
    if (!group.empty()) emitGroup();
    // Without any hit, the first 200 characters are shown, escaped but with their tags kept.
    if (out.isEmpty()) out = esc(content.left(200));
    return out + kRedDots;
}

QString ResultEntryHtml(const SearchResultEntry& e) {
    const QString open = QStringLiteral("<font size=2 > <FONT color=#800000>");
    const QString mid = QStringLiteral(": </FOnt><FONT color=#008000> ");
    QString s;
    s += QStringLiteral("<div>");
    s += QStringLiteral("<h4><a href=\"link://document/") + QString::number(e.id) + QStringLiteral("\">") +
         QString::number(e.number) + QStringLiteral(": ") + esc(e.caption) + QStringLiteral("</a></h4>");
    s += QStringLiteral("<font size=2 > <p>  <FONT color=#800000>") + GetString(40465) +
         QStringLiteral(":    </FOnt><FONT color=#008000> ") + esc(e.fullName + e.caption) +
         QStringLiteral(" </Font> <br> ");
    s += open + GetString(40436) + mid + esc(e.keywords) + QStringLiteral("</Font><br>");
    s += open + GetString(40213) + mid + esc(dateText(e.created)) + QStringLiteral("</Font>");
    s += open + GetString(40214) + mid + esc(dateText(e.modified)) + QStringLiteral("</Font><br>");
    // The excerpt is already HTML and goes in unescaped.
    s += e.excerpt + QStringLiteral("</p> </font>");
    s += QStringLiteral("</div>");
    return s;
}

QString OpeningDataHtml() {
    return blinking("#0000FF", 41253);
}
QString SearchingHtml() {
    return blinking("#FF0000", 41186);
}
QString NoResultsHtml() {
    return blinking("#FF0000", 41038);
}

QString PageLabelText(int currentIndex, int pageCount) {
    // The first "%d" gets the 1-based page and the second the page count: index 0 of 3 pages gives
    // 1 and 3.
    QString t = GetString(41190);
    const qsizetype first = t.indexOf(QStringLiteral("%d"));
    if (first >= 0) t.replace(first, 2, QString::number(currentIndex + 1));
    const qsizetype second = t.indexOf(QStringLiteral("%d"));
    if (second >= 0) t.replace(second, 2, QString::number(pageCount));
    return t;
}

QString SearchTimeText(qint64 elapsedMs) {
    // Milliseconds as seconds with two decimals: 1234 gives "1.23".
    return GetString(40335) + u':' + QString::number(double(elapsedMs) / 1000.0, 'f', 2) + GetString(40304);
}

QStringList ReadSearchHistory(const QString& path) {
    QFile f(path);
    // A missing or unreadable file gives an empty history.
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QString text = decodeWithBom(f.readAll());
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != u'\r' && c != u'\n') continue;
        lines << text.mid(start, i - start);
        // CRLF counts as one line break; a lone CR or LF also ends a line, and blank lines inside
        // are kept.
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
        start = i + 1;
    }
    // Text after the last break is a line too; a trailing break adds no empty line.
    if (start < text.size()) lines << text.mid(start);
    return lines;
}

bool WriteSearchHistory(const QString& path, const QStringList& items) {
    QString text;
    for (const QString& s : items)
        text += s + QStringLiteral("\r\n");
    // QSaveFile replaces the file only on commit, so a failed write leaves the old history.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    f.write(encodeUtf16LeWithBom(text));
    return f.commit();
}

void AddToSearchHistory(QStringList& items, const QString& text) {
    // A repeated search stays where it is rather than moving to the front.
    if (items.contains(text)) return;
    // The list holds at most 1001 items: one over 1000 loses its oldest before the new one goes
    // first.
    if (items.size() > 1000) items.removeLast();
    items.prepend(text);
}

QString SearchHistoryPath() {
    return homeFolder() + QStringLiteral("SearchList.dat");
}

} // namespace zel
