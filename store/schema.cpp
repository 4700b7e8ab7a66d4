/*
 * Builds SQL text only; nothing here runs it. A zone-table trigger first raises the zone's serial
 * through RaiseSerialSql, and its journal rows then read that serial back from ZoneSerial, so the
 * two parts must keep this order. The zone-list triggers journal without a serial.
 */
#include "store/schema.h"

#include "store/sqlite.h"

namespace corvane::store {

namespace {

// The journal row of one zone-table row, `row` being NEW or OLD; the serial is the one the
// trigger has just raised.
std::string JournalRowSql(std::int64_t zoneId, int change, const char* row,
                          const RecordColumns& columns) {
    const std::string id = std::to_string(zoneId);
    const auto column = [&](bool present, const char* name) {
        return present ? std::string(row) + "." + name : std::string("NULL");
    };
    // ID is the primary key of ZoneSerial, so the SELECT yields one row, or none (and no journal
    // entry) if the zone had no serial yet. For a row added to zone 7 it reads SELECT 7, Serial,
    // 1, ... NEW.rowid FROM ZoneSerial WHERE ID = 7.
    return "INSERT INTO ZoneChanges (ZoneID, Serial, Change, Time, type, name, IP, Additional, "
           "TTL, RowID) SELECT " + id + ", Serial, " + std::to_string(change) +
           ", CAST(strftime('%s', 'now') AS INTEGER), " + column(columns.type, "type") + ", " +
           column(columns.name, "name") + ", " + column(columns.ip, "IP") + ", " +
           column(columns.additional, "Additional") + ", " + column(columns.ttl, "TTL") + ", " +
           row + ".rowid FROM ZoneSerial WHERE ID = " + id + "; ";
}

std::string ListJournalSql(const char* row) {
    // The columns left out, Serial among them, stay NULL; the 0 is kListChanged.
    return "INSERT INTO ZoneChanges (ZoneID, Change, Time) VALUES (" + std::string(row) +
           ".ID, 0, CAST(strftime('%s', 'now') AS INTEGER)); ";
}

}  // namespace

std::string ZoneTableColumns() {
    // NULL passes these checks, because length(NULL) is NULL and a CHECK refuses only a false
    // result.
    return "(type int, name char(255) CHECK (length(name) <= 255), "
           "IP char(255) CHECK (length(IP) <= 255), "
           "Additional char(255) CHECK (length(Additional) <= 255))";
}

std::string ZoneTriggerName(std::int64_t zoneId, std::string_view event) {
    return "zone " + std::to_string(zoneId) + " serial on " + std::string(event);
}

std::string RaiseSerialSql(const std::string& zoneId) {
    // A stored serial of 1000 becomes 1001 when the clock gives 900, and 2000 when it gives 2000,
    // so it rises even if the clock goes back or two changes fall in one second.
    return "INSERT INTO ZoneSerial (ID, Serial) VALUES (" + zoneId +
           ", CAST(strftime('%s', 'now') AS INTEGER)) "
           "ON CONFLICT (ID) DO UPDATE SET Serial = max(Serial + 1, excluded.Serial)";
}

std::string CreateZoneTriggerSql(std::int64_t zoneId, std::string_view event,
                                 const RecordColumns& columns) {
    std::string journal;
    if (event == "insert") journal = JournalRowSql(zoneId, kRowAdded, "NEW", columns);
    if (event == "delete") journal = JournalRowSql(zoneId, kRowRemoved, "OLD", columns);
    if (event == "update") {
        // Both entries carry the same serial, the removal first.
        journal = JournalRowSql(zoneId, kRowRemoved, "OLD", columns) +
                  JournalRowSql(zoneId, kRowAdded, "NEW", columns);
    }
    // SQLite fires the trigger once per row, so a statement inserting three rows raises the serial
    // three times.
    return "CREATE TRIGGER \"" + ZoneTriggerName(zoneId, event) + "\" AFTER " +
           std::string(event) + " ON " + QuoteZoneTable(zoneId) + " BEGIN " +
           RaiseSerialSql(std::to_string(zoneId)) + "; " + journal + "END";
}

std::string ZoneListTriggerName(std::string_view event) {
    return "zone list on " + std::string(event);
}

std::string CreateZoneListTriggerSql(std::string_view event) {
    std::string body;
    if (event == "insert") body = ListJournalSql("NEW");
    // An update may change the ID, so both the old and the new one are journaled.
    if (event == "update") body = ListJournalSql("OLD") + ListJournalSql("NEW");
    // A zone removed from the list takes its serial with it.
    if (event == "delete") body = ListJournalSql("OLD") + "DELETE FROM ZoneSerial WHERE ID = OLD.ID; ";
    return "CREATE TRIGGER \"" + ZoneListTriggerName(event) + "\" AFTER " + std::string(event) +
           " ON DomainList BEGIN " + body + "END";
}

std::string ZoneTableExists(std::string_view idColumn) {
    // The cast makes this a comparison of text, so a table named 07 does not count as the table of
    // zone 7.
    return "EXISTS (SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = CAST(" +
           std::string(idColumn) + " AS TEXT))";
}

std::string FirstMailExchangerSql(std::int64_t zoneId) {
    // First means the lowest rowid, not the best preference.
    return "SELECT name, Additional FROM " + QuoteZoneTable(zoneId) +
           " WHERE type = 15 ORDER BY rowid LIMIT 1";
}

}  // namespace corvane::store
