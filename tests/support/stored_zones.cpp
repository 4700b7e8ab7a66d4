#include "tests/support/stored_zones.h"

namespace corvane::testing {

void StoreZones(store::ZoneDatabase& db, const std::vector<MemoryZone>& zones) {
    for (const auto& zone : zones) {
        // AddZone writes a name-server row of its own; the zone's rows replace it.
        const auto id = db.AddZone(zone.name, "placeholder", "0.0.0.0");
        const std::string table = store::QuoteZoneTable(id);
        db.connection().exec("DELETE FROM " + table);
        for (const auto& row : zone.rows) {
            db.AddRecord(id, {row.type, row.name, row.ip, row.additional});
        }
        if (zone.unreadable) db.connection().exec("DROP TABLE " + table);
    }
}

}  // namespace corvane::testing
