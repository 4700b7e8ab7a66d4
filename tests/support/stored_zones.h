#pragma once

#include <vector>

#include "store/zone_database.h"
#include "tests/support/memory_zones.h"

namespace corvane::testing {

// Writes `zones` into `db` through the editing calls, rows in order; an unreadable zone is listed
// with its table dropped. Afterwards the database answers every query as MemoryZones(zones) does.
void StoreZones(store::ZoneDatabase& db, const std::vector<MemoryZone>& zones);

// Gives each of `zones`, as StoreZones wrote them into `db`, the serial the database holds for
// it, so that MemoryZones(zones) answers SOA records as the database does.
void CopyStoredSerials(store::ZoneDatabase& db, std::vector<MemoryZone>& zones);

}  // namespace corvane::testing
