#pragma once

#include "store/Progress.h"

namespace zel {

class Database;

struct MaintenanceResult {
    bool purged = false;
    bool compacted = false;
    bool repaired = false;
    bool ok = false;
    int messageIdent = 0; // 40333 when every step run succeeded, else 40334
};
// The maintenance command after its dialog: purge (optional), compact, repair paths and rebuild the
// search index (optional, only when everything before succeeded). It sits above the store and the
// search engine because a repair touches both.
MaintenanceResult RunMaintenance(Database& db, bool clearDeleted, bool repairPaths, const Progress& progress = {});

} // namespace zel
