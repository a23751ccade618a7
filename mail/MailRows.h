#pragma once

#include <QString>

#include "mail/TMimeDecorder.h"
#include "platform/Database.h"

namespace zel {

// The one rule for a value wider than its mail column, for received and outgoing messages alike: it
// is cut at a character boundary (an address list after its last whole entry) and ends with "…", so
// the row says it was cut. *cut is set when it was.
QString FitMailColumn(const QString& value, int width, bool addressList = false, bool* cut = nullptr);
constexpr int kMailColumnWidth = 250; // subject and the address lists
constexpr int kMailAccountWidth = 50; // mail.account

// The row; an unknown id gives an empty record (found false).
TMailmsgReg ReadMailRow(Database& db, const QString& mailId, bool* found = nullptr);
// Rewrites the columns the mail panel edits: account, subject, lists, priority, flags, bookmark.
bool UpdateMailRow(Database& db, const QString& mailId, const TMailmsgReg& rec);

} // namespace zel
