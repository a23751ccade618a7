#include "mail/HtmlTree.h"

#include <QHash>
#include <QSet>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace zel {

namespace {

bool isAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

using Names = QSet<QByteArray>;

// Elements that never hold content.
const Names& voidElements() {
    static const Names s{"area", "base",  "basefont", "bgsound", "br",   "col",   "embed",  "frame", "hr", "image",
                         "img",  "input", "keygen",   "link",    "meta", "param", "source", "track", "wbr"};
    return s;
}

// Elements whose content is text up to their own end tag.
const Names& rawTextElements() {
    static const Names s{"script", "style", "xmp", "iframe", "noembed", "noframes", "textarea", "title"};
    return s;
}

// Where the search for an element to close stops.
const Names& scopeBoundaries() {
    static const Names s{"applet", "caption", "html", "table", "td", "th", "marquee", "object", "template"};
    return s;
}

// Elements with rules of their own: an unknown end tag does not close past them.
const Names& specialElements() {
    static const Names s{
        "address",  "applet",  "area",     "article", "aside",  "base",      "basefont",   "bgsound",  "blockquote",
        "body",     "br",      "button",   "caption", "center", "col",       "colgroup",   "dd",       "details",
        "dir",      "div",     "dl",       "dt",      "embed",  "fieldset",  "figcaption", "figure",   "footer",
        "form",     "frame",   "frameset", "h1",      "h2",     "h3",        "h4",         "h5",       "h6",
        "head",     "header",  "hgroup",   "hr",      "html",   "iframe",    "img",        "input",    "li",
        "link",     "listing", "main",     "marquee", "menu",   "meta",      "nav",        "noembed",  "noframes",
        "noscript", "object",  "ol",       "p",       "param",  "plaintext", "pre",        "script",   "section",
        "select",   "source",  "style",    "summary", "table",  "tbody",     "td",         "template", "textarea",
        "tfoot",    "th",      "thead",    "title",   "tr",     "track",     "ul",         "wbr",      "xmp"};
    return s;
}

// Start tags that close an open paragraph.
const Names& closesParagraph() {
    static const Names s{"address", "article", "aside",    "blockquote", "center", "details",   "dialog",  "dir",
                         "div",     "dl",      "fieldset", "figcaption", "figure", "footer",    "header",  "hgroup",
                         "main",    "menu",    "nav",      "ol",         "p",      "section",   "summary", "ul",
                         "h1",      "h2",      "h3",       "h4",         "h5",     "h6",        "pre",     "listing",
                         "form",    "li",      "dd",       "dt",         "xmp",    "plaintext", "table"};
    return s;
}

class Flattener {
public:
    Flattener(const QByteArray& in, int maxDepth) : in_(in), n_(in.size()), maxDepth_(std::max(1, maxDepth)) {}

    QByteArray run() {
        qsizetype i = 0;
        while (i < n_) {
            const qsizetype lt = in_.indexOf('<', i);
            if (lt < 0) break;
            i = markup(lt);
        }
        if (!changed_) return in_;
        out_.append(in_.constData() + copied_, n_ - copied_);
        return out_;
    }

private:
    struct Open {
        QByteArray name;
        bool foreign; // svg or math: self-closing tags close there
    };

    char at(qsizetype i) const { return i < n_ ? in_[i] : '\0'; }

    // Markup at '<'; returns where scanning goes on.
    qsizetype markup(qsizetype lt) {
        const char c = at(lt + 1);
        if (c == '!' && at(lt + 2) == '-' && at(lt + 3) == '-') return comment(lt + 4);
        if (c == '!' || c == '?') return toClose(lt + 2);
        if (c == '/') {
            if (isAlpha(at(lt + 2))) return endTag(lt);
            return toClose(lt + 2);
        }
        if (isAlpha(c)) return startTag(lt);
        return lt + 1;
    }

    qsizetype comment(qsizetype from) {
        // "<!-->" and "<!--->" end at once.
        if (at(from) == '>') return from + 1;
        if (at(from) == '-' && at(from + 1) == '>') return from + 2;
        const qsizetype end = in_.indexOf("-->", from);
        return end < 0 ? n_ : end + 3;
    }

    qsizetype toClose(qsizetype from) {
        const qsizetype end = in_.indexOf('>', from);
        return end < 0 ? n_ : end + 1;
    }

    // The tag name at from, lower case; *end receives where it ends.
    QByteArray tagName(qsizetype from, qsizetype* end) const {
        qsizetype i = from;
        while (i < n_ && !isSpace(in_[i]) && in_[i] != '/' && in_[i] != '>')
            ++i;
        QByteArray name(in_.constData() + from, i - from);
        for (char& ch : name)
            ch = lower(ch);
        *end = i;
        return name;
    }

    // Skips the attributes up to the '>' that ends the tag; -1 when the text ends first (the parser
    // drops such a tag). selfClosing tells whether it ended in "/>".
    qsizetype attributes(qsizetype i, bool* selfClosing) const {
        *selfClosing = false;
        while (i < n_) {
            const char ch = in_[i];
            if (ch == '>') return i + 1;
            if (ch == '/') {
                *selfClosing = at(i + 1) == '>';
                ++i;
                continue;
            }
            if (isSpace(ch)) {
                ++i;
                continue;
            }
            // Attribute name (a leading '=' belongs to it), then an optional value.
            ++i;
            while (i < n_ && !isSpace(in_[i]) && in_[i] != '/' && in_[i] != '>' && in_[i] != '=')
                ++i;
            while (i < n_ && isSpace(in_[i]))
                ++i;
            if (at(i) != '=') continue;
            ++i;
            while (i < n_ && isSpace(in_[i]))
                ++i;
            if (at(i) == '"' || at(i) == '\'') {
                const qsizetype close = in_.indexOf(in_[i], i + 1);
                if (close < 0) return -1;
                i = close + 1;
            } else {
                while (i < n_ && !isSpace(in_[i]) && in_[i] != '>')
                    ++i;
            }
        }
        return -1;
    }

    void drop(qsizetype from, qsizetype to) {
        out_.append(in_.constData() + copied_, from - copied_);
        copied_ = to;
        changed_ = true;
    }

    void push(const QByteArray& name, bool foreign) {
        stack_.push_back({name, foreign});
        if (foreign) ++foreignDepth_;
    }

    void popTo(size_t index) {
        while (stack_.size() > index) {
            if (stack_.back().foreign) --foreignDepth_;
            stack_.pop_back();
        }
    }

    // Index of the innermost open element named name, searching down until an element of stopAt.
    std::ptrdiff_t find(const QByteArray& name, const Names& stopAt, const Names* alsoStopAt = nullptr) const {
        for (size_t k = stack_.size(); k > 0; --k) {
            const QByteArray& open = stack_[k - 1].name;
            if (open == name) return std::ptrdiff_t(k - 1);
            if (stopAt.contains(open) || (alsoStopAt && alsoStopAt->contains(open))) return -1;
        }
        return -1;
    }

    void closeParagraph() {
        static const Names button{"button"};
        const std::ptrdiff_t p = find("p", scopeBoundaries(), &button);
        if (p >= 0) popTo(size_t(p));
    }

    // A new list item or cell closes an open sibling of its kind.
    void closeSibling(const QByteArray& name) {
        static const Names lists{"ol", "ul"};
        static const Names tables{"table", "html", "template"};
        if (name == "li") {
            const std::ptrdiff_t k = find("li", scopeBoundaries(), &lists);
            if (k >= 0) popTo(size_t(k));
        } else if (name == "dd" || name == "dt") {
            for (const char* sibling : {"dd", "dt"}) {
                const std::ptrdiff_t k = find(sibling, scopeBoundaries(), &lists);
                if (k >= 0) popTo(size_t(k));
            }
        } else if (name == "td" || name == "th" || name == "tr") {
            for (const char* cell : {"td", "th"}) {
                const std::ptrdiff_t k = find(cell, tables);
                if (k >= 0) popTo(size_t(k));
            }
            if (name == "tr") {
                const std::ptrdiff_t k = find("tr", tables);
                if (k >= 0) popTo(size_t(k));
            }
        } else if (name == "option" || name == "optgroup") {
            if (!stack_.empty() && stack_.back().name == "option") popTo(stack_.size() - 1);
        }
    }

    qsizetype startTag(qsizetype lt) {
        qsizetype nameEnd = 0;
        const QByteArray name = tagName(lt + 1, &nameEnd);
        bool selfClosing = false;
        const qsizetype end = attributes(nameEnd, &selfClosing);
        if (end < 0) return n_;
        if (name == "html" || name == "head" || name == "body" || name == "frameset") return end;
        if (voidElements().contains(name) || (selfClosing && foreignDepth_ > 0)) return end;
        if (foreignDepth_ == 0) {
            if (name == "plaintext") return n_;
            if (rawTextElements().contains(name)) return rawTextEnd(end, name);
            if (closesParagraph().contains(name)) closeParagraph();
            closeSibling(name);
        }
        if (int(stack_.size()) >= maxDepth_) {
            drop(lt, end);
            ++dropped_[name];
            return end;
        }
        push(name, name == "svg" || name == "math");
        return end;
    }

    // Raw text runs to "</name"; its end tag then goes through endTag like any other.
    qsizetype rawTextEnd(qsizetype from, const QByteArray& name) const {
        qsizetype i = from;
        while ((i = in_.indexOf("</", i)) >= 0) {
            qsizetype k = 0;
            while (k < name.size() && lower(at(i + 2 + k)) == name[k])
                ++k;
            const char after = at(i + 2 + k);
            if (k == name.size() && (isSpace(after) || after == '/' || after == '>')) return i;
            i += 2;
        }
        return n_;
    }

    qsizetype endTag(qsizetype lt) {
        qsizetype nameEnd = 0;
        const QByteArray name = tagName(lt + 2, &nameEnd);
        bool selfClosing = false;
        const qsizetype end = attributes(nameEnd, &selfClosing);
        if (end < 0) return n_;
        const auto d = dropped_.find(name);
        if (d != dropped_.end() && *d > 0) {
            --*d;
            drop(lt, end);
            return end;
        }
        const bool special = specialElements().contains(name) || scopeBoundaries().contains(name);
        const std::ptrdiff_t k = find(name, special ? scopeBoundaries() : specialElements());
        if (k >= 0) popTo(size_t(k));
        return end;
    }

    const QByteArray& in_;
    const qsizetype n_;
    const int maxDepth_;
    std::vector<Open> stack_;
    int foreignDepth_ = 0;
    QHash<QByteArray, qint64> dropped_;
    QByteArray out_;
    qsizetype copied_ = 0;
    bool changed_ = false;
};

// Bump allocation in blocks; nothing is freed before the whole arena goes.
constexpr size_t kArenaBlock = 256 * 1024;
constexpr size_t kAlign = alignof(std::max_align_t);

} // namespace

struct HtmlTree::Arena {
    std::vector<void*> blocks;
    char* next = nullptr;
    size_t left = 0;

    ~Arena() {
        for (void* b : blocks)
            std::free(b);
    }

    void* allocate(size_t size) {
        size = (size + kAlign - 1) & ~(kAlign - 1);
        if (size > kArenaBlock / 4) {
            void* own = std::malloc(size);
            if (!own) std::abort();
            blocks.push_back(own);
            return own;
        }
        if (size > left) {
            void* block = std::malloc(kArenaBlock);
            if (!block) std::abort();
            blocks.push_back(block);
            next = static_cast<char*>(block);
            left = kArenaBlock;
        }
        void* p = next;
        next += size;
        left -= size;
        return p;
    }

    static void* gumboAllocate(void* self, size_t size) { return static_cast<Arena*>(self)->allocate(size); }
    static void gumboFree(void*, void*) {}
};

QByteArray FlattenDeepHtml(const QByteArray& html, int maxDepth) {
    return Flattener(html, maxDepth).run();
}

HtmlTree::HtmlTree(const QByteArray& html, int maxDepth)
    : arena_(std::make_unique<Arena>()), source_(FlattenDeepHtml(html, maxDepth)) {
    GumboOptions options = kGumboDefaultOptions;
    options.allocator = &Arena::gumboAllocate;
    options.deallocator = &Arena::gumboFree;
    options.userdata = arena_.get();
    options.max_errors = 100; // hostile markup would otherwise record an error per token
    output_ = gumbo_parse_with_options(&options, source_.constData(), size_t(source_.size()));
}

// The arena holds the whole tree: it goes in one step, without gumbo's recursive destroy.
HtmlTree::~HtmlTree() = default;

const GumboVector* HtmlChildren(const GumboNode* node) {
    if (!node) return nullptr;
    if (node->type == GUMBO_NODE_DOCUMENT) return &node->v.document.children;
    if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) return &node->v.element.children;
    return nullptr;
}

} // namespace zel
