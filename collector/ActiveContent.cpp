/*
 * Strips markup that runs code from HTML by parsing it into a Gumbo tree through HtmlTree and
 * writing the tree back out. serialize walks the tree with an explicit stack. It asks
 * droppedElement whether to skip a whole subtree, tagName for the name to write and writeStartTag,
 * which consults droppedAttribute and plainAttributeName, for the start tag. Character data goes
 * through escapeText or the raw-text rule. RemoveActiveContent is the one function outside the
 * anonymous namespace and returns an empty string when the tree cannot be built.
 */
#include "collector/ActiveContent.h"

#include <QByteArray>
#include <cstring>
#include <vector>

#include "mail/HtmlTree.h"

namespace zel {

namespace {

// Returning true drops the element with all its children, since serialize never pushes them. A
// meta element counts only when its http-equiv value, trimmed, equals refresh in any case.
bool droppedElement(const GumboElement& e) {
    switch (e.tag) {
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_OBJECT:
    case GUMBO_TAG_EMBED:
    case GUMBO_TAG_APPLET:
        return true;
    case GUMBO_TAG_META: {
        const GumboAttribute* a = gumbo_get_attribute(&e.attributes, "http-equiv");
        return a && qstricmp(QByteArray(a->value).trimmed().constData(), "refresh") == 0;
    }
    // An unknown tag is matched on its raw text: one beginning "<script" in any case is dropped.
    default:
        // An SVG script is a script too.
        return e.tag == GUMBO_TAG_UNKNOWN && e.original_tag.length >= 7 &&
               qstrnicmp(e.original_tag.data, "<script", 7) == 0;
    }
}

// A URL that runs script when followed or loaded; browsers skip blanks and control characters in the
// scheme, so the comparison does too.
bool scriptUrl(const char* value) {
    // Collects at most 12 lowercased characters up to and including the first colon, skipping
    // bytes up to 0x20; " Java\tScript:x" gives "javascript:".
    QByteArray scheme;
    for (const char* p = value; *p && scheme.size() < 12; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c <= 0x20) continue;
        scheme += char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (c == ':') break;
    }
    return scheme.startsWith("javascript:") || scheme.startsWith("vbscript:");
}

bool droppedAttribute(const GumboAttribute* a) {
    const char* name = a->name;
    // Any attribute whose name starts with "on" in any case is dropped, with no list of event
    // names.
    if ((name[0] == 'o' || name[0] == 'O') && (name[1] == 'n' || name[1] == 'N')) return true;
    // A frame's inline document is a page of its own, scripts and all.
    if (qstricmp(name, "srcdoc") == 0) return true;
    return scriptUrl(a->value);
}

// Written with a start tag only: serialize neither writes their children nor pushes a closing
// step.
bool voidElement(GumboTag tag) {
    switch (tag) {
    case GUMBO_TAG_AREA:
    case GUMBO_TAG_BASE:
    case GUMBO_TAG_BR:
    case GUMBO_TAG_COL:
    case GUMBO_TAG_HR:
    case GUMBO_TAG_IMG:
    case GUMBO_TAG_INPUT:
    case GUMBO_TAG_LINK:
    case GUMBO_TAG_META:
    case GUMBO_TAG_PARAM:
    case GUMBO_TAG_SOURCE:
    case GUMBO_TAG_TRACK:
    case GUMBO_TAG_WBR:
    case GUMBO_TAG_BASEFONT:
    case GUMBO_TAG_BGSOUND:
    case GUMBO_TAG_FRAME:
    case GUMBO_TAG_KEYGEN:
        return true;
    default:
        return false;
    }
}

// Parents whose text serialize writes unescaped, with only "</" altered.
bool rawText(GumboTag tag) {
    return tag == GUMBO_TAG_STYLE || tag == GUMBO_TAG_XMP || tag == GUMBO_TAG_IFRAME || tag == GUMBO_TAG_NOEMBED ||
           tag == GUMBO_TAG_NOFRAMES || tag == GUMBO_TAG_PLAINTEXT;
}

QByteArray tagName(const GumboElement& e) {
    if (e.tag != GUMBO_TAG_UNKNOWN) {
        if (e.tag_namespace == GUMBO_NAMESPACE_SVG && e.original_tag.length) {
            // SVG names keep their capitals (foreignObject, linearGradient).
            GumboStringPiece piece = e.original_tag;
            gumbo_tag_from_original_text(&piece);
            if (const char* svg = gumbo_normalize_svg_tagname(&piece)) return QByteArray(svg);
        }
        return QByteArray(gumbo_normalized_tagname(e.tag));
    }
    // For an unknown tag, the name is the raw tag text cut at the first blank, "/" or ">" and
    // lowercased, so "<My-Widget class=x>" gives "my-widget". The closing step calls tagName
    // again, so the start and end tags agree.
    GumboStringPiece piece = e.original_tag;
    gumbo_tag_from_original_text(&piece);
    QByteArray n(piece.data, qsizetype(piece.length));
    qsizetype end = 0;
    while (end < n.size() && n[end] != ' ' && n[end] != '\t' && n[end] != '\n' && n[end] != '\r' && n[end] != '\f' &&
           n[end] != '/' && n[end] != '>')
        ++end;
    n.truncate(end);
    // Only a plain name is written back; anything else becomes a neutral element.
    for (char& c : n) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == ':' || c == '.'))
            return QByteArrayLiteral("span");
    }
    return n.isEmpty() ? QByteArrayLiteral("span") : n;
}

// Text mode escapes &, < and >, while attribute mode escapes only & and ", which is enough inside
// a double-quoted value. As text, a<b & "c" becomes a&lt;b &amp; "c".
void escapeText(QByteArray& out, const char* text, bool attribute) {
    // Runs without a special character go in whole.
    const char* special = attribute ? "&\"" : "&<>";
    for (const char* p = text; *p;) {
        const size_t run = strcspn(p, special);
        out.append(p, qsizetype(run));
        p += run;
        if (!*p) break;
        switch (*p) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        }
        ++p;
    }
}

// Names that could end the tag or start another attribute are refused, and writeStartTag then
// skips the attribute.
bool plainAttributeName(const char* name) {
    if (!*name) return false;
    for (const char* p = name; *p; ++p)
        if (*p <= ' ' || *p == '"' || *p == '\'' || *p == '>' || *p == '/' || *p == '=' || *p == '<') return false;
    return true;
}

void writeStartTag(QByteArray& out, const GumboElement& e, const QByteArray& name) {
    out += '<';
    out += name;
    for (unsigned i = 0; i < e.attributes.length; ++i) {
        const auto* a = static_cast<const GumboAttribute*>(e.attributes.data[i]);
        if (droppedAttribute(a) || !plainAttributeName(a->name)) continue;
        out += ' ';
        // XLink-namespace attributes are written with an "xlink:" prefix before the stored name.
        if (a->attr_namespace == GUMBO_ATTR_NAMESPACE_XLINK) out += "xlink:";
        out += a->name;
        out += "=\"";
        escapeText(out, a->value, true);
        out += '"';
    }
    out += '>';
}

// sizeHint is the source length; an eighth more is reserved for the entities that escaping adds.
QByteArray serialize(const GumboNode* document, qsizetype sizeHint) {
    QByteArray out;
    out.reserve(sizeHint + sizeHint / 8);
    if (document->type == GUMBO_NODE_DOCUMENT && document->v.document.has_doctype) {
        out += "<!DOCTYPE ";
        // An empty doctype name is written as html.
        out += *document->v.document.name ? document->v.document.name : "html";
        out += '>';
    }
    // Iterative: (node, closing) pairs, so deep pages cannot exhaust the stack.
    struct Step {
        const GumboNode* node;
        bool close;
    };
    std::vector<Step> stack;
    // Children are pushed last first, so the first child is popped first and the output keeps
    // document order.
    if (const GumboVector* top = HtmlChildren(document))
        for (unsigned i = top->length; i > 0; --i)
            stack.push_back({static_cast<const GumboNode*>(top->data[i - 1]), false});
    while (!stack.empty()) {
        const Step step = stack.back();
        stack.pop_back();
        const GumboNode* n = step.node;
        switch (n->type) {
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: {
            const GumboElement& e = n->v.element;
            const QByteArray name = tagName(e);
            if (step.close) {
                out += "</" + name + '>';
                break;
            }
            if (droppedElement(e)) break;
            writeStartTag(out, e, name);
            if (voidElement(e.tag)) break;
            // The closing step sits under the children, so the end tag is written only after every
            // descendant.
            stack.push_back({n, true});
            for (unsigned i = e.children.length; i > 0; --i)
                stack.push_back({static_cast<const GumboNode*>(e.children.data[i - 1]), false});
            break;
        }
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA: {
            const GumboNode* parent = n->parent;
            if (parent && parent->type == GUMBO_NODE_ELEMENT && rawText(parent->v.element.tag)) {
                // Raw text ends at its end tag only; one written inside would close it early.
                QByteArray raw = n->v.text.text;
                // For example, a</style>b inside a style element becomes a<\/style>b.
                raw.replace("</", "<\\/");
                out += raw;
            } else {
                escapeText(out, n->v.text.text, false);
            }
            break;
        }
        case GUMBO_NODE_COMMENT: {
            QByteArray text = n->v.text.text;
            // No "-->" can appear inside a comment, so a-->b becomes a- ->b.
            text.replace("--", "- -");
            out += "<!--" + text + "-->";
            break;
        }
        case GUMBO_NODE_DOCUMENT:
            break;
        }
    }
    return out;
}

} // namespace

QString RemoveActiveContent(const QString& html) {
    const HtmlTree tree(html.toUtf8());
    // An unparsable page yields an empty string, which StoreCollectedPage reports as a page that
    // could not be read.
    if (!tree.ok()) return {};
    return QString::fromUtf8(serialize(tree.document(), tree.source().size()));
}

} // namespace zel
