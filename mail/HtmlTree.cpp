#include "mail/HtmlTree.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <csetjmp>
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

// Elements the parser reopens after an implied close, until their own end tag comes.
const Names& formattingElements() {
    static const Names s{"a",    "b", "big",   "code",   "em",     "font", "i",
                         "nobr", "s", "small", "strike", "strong", "tt",   "u"};
    return s;
}

// Elements whose end forgets the formatting elements left open inside them.
const Names& formattingMarkers() {
    static const Names s{"applet", "caption", "marquee", "object", "td", "th", "template"};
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
    // What an open element is for the searches down the stack, worked out once when it opens: a search
    // on a deep stack then compares bits, not names.
    enum Kind : unsigned {
        Boundary = 1,  // scopeBoundaries()
        Special = 2,   // specialElements()
        Button = 4,    // "button"
        List = 8,      // "ol", "ul"
        TableStop = 16 // "table", "html", "template"
    };
    struct Open {
        QByteArray name;
        QByteArray key; // formatting elements: name and attributes as written
        bool foreign;   // svg or math: self-closing tags close there
        qint64 strayMark;
        unsigned kinds;
        bool marker; // formattingMarkers()
    };
    // A formatting element closed implicitly: the parser reopens it wherever text follows, so it
    // still counts towards the depth.
    struct Stray {
        QByteArray name, key;
        qint64 seq;
        bool alive;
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

    void push(const QByteArray& name, const QByteArray& key, bool foreign) {
        unsigned kinds = 0;
        if (scopeBoundaries().contains(name)) kinds |= Boundary;
        if (specialElements().contains(name)) kinds |= Special;
        if (name == "button") kinds |= Button;
        if (name == "ol" || name == "ul") kinds |= List;
        if (name == "table" || name == "html" || name == "template") kinds |= TableStop;
        stack_.push_back({name, key, foreign, nextSeq_, kinds, formattingMarkers().contains(name)});
        ++openByName_[name];
        if (foreign) ++foreignDepth_;
    }

    // Pops the element at index and everything above it.
    void popTo(size_t index) {
        while (stack_.size() > index) {
            const Open& top = stack_.back();
            if (top.foreign) --foreignDepth_;
            if (stack_.size() - 1 > index && !top.key.isEmpty()) addStray(top);
            if (top.marker) forgetStraysSince(top.strayMark);
            --openByName_[top.name];
            stack_.pop_back();
        }
    }

    void addStray(const Open& e) {
        int& count = strayCount_[e.key];
        if (count >= 3) return; // the parser keeps no more than three alike
        ++count;
        ++strayDepth_;
        ++strayByName_[e.name];
        strays_.push_back({e.name, e.key, nextSeq_++, true});
    }

    void killStray(Stray& st) {
        if (!st.alive) return;
        st.alive = false;
        --strayCount_[st.key];
        --strayDepth_;
        --strayByName_[st.name];
    }

    void forgetStraysSince(qint64 mark) {
        while (!strays_.empty() && strays_.back().seq >= mark) {
            killStray(strays_.back());
            strays_.pop_back();
        }
    }

    // An end tag of a formatting element that is not open any more ends its latest stray.
    void endStray(const QByteArray& name) {
        const auto n = strayByName_.constFind(name);
        if (n == strayByName_.constEnd() || *n <= 0) return;
        for (size_t k = strays_.size(); k > 0; --k)
            if (strays_[k - 1].alive && strays_[k - 1].name == name) {
                killStray(strays_[k - 1]);
                break;
            }
        while (!strays_.empty() && !strays_.back().alive)
            strays_.pop_back();
        // Ended strays in the middle are dropped once they outnumber the living.
        if (qsizetype(strays_.size()) > 2 * strayDepth_ + 64)
            strays_.erase(std::remove_if(strays_.begin(), strays_.end(), [](const Stray& st) { return !st.alive; }),
                          strays_.end());
    }

    // Index of the innermost open element named name, searching down until an element of a kind in
    // stopAt. A name not open at all is answered at once: every start tag of a deep page asks for an open
    // paragraph.
    std::ptrdiff_t find(const QByteArray& name, unsigned stopAt) const {
        const auto open = openByName_.constFind(name);
        if (open == openByName_.constEnd() || *open <= 0) return -1;
        for (size_t k = stack_.size(); k > 0; --k) {
            const Open& e = stack_[k - 1];
            if (e.name == name) return std::ptrdiff_t(k - 1);
            if (e.kinds & stopAt) return -1;
        }
        return -1;
    }

    void closeParagraph() {
        const std::ptrdiff_t p = find("p", Boundary | Button);
        if (p >= 0) popTo(size_t(p));
    }

    // A new list item or cell closes an open sibling of its kind.
    void closeSibling(const QByteArray& name) {
        if (name == "li") {
            const std::ptrdiff_t k = find("li", Boundary | List);
            if (k >= 0) popTo(size_t(k));
        } else if (name == "dd" || name == "dt") {
            for (const char* sibling : {"dd", "dt"}) {
                const std::ptrdiff_t k = find(sibling, Boundary | List);
                if (k >= 0) popTo(size_t(k));
            }
        } else if (name == "td" || name == "th" || name == "tr") {
            for (const char* cell : {"td", "th"}) {
                const std::ptrdiff_t k = find(cell, TableStop);
                if (k >= 0) popTo(size_t(k));
            }
            if (name == "tr") {
                const std::ptrdiff_t k = find("tr", TableStop);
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
        if (qint64(stack_.size()) + strayDepth_ >= maxDepth_) {
            drop(lt, end);
            ++dropped_[name];
            return end;
        }
        QByteArray key;
        if (foreignDepth_ == 0 && formattingElements().contains(name))
            key = name + ' ' + QByteArray(in_.constData() + nameEnd, end - 1 - nameEnd).trimmed();
        push(name, key, name == "svg" || name == "math");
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
        const std::ptrdiff_t k = find(name, special ? Boundary : Special);
        if (k >= 0)
            popTo(size_t(k));
        else if (foreignDepth_ == 0 && formattingElements().contains(name))
            endStray(name);
        return end;
    }

    const QByteArray& in_;
    const qsizetype n_;
    const int maxDepth_;
    std::vector<Open> stack_;
    int foreignDepth_ = 0;
    std::vector<Stray> strays_;
    QHash<QByteArray, int> strayCount_, strayByName_;
    qint64 strayDepth_ = 0;
    qint64 nextSeq_ = 0;
    QHash<QByteArray, qint64> dropped_;
    QHash<QByteArray, int> openByName_; // how many elements of each name are open
    QByteArray out_;
    qsizetype copied_ = 0;
    bool changed_ = false;
};

// Bump allocation in blocks; nothing is freed before the whole arena goes.
constexpr size_t kArenaBlock = 256 * 1024;
constexpr size_t kAlign = alignof(std::max_align_t);
constexpr size_t kArenaBase = 128 * 1024 * 1024;
constexpr size_t kArenaPerByte = 256;
constexpr size_t kArenaMost = size_t(1) << 30;

} // namespace

struct HtmlTree::Arena {
    explicit Arena(size_t limit) : budget(limit) {}
    std::vector<void*> blocks;
    char* next = nullptr;
    size_t left = 0;
    size_t used = 0;
    const size_t budget;
    std::jmp_buf* escape = nullptr;

    ~Arena() {
        for (void* b : blocks)
            std::free(b);
    }

    // Past the budget the parse is abandoned: the parser cannot report a failed allocation, so the
    // jump leaves it (its state is all in this arena, nothing else to undo).
    void* allocate(size_t size) {
        size = (size + kAlign - 1) & ~(kAlign - 1);
        used += size;
        if (used > budget || size > budget) std::longjmp(*escape, 1);
        if (size > kArenaBlock / 4) {
            void* own = std::malloc(size);
            if (!own) std::longjmp(*escape, 1);
            blocks.push_back(own);
            return own;
        }
        if (size > left) {
            void* block = std::malloc(kArenaBlock);
            if (!block) std::longjmp(*escape, 1);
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

namespace {

GumboOutput* parseWithin(const GumboOptions* options, const QByteArray& source, std::jmp_buf* escape) {
    if (setjmp(*escape) != 0) return nullptr;
    return gumbo_parse_with_options(options, source.constData(), size_t(source.size()));
}

} // namespace

HtmlTree::HtmlTree(const QByteArray& html, int maxDepth) : source_(FlattenDeepHtml(html, maxDepth)) {
    // Ordinary markup needs a few dozen bytes of tree per byte of text (deep tables a few hundred);
    // far more means a document built to multiply itself (formatting elements reopened in every
    // paragraph, say).
    arena_ = std::make_unique<Arena>(std::min(kArenaMost, kArenaBase + size_t(source_.size()) * kArenaPerByte));
    GumboOptions options = kGumboDefaultOptions;
    options.allocator = &Arena::gumboAllocate;
    options.deallocator = &Arena::gumboFree;
    options.userdata = arena_.get();
    options.max_errors = 100; // hostile markup would otherwise record an error per token
    std::jmp_buf escape;
    arena_->escape = &escape;
    output_ = parseWithin(&options, source_, &escape);
    arena_->escape = nullptr;
}

// The arena holds the whole tree: it goes in one step, without gumbo's recursive destroy.
HtmlTree::~HtmlTree() = default;

bool AttributeSplices::replace(const GumboAttribute* a, const QByteArray& value) {
    const char* base = source_.constData();
    const char* p = a->original_value.data;
    if (!p || a->original_value.length == 0 || p < base || p + a->original_value.length > base + source_.size())
        return false;
    QByteArray quoted = value;
    quoted.replace('&', "&amp;").replace('"', "&quot;");
    splices_.push_back({size_t(p - base), a->original_value.length, '"' + quoted + '"'});
    return true;
}

QByteArray AttributeSplices::result() {
    std::sort(splices_.begin(), splices_.end(), [](const Splice& a, const Splice& b) { return a.offset < b.offset; });
    QByteArray out;
    out.reserve(source_.size() + 256);
    size_t at = 0;
    for (const Splice& sp : splices_) {
        if (sp.offset < at) continue; // overlapping (cannot happen for distinct attributes)
        out.append(source_.constData() + at, qsizetype(sp.offset - at));
        out += sp.text;
        at = sp.offset + sp.length;
    }
    out.append(source_.constData() + at, source_.size() - qsizetype(at));
    return out;
}

const GumboVector* HtmlChildren(const GumboNode* node) {
    if (!node) return nullptr;
    if (node->type == GUMBO_NODE_DOCUMENT) return &node->v.document.children;
    if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) return &node->v.element.children;
    return nullptr;
}

} // namespace zel
