#pragma once

#include "base/Scramble.h"

#include <QString>

namespace zel {

// Salted, slow hash for login and document passwords:
// "$pbkdf2-sha256$<iterations>$<salt base64>$<hash base64>" (under 100 characters).
QString HashPassword(const QString& password);
bool IsPasswordHash(const QString& stored);
// Checks a typed password against a stored value, hashed or in the older scrambled form.
// needsRehash is set when the stored value is not a current hash and should be replaced.
bool VerifyPassword(const QString& stored, const QString& typed, bool* needsRehash = nullptr);
// Hash cost; the stored value records it, so changing it never breaks verification.
void setPasswordHashIterations(int iterations);
int passwordHashIterations();

} // namespace zel
