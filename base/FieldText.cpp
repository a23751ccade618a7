/*
 * Chooses how a stored 8-bit text field is decoded. A scan for well-formed two- and three-byte
 * UTF-8 sequences picks UTF-8; anything else is read in the system code page.
 */
#include "base/FieldText.h"

#include "platform/CodePage.h"

namespace zel {

bool FieldLooksLikeUtf8(const QByteArray& bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    bool found = false;
    qsizetype i = 0;
    // Example: "caf" C3 A9 (n=5) meets C3 at i=3; A9 lies in 80-BF, so found is set and true is
    // returned. An empty array gives a bound of -1 and false.
    while (i < n - 1) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        int follow;
        if (b >= 0xC0 && b <= 0xDF)
            follow = 1;
        else if (b >= 0xE0 && b <= 0xEF)
            follow = 2;
        else
            return false;
        if (i + follow >= n) return false;
        for (int k = 1; k <= follow; ++k)
            if (p[i + k] < 0x80 || p[i + k] > 0xBF) return false;
        found = true;
        i += follow + 1;
    }
    return found;
}

QString ReadFieldText(const QByteArray& bytes) {
    return FieldLooksLikeUtf8(bytes) ? QString::fromUtf8(bytes) : fromSystemCodePage(bytes);
}

} // namespace zel
