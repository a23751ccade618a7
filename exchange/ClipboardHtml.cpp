/*
 * Decodes HTML that browsers put on the clipboard, cuts out the copied fragment, picks the page
 * address from browser formats and resolves relative references against a base.
 * DecodeClipboardHtml checks byte-order marks first, then guesses UTF-16 from zero bytes, then
 * falls back to UTF-8, and strips trailing NULs in every case. Reference handling rests on three
 * helpers: split cuts a string into the five RFC 3986 parts with presence flags, removeDotSegments
 * cleans a path, and join reassembles the parts. ResolveReference and ReferenceScheme build on
 * these, and ReadSourceAddress uses ReferenceScheme to filter its candidates.
 */
#include "exchange/ClipboardHtml.h"

#include <QStringDecoder>
#include <QUrl>

namespace zel {

namespace {

QString decodeUtf16(const QByteArray& data, bool littleEndian) {
    QStringDecoder d(littleEndian ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE);
    return d.decode(data);
}

// Text without a mark: UTF-16 shows as zero bytes in every other place of ASCII-heavy markup.
int utf16Guess(const QByteArray& data) {
    // Only whole code units are looked at, at most the first 1024 bytes; for 5 bytes n is 4, that
    // is two pairs, and the odd last byte is ignored.
    const qsizetype n = std::min<qsizetype>(data.size() & ~qsizetype(1), 1024);
    if (n < 2) return 0;
    qsizetype evenZero = 0, oddZero = 0;
    for (qsizetype i = 0; i < n; i += 2) {
        if (data[i] == 0) ++evenZero;
        if (data[i + 1] == 0) ++oddZero;
    }
    const qsizetype pairs = n / 2;
    // More than half the pairs have a zero odd byte and fewer than an eighth a zero even byte: 512
    // pairs of ASCII in little-endian UTF-16 give oddZero 512 and evenZero 0, so 1.
    if (oddZero * 2 > pairs && evenZero * 8 < pairs) return 1; // little-endian
    if (evenZero * 2 > pairs && oddZero * 8 < pairs) return 2; // big-endian
    return 0;
}

// Removes every NUL character at the end; NULs inside the text stay.
QString stripTrailingNul(QString s) {
    while (!s.isEmpty() && s.back() == QChar(0))
        s.chop(1);
    return s;
}

QString firstLine(const QString& s) {
    const qsizetype end = s.indexOf(u'\n');
    return (end < 0 ? s : s.left(end)).trimmed();
}

// The flags tell an absent part from an empty one, so "a?" keeps its empty query when joined
// again.
struct Reference {
    QString scheme, authority, path, query, fragment;
    bool hasScheme = false, hasAuthority = false, hasQuery = false, hasFragment = false;
};

// Splits in RFC order. A scheme is taken only if an ASCII letter starts it and a colon ends the
// run of scheme characters, so "C:\x" yields scheme "C" and "1a:b" has none. The authority runs
// from "//" to the next "/", "?" or "#", the query from "?" to "#", and the fragment is the rest.
Reference split(const QString& s) {
    Reference r;
    qsizetype at = 0;
    // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":"
    if (!s.isEmpty() && s[0].isLetter() && s[0].unicode() < 128) {
        qsizetype i = 1;
        while (i < s.size() && s[i].unicode() < 128 &&
               (s[i].isLetterOrNumber() || s[i] == u'+' || s[i] == u'-' || s[i] == u'.'))
            ++i;
        // Without the colon there is no scheme and at stays 0, so "page.html" is all path.
        if (i < s.size() && s[i] == u':') {
            r.hasScheme = true;
            r.scheme = s.left(i);
            at = i + 1;
        }
    }
    if (s.mid(at, 2) == QStringLiteral("//")) {
        qsizetype end = at + 2;
        while (end < s.size() && s[end] != u'/' && s[end] != u'?' && s[end] != u'#')
            ++end;
        r.hasAuthority = true;
        r.authority = s.mid(at + 2, end - at - 2);
        at = end;
    }
    qsizetype end = at;
    while (end < s.size() && s[end] != u'?' && s[end] != u'#')
        ++end;
    r.path = s.mid(at, end - at);
    at = end;
    if (at < s.size() && s[at] == u'?') {
        end = s.indexOf(u'#', at);
        if (end < 0) end = s.size();
        r.hasQuery = true;
        r.query = s.mid(at + 1, end - at - 1);
        at = end;
    }
    if (at < s.size() && s[at] == u'#') {
        r.hasFragment = true;
        r.fragment = s.mid(at + 1);
    }
    return r;
}

// RFC 3986, 5.2.4: "." and ".." segments go; ".." above the root is dropped.
QString removeDotSegments(QString in) {
    QString out;
    while (!in.isEmpty()) {
        if (in.startsWith(QStringLiteral("../"))) {
            in.remove(0, 3);
        } else if (in.startsWith(QStringLiteral("./"))) {
            in.remove(0, 2);
        } else if (in.startsWith(QStringLiteral("/./"))) {
            in.remove(0, 2);
        } else if (in == QStringLiteral("/.")) {
            in = QStringLiteral("/");
        } else if (in.startsWith(QStringLiteral("/../")) || in == QStringLiteral("/..")) {
            in = in.size() == 3 ? QStringLiteral("/") : in.mid(3);
            // Cuts the last segment written so far; when out holds no slash it empties, so "/../x"
            // gives "/x".
            const qsizetype cut = out.lastIndexOf(u'/');
            out.truncate(cut < 0 ? 0 : cut);
        } else if (in == QStringLiteral(".") || in == QStringLiteral("..")) {
            in.clear();
        } else {
            // A plain segment moves to out with its leading slash, up to the next slash.
            qsizetype next = in.indexOf(u'/', in.startsWith(u'/') ? 1 : 0);
            if (next < 0) next = in.size();
            out += in.left(next);
            in.remove(0, next);
        }
    }
    return out;
}

// The inverse of split: an absent part adds nothing, and an empty present part still adds its
// separator.
QString join(const Reference& r) {
    QString s;
    if (r.hasScheme) s += r.scheme + u':';
    if (r.hasAuthority) s += QStringLiteral("//") + r.authority;
    s += r.path;
    if (r.hasQuery) s += u'?' + r.query;
    if (r.hasFragment) s += u'#' + r.fragment;
    return s;
}

} // namespace

QString DecodeClipboardHtml(const QByteArray& data) {
    // Marks take precedence over the guess: FF FE is little-endian UTF-16, FE FF big-endian, EF BB
    // BF UTF-8; the mark itself is not kept.
    if (data.startsWith("\xFF\xFE")) return stripTrailingNul(decodeUtf16(data.mid(2), true));
    if (data.startsWith("\xFE\xFF")) return stripTrailingNul(decodeUtf16(data.mid(2), false));
    if (data.startsWith("\xEF\xBB\xBF")) return stripTrailingNul(QString::fromUtf8(data.mid(3)));
    switch (utf16Guess(data)) {
    case 1:
        return stripTrailingNul(decodeUtf16(data, true));
    case 2:
        return stripTrailingNul(decodeUtf16(data, false));
    default:
        return stripTrailingNul(QString::fromUtf8(data));
    }
}

QString ReadFragment(const QString& html) {
    static const QString kStart = QStringLiteral("<!--StartFragment-->");
    static const QString kEnd = QStringLiteral("<!--EndFragment-->");
    // Markers are matched without regard to case; a start marker without an end marker falls
    // through to the meta check.
    const qsizetype start = html.indexOf(kStart, 0, Qt::CaseInsensitive);
    if (start >= 0) {
        const qsizetype from = start + kStart.size();
        const qsizetype end = html.indexOf(kEnd, from, Qt::CaseInsensitive);
        if (end >= 0) return html.mid(from, end - from);
    }
    // Chromium puts a <meta charset> before what was copied.
    qsizetype at = 0;
    while (at < html.size() && html[at].isSpace())
        ++at;
    // Only a leading "<meta" whose tag text mentions charset is cut; other leading tags keep the
    // whole text.
    if (html.mid(at, 5).compare(QStringLiteral("<meta"), Qt::CaseInsensitive) == 0) {
        const qsizetype close = html.indexOf(u'>', at);
        if (close > 0 && html.mid(at, close - at).contains(QStringLiteral("charset"), Qt::CaseInsensitive))
            return html.mid(close + 1);
    }
    return html;
}

// The Mozilla candidate is tried before the Chromium one, each reduced to its first trimmed line;
// the first with an allowed scheme that QUrl accepts wins.
QString ReadSourceAddress(const QByteArray& mozUrlPriv, const QByteArray& chromiumSourceUrl) {
    for (const QString& candidate :
         {firstLine(DecodeClipboardHtml(mozUrlPriv)), firstLine(QString::fromUtf8(chromiumSourceUrl))}) {
        if (candidate.isEmpty()) continue;
        const QString scheme = ReferenceScheme(candidate);
        if (scheme != QStringLiteral("http") && scheme != QStringLiteral("https") && scheme != QStringLiteral("ftp") &&
            scheme != QStringLiteral("file"))
            continue;
        // Accepted if QUrl takes it in either strict or tolerant mode.
        if (!QUrl(candidate, QUrl::StrictMode).isValid() && !QUrl(candidate).isValid()) continue;
        return candidate;
    }
    return {};
}

QString ReferenceScheme(const QString& reference) {
    const Reference r = split(reference.trimmed());
    return r.hasScheme ? r.scheme.toLower() : QString();
}

// With a scheme the reference returns as written, so only scheme-less references are merged with
// the base, following RFC 3986 5.2.2.
QString ResolveReference(const QString& reference, const QString& base) {
    QString ref = reference.trimmed();
    // Windows share paths are no references.
    if (ref.startsWith(QStringLiteral("\\\\"))) return ref;
    const Reference r = split(ref);
    // Any scheme makes a reference absolute: "https:", "data:", "mailto:" included.
    if (r.hasScheme) return ref;
    QString b = base.trimmed();
    // Backslashes change only after the scheme check, so a reference with a scheme keeps its
    // backslashes.
    b.replace(u'\\', u'/');
    ref.replace(u'\\', u'/');
    // Split again after the replacement so that the path parts see "/" separators.
    const Reference rr = split(ref);
    const Reference bb = split(b);
    Reference t;
    t.hasScheme = bb.hasScheme;
    t.scheme = bb.scheme;
    if (rr.hasAuthority) {
        t.hasAuthority = true;
        t.authority = rr.authority;
        t.path = removeDotSegments(rr.path);
        t.hasQuery = rr.hasQuery;
        t.query = rr.query;
    } else {
        t.hasAuthority = bb.hasAuthority;
        t.authority = bb.authority;
        if (rr.path.isEmpty()) {
            t.path = bb.path;
            t.hasQuery = rr.hasQuery || bb.hasQuery;
            t.query = rr.hasQuery ? rr.query : bb.query;
        } else {
            if (rr.path.startsWith(u'/')) {
                t.path = removeDotSegments(rr.path);
            } else {
                QString merged;
                // A base with an authority and an empty path gives "/x" from "x"; otherwise the
                // base path up to its last slash is kept, so "/a/b.html" with "c.html" gives
                // "/a/c.html".
                if (bb.hasAuthority && bb.path.isEmpty())
                    merged = u'/' + rr.path;
                else
                    merged = bb.path.left(bb.path.lastIndexOf(u'/') + 1) + rr.path;
                t.path = removeDotSegments(merged);
            }
            t.hasQuery = rr.hasQuery;
            t.query = rr.query;
        }
    }
    t.hasFragment = rr.hasFragment;
    t.fragment = rr.fragment;
    return join(t);
}

} // namespace zel
