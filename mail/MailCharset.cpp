/*
 * Turns mail bytes into QString. A charset label is mapped to an iconv name and converted to
 * UTF-8. Unlabelled text, or text whose conversion fails, is tested as UTF-8 and otherwise read as
 * Latin-1 or the system code page. DecodeHeaderWords splits a header value into plain runs and RFC
 * 2047 encoded words, joins adjacent words of one charset, and passes each run to decodeCharset or
 * decodeUnlabelled; nothing is kept between calls except the static alias table.
 */
#include "mail/MailCharset.h"

#include <QHash>
#include <cerrno>
#include <iconv.h>

#include "platform/CodePage.h"

namespace zel {

// Gives the digit's value in either case, or -1 so callers can check both digits before combining
// them; 'B' gives 11.
int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

namespace {

// Names mail programs write for charsets that iconv knows under another name, or that are in
// practice a superset.
QByteArray iconvName(const QByteArray& charset) {
    // Tidies the label before lookup: for example "\"UTF-8*en\"" loses its quotes and suffix to
    // become utf-8, which is not in the table and comes back as "UTF-8".
    QByteArray c = charset.trimmed().toLower();
    // The size test keeps a lone '"' from counting as both opening and closing quote.
    if (c.startsWith('"') && c.endsWith('"') && c.size() >= 2) c = c.mid(1, c.size() - 2);
    const qsizetype star = c.indexOf('*'); // RFC 2231 language suffix
    if (star >= 0) c.truncate(star);
    static const QHash<QByteArray, QByteArray> aliases{
        {"gb2312", "GB18030"},
        {"gbk", "GB18030"},
        {"x-gbk", "GB18030"},
        {"cp936", "GB18030"},
        {"ks_c_5601-1987", "CP949"},
        {"euc-kr", "CP949"},
        {"iso-8859-1", "WINDOWS-1252"},
        {"us-ascii", "WINDOWS-1252"},
        {"ascii", "WINDOWS-1252"},
        {"latin1", "WINDOWS-1252"},
        {"x-sjis", "CP932"},
        {"shift_jis", "CP932"},
        {"ms932", "CP932"},
        {"big5", "BIG5-HKSCS"},
        {"unicode-1-1-utf-7", "UTF-7"},
        {"utf8", "UTF-8"},
        {"iso-2022-jp", "ISO-2022-JP-3"},
    };
    const auto it = aliases.constFind(c);
    // Unlisted names go to iconv upper-cased; an empty label stays empty, and decodeCharset takes
    // that as unlabelled.
    return it != aliases.constEnd() ? *it : c.toUpper();
}

bool convert(const QByteArray& in, const QByteArray& from, QString* out) {
    // An unknown name fails here and leaves out untouched.
    iconv_t cd = iconv_open("UTF-8", from.constData());
    if (cd == iconv_t(-1)) return false;
    QByteArray buf;
    // Starts at four output bytes per input byte; on E2BIG the buffer doubles and dst is rebuilt
    // from the written offset, because resize may move the data.
    buf.resize(in.size() * 4 + 16);
    char* src = const_cast<char*>(in.constData());
    size_t srcLeft = size_t(in.size());
    char* dst = buf.data();
    size_t dstLeft = size_t(buf.size());
    bool ok = true;
    while (srcLeft > 0) {
        if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) == size_t(-1)) {
            if (errno == E2BIG) {
                const qsizetype used = dst - buf.data();
                buf.resize(buf.size() * 2);
                dst = buf.data() + used;
                dstLeft = size_t(buf.size() - used);
                continue;
            }
            // Any other error, such as an invalid or truncated sequence, fails the whole
            // conversion; no partial text is returned.
            ok = false;
            break;
        }
    }
    if (ok) iconv(cd, nullptr, nullptr, &dst, &dstLeft); // flush shift states
    iconv_close(cd);
    if (!ok) return false;
    // Only the bytes actually written are kept.
    buf.truncate(dst - buf.data());
    *out = QString::fromUtf8(buf);
    return true;
}

// Length of the valid UTF-8 sequence at p (1 for ASCII), 0 when invalid.
int utf8SequenceLength(const unsigned char* p, qsizetype left) {
    // Rejects lead bytes 0xC0, 0xC1 and above 0xF4, overlong forms (the min test), surrogates and
    // values beyond U+10FFFF; E2 82 AC gives cp 0x20AC and length 3, ED A0 80 gives 0xD800 and 0.
    const unsigned char c = p[0];
    if (c < 0x80) return 1;
    int n;
    unsigned min;
    unsigned cp;
    if (c >= 0xC2 && c <= 0xDF)
        n = 2, min = 0x80, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF)
        n = 3, min = 0x800, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4)
        n = 4, min = 0x10000, cp = c & 0x07;
    else
        return 0;
    // A sequence cut off by the end of the input counts as invalid.
    if (left < n) return 0;
    for (int i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

// Scans bytes: returns false on an invalid sequence; multi is set when a multi-byte sequence was seen.
bool scanUtf8(const QByteArray& bytes, bool* multi) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    *multi = false;
    // Pure ASCII input is valid and leaves multi false.
    for (qsizetype i = 0; i < n;) {
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        const int len = utf8SequenceLength(p + i, n - i);
        if (len == 0) return false;
        *multi = true;
        i += len;
    }
    return true;
}

QByteArray decodeQWord(QByteArrayView text) {
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Q encoding: '_' is a space and "=XX" is a byte; an '=' without two hex digits after it
        // stays literal, so "a=3Db_c" gives "a=b c".
        if (c == '_') {
            out += ' ';
        } else if (c == '=' && i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 &&
                   HexDigitValue(text[i + 2]) >= 0) {
            out += char(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

bool IsValidUtf8(const QByteArray& bytes) {
    bool multi = false;
    return scanUtf8(bytes, &multi);
}

bool LooksLikeUtf8(const QByteArray& bytes) {
    bool multi = false;
    // ASCII alone is not enough: at least one multi-byte sequence must be present.
    return scanUtf8(bytes, &multi) && multi;
}

QString decodeUnlabelled(const QByteArray& bytes) {
    bool multi = false;
    // Valid UTF-8 with multi-byte sequences is read as UTF-8; pure ASCII is read as Latin-1, which
    // gives the same characters; anything invalid falls to the system code page.
    if (scanUtf8(bytes, &multi)) return multi ? QString::fromUtf8(bytes) : QString::fromLatin1(bytes);
    return fromSystemCodePage(bytes);
}

QString decodeCharset(const QByteArray& bytes, const QByteArray& charset, bool* ok) {
    // ok becomes true only when the bytes decoded under their own label; every fallback leaves it
    // false.
    if (ok) *ok = false;
    const QByteArray name = iconvName(charset);
    if (name.isEmpty()) return decodeUnlabelled(bytes);
    if (name == "UTF-8") {
        if (IsValidUtf8(bytes)) {
            if (ok) *ok = true;
            return QString::fromUtf8(bytes);
        }
        return fromSystemCodePage(bytes); // labelled UTF-8 but is not: older mailers' code page text
    }
    QString out;
    if (convert(bytes, name, &out)) {
        if (ok) *ok = true;
        return out;
    }
    // An unknown charset, or bytes that fail under it, falls back to guessing.
    return decodeUnlabelled(bytes);
}

namespace {

// The first position at or after a given one where a predicate holds, remembered: a later question
// from inside the run already answered gets the same answer without a new scan. This keeps the
// decoding of a header full of "=?" that never form a word linear.
template <typename Stop> class ForwardScan {
public:
    ForwardScan(const QByteArray& text, Stop stop) : text_(text), stop_(stop) {}
    qsizetype from(qsizetype pos) {
        // This reuse is sound because every index from scannedFrom_ up to found_ - 1 failed the
        // predicate.
        if (pos >= scannedFrom_ && pos <= found_) return found_;
        qsizetype i = pos;
        while (i < text_.size() && !stop_(text_, i))
            ++i;
        scannedFrom_ = pos;
        found_ = i;
        return i;
    }

private:
    const QByteArray& text_;
    Stop stop_;
    qsizetype scannedFrom_ = 1, found_ = 0; // nothing answered yet
};

} // namespace

// Example: "=?utf-8?B?w6k=?= =?UTF-8?Q?t=C3=A9?=" drops the blank between the words, joins C3 A9
// 74 C3 A9 under one charset, and decodes it once to "été", so a character split across two words
// still decodes whole.
QString DecodeHeaderWords(const QByteArray& value) {
    QString out;
    QByteArray pendingBytes, pendingCharset; // adjacent words of one charset are converted together
    auto flush = [&] {
        if (!pendingBytes.isEmpty()) out += decodeCharset(pendingBytes, pendingCharset);
        pendingBytes.clear();
    };
    const qsizetype n = value.size();
    qsizetype i = 0;
    bool lastWasWord = false;
    QByteArray plain, skippedGap;
    auto flushPlain = [&] {
        if (!plain.isEmpty()) out += decodeUnlabelled(plain);
        plain.clear();
    };
    // An encoded word holds no blank: its charset ends at '?', its text at "?=".
    ForwardScan charsetEnd(value, [](const QByteArray& v, qsizetype k) { return v[k] == '?' || v[k] == ' '; });
    ForwardScan textEnd(value, [](const QByteArray& v, qsizetype k) {
        return v[k] == ' ' || (v[k] == '?' && k + 1 < v.size() && v[k + 1] == '=');
    });
    while (i < n) {
        const qsizetype start = value.indexOf("=?", i);
        const qsizetype stop = start < 0 ? n : start;
        // Text between words: blanks alone between two encoded words go.
        if (stop > i) {
            const QByteArray gap = value.mid(i, stop - i);
            const bool blank = gap.trimmed().isEmpty();
            // A blank gap is held back only between a word and a following "=?"; if that turns out
            // not to be a word, the gap is restored below.
            if (lastWasWord && blank && start >= 0) {
                skippedGap = gap;
            } else {
                flush();
                plain += gap;
                lastWasWord = false;
            }
        }
        if (start < 0) break;
        // =?charset?X?text?=
        const qsizetype q1 = charsetEnd.from(start + 2);
        const qsizetype q2 = q1 + 2;
        bool shaped = q1 > start + 2 && q2 < n && value[q1] == '?' && value[q2] == '?' &&
                      QByteArray("bBqQ").contains(value[q1 + 1]);
        const qsizetype end = shaped ? textEnd.from(q2 + 1) : -1;
        shaped = shaped && end < n && value[end] == '?';
        // Not a word: "=?" is kept as text and the scan resumes past it, so the same match is not
        // found again.
        if (!shaped) {
            flush();
            plain += skippedGap + "=?";
            skippedGap.clear();
            i = start + 2;
            lastWasWord = false;
            continue;
        }
        // Plain text goes out before this word's bytes, so the output keeps the order of the
        // source.
        flushPlain();
        const QByteArray charset = value.mid(start + 2, q1 - start - 2);
        const QByteArrayView text(value.constData() + q2 + 1, end - q2 - 1);
        const QByteArray bytes = (value[q1 + 1] == 'b' || value[q1 + 1] == 'B')
                                     ? QByteArray::fromBase64(text.toByteArray())
                                     : decodeQWord(text);
        // A change of charset, compared without case, ends the current run of words.
        if (charset.toLower() != pendingCharset.toLower()) flush();
        pendingCharset = charset;
        pendingBytes += bytes;
        skippedGap.clear();
        lastWasWord = true;
        // Skips the closing "?=".
        i = end + 2;
    }
    flush();
    flushPlain();
    // Header values are one line; control characters never travel on.
    for (QChar& c : out)
        if (c == u'\r' || c == u'\n' || c == u'\t') c = u' ';
    // NUL characters are dropped as well.
    out.remove(QChar(0));
    return out;
}

} // namespace zel
