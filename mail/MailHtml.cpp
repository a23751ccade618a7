// Reference rewriting in received HTML, on a real HTML parser: the parser finds the attributes, and
// only their values are replaced in the original text.
#include "mail/TMimeDecorder.h"

#include <QHash>

#include "mail/HtmlTree.h"

namespace zel {

namespace {

// The parts by content id (as written and in lower case) and by content location, first one wins:
// a document may hold many references to many parts.
class PartIndex {
public:
    explicit PartIndex(const QList<TMsgPartInfo>& parts) {
        for (const TMsgPartInfo& p : parts) {
            if (!p.contentId.isEmpty()) {
                addFirst(byId_, p.contentId, &p);
                addFirst(byIdFolded_, p.contentId.toLower(), &p);
            }
            if (!p.contentLocation.isEmpty()) addFirst(byLocation_, p.contentLocation, &p);
        }
    }

    // The part a reference names, or nullptr.
    const TMsgPartInfo* find(const QByteArray& reference) const {
        const QByteArray value = reference.trimmed();
        if (value.isEmpty()) return nullptr;
        if (value.left(4).compare("cid:", Qt::CaseInsensitive) == 0) {
            const QByteArray id = QByteArray::fromPercentEncoding(value.mid(4)).trimmed();
            if (id.isEmpty()) return nullptr;
            if (const auto it = byId_.constFind(id); it != byId_.constEnd()) return *it;
            const auto it = byIdFolded_.constFind(id.toLower());
            return it != byIdFolded_.constEnd() ? *it : nullptr;
        }
        const auto it = byLocation_.constFind(value);
        return it != byLocation_.constEnd() ? *it : nullptr;
    }

private:
    static void addFirst(QHash<QByteArray, const TMsgPartInfo*>& h, const QByteArray& key, const TMsgPartInfo* p) {
        if (!h.contains(key)) h.insert(key, p);
    }
    QHash<QByteArray, const TMsgPartInfo*> byId_, byIdFolded_, byLocation_;
};

class Rewriter {
public:
    Rewriter(const QByteArray& source, const QList<TMsgPartInfo>& parts) : splices_(source), parts_(parts) {}

    void visit(const GumboNode* node) {
        ForEachElement(node, [this](const GumboElement& e) {
            if (const char* name = PictureAttribute(e.tag))
                rewriteReference(e, name);
            else if (e.tag == GUMBO_TAG_META)
                declareUtf8(e);
        });
    }

    QByteArray result() { return splices_.result(); }

private:
    void rewriteReference(const GumboElement& e, const char* name) {
        const GumboAttribute* a = gumbo_get_attribute(&e.attributes, name);
        if (!a) return;
        const TMsgPartInfo* part = parts_.find(QByteArray(a->value));
        if (!part || part->attachmentId.isEmpty()) return;
        splices_.replace(a, AttachmentLinkUrl(part->attachmentId).toUtf8());
    }

    // The stored document is Unicode: a declared charset of the message would mislead its reader.
    void declareUtf8(const GumboElement& e) {
        if (const GumboAttribute* c = gumbo_get_attribute(&e.attributes, "charset")) {
            splices_.replace(c, "utf-8");
            return;
        }
        const GumboAttribute* eq = gumbo_get_attribute(&e.attributes, "http-equiv");
        const GumboAttribute* content = gumbo_get_attribute(&e.attributes, "content");
        if (eq && content && QByteArray(eq->value).trimmed().compare("content-type", Qt::CaseInsensitive) == 0)
            splices_.replace(content, "text/html; charset=utf-8");
    }

    AttributeSplices splices_;
    const PartIndex parts_;
};

} // namespace

QString AttachmentLinkUrl(const QString& attachmentId) {
    return QStringLiteral("link://document/__zel_@cid:/") + attachmentId;
}

QString RewriteMailHtml(const QString& html, const QList<TMsgPartInfo>& parts) {
    const HtmlTree tree(html.toUtf8());
    // Markup too costly to parse is kept as text: nothing is lost, and nothing of it gets to act.
    if (!tree.ok())
        return QStringLiteral("<html><body><pre>") + html.toHtmlEscaped() + QStringLiteral("</pre></body></html>");
    Rewriter r(tree.source(), parts);
    r.visit(tree.root());
    return QString::fromUtf8(r.result());
}

} // namespace zel
