#pragma once

#include <QByteArray>
#include <QString>
#include <gumbo.h>
#include <memory>
#include <vector>

namespace zel {

// Elements nested deeper than this are flattened away before mail HTML is parsed.
constexpr int kMaxHtmlDepth = 400;

// Drops the start tags (and their end tags) of elements that would nest deeper than maxDepth,
// keeping their content; one pass over the text. Returns the text itself when nothing is that deep.
// The depth is estimated the way an HTML parser nests: void and raw-text elements add no level, an
// end tag closes up to its element, and paragraphs, list items and cells close their open siblings.
QByteArray FlattenDeepHtml(const QByteArray& html, int maxDepth = kMaxHtmlDepth);

// Received or stored HTML parsed for reading: flattened first, the tree allocated from one arena
// that is released at once (gumbo frees its own trees recursively, which deep input turns into a
// stack overflow), and the parser's error list capped. Walks over the tree must be iterative.
class HtmlTree {
public:
    explicit HtmlTree(const QByteArray& html, int maxDepth = kMaxHtmlDepth);
    ~HtmlTree();
    HtmlTree(const HtmlTree&) = delete;
    HtmlTree& operator=(const HtmlTree&) = delete;

    // The text that was parsed: the positions in the tree point into it.
    const QByteArray& source() const { return source_; }
    bool ok() const { return output_ != nullptr; }
    const GumboNode* document() const { return output_ ? output_->document : nullptr; }
    const GumboNode* root() const { return output_ ? output_->root : nullptr; }

private:
    struct Arena;
    std::unique_ptr<Arena> arena_;
    QByteArray source_;
    GumboOutput* output_ = nullptr;
};

// The children of an element, template or document node; nullptr for other nodes.
const GumboVector* HtmlChildren(const GumboNode* node);

// Calls f(const GumboElement&) for every element and template at or below node, in document order,
// without recursion (deep markup must not exhaust the stack).
template <class F> void ForEachElement(const GumboNode* node, F&& f) {
    std::vector<const GumboNode*> stack{node};
    while (!stack.empty()) {
        const GumboNode* n = stack.back();
        stack.pop_back();
        if (!n) continue;
        if (n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE) f(n->v.element);
        if (const GumboVector* children = HtmlChildren(n))
            for (unsigned i = children->length; i > 0; --i)
                stack.push_back(static_cast<const GumboNode*>(children->data[i - 1]));
    }
}

// The attribute through which an element shows a picture: "background" of BODY, TABLE and TD, "src" of
// IMG; nullptr for other elements.
inline const char* PictureAttribute(GumboTag tag) {
    switch (tag) {
    case GUMBO_TAG_BODY:
    case GUMBO_TAG_TABLE:
    case GUMBO_TAG_TD:
        return "background";
    case GUMBO_TAG_IMG:
        return "src";
    default:
        return nullptr;
    }
}

// Calls f(const GumboElement&, const GumboAttribute&, const QString& value) for every picture attribute at or
// below node whose trimmed value is not empty.
template <class F> void ForEachPictureReference(const GumboNode* node, F&& f) {
    ForEachElement(node, [&](const GumboElement& e) {
        const char* attr = PictureAttribute(e.tag);
        if (!attr) return;
        const GumboAttribute* a = gumbo_get_attribute(&e.attributes, attr);
        if (!a) return;
        const QString value = QString::fromUtf8(a->value).trimmed();
        if (!value.isEmpty()) f(e, *a, value);
    });
}

// Whether markup may carry a picture attribute at all: "src" or "background" somewhere in it, in any
// letter case. Attribute names know no escapes, so text without either word needs no parse to find them.
inline bool MayNamePicture(const QByteArray& html) {
    const QByteArray lower = html.toLower();
    return lower.contains("src") || lower.contains("background");
}

// Attribute values replaced in the text a tree was parsed from: only those values change, the rest of
// the text stays byte for byte.
class AttributeSplices {
public:
    explicit AttributeSplices(const QByteArray& source) : source_(source) {}
    // The attribute's value as written (quotes included) becomes value, quoted and escaped; false when
    // the value is not in the source (an attribute without one, or one the parser made up).
    bool replace(const GumboAttribute* a, const QByteArray& value);
    QByteArray result();

private:
    struct Splice {
        size_t offset, length;
        QByteArray text;
    };
    const QByteArray& source_;
    std::vector<Splice> splices_;
};

} // namespace zel
