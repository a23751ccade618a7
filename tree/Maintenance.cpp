/*
 * Runs purge, compact, then path repair plus index rebuild in order, each only if every earlier
 * step succeeded. The first failure skips the rest, leaving their flags false, and selects message
 * 40334.
 */
#include "tree/Maintenance.h"

#include "search/SearchIndex.h"
#include "store/Nodes.h"
#include "store/RecycleBin.h"

namespace zel {

MaintenanceResult RunMaintenance(Database& db, bool clearDeleted, bool repairPaths, const Progress& progress) {
    MaintenanceResult r;
    bool ok = true;
    if (clearDeleted) ok = r.purged = PurgeDeleted(db);
    if (ok) ok = r.compacted = CompactDatabase(db, progress);
    if (ok && repairPaths) ok = r.repaired = RebuildPaths(db, progress) && RebuildSearchIndex(db);
    r.ok = ok;
    r.messageIdent = ok ? 40333 : 40334;
    return r;
}

} // namespace zel
