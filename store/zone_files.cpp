#include "store/zone_files.h"

#include <algorithm>

#include "store/names.h"
#include "store/schema.h"
#include "store/zone_database.h"
#include "store/zone_serial.h"

namespace corvane::store {

namespace {

std::string_view WithoutFinalDot(std::string_view name) {
    name = TrimTrailingSpaces(name);
    if (name.size() > 1 && name.back() == '.') name.remove_suffix(1);
    return name;
}

struct ListedZone {
    std::int64_t id;
    std::string name;
    bool hasTable;
};

std::vector<ListedZone> ZonesNamed(Connection& connection, std::string_view zoneName) {
    Statement find(connection, "SELECT ID, \"Domain Name\", " + ZoneTableExists("ID") +
                                   " FROM DomainList WHERE " + NameMatches("\"Domain Name\"", 1) +
                                   " AND ID IS NOT NULL ORDER BY ID");
    find.bind(1, WithoutFinalDot(zoneName));
    std::vector<ListedZone> zones;
    while (find.step()) {
        zones.push_back({find.integer(0), std::string(find.textView(1)), find.integer(2) != 0});
    }
    return zones;
}

bool HasTtlColumn(Connection& connection, std::int64_t zoneId) {
    Statement column(connection,
                     "SELECT 1 FROM pragma_table_info(?1) WHERE name = 'TTL' COLLATE NOCASE");
    column.bind(1, std::to_string(zoneId));
    return column.step();
}

std::optional<std::string> OptionalText(const Statement& statement, int column) {
    if (statement.isNull(column)) return std::nullopt;
    return std::string(statement.textView(column));
}

// The zone-list row just inserted's ID, read back from the row: a zone list made by another
// program may number its zones otherwise.
std::int64_t InsertedZoneId(Connection& connection) {
    Statement assigned(connection, "SELECT ID FROM DomainList WHERE rowid = ?1");
    assigned.bind(1, connection.lastInsertRowid());
    if (!assigned.step() || assigned.isNull(0)) {
        throw StoreError("the zone list assigned no ID to the new zone");
    }
    return assigned.integer(0);
}

void InsertRows(Connection& connection, std::int64_t zoneId, std::span<const records::Row> rows) {
    Statement insert(connection, "INSERT INTO " + QuoteZoneTable(zoneId) +
                                     " (type, name, IP, Additional, TTL) "
                                     "VALUES (?1, ?2, ?3, ?4, ?5)");
    const auto bindText = [&](int index, const std::optional<std::string>& text) {
        if (text) {
            insert.bind(index, *text);
        } else {
            insert.bindNull(index);
        }
    };
    for (const records::Row& row : rows) {
        insert.bind(1, row.type);
        bindText(2, row.name);
        bindText(3, row.ip);
        bindText(4, row.additional);
        if (row.ttl) {
            insert.bind(5, *row.ttl);
        } else {
            insert.bindNull(5);
        }
        insert.run();
        insert.reset();
    }
}

void SetSerial(Connection& connection, std::int64_t zoneId, std::int64_t serial) {
    Statement update(connection, "UPDATE ZoneSerial SET Serial = ?2 WHERE ID = ?1");
    update.bind(1, zoneId).bind(2, serial).run();
}

}  // namespace

std::optional<StoredZone> ZoneDatabase::ReadZone(std::string_view zoneName) {
    Connection& connection = connection_;
    ReadTransaction snapshot(connection);
    const auto zones = ZonesNamed(connection, zoneName);
    if (zones.empty()) return std::nullopt;
    const ListedZone& zone = zones.front();
    if (!zone.hasTable)
        throw StoreError("the zone's table " + std::to_string(zone.id) + " is missing");
    const std::string ttl = HasTtlColumn(connection, zone.id)
                                ? "CASE typeof(TTL) WHEN 'integer' THEN TTL "
                                  "WHEN 'null' THEN NULL ELSE -1 END"
                                : "NULL";
    Statement rows(connection, "SELECT rowid, type, name, IP, Additional, " + ttl + " FROM " +
                                   QuoteZoneTable(zone.id) + " ORDER BY rowid");
    StoredZone stored{zone.id, zone.name, AnsweredSerial(ReadSerial(connection, zone.id)), {}, {}};
    while (rows.step()) {
        stored.rowids.push_back(rows.integer(0));
        stored.rows.push_back({rows.integer(1), OptionalText(rows, 2), OptionalText(rows, 3),
                               OptionalText(rows, 4),
                               rows.isNull(5) ? std::nullopt : std::optional(rows.integer(5))});
    }
    return stored;
}

std::optional<std::int64_t> ZoneDatabase::WriteZone(const ZoneToWrite& zone, bool replace) {
    BeginChange();
    Connection& connection = connection_;
    Transaction transaction(connection);
    const auto existing = ZonesNamed(connection, zone.name);
    if (!existing.empty() && !replace) return std::nullopt;
    // The serial goes on rising from the replaced zones', whatever the new zone's ID.
    std::optional<std::int64_t> floor;
    for (const ListedZone& old : existing) {
        if (const auto serial = ReadSerial(connection, old.id)) {
            floor = std::max(floor.value_or(*serial + 1), *serial + 1);
        }
        connection.exec("DROP TABLE IF EXISTS " + QuoteZoneTable(old.id));
        Statement remove(connection, "DELETE FROM DomainList WHERE ID = ?1");
        remove.bind(1, old.id).run();
        ForgetSerial(connection, old.id);
    }
    Statement insert(connection, "INSERT INTO DomainList (\"Domain Name\") VALUES (?1)");
    insert.bind(1, zone.name).run();
    const std::int64_t zoneId = InsertedZoneId(connection);
    connection.exec("CREATE TABLE " + QuoteZoneTable(zoneId) + " " + ZoneTableColumns());
    // The TTL column the rows of a master file need, which tables made by older builds lack.
    if (!HasTtlColumn(connection, zoneId)) {
        connection.exec("ALTER TABLE " + QuoteZoneTable(zoneId) + " ADD COLUMN TTL int");
    }
    InsertRows(connection, zoneId, zone.rows);
    TrackZone(connection, zoneId);  // after the rows, so the serial starts at the time
    if (zone.serial || floor) {
        const std::int64_t current = ReadSerial(connection, zoneId).value_or(0);
        std::int64_t serial = zone.serial.value_or(current);
        if (floor) serial = std::max(serial, *floor);
        SetSerial(connection, zoneId, serial);
    }
    transaction.commit();
    return zoneId;
}

}  // namespace corvane::store
