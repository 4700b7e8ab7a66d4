#include "tests/support/stored_zones.h"

#include <stdexcept>

#include "store/zone_serial.h"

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

void CopyStoredSerials(store::ZoneDatabase& db, std::vector<MemoryZone>& zones) {
    const auto listed = db.ListZones();  // in the order StoreZones added them
    if (listed.size() != zones.size()) throw std::logic_error("not the zones StoreZones wrote");
    for (std::size_t i = 0; i < zones.size(); ++i) {
        const auto serial = store::ReadSerial(db.connection(), listed[i].id);
        if (!serial) throw std::logic_error("a stored zone without a serial");
        zones[i].serial = static_cast<std::uint32_t>(*serial);
    }
}

}  // namespace corvane::testing
