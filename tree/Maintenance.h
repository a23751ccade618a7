#pragma once

#include <QStringList>

#include "store/Progress.h"

namespace zel {

class Database;

struct MaintenanceResult {
    bool purged = false;
    bool compacted = false;
    bool repaired = false;
    bool ok = false;
    int messageIdent = 0; // 40333 when every step run succeeded, else 40334
    QStringList damage;   // what the database's own check still finds wrong after the repair
};
// The maintenance command after its dialog: check and repair the indexes, purge (optional), compact,
// repair paths and rebuild the search index (optional); each step only when everything before
// succeeded. Damage that stays makes it fail. It sits above the store and the
// search engine because a repair touches both.
MaintenanceResult RunMaintenance(Database& db, bool clearDeleted, bool repairPaths, const Progress& progress = {});

} // namespace zel
