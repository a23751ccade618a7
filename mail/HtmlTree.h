#pragma once

#include <QByteArray>
#include <gumbo.h>
#include <memory>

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

} // namespace zel
