/*
 * Turns a password into a fixed 150-character form and back. A six-character marker and the text
 * are spread as two small code units per character. The reader checks the form's shape before
 * rebuilding the text from the pairs after the marker.
 */
#include "base/Scramble.h"

namespace zel {

namespace {
const QString kMarker = QStringLiteral("{Rmqw}");
constexpr int kFormLength = 150;
} // namespace

QString ScramblePassword(const QString& text) {
    // The form holds at most 68 characters of text.
    const QString d = kMarker + text.left(68);
    QString form(kFormLength, QChar(1));
    form[0] = QChar(char16_t(d.size()));
    for (qsizetype k = 0; k < d.size(); ++k) {
        const char16_t c = d[k].unicode();
        // Example: 'a' (97) becomes 3 and 2; UnscramblePassword rebuilds 32*3 + 2 - 1 = 97.
        form[2 * k + 1] = QChar(char16_t(c / 32));
        form[2 * k + 2] = QChar(char16_t(c % 32 + 1));
    }
    return form;
}

bool UnscramblePassword(const QString& form, QString* text) {
    if (form.size() != kFormLength) return false;
    for (qsizetype i = 1; i < form.size(); ++i)
        if (form[i].unicode() > 32) return false;
    const int dLen = form[0].unicode();
    if (dLen < 6 || 2 * dLen > kFormLength - 1) return false;
    QString out;
    for (int k = 6; k < dLen; ++k)
        out += QChar(char16_t(32 * form[2 * k + 1].unicode() + form[2 * k + 2].unicode() - 1));
    if (text) *text = out;
    return true;
}

} // namespace zel
