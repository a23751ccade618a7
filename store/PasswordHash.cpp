/*
 * Turns document passwords into salted PBKDF2-SHA256 strings and checks typed passwords against
 * them. A stored hash is the prefix, then the iteration count, base64 salt and base64 key joined
 * by "$". Verification recomputes the key with the stored count and salt. Values without the
 * prefix are unscrambled and compared as plain text.
 */
#include "store/PasswordHash.h"

#include "base/Scramble.h"

#include <QByteArray>
#include <QStringList>
#include <atomic>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace zel {

namespace {
const QString kHashPrefix = QStringLiteral("$pbkdf2-sha256$");
std::atomic<int> iterationsSetting{310000};

QByteArray pbkdf2(const QByteArray& password, const QByteArray& salt, int iterations) {
    // 32 bytes, the SHA-256 output size; an empty result tells callers the derivation failed.
    QByteArray out(32, '\0');
    if (PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.constData()), int(salt.size()), iterations,
                          EVP_sha256(), int(out.size()), reinterpret_cast<unsigned char*>(out.data())) != 1)
        return {};
    return out;
}
} // namespace

void setPasswordHashIterations(int iterations) {
    // Counts below 1 are raised to 1, so 0 or -5 both store 1.
    iterationsSetting = iterations < 1 ? 1 : iterations;
}
int passwordHashIterations() {
    return iterationsSetting;
}

bool IsPasswordHash(const QString& stored) {
    return stored.startsWith(kHashPrefix);
}

QString HashPassword(const QString& password) {
    QByteArray salt(16, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), int(salt.size())) != 1) return {};
    // Read once so the count written into the string is the one the key was made with.
    const int it = iterationsSetting;
    const QByteArray hash = pbkdf2(password.toUtf8(), salt, it);
    if (hash.isEmpty()) return {};
    return kHashPrefix + QString::number(it) + u'$' + QString::fromLatin1(salt.toBase64()) + u'$' +
           QString::fromLatin1(hash.toBase64());
}

bool VerifyPassword(const QString& stored, const QString& typed, bool* needsRehash) {
    if (needsRehash) *needsRehash = false;
    if (IsPasswordHash(stored)) {
        const QStringList parts = stored.mid(kHashPrefix.size()).split(u'$');
        if (parts.size() != 3) return false;
        bool okNum = false;
        const int it = parts[0].toInt(&okNum);
        if (!okNum || it < 1) return false;
        const QByteArray salt = QByteArray::fromBase64(parts[1].toLatin1());
        const QByteArray expected = QByteArray::fromBase64(parts[2].toLatin1());
        const QByteArray got = pbkdf2(typed.toUtf8(), salt, it);
        if (got.isEmpty() || got.size() != expected.size()) return false;
        // Compares in constant time, so timing does not reveal how many leading bytes match.
        const bool ok = CRYPTO_memcmp(got.constData(), expected.constData(), size_t(got.size())) == 0;
        // An older, lower iteration count still verifies but asks the caller to store a fresh
        // hash.
        if (ok && needsRehash) *needsRehash = it < iterationsSetting;
        return ok;
    }
    QString plain;
    if (!UnscramblePassword(stored, &plain)) return false;
    if (plain != typed) return false;
    // A plain-text match always asks for a rehash into the prefixed form.
    if (needsRehash) *needsRehash = true;
    return true;
}

} // namespace zel
