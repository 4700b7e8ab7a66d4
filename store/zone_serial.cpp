#include "store/zone_serial.h"

#include <array>
#include <chrono>
#include <functional>
#include <map>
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

std::string TriggerName(std::int64_t zoneId, const char* event) {
    return "zone " + std::to_string(zoneId) + " serial on " + event;
}

// A trigger body cannot take parameters, so the zone's decimal ID is written into it. This is
// also the text the engine keeps for the trigger, by which one is told from another of its name.
std::string CreateTriggerSql(std::int64_t zoneId, const char* event) {
    return "CREATE TRIGGER \"" + TriggerName(zoneId, event) + "\" AFTER " + event + " ON " +
           QuoteZoneTable(zoneId) + " BEGIN " + RaiseSerialSql(std::to_string(zoneId)) + "; END";
}

// Every trigger's text by name, and whether any is on the serial table itself.
struct Triggers {
    std::map<std::string, std::string, std::less<>> sqlByName;
    bool onSerialTable = false;
};

Triggers ReadTriggers(Connection& connection) {
    Triggers triggers;
    // Table names compare without regard to ASCII letter case, as the engine compares them.
    Statement list(connection, "SELECT name, tbl_name = 'ZoneSerial' COLLATE NOCASE, sql "
                               "FROM sqlite_master WHERE type = 'trigger'");
    while (list.step()) {
        if (list.isNull(0)) continue;
        if (list.integer(1) != 0) triggers.onSerialTable = true;
        triggers.sqlByName.emplace(std::string(list.textView(0)),
                                   list.isNull(2) ? std::string() : std::string(list.textView(2)));
    }
    return triggers;
}

// The text of the trigger of that name, compared as the engine compares names; none without one.
std::optional<std::string> TriggerSql(Connection& connection, const std::string& name) {
    Statement trigger(connection, "SELECT sql FROM sqlite_master "
                                  "WHERE type = 'trigger' AND name = ?1 COLLATE NOCASE");
    trigger.bind(1, name);
    if (!trigger.step()) return std::nullopt;
    return trigger.isNull(0) ? std::string() : std::string(trigger.textView(0));
}

bool HasItsTriggers(const Triggers& triggers, std::int64_t zoneId) {
    for (const char* event : kTriggerEvents) {
        const auto found = triggers.sqlByName.find(TriggerName(zoneId, event));
        if (found == triggers.sqlByName.end() || found->second != CreateTriggerSql(zoneId, event)) {
            return false;
        }
    }
    return true;
}

}  // namespace

void TrackZone(Connection& connection, std::int64_t zoneId) {
    // A trigger of the name that does something else (another tool replaced it) is replaced.
    for (const char* event : kTriggerEvents) {
        const std::string name = TriggerName(zoneId, event);
        const std::string sql = CreateTriggerSql(zoneId, event);
        const auto found = TriggerSql(connection, name);
        if (found == sql) continue;
        if (found) connection.exec("DROP TRIGGER \"" + name + "\"");
        connection.exec(sql);
    }
    Statement raise(connection, RaiseSerialSql("?1"));
    raise.bind(1, zoneId).run();
}

Tracking ReadTracking(Connection& connection) {
    const Triggers triggers = ReadTriggers(connection);
    Statement listed(connection,
                     "SELECT d.ID, EXISTS (SELECT 1 FROM ZoneSerial AS s WHERE s.ID = d.ID) "
                     "FROM DomainList AS d WHERE " + ZoneTableExists("d.ID") + " ORDER BY d.ID");
    Tracking tracking{.untracked = {}, .serialTableHasTriggers = triggers.onSerialTable};
    while (listed.step()) {
        const std::int64_t zoneId = listed.integer(0);
        if (listed.integer(1) == 0 || !HasItsTriggers(triggers, zoneId)) {
            tracking.untracked.push_back(zoneId);
        }
    }
    return tracking;
}

std::optional<std::uint32_t> SerialTableOnlyPage(Connection& connection) {
    try {
        // As a function of the schema, so that a table another tool named dbstat fails here
        // rather than standing in for the engine's own.
        Statement pages(connection,
                        "SELECT count(*) FROM dbstat('main') WHERE name = 'ZoneSerial'");
        if (!pages.step() || pages.integer(0) != 1) return std::nullopt;
    } catch (const StoreError&) {
        return std::nullopt;  // an engine built without the dbstat table
    }
    Statement root(connection, "SELECT rootpage FROM sqlite_master "
                               "WHERE type = 'table' AND name = 'ZoneSerial'");
    if (!root.step() || root.isNull(0)) return std::nullopt;
    return static_cast<std::uint32_t>(root.integer(0));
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

std::unordered_map<std::int64_t, StoredSerial> ReadSerials(Connection& connection) {
    std::unordered_map<std::int64_t, StoredSerial> serials;
    try {
        Statement statement(connection,
                            "SELECT ID, Serial, typeof(Serial) = 'integer' AND "
                            "Serial < 9223372036854775807 FROM ZoneSerial");
        while (statement.step()) {
            if (!statement.isNull(0) && !statement.isNull(1)) {
                serials.emplace(statement.integer(0),
                                StoredSerial{statement.integer(1), statement.integer(2) != 0});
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
