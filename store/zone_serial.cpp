#include "store/zone_serial.h"

#include <chrono>
#include <functional>
#include <map>
#include <string>

#include "store/schema.h"

namespace corvane::store {

namespace {

// Every trigger's text by name, and whether any is on the serial table or the journal.
struct Triggers {
    std::map<std::string, std::string, std::less<>> sqlByName;
    bool foreign = false;
};

Triggers ReadTriggers(Connection& connection) {
    Triggers triggers;
    // Table names compare without regard to ASCII letter case, as the engine compares them.
    Statement list(connection,
                   "SELECT name, tbl_name IN ('ZoneSerial', 'ZoneChanges') COLLATE NOCASE, sql "
                   "FROM sqlite_master WHERE type = 'trigger'");
    while (list.step()) {
        if (list.isNull(0)) continue;
        if (list.integer(1) != 0) triggers.foreign = true;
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

// Makes the trigger of that name do what `sql` says: a trigger of the name that does something
// else (another tool replaced it) is replaced.
void EnsureTrigger(Connection& connection, const std::string& name, const std::string& sql) {
    const auto found = TriggerSql(connection, name);
    if (found == sql) return;
    if (found) connection.exec("DROP TRIGGER \"" + name + "\"");
    connection.exec(sql);
}



bool HasTrigger(const Triggers& triggers, const std::string& name, const std::string& sql) {
    const auto found = triggers.sqlByName.find(name);
    return found != triggers.sqlByName.end() && found->second == sql;
}

bool HasItsTriggers(const Triggers& triggers, std::int64_t zoneId, const RecordColumns& columns) {
    for (const char* event : kTriggerEvents) {
        if (!HasTrigger(triggers, ZoneTriggerName(zoneId, event),
                        CreateZoneTriggerSql(zoneId, event, columns))) {
            return false;
        }
    }
    return true;
}

}  // namespace

// The record columns every table has, by the table's name; column names compare as the engine
// compares them, without regard to ASCII letter case.
std::map<std::string, RecordColumns, std::less<>> ColumnsOfTables(Connection& connection) {
    Statement columns(connection,
                      "SELECT m.name, lower(c.name) FROM sqlite_master AS m, "
                      "pragma_table_info(m.name) AS c WHERE m.type = 'table'");
    std::map<std::string, RecordColumns, std::less<>> tables;
    while (columns.step()) {
        auto [found, added] = tables.try_emplace(std::string(columns.textView(0)),
                                                 RecordColumns{false, false, false, false, false});
        const std::string_view column = columns.textView(1);
        RecordColumns& of = found->second;
        of.type = of.type || column == "type";
        of.name = of.name || column == "name";
        of.ip = of.ip || column == "ip";
        of.additional = of.additional || column == "additional";
        of.ttl = of.ttl || column == "ttl";
    }
    return tables;
}

RecordColumns ColumnsOfTable(Connection& connection, std::int64_t zoneId) {
    Statement columns(connection, "SELECT lower(name) FROM pragma_table_info(?1)");
    columns.bind(1, std::to_string(zoneId));
    RecordColumns of{false, false, false, false, false};
    while (columns.step()) {
        const std::string_view column = columns.textView(0);
        of.type = of.type || column == "type";
        of.name = of.name || column == "name";
        of.ip = of.ip || column == "ip";
        of.additional = of.additional || column == "additional";
        of.ttl = of.ttl || column == "ttl";
    }
    return of;
}

namespace {

// The journal's columns that a journal made by an earlier build may lack, with how to add each.
constexpr std::pair<const char*, const char*> kLaterJournalColumns[] = {
    {"TTL", "ALTER TABLE ZoneChanges ADD COLUMN TTL"},
    {"RowID", kAddJournalRowId},
};

bool JournalHasColumn(Connection& connection, std::string_view column) {
    Statement found(connection, "SELECT 1 FROM pragma_table_info('ZoneChanges') "
                                "WHERE name = ?1 COLLATE NOCASE");
    found.bind(1, column);
    return found.step();
}

}  // namespace

bool JournalHasEveryColumn(Connection& connection) {
    for (const auto& [column, add] : kLaterJournalColumns) {
        if (!JournalHasColumn(connection, column)) return false;
    }
    return true;
}

void TrackZoneList(Connection& connection) {
    connection.exec(kCreateSerialTable);
    connection.exec(kCreateChangeJournal);
    // A journal made before it recorded TTLs, or row IDs.
    for (const auto& [column, add] : kLaterJournalColumns) {
        if (!JournalHasColumn(connection, column)) connection.exec(add);
    }
    for (const char* event : kTriggerEvents) {
        EnsureTrigger(connection, ZoneListTriggerName(event), CreateZoneListTriggerSql(event));
    }
}

void TrackZone(Connection& connection, std::int64_t zoneId) {
    const RecordColumns columns = ColumnsOfTable(connection, zoneId);
    for (const char* event : kTriggerEvents) {
        EnsureTrigger(connection, ZoneTriggerName(zoneId, event),
                      CreateZoneTriggerSql(zoneId, event, columns));
    }
    Statement raise(connection, RaiseSerialSql("?1"));
    raise.bind(1, zoneId).run();
}

Tracking ReadTracking(Connection& connection) {
    const Triggers triggers = ReadTriggers(connection);
    const auto columns = ColumnsOfTables(connection);
    Tracking tracking;
    tracking.foreignTriggers = triggers.foreign;
    tracking.listTracked = true;
    for (const char* event : kTriggerEvents) {
        tracking.listTracked = tracking.listTracked &&
                               HasTrigger(triggers, ZoneListTriggerName(event),
                                          CreateZoneListTriggerSql(event));
    }
    Statement listed(connection,
                     "SELECT d.ID, EXISTS (SELECT 1 FROM ZoneSerial AS s WHERE s.ID = d.ID) "
                     "FROM DomainList AS d WHERE " + ZoneTableExists("d.ID") + " ORDER BY d.ID");
    while (listed.step()) {
        const std::int64_t zoneId = listed.integer(0);
        const auto table = columns.find(std::to_string(zoneId));
        const RecordColumns of = table == columns.end() ? RecordColumns{} : table->second;
        if (listed.integer(1) == 0 || !HasItsTriggers(triggers, zoneId, of)) {
            tracking.untracked.push_back(zoneId);
        }
    }
    Statement unlisted(connection, "SELECT EXISTS (SELECT 1 FROM ZoneSerial WHERE ID NOT IN "
                                   "(SELECT ID FROM DomainList WHERE ID IS NOT NULL))");
    tracking.unlistedSerials = unlisted.step() && unlisted.integer(0) != 0;
    return tracking;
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

int ForgetUnlistedSerials(Connection& connection) {
    connection.exec("DELETE FROM ZoneSerial WHERE ID NOT IN (SELECT ID FROM DomainList "
                    "WHERE ID IS NOT NULL)");
    return connection.changes();
}

std::uint32_t AnsweredSerial(std::optional<std::int64_t> stored) {
    if (stored) return static_cast<std::uint32_t>(*stored);
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return static_cast<std::uint32_t>(now.count());
}

}  // namespace corvane::store
