/*
 * Parses the browser's JSON request in place, without copying the buffer. ReadHostRequest drives a
 * Reader cursor over the mutable bytes. The top level must be one object: string values of the six
 * known members become views into the buffer, and every other value is checked for JSON syntax and
 * skipped. Reader::string rewrites escapes behind the cursor and zero-terminates each result, so
 * the call changes json and the returned views are valid only while json lives.
 */
#include "collector/HostRequest.h"

#include <array>
#include <cstring>

namespace zel::collect {

namespace {

// A request is one flat object; anything nested deeper than this is not one of ours.
constexpr int kMaxDepth = 32;

// Bytes that go through a string unchanged: all but the quote, the backslash and control characters.
constexpr std::array<bool, 256> kPlain = [] {
    // The array is value-initialised, so bytes 0x00 to 0x1F stay false and a raw control character
    // makes the string malformed.
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 256; ++c)
        plain[size_t(c)] = c != '"' && c != '\\';
    return plain;
}();

// Writes one code point as 1 to 4 UTF-8 bytes and returns the position after them; for example,
// U+00E9 gives C3 A9 and U+1F600 gives F0 9F 98 80.
char* putUtf8(char* out, char32_t c) {
    if (c < 0x80) {
        *out++ = char(c);
    } else if (c < 0x800) {
        *out++ = char(0xC0 | (c >> 6));
        *out++ = char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *out++ = char(0xE0 | (c >> 12));
        *out++ = char(0x80 | ((c >> 6) & 0x3F));
        *out++ = char(0x80 | (c & 0x3F));
    } else {
        *out++ = char(0xF0 | (c >> 18));
        *out++ = char(0x80 | ((c >> 12) & 0x3F));
        *out++ = char(0x80 | ((c >> 6) & 0x3F));
        *out++ = char(0x80 | (c & 0x3F));
    }
    return out;
}

// A forward-only cursor over [p_, end_). Each reading method returns false or nullopt on malformed
// input and may already have advanced p_, so any failure is final for the whole request.
class Reader {
public:
    Reader(char* begin, char* end) : p_(begin), end_(end) {}

    bool atEnd() const { return p_ == end_; }
    bool next(char c) const { return p_ < end_ && *p_ == c; }
    void blanks() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r'))
            ++p_;
    }
    bool take(char c) {
        if (!next(c)) return false;
        ++p_;
        return true;
    }

    // A string, unescaped where it stands: the writer never overtakes the reader, since no escape is
    // shorter than what it stands for. A zero byte follows the result.
    std::optional<QByteArrayView> string() {
        if (!take('"')) return std::nullopt;
        char* const start = p_;
        char* w = p_;
        for (;;) {
            // Copies the run of plain bytes down to w in one move; until the first escape, w
            // equals p_ and nothing is moved.
            char* r = p_;
            while (r < end_ && kPlain[uchar(*r)])
                ++r;
            if (w != p_) std::memmove(w, p_, size_t(r - p_));
            w += r - p_;
            p_ = r;
            if (p_ == end_) return std::nullopt;
            const uchar c = uchar(*p_);
            // w never passes the closing quote, so the terminating zero lands on that quote or
            // before it and stays inside json.
            if (c == '"') {
                ++p_;
                *w = '\0';
                return QByteArrayView(start, w - start);
            }
            // Any other non-plain byte here is a control character, or a backslash with nothing
            // after it, and both are rejected.
            if (c != '\\' || end_ - p_ < 2) return std::nullopt;
            const char e = p_[1];
            p_ += 2;
            switch (e) {
            case '"':
            case '\\':
            case '/':
                *w++ = e;
                break;
            case 'b':
                *w++ = '\b';
                break;
            case 'f':
                *w++ = '\f';
                break;
            case 'n':
                *w++ = '\n';
                break;
            case 'r':
                *w++ = '\r';
                break;
            case 't':
                *w++ = '\t';
                break;
            case 'u': {
                const std::optional<char16_t> unit = hex4();
                if (!unit) return std::nullopt;
                char32_t code = *unit;
                if (code >= 0xD800 && code <= 0xDBFF) {
                    // A pair makes one character; a half on its own stands for no character.
                    char* const back = p_;
                    std::optional<char16_t> low;
                    if (end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') {
                        p_ += 2;
                        low = hex4();
                    }
                    if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
                        code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
                    } else {
                        p_ = back;
                        code = 0xFFFD;
                    }
                } else if (code >= 0xDC00 && code <= 0xDFFF) {
                    code = 0xFFFD;
                }
                w = putUtf8(w, code);
                break;
            }
            default:
                return std::nullopt;
            }
        }
    }

    // Any value, read over.
    bool skipValue(int depth) {
        blanks();
        if (p_ == end_) return false;
        switch (*p_) {
        case '"':
            return string().has_value();
        case '{':
        case '[': {
            // Depth counts open containers, and ReadHostRequest starts member values at 1, so a
            // value nesting 32 containers is refused.
            if (depth >= kMaxDepth) return false;
            const bool object = *p_ == '{';
            const char close = object ? '}' : ']';
            ++p_;
            blanks();
            // An empty container closes at once. Otherwise a value must follow each comma, so a
            // trailing comma fails.
            if (take(close)) return true;
            for (;;) {
                if (object) {
                    blanks();
                    if (!string()) return false;
                    blanks();
                    if (!take(':')) return false;
                }
                if (!skipValue(depth + 1)) return false;
                blanks();
                if (take(',')) continue;
                return take(close);
            }
        }
        case 't':
            return word("true");
        case 'f':
            return word("false");
        case 'n':
            return word("null");
        default:
            // Anything else must be a number, so a stray character fails there.
            return number();
        }
    }

private:
    // Reads exactly four hex digits, upper or lower case, into one UTF-16 unit.
    std::optional<char16_t> hex4() {
        if (end_ - p_ < 4) return std::nullopt;
        char16_t v = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = *p_++;
            int d;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            else
                return std::nullopt;
            v = char16_t(v * 16 + d);
        }
        return v;
    }
    bool word(const char* w) {
        const size_t n = std::strlen(w);
        // Checks that the whole word fits before comparing, so a prefix such as "tru" at the end
        // fails.
        if (size_t(end_ - p_) < n || std::memcmp(p_, w, n) != 0) return false;
        p_ += n;
        return true;
    }
    bool digits() {
        const char* const from = p_;
        while (p_ < end_ && *p_ >= '0' && *p_ <= '9')
            ++p_;
        return p_ != from;
    }
    // Follows the JSON number grammar: an optional minus, then 0 or digits without a leading zero,
    // then an optional fraction and exponent. "01" and "1." are refused, while "-0.5e+3" is
    // accepted.
    bool number() {
        take('-');
        if (take('0')) {
            if (next('0') || (p_ < end_ && *p_ >= '1' && *p_ <= '9')) return false;
        } else if (!digits()) {
            return false;
        }
        if (take('.') && !digits()) return false;
        if (take('e') || take('E')) {
            if (!take('+')) take('-');
            if (!digits()) return false;
        }
        return true;
    }

    char* p_;
    char* const end_;
};

} // namespace

std::optional<HostRequest> ReadHostRequest(QByteArray& json) {
    Reader r(json.data(), json.data() + json.size());
    r.blanks();
    if (!r.take('{')) return std::nullopt;
    HostRequest req;
    r.blanks();
    if (!r.take('}')) {
        for (;;) {
            r.blanks();
            const std::optional<QByteArrayView> key = r.string();
            if (!key) return std::nullopt;
            r.blanks();
            if (!r.take(':')) return std::nullopt;
            r.blanks();
            // Unknown keys map to nullptr: their value is still checked but stored nowhere.
            QByteArrayView* const field = *key == QByteArrayView("type")        ? &req.type
                                          : *key == QByteArrayView("url")       ? &req.url
                                          : *key == QByteArrayView("title")     ? &req.title
                                          : *key == QByteArrayView("html")      ? &req.html
                                          : *key == QByteArrayView("bodyTag")   ? &req.bodyTag
                                          : *key == QByteArrayView("selection") ? &req.selection
                                                                                : nullptr;
            // A member named twice counts with its last value.
            if (r.next('"')) {
                const std::optional<QByteArrayView> value = r.string();
                if (!value) return std::nullopt;
                if (field) *field = *value;
                // A string selection, even an empty one, marks a range as present.
                if (field == &req.selection) req.hasSelection = true;
            } else {
                if (!r.skipValue(1)) return std::nullopt;
                // A non-string value empties the field and, for selection, clears a range set by
                // an earlier duplicate.
                if (field) *field = QByteArrayView();
                if (field == &req.selection) req.hasSelection = false;
            }
            r.blanks();
            if (r.take(',')) continue;
            if (r.take('}')) break;
            return std::nullopt;
        }
    }
    r.blanks();
    // Anything other than blanks after the closing brace makes the whole request invalid.
    if (!r.atEnd()) return std::nullopt;
    return req;
}

} // namespace zel::collect
