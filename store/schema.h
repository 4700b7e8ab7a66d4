// The tables and triggers of a zone database, as SQL text. Zone tables are named by their
// decimal zone ID, the only name ever placed into statement text; every value is bound.
//
// - DomainList: one row per zone.
// - one table per zone: its records (type, name, IP, Additional).
// - ZoneSerial: each zone's SOA serial.
// - ZoneChanges: the change journal. Triggers on every zone table append each row inserted or
//   deleted (an update is both) with the zone's serial after the change, and triggers on the
//   zone list append each of its rows changed, so that a reader learns which zones a commit
//   reached, and a secondary can be given the differences between two serials. The triggers
//   live in the file, so every writer keeps the journal, the sqlite3 shell too, within its own
//   transaction.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::store {

inline constexpr const char* kCreateZoneList =
    "CREATE TABLE DomainList (ID INTEGER PRIMARY KEY AUTOINCREMENT, \"Domain Name\" TEXT)";

inline constexpr const char* kCreateSerialTable =
    "CREATE TABLE IF NOT EXISTS ZoneSerial (ID INTEGER PRIMARY KEY, Serial INTEGER NOT NULL)";

// Change is +1 for a row added, -1 for a row removed, 0 for a change to the zone's list row;
// Time the Unix time of the change; RowID the zone-table row's rowid, by which a zone's rows can
// be put back in their order as they were at an earlier serial (an IXFR's starting point).
inline constexpr const char* kCreateChangeJournal =
    "CREATE TABLE IF NOT EXISTS ZoneChanges (Seq INTEGER PRIMARY KEY AUTOINCREMENT, "
    "ZoneID INTEGER, Serial INTEGER, Change INTEGER NOT NULL, Time INTEGER, "
    "type, name, IP, Additional, TTL, RowID INTEGER)";
// A journal made before it had the RowID column gets it; its earlier entries keep NULL there.
inline constexpr const char* kAddJournalRowId = "ALTER TABLE ZoneChanges ADD COLUMN RowID INTEGER";

inline constexpr int kRowAdded = 1;
inline constexpr int kRowRemoved = -1;
inline constexpr int kListChanged = 0;

// The columns of a zone table this program creates. Lengths count characters, as the engine's
// length() does; the checks refuse a longer value written by any writer, not only by this
// program.
std::string ZoneTableColumns();

// The three triggers of a zone table, one per event.
inline constexpr const char* kTriggerEvents[] = {"insert", "update", "delete"};
std::string ZoneTriggerName(std::int64_t zoneId, std::string_view event);
// Which of the record columns a zone table has: a table another tool made may lack some, a
// table made by an import has a TTL, and a trigger that names a column the table lacks would
// fail every write to it.
struct RecordColumns {
    bool type = true;
    bool name = true;
    bool ip = true;
    bool additional = true;
    bool ttl = false;
    bool operator==(const RecordColumns&) const = default;
};

// A trigger body cannot take parameters, so the zone's decimal ID is written into it. This is
// also the text the engine keeps for the trigger, by which one is told from another of its name.
// The journal gets NULL for a column the table lacks.
std::string CreateZoneTriggerSql(std::int64_t zoneId, std::string_view event,
                                 const RecordColumns& columns = {});

// The zone list's triggers, one per event.
std::string ZoneListTriggerName(std::string_view event);
std::string CreateZoneListTriggerSql(std::string_view event);

// Starts or raises the serial of the zone whose ID stands in `zoneId` (a parameter, or in a
// trigger the decimal ID itself) to the larger of the serial + 1 and the current Unix time.
std::string RaiseSerialSql(const std::string& zoneId);

// An SQL condition: the zone table named by the zone-list ID in `idColumn` exists.
std::string ZoneTableExists(std::string_view idColumn);

// The statement that reads a zone's first mail exchanger: its name and preference, or no row.
std::string FirstMailExchangerSql(std::int64_t zoneId);

}  // namespace corvane::store
