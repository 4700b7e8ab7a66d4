#include "store/zone_serial.h"

#include <array>
#include <chrono>
#include <string>

namespace corvane::store {

namespace {

constexpr std::array<const char*, 3> kTriggerEvents = {"insert", "update", "delete"};

// Starts or raises the serial of the zone whose ID stands in `zoneId`: a parameter, or in a
// trigger the decimal ID itself.
std::string RaiseSerialSql(const std::string& zoneId) {
    return "INSERT INTO ZoneSerial (ID, Serial) VALUES (" + zoneId +
           ", CAST(strftime('%s', 'now') AS INTEGER)) "
           "ON CONFLICT (ID) DO UPDATE SET Serial = max(Serial + 1, excluded.Serial)";
}

// A trigger body cannot take parameters, so the zone's decimal ID is written into it.
std::string CreateTriggerSql(std::int64_t zoneId, const char* event) {
    const std::string id = std::to_string(zoneId);
    return "CREATE TRIGGER IF NOT EXISTS \"zone " + id + " serial on " + event + "\" AFTER " +
           event + " ON " + QuoteZoneTable(zoneId) + " BEGIN " + RaiseSerialSql(id) + "; END";
}

}  // namespace

void TrackZone(Connection& connection, std::int64_t zoneId) {
    for (const char* event : kTriggerEvents) connection.exec(CreateTriggerSql(zoneId, event));
    Statement raise(connection, RaiseSerialSql("?1"));
    raise.bind(1, zoneId).run();
}

std::vector<std::int64_t> UntrackedZones(Connection& connection) {
    Statement statement(connection,
                        "SELECT d.ID FROM DomainList AS d "
                        "WHERE " + ZoneTableExists("d.ID") +
                        " AND ((SELECT count(*) FROM sqlite_master AS m WHERE m.type = 'trigger' "
                        "AND m.tbl_name = CAST(d.ID AS TEXT) AND m.name IN "
                        "('zone ' || d.ID || ' serial on insert', "
                        "'zone ' || d.ID || ' serial on update', "
                        "'zone ' || d.ID || ' serial on delete')) < 3 "
                        "OR NOT EXISTS (SELECT 1 FROM ZoneSerial AS s WHERE s.ID = d.ID)) "
                        "ORDER BY d.ID");
    std::vector<std::int64_t> zones;
    while (statement.step()) zones.push_back(statement.integer(0));
    return zones;
}

std::optional<std::int64_t> ReadSerial(Connection& connection, std::int64_t zoneId) {
    try {
        Statement statement(connection, "SELECT Serial FROM ZoneSerial WHERE ID = ?1");
        statement.bind(1, zoneId);
        if (!statement.step() || statement.isNull(0)) return std::nullopt;
        return statement.integer(0);
    } catch (const StoreError&) {
        return std::nullopt;  // a file that never got the table (opened read-only)
    }
}

std::unordered_map<std::int64_t, std::int64_t> ReadSerials(Connection& connection) {
    std::unordered_map<std::int64_t, std::int64_t> serials;
    try {
        Statement statement(connection, "SELECT ID, Serial FROM ZoneSerial");
        while (statement.step()) {
            if (!statement.isNull(0) && !statement.isNull(1)) {
                serials.emplace(statement.integer(0), statement.integer(1));
            }
        }
    } catch (const StoreError&) {
        // A file that never got the table (opened read-only).
    }
    return serials;
}

void ForgetSerial(Connection& connection, std::int64_t zoneId) {
    Statement remove(connection, "DELETE FROM ZoneSerial WHERE ID = ?1");
    remove.bind(1, zoneId).run();
}

std::uint32_t AnsweredSerial(std::optional<std::int64_t> stored) {
    if (stored) return static_cast<std::uint32_t>(*stored);
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return static_cast<std::uint32_t>(now.count());
}

}  // namespace corvane::store
