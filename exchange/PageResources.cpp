/*
 * Rewrites the references of an HTML page or fragment and strips Word markup from HTML.
 * PassRewriter walks the tree parsed from the UTF-8 text and records replacements as splices over
 * the original source bytes, so every attribute it leaves alone stays byte for byte. Picture
 * attributes and anchor hrefs are resolved against the pass's base. When the pass asks for
 * capture, pictures are fetched into attachments and replaced by a cid reference. The pass's seen
 * map keeps one result per resolved address for as long as the pass lives.
 */
#include "exchange/PageResources.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <QUrl>
#include <algorithm>

#include "editor/LinkUrl.h"
#include "exchange/ClipboardHtml.h"
#include "exchange/WebDownload.h"
#include "mail/HtmlTree.h"
#include "store/Content.h"

namespace zel {

namespace {

// The file name an address names: its last path segment, decoded; "file" when it has none.
QString fileNameOf(const QString& address) {
    QString path = address;
    const qsizetype cut = path.indexOf(u'?') >= 0 ? path.indexOf(u'?') : path.indexOf(u'#');
    if (cut >= 0) path.truncate(cut);
    // Both separators give -1 when missing, so mid(0) then keeps the whole path.
    const qsizetype slash = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    QString name = QUrl::fromPercentEncoding(path.mid(slash + 1).toUtf8()).trimmed();
    if (name.isEmpty()) name = QStringLiteral("file");
    // The name is capped at 120 characters before it is made safe for an attachment.
    return SafeAttachmentFileName(name.left(120));
}

class PassRewriter {
public:
    PassRewriter(const QByteArray& source, ResourcePass& pass) : splices_(source), pass_(pass) {}

    void visit(const GumboNode* node) {
        ForEachElement(node, [this](const GumboElement& e) {
            if (const char* name = PictureAttribute(e.tag))
                resource(e, name);
            else if (e.tag == GUMBO_TAG_A)
                link(e);
        });
    }

    QByteArray result() { return splices_.result(); }

private:
    void replaceValue(const GumboAttribute* a, const QString& value) { splices_.replace(a, value.toUtf8()); }

    static QString withoutBlankPrefix(const QString& value) {
        // The engine of old reported relative references of a parsed fragment that way.
        return value.left(11).compare(QStringLiteral("about:blank"), Qt::CaseInsensitive) == 0 ? value.mid(11) : value;
    }

    // The new value is written only when it differs from the raw attribute, so a value that only
    // loses surrounding blanks is rewritten too.
    void resource(const GumboElement& e, const char* name) {
        const GumboAttribute* a = gumbo_get_attribute(&e.attributes, name);
        if (!a) return;
        const QString value = QString::fromUtf8(a->value).trimmed();
        if (value.isEmpty()) return;
        const QString resolved = ResolveReference(withoutBlankPrefix(value), pass_.base);
        // Without capture, a picture only gets its resolved address.
        const QString result = pass_.capture ? capture(resolved) : resolved;
        if (result != QString::fromUtf8(a->value)) replaceValue(a, result);
    }

    void link(const GumboElement& e) {
        const GumboAttribute* a = gumbo_get_attribute(&e.attributes, "href");
        if (!a) return;
        const QString value = QString::fromUtf8(a->value).trimmed();
        // An anchor of the page itself stays one.
        if (value.isEmpty() || value.startsWith(u'#')) return;
        const QString resolved = ResolveReference(withoutBlankPrefix(value), pass_.base);
        if (resolved != QString::fromUtf8(a->value)) replaceValue(a, resolved);
    }

    QString capture(const QString& resolved) {
        // A repeated address returns its earlier result, so it becomes one attachment; a failed
        // capture is cached too and is not retried within this pass.
        if (const auto it = pass_.seen.constFind(resolved); it != pass_.seen.constEnd()) return *it;
        QString result = resolved;
        if (MayCapture(resolved, pass_.base)) {
            const QString name = uniqueName(fileNameOf(resolved));
            QString id;
            // A fetch callback takes precedence over the database; with neither, or with an empty
            // id back, the resolved address stays.
            if (pass_.fetch)
                id = pass_.fetch(resolved, name);
            else if (pass_.db)
                id = FetchIntoAttachment(*pass_.db, pass_.nodeId, resolved, name);
            if (!id.isEmpty()) result = QString::fromUtf16(kCidPrefix) + id;
        }
        pass_.seen.insert(resolved, result);
        return result;
    }

    // Two resources of one name (images/a.png and icons/a.png) must not replace each other.
    QString uniqueName(const QString& name) {
        // The first free name wins: with "a.png" taken come "a (2).png", then "a (3).png". With a
        // dot only at the start, as in ".cfg", the whole name is the stem: ".cfg (2)".
        QString candidate = name;
        const qsizetype dot = name.lastIndexOf(u'.');
        const QString stem = dot > 0 ? name.left(dot) : name;
        const QString ext = dot > 0 ? name.mid(dot) : QString();
        for (int n = 2; taken(candidate); ++n)
            candidate = QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(ext);
        // Names are compared case-folded, so "A.PNG" and "a.png" count as one.
        used_.insert(candidate.toCaseFolded());
        return candidate;
    }
    bool taken(const QString& name) {
        if (used_.contains(name.toCaseFolded())) return true;
        // A name is also taken when the node already has an attachment of that name under parent
        // "0".
        return pass_.db && IsAttachmentNameTaken(*pass_.db, pass_.nodeId, QStringLiteral("0"), name);
    }

    AttributeSplices splices_;
    ResourcePass& pass_;
    QSet<QString> used_;
};

// Only the text is folded to lower case, so each prefix must be written in lower case.
bool startsWithFolded(const QByteArray& s, qsizetype at, const char* prefix) {
    const qsizetype n = qsizetype(qstrlen(prefix));
    if (at + n > s.size()) return false;
    for (qsizetype i = 0; i < n; ++i) {
        char c = s[at + i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

// The filter works on bytes: '<', '>', quotes and the tag names are ASCII in UTF-8 and in the 8-bit
// code pages Word writes, so the file keeps its encoding.
QByteArray cleanWordBytes(const QByteArray& s) {
    // These are prefixes of the bytes after '<'. "!" drops doctypes and other declarations, and
    // "span" also drops any tag whose name starts with it.
    static const char* const kDropped[] = {"v:", "/v:", "o:", "/o:", "w:", "/w:", "span", "/span", "!", "bstyle"};
    QByteArray out;
    out.reserve(s.size());
    qsizetype i = 0;
    const qsizetype n = s.size();
    while (i < n) {
        const char c = s[i];
        if (c != '<') {
            out += c;
            ++i;
            continue;
        }
        // A comment goes with its contents; one without "-->" drops the rest of the text.
        if (startsWithFolded(s, i, "<!--")) {
            const qsizetype end = s.indexOf("-->", i + 4);
            i = end < 0 ? n : end + 3;
            continue;
        }
        const char next = i + 1 < n ? s[i + 1] : '\0';
        const bool tagStart =
            (next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z') || next == '/' || next == '!' || next == '?';
        // A '<' that cannot start a tag, as in "a < b", stays as text.
        if (!tagStart) {
            out += c;
            ++i;
            continue;
        }
        qsizetype j = i + 1;
        char quote = 0;
        char last = 0; // last character outside blanks, to tell a quoted value from an apostrophe
        for (; j < n; ++j) {
            const char ch = s[j];
            if (quote) {
                if (ch == quote) quote = 0;
                continue;
            }
            // A quote opens only right after '=', so in <img alt='x>y'> the '>' inside the value
            // does not end the tag, while an apostrophe elsewhere is plain text.
            if ((ch == '"' || ch == '\'') && last == '=') {
                quote = ch;
                continue;
            }
            if (ch == '>') break;
            if (ch != ' ' && ch != '\t' && ch != '\r' && ch != '\n') last = ch;
        }
        // A tag with no '>' runs to the end of the text.
        const qsizetype end = j < n ? j + 1 : n;
        bool drop = false;
        for (const char* p : kDropped)
            if (startsWithFolded(s, i + 1, p)) drop = true;
        // Only the tag is dropped, never what it encloses: "<span lang=EN>x</span>" becomes "x".
        if (!drop) out.append(s.constData() + i, end - i);
        i = end;
    }
    return out;
}

} // namespace

bool MayCapture(const QString& resolved, const QString& base) {
    const QString scheme = ReferenceScheme(resolved);
    // Web addresses may always be fetched; any scheme other than http, https or file is never
    // captured.
    if (scheme == QStringLiteral("http") || scheme == QStringLiteral("https")) return true;
    if (scheme != QStringLiteral("file")) return false;
    // A web page never makes the program read a local file.
    if (ReferenceScheme(base) != QStringLiteral("file")) return false;
    const QString pagePath = QUrl(base).toLocalFile();
    const QString filePath = QUrl(resolved).toLocalFile();
    if (pagePath.isEmpty() || filePath.isEmpty()) return false;
    // Canonical paths resolve links, so a file reached through a link that points outside the
    // page's folder is refused.
    const QString folder = QFileInfo(pagePath).absoluteDir().canonicalPath();
    const QFileInfo target(filePath);
    const QString real = target.canonicalFilePath();
    if (folder.isEmpty() || real.isEmpty() || !QFileInfo(real).isFile()) return false;
    // Subfolders count: for a page in /home/u/p, /home/u/p/img/a.png passes and /home/u/pics/a.png
    // fails. The trailing slash keeps the root from becoming "//".
    return real.startsWith(folder == QStringLiteral("/") ? folder : folder + u'/');
}

QString RewritePageResources(const QString& html, ResourcePass& pass) {
    const HtmlTree tree(html.toUtf8());
    // HTML that cannot be parsed is returned unchanged.
    if (!tree.ok()) return html;
    PassRewriter r(tree.source(), pass);
    r.visit(tree.root());
    return QString::fromUtf8(r.result());
}

QString DroppedFragment(const QString& fragmentHtml, const QString& sourceAddress) {
    // This pass has no capture, fetch or database, so the fragment's references are only resolved
    // against the address it came from.
    ResourcePass pass;
    pass.base = sourceAddress;
    return RewritePageResources(fragmentHtml, pass);
}

QString CleanWordHtml(const QString& html) {
    return QString::fromUtf8(cleanWordBytes(html.toUtf8()));
}

bool CleanWordHtmlFile(const QString& path, qint64 maxBytes) {
    QFile in(path);
    // The size is checked before reading, and reading one byte past the limit also catches a file
    // that grew in the meantime.
    if (!in.open(QIODevice::ReadOnly) || in.size() > maxBytes) return false;
    const QByteArray data = in.read(maxBytes + 1);
    if (in.error() != QFileDevice::NoError || data.size() > maxBytes) return false;
    in.close();
    QByteArray cleaned;
    // UTF-16 cannot go through the byte filter because its ASCII is interleaved with zero bytes,
    // so it is decoded, cleaned and written back in the byte order of its mark.
    if (data.startsWith("\xFF\xFE") || data.startsWith("\xFE\xFF")) {
        const bool le = data.startsWith("\xFF\xFE");
        const QString text = CleanWordHtml(DecodeClipboardHtml(data));
        cleaned = le ? QByteArray("\xFF\xFE") : QByteArray("\xFE\xFF");
        for (const QChar ch : text) {
            const char16_t u = ch.unicode();
            const char lo = char(u & 0xFF), hi = char(u >> 8);
            cleaned += le ? lo : hi;
            cleaned += le ? hi : lo;
        }
    } else {
        cleaned = cleanWordBytes(data);
    }
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly)) return false;
    if (out.write(cleaned) != cleaned.size()) {
        // Cancelling before the commit discards the temporary file, so the file on disk keeps its
        // old contents.
        out.cancelWriting();
        out.commit();
        return false;
    }
    return out.commit();
}

} // namespace zel
