// Each zone's SOA serial, kept in the table ZoneSerial (ID, Serial) beside the zone list, and the
// triggers that raise it and keep the change journal (store/schema.h), so that the zone list and
// the zone tables keep their schema.
//
// Triggers on each zone table raise the zone's serial on every row inserted, updated or deleted,
// to the larger of the serial + 1 and the current Unix time, and journal the row. They live in
// the database file, so every writer raises it, the sqlite3 shell too, within the writer's own
// transaction: a change rolled back leaves the serial as it was. The serial thus rises with every
// committed change, never goes back and survives restarts; it runs ahead of the clock only while
// changes come faster than one a second, and the clock catches it up.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "store/schema.h"
#include "store/sqlite.h"

namespace corvane::store {

// Creates the serial table and the change journal when missing and gives the zone list its
// triggers. Run it inside a transaction.
void TrackZoneList(Connection& connection);
// Whether the journal has the columns later builds added (its TTL, its row IDs).
bool JournalHasEveryColumn(Connection& connection);

// Creates the zone table's triggers where they are missing (or do something else) and starts its
// serial at the current Unix time, or, when it has one, raises it as a change would: a table that
// went without its triggers may have changed unseen. Run it inside a transaction.
void TrackZone(Connection& connection, std::int64_t zoneId);

// What the file's triggers and serials tell of the zones' tracking.
struct Tracking {
    // Listed zones whose table exists but lacks one of its triggers (or has one of the name that
    // does something else) or its serial: zones made, re-made or altered by another tool. Their
    // changes are not journaled.
    std::vector<std::int64_t> untracked;
    // Whether the zone list has its triggers: without them, changes to the list are not
    // journaled.
    bool listTracked = false;
    // Whether another tool put a trigger on the serial table or the journal, which could keep a
    // serial from rising or a change from being journaled.
    bool foreignTriggers = false;
    // Whether the serial table holds serials of zones no longer listed (removed by a writer
    // with its triggers off), for ForgetUnlistedSerials.
    bool unlistedSerials = false;
};
Tracking ReadTracking(Connection& connection);

// The record columns of every table, by the table's name, and of one zone's table.
std::map<std::string, RecordColumns, std::less<>> ColumnsOfTables(Connection& connection);
RecordColumns ColumnsOfTable(Connection& connection, std::int64_t zoneId);

// The stored serial; none when the zone has none or the file has no serial table.
std::optional<std::int64_t> ReadSerial(Connection& connection, std::int64_t zoneId);

// Every stored serial by zone ID; empty when the file has no serial table.
std::unordered_map<std::int64_t, std::int64_t> ReadSerials(Connection& connection);

// The serial a zone's SOA carries: the stored one, or for a zone without one (a file that cannot
// be written) the current Unix time, which never goes back either. Serial arithmetic works
// modulo 2^32 (RFC 1982), so the wrap is harmless.
std::uint32_t AnsweredSerial(std::optional<std::int64_t> stored);

void ForgetSerial(Connection& connection, std::int64_t zoneId);

// Removes the serials of zones no longer listed (dropped by a tool whose change the zone list's
// triggers did not see). Returns how many.
int ForgetUnlistedSerials(Connection& connection);

}  // namespace corvane::store
