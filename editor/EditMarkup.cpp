/*
 * Builds the HTML snippets that editing commands insert (a time stamp, a letter-spacing span,
 * bookmarks, links, pictures), escaping user values for quoted attributes, and reads an image's
 * src back from its markup. OpenSelfClosedElements is a small byte-level tokenizer. It copies text
 * between tags and skips comments, CDATA, declarations and end tags whole. It parses each start
 * tag's attributes to find a real self-closing slash and rewrites self-closed non-void elements as
 * open/close pairs. It copies the content of raw-text elements verbatim up to their end tag.
 * KiloBytes formats sizes for display.
 */
#include "editor/EditMarkup.h"

#include <QLocale>
#include <QRegularExpression>
#include <QStringList>

namespace zel {

// Five characters become entities, so a"b<c gives a&quot;b&lt;c; single quotes are escaped too, so
// the result also fits a single-quoted attribute.
QString AttrEscape(const QString& value) {
    QString out;
    out.reserve(value.size());
    for (QChar c : value) {
        switch (c.unicode()) {
        case u'&':
            out += QStringLiteral("&amp;");
            break;
        case u'"':
            out += QStringLiteral("&quot;");
            break;
        case u'\'':
            out += QStringLiteral("&#39;");
            break;
        case u'<':
            out += QStringLiteral("&lt;");
            break;
        case u'>':
            out += QStringLiteral("&gt;");
            break;
        default:
            out += c;
        }
    }
    return out;
}

// The time is written as yyyy-MM-dd HH:mm:ss between &lt; and &gt;, so the brackets show as text.
QString DateTimeHtml(const QDateTime& now) {
    return QStringLiteral("<p><i><font size=\"4\"><b><font color=\"#000080\">&lt;") +
           now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral("&gt;</font></b></font></i></p>");
}

QString LetterSpacingOpenTag(int delta) {
    return QStringLiteral("<span style=\"letter-spacing : %1px \">").arg(delta);
}

// Only the first letter-spacing declaration whose number is followed by two letters is changed,
// and its unit stays. "letter-spacing: 1.5px" with delta 2 becomes "letter-spacing: 3.5px". A
// result below zero is kept: 1px with delta -3 gives -2px.
QString ChangeLetterSpacing(const QString& style, int delta) {
    static const QRegularExpression re(QStringLiteral("(letter-spacing\\s*:\\s*)(-?\\d+(?:\\.\\d+)?)([a-zA-Z]{2})"),
                                       QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = re.match(style);
    if (!m.hasMatch()) return style;
    const double n = m.captured(2).toDouble() + delta;
    QString out = style;
    out.replace(m.capturedStart(2), m.capturedLength(2), QString::number(n));
    return out;
}

// The name and a kept href are escaped, the bookmark style follows them, and html goes inside
// unescaped because it is markup already.
QString BookmarkHtml(const QString& name, const QString& html, const QString& keptHref) {
    QString open = QStringLiteral("<a name=\"") + AttrEscape(name) + u'"';
    if (!keptHref.isEmpty()) open += QStringLiteral(" href=\"") + AttrEscape(keptHref) + u'"';
    return open + QStringLiteral(" style=\"") + QString::fromLatin1(kBookmarkStyle) + QStringLiteral("\">") + html +
           QStringLiteral("</a>");
}

// A kept name brings the bookmark style with it, so an anchor that is both a link and a bookmark
// keeps the bookmark's look.
QString LinkHtml(const QString& href, const QString& html, const QString& keptName) {
    QString open = QStringLiteral("<a href=\"") + AttrEscape(href) + u'"';
    if (!keptName.isEmpty())
        open += QStringLiteral(" name=\"") + AttrEscape(keptName) + QStringLiteral("\" style=\"") +
                QString::fromLatin1(kBookmarkStyle) + u'"';
    return open + u'>' + html + QStringLiteral("</a>");
}

QStringList ImageAlignValues() {
    return {QStringLiteral("default"),   QStringLiteral("left"),     QStringLiteral("right"),
            QStringLiteral("top"),       QStringLiteral("texttop"),  QStringLiteral("middle"),
            QStringLiteral("absmiddle"), QStringLiteral("baseline"), QStringLiteral("bottom"),
            QStringLiteral("absbottom"), QStringLiteral("center")};
}

// src is always written and quoted. align is written only when it is set and not "default",
// unquoted but escaped. border is written even when it is 0, while hspace and vspace are written
// only when they are non-zero. src a.png with border 1 gives <img src="a.png" border=1  >.
QString ImageHtml(const ImageFields& f) {
    QString out = QStringLiteral("<img src=\"") + AttrEscape(f.src) + QStringLiteral("\" ");
    // The alternative text is quoted: unquoted, a space would end it and the rest become attributes.
    if (!f.alt.trimmed().isEmpty())
        out += QStringLiteral("alt=\"") + AttrEscape(f.alt.trimmed()) + QStringLiteral("\" ");
    if (!f.align.isEmpty() && f.align != QLatin1String("default"))
        out += QStringLiteral("align=") + AttrEscape(f.align) + u' ';
    out += QStringLiteral("border=%1 ").arg(f.border);
    if (f.hspace != 0) out += QStringLiteral("hspace=%1 ").arg(f.hspace);
    if (f.vspace != 0) out += QStringLiteral("vspace=%1 ").arg(f.vspace);
    return out + QStringLiteral(" >");
}

// Looks for " src" in any letter case and takes the first one that is followed, after spaces, by
// '='. A quoted value ends at its matching quote and an unquoted one at the next space. Without
// that end, the value runs to one character before the end of the text. <img src="my%20pic.png">
// gives "my pic.png".
QString ReadImgSrc(const QString& outerHtml) {
    QString s = outerHtml;
    s.replace(QStringLiteral("%20"), QStringLiteral(" "));
    s.replace(u'\r', u' ').replace(u'\n', u' ');
    int at = 0;
    for (;;) {
        at = s.indexOf(QStringLiteral(" src"), at, Qt::CaseInsensitive);
        if (at < 0) return {};
        int i = at + 4;
        while (i < s.size() && s[i] == u' ')
            ++i;
        if (i < s.size() && s[i] == u'=') {
            ++i;
            while (i < s.size() && s[i] == u' ')
                ++i;
            if (i >= s.size()) return {};
            const QChar q = s[i];
            if (q == u'"' || q == u'\'') {
                const int end = s.indexOf(q, i + 1);
                if (end < 0) return s.mid(i + 1, s.size() - (i + 1) - 1);
                return s.mid(i + 1, end - i - 1);
            }
            const int end = s.indexOf(u' ', i);
            if (end < 0) return s.mid(i, s.size() - i - 1);
            return s.mid(i, end - i);
        }
        // An occurrence not followed by '=', such as the start of " srcset=", is skipped and the
        // search goes on past it.
        at += 4;
    }
}

namespace {

bool isAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isTagSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Elements that HTML never gives content; a self-closing slash on one of these is left as written.
bool isVoidElement(const QByteArray& lowerName) {
    static const QByteArrayList kVoid{"area",  "base",  "basefont", "bgsound", "br",    "col",
                                      "embed", "frame", "hr",       "img",     "input", "keygen",
                                      "link",  "meta",  "param",    "source",  "track", "wbr"};
    return kVoid.contains(lowerName);
}

// Elements whose content the parser takes as text up to their end tag.
bool isRawTextElement(const QByteArray& lowerName) {
    static const QByteArrayList kRaw{"script", "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes"};
    return kRaw.contains(lowerName);
}

// Whether s holds text at pos (letter case ignored), without copying.
bool hasAt(const QByteArray& s, qsizetype pos, QByteArrayView text) {
    return pos + text.size() <= s.size() &&
           QByteArrayView(s).sliced(pos, text.size()).compare(text, Qt::CaseInsensitive) == 0;
}

// Index just past the first `end` at or after from, or the size when there is none.
qsizetype pastMarker(const QByteArray& s, qsizetype from, const QByteArray& end) {
    const qsizetype at = s.indexOf(end, from);
    return at < 0 ? s.size() : at + end.size();
}

} // namespace

QByteArray OpenSelfClosedElements(const QByteArray& html) {
    const qsizetype n = html.size();
    QByteArray out;
    // Reserves a little more than the input for end tags that may be added.
    out.reserve(n + n / 64);
    qsizetype i = 0;
    while (i < n) {
        const qsizetype lt = html.indexOf('<', i);
        if (lt < 0) {
            out.append(html.constData() + i, n - i);
            break;
        }
        out.append(html.constData() + i, lt - i);
        i = lt;
        // Copies from i up to end and moves i there.
        auto copyTo = [&](qsizetype end) {
            out.append(html.constData() + i, end - i);
            i = end;
        };
        // Comments and CDATA are copied whole up to their closing marker, or to the end of the
        // input when it is missing, so a '<' or "/>" inside them is never rewritten.
        if (hasAt(html, lt, "<!--")) {
            copyTo(pastMarker(html, lt + 4, "-->"));
            continue;
        }
        if (hasAt(html, lt, "<![CDATA[")) {
            copyTo(pastMarker(html, lt + 9, "]]>"));
            continue;
        }
        // Declarations, processing instructions and end tags are copied up to the next '>'.
        if (lt + 1 < n && (html[lt + 1] == '!' || html[lt + 1] == '?' || html[lt + 1] == '/')) {
            copyTo(pastMarker(html, lt + 1, ">"));
            continue;
        }
        // A '<' not followed by a letter is plain text: only that character is copied, and
        // scanning resumes after it.
        if (lt + 1 >= n || !isAsciiLetter(html[lt + 1])) {
            copyTo(lt + 1);
            continue;
        }
        // A start tag: its name, then attributes as the tokenizer reads them, so that a slash inside a
        // value (quoted or not) is no self-closing mark.
        qsizetype k = lt + 1;
        while (k < n && !isTagSpace(html[k]) && html[k] != '/' && html[k] != '>')
            ++k;
        // The lower-cased name is used for the void and raw-text lookups; the end tag that is
        // written keeps the original case.
        const QByteArray name = html.mid(lt + 1, k - lt - 1).toLower();
        qsizetype slash = -1; // the self-closing slash, when the tag ends with one
        qsizetype end = -1;   // the closing '>'
        while (k < n) {
            const char c = html[k];
            if (isTagSpace(c)) {
                ++k;
            } else if (c == '>') {
                end = k;
                break;
            } else if (c == '/') {
                // A slash counts only when '>' follows it directly; one in the middle of a tag, as
                // in <a / href=x>, is passed over.
                if (k + 1 < n && html[k + 1] == '>') slash = k;
                ++k;
            } else {
                // Attribute name, then an optional value.
                while (k < n && !isTagSpace(html[k]) && html[k] != '/' && html[k] != '>' && html[k] != '=')
                    ++k;
                qsizetype v = k;
                while (v < n && isTagSpace(html[v]))
                    ++v;
                if (v < n && html[v] == '=') {
                    ++v;
                    while (v < n && isTagSpace(html[v]))
                        ++v;
                    // A quoted value runs to its matching quote, so a slash or '>' inside it is
                    // skipped; an unclosed quote runs to the end of the input, which leaves end
                    // unset.
                    if (v < n && (html[v] == '"' || html[v] == '\'')) {
                        const qsizetype close = html.indexOf(html[v], v + 1);
                        k = close < 0 ? n : close + 1;
                    } else {
                        // An unquoted value stops only at a space or '>', so in <a href=a/> the
                        // slash belongs to the value and the tag is not self-closed.
                        while (v < n && !isTagSpace(html[v]) && html[v] != '>')
                            ++v;
                        k = v;
                    }
                }
            }
        }
        if (end < 0) { // an unterminated tag: the rest as it is
            copyTo(n);
            break;
        }
        // The tag is rewritten as everything up to the slash, then '>' and the end tag: <div
        // id="x"/> becomes <div id="x"></div>.
        if (slash >= 0 && slash == end - 1 && !isVoidElement(name)) {
            out.append(html.constData() + lt, slash - lt);
            out.append('>');
            out.append("</" + html.mid(lt + 1, name.size()) + '>');
            i = end + 1;
            continue;
        }
        copyTo(end + 1);
        // The content is copied up to the first "</" followed by the element's name in any letter
        // case, so markup inside a script is not parsed; without such an end tag, the rest of the
        // input is copied.
        if (isRawTextElement(name)) {
            // Its text up to the end tag, whatever it looks like.
            const QByteArray endTag = "</" + name;
            qsizetype at = i;
            for (;;) {
                at = html.indexOf("</", at);
                if (at < 0 || hasAt(html, at, endTag)) break;
                at += 2;
            }
            copyTo(at < 0 ? n : at);
        }
    }
    return out;
}

// Rounds up to whole thousands: 0 gives 0, 1 gives 1, 1500 gives 2, and 1234567 gives 1,235 in an
// English locale.
QString KiloBytes(qint64 bytes) {
    return QLocale().toString((bytes + 999) / 1000);
}

} // namespace zel
