#pragma once

#include <QString>

namespace zel {

// Scrambled form of a recoverable password: 150 characters. Used where the value must be read back:
// the remembered login and mail-account passwords, and older rows of the user table.
QString ScramblePassword(const QString& text);
bool UnscramblePassword(const QString& form, QString* text);

} // namespace zel
