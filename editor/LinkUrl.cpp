#include "editor/LinkUrl.h"

#include "editor/EditMarkup.h"

#include <QMimeDatabase>
#include <QUrl>

#include "base/Strings.h"
#include "platform/Database.h"
#include "store/Content.h"
#include "store/Nodes.h"

namespace zel {

namespace {

// Compared with lower-cased URLs in AnswerLinkRequest, so it has to stay lower case.
const QString kDocumentPrefix = QStringLiteral("link://document");

bool isDocumentExtension(const QString& ext) {
    return ext == QStringLiteral("htm") || ext == QStringLiteral("html") || ext == QStringLiteral("shtml");
}

// The extension of the last path segment, lower-cased; empty when it has none.
QString lastExtension(const QString& path) {
    // A dot before the last '/' or '\' belongs to a folder, so "a.b/c" has no extension, while
    // "x/y.HTM" gives "htm".
    const qsizetype slash = qMax(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    const qsizetype dot = path.lastIndexOf(u'.');
    if (dot < 0 || dot < slash) return {};
    return path.mid(dot + 1).toLower();
}

// Trailing separators are dropped first; when nothing is left, the path means the root, "0".
QString nodeForDirectory(Database& db, QString path) {
    while (path.endsWith(u'/') || path.endsWith(u'\\'))
        path.chop(1);
    if (path.isEmpty()) return QStringLiteral("0");
    return FindNodeByName(db, path);
}

} // namespace

// Percent escapes are decoded as UTF-8 bytes, and only when a '%' is present: "a%20b" gives "a b".
QString DecodeLinkUrl(const QString& url) {
    if (!url.contains(u'%')) return url;
    return QUrl::fromPercentEncoding(url.toUtf8());
}

QString DocumentUrlForNode(Database& db, const QString& nodeId) {
    QString path = GetChildName(db, nodeId);
    if (path.isEmpty() || path == QStringLiteral("/")) return {};
    path.chop(1);
    return kDocumentPrefix + path + QStringLiteral(".htm");
}

// '%' is replaced first, so the %23 and %20 added afterwards are not escaped twice: "50% #1"
// becomes "50%25%20%231".
QString EncodeLinkUrlForEngine(const QString& url) {
    QString out = url;
    out.replace(u'%', QStringLiteral("%25"));
    out.replace(u'#', QStringLiteral("%23"));
    out.replace(u' ', QStringLiteral("%20"));
    return out;
}

QString LocalFileUrl(const QString& path) {
    return path.isEmpty() ? QString() : QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
}

// Text that does not start with "file:" is returned trimmed. A file: URL gives its local path, and
// one that QUrl cannot read as local goes to FileReferenceToPath.
QString LocalPathOf(const QString& text) {
    const QString t = text.trimmed();
    if (!t.startsWith(QStringLiteral("file:"), Qt::CaseInsensitive)) return t;
    const QUrl url(t);
    return url.isLocalFile() ? url.toLocalFile() : FileReferenceToPath(t);
}

QString ChosenAddress(const QString& chosen) {
    if (chosen.startsWith(QStringLiteral("link:"), Qt::CaseInsensitive)) return chosen;
    return LocalFileUrl(chosen);
}

// htm, html and shtml are always text/html; any other type is judged from the extension alone, and
// an unknown or default type becomes application/octet-stream.
QByteArray LinkMimeType(const QString& fileName) {
    const QString ext = lastExtension(fileName);
    if (isDocumentExtension(ext)) return QByteArrayLiteral("text/html");
    static const QMimeDatabase mimes;
    const QMimeType t = mimes.mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
    if (!t.isValid() || t.isDefault()) return QByteArrayLiteral("application/octet-stream");
    return t.name().toLatin1();
}

LinkAnswer AnswerLinkRequest(Database& db, const QString& requestedUrl, const CurrentLinkDocument& current) {
    LinkAnswer a;
    const QString url = DecodeLinkUrl(requestedUrl);
    const QString lower = url.toLower();
    // The prefix is compared ignoring case; anything else stays unhandled, so the caller deals
    // with it.
    if (!lower.startsWith(kDocumentPrefix + u'/')) return a;
    a.handled = true;

    // The current document, with or without an anchor: from wherever its latest HTML is.
    if (!current.url.isEmpty() && (url == current.url || url.startsWith(current.url + u'#'))) {
        // Always UTF-8 here, whatever the page declares.
        a.mimeType = QByteArrayLiteral("text/html;charset=utf-8");
        // Self-closed elements the parser would keep open go in as written: empty.
        a.data = OpenSelfClosedElements(current.html ? current.html() : ReadDocumentContent(db, current.nodeId));
        return a;
    }

    // The text after the prefix, in its original case, is passed as the attachment id.
    const QString cid = QString::fromUtf16(kCidPrefix);
    if (lower.startsWith(cid)) {
        // A rest that is no number, or names no live attachment, gives empty data; a protected node's
        // attachment (not unlocked) or a damaged one gives a page saying so.
        AttachmentRead state = AttachmentRead::Missing;
        const QString name = ReadAttachmentById(db, a.data, url.mid(cid.size()), &state);
        if (state == AttachmentRead::Locked || state == AttachmentRead::Damaged) {
            const int ident = state == AttachmentRead::Locked ? 41422 : 41421;
            a.data = "<html><body>" + GetString(ident).toHtmlEscaped().toUtf8() + "</body></html>";
            a.mimeType = QByteArrayLiteral("text/html;charset=utf-8");
            return a;
        }
        // No name means nothing was found, so the data is cleared and given the generic binary
        // type.
        if (name.isEmpty()) a.data.clear();
        a.mimeType = name.isEmpty() ? QByteArrayLiteral("application/octet-stream") : LinkMimeType(name);
        return a;
    }

    // Path form: node path, last separator, file name.
    const qsizetype sep = qMax(url.lastIndexOf(u'/'), url.lastIndexOf(u'\\'));
    const QString directory = url.left(sep + 1);
    const QString fileName = url.mid(sep + 1);
    QString node;
    if (!current.url.isEmpty() && current.url.size() > 4 &&
        directory.toLower() == (current.url.left(current.url.size() - 4) + u'/').toLower())
        node = current.nodeId; // the current document's own attachments need no lookup
    else
        node = nodeForDirectory(db, directory.mid(kDocumentPrefix.size()));
    bool found = false;
    a.data = ReadAttachmentByName(db, node, fileName, &found);
    // A missing attachment is still handled, with text/html as its type.
    a.mimeType = found ? LinkMimeType(fileName) : QByteArrayLiteral("text/html");
    return a;
}

// The first 15 characters are exactly the prefix's length. Other URLs are external when their
// scheme is http, https or mailto, and refused for any other scheme.
LinkTarget ResolveLinkNavigation(Database& db, const QString& url, const QString& currentDocumentUrl) {
    LinkTarget t;
    if (!url.left(15).toLower().startsWith(kDocumentPrefix)) {
        t.url = url;
        const QString scheme = QUrl(url).scheme().toLower();
        const bool system =
            scheme == QStringLiteral("http") || scheme == QStringLiteral("https") || scheme == QStringLiteral("mailto");
        t.kind = system ? LinkTarget::External : LinkTarget::Refused;
        return t;
    }
    t.url = DecodeLinkUrl(url);
    QString part = t.url.mid(kDocumentPrefix.size());
    if (const qsizetype hash = part.indexOf(u'#'); hash >= 0) {
        // A "#" inside the current document's own URL is part of its name, not an anchor.
        const QString own = currentDocumentUrl.mid(kDocumentPrefix.size());
        const qsizetype from = (!own.isEmpty() && part.startsWith(own)) ? own.size() : hash;
        const qsizetype anchorAt = part.indexOf(u'#', from);
        if (anchorAt >= 0) {
            t.anchor = part.mid(anchorAt + 1);
            part = part.left(anchorAt);
        }
    }
    // An anchor into the current document only scrolls, so no node is looked up.
    if (!t.anchor.isEmpty() && kDocumentPrefix + part == currentDocumentUrl) {
        t.kind = LinkTarget::ScrollOnly;
        t.documentUrl = currentDocumentUrl;
        return t;
    }
    part = part.trimmed();
    const QString ext = lastExtension(part);
    const bool document = isDocumentExtension(ext);
    // A document link names its node by path without the extension. Any other file is an
    // attachment of the node named by its folder: "/Notes/pic.png" gives the node path "/Notes"
    // and the file "pic.png".
    if (document) {
        part.chop(ext.size() + 1);
    } else {
        const qsizetype sep = qMax(part.lastIndexOf(u'/'), part.lastIndexOf(u'\\'));
        t.fileName = part.mid(sep + 1);
        part = part.left(qMax<qsizetype>(sep, 0));
    }
    t.nodeId = nodeForDirectory(db, part);
    // The root and an unknown path both count as not found, and the id is cleared.
    if (t.nodeId == QStringLiteral("0") || t.nodeId.isEmpty()) {
        t.kind = LinkTarget::NotFound;
        t.nodeId.clear();
        return t;
    }
    if (!document) {
        t.kind = LinkTarget::Attachment;
        return t;
    }
    t.kind = LinkTarget::Document;
    // The document URL is rebuilt from the node rather than copied from the followed URL.
    t.documentUrl = DocumentUrlForNode(db, t.nodeId);
    return t;
}

} // namespace zel
