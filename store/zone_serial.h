// Each zone's SOA serial, kept in the table ZoneSerial (ID, Serial) beside the zone list, so that
// the zone list and the zone tables keep their schema.
//
// Triggers on each zone table raise the zone's serial on every row inserted, updated or deleted,
// to the larger of the serial + 1 and the current Unix time. They live in the database file, so
// every writer raises it, the sqlite3 shell too, within the writer's own transaction: a change
// rolled back leaves the serial as it was. The serial thus rises with every committed change,
// never goes back and survives restarts; it runs ahead of the clock only while changes come
// faster than one a second, and the clock catches it up.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "store/sqlite.h"

namespace corvane::store {

inline constexpr const char* kCreateSerialTable =
    "CREATE TABLE IF NOT EXISTS ZoneSerial (ID INTEGER PRIMARY KEY, Serial INTEGER NOT NULL)";

// Creates the zone table's triggers where they are missing and starts its serial at the current
// Unix time, or, when it has one, raises it as a change would: a table that went without its
// triggers may have changed unseen. Run it inside a transaction.
void TrackZone(Connection& connection, std::int64_t zoneId);

// What the file's triggers and serials tell of the zones' tracking.
struct Tracking {
    // Listed zones whose table exists but lacks one of its triggers (or has one of the name that
    // does something else) or its serial: zones made, re-made or altered by another tool.
    std::vector<std::int64_t> untracked;
    // Whether another tool put a trigger on the serial table, which could keep serials from
    // rising.
    bool serialTableHasTriggers = false;
};
Tracking ReadTracking(Connection& connection);

// The serial table's page while the table is that one page, which every change to a serial then
// writes. None when the table is larger (a change then writes one of its leaves, and moving pages
// about, as auto_vacuum does, may write its root without changing a serial), when it is missing,
// or when its size cannot be told.
std::optional<std::uint32_t> SerialTableOnlyPage(Connection& connection);

// The stored serial; none when the zone has none or the file has no serial table.
std::optional<std::int64_t> ReadSerial(Connection& connection, std::int64_t zoneId);

struct StoredSerial {
    std::int64_t value;
    // An integer below the largest, which the next change raises: a serial another tool set to
    // text or to 2^63-1 stays where it is.
    bool rises;
};

// Every stored serial by zone ID; empty when the file has no serial table.
std::unordered_map<std::int64_t, StoredSerial> ReadSerials(Connection& connection);

// The serial a zone's SOA carries: the stored one, or for a zone without one (a file that cannot
// be written) the current Unix time, which never goes back either. Serial arithmetic works
// modulo 2^32 (RFC 1982), so the wrap is harmless.
std::uint32_t AnsweredSerial(std::optional<std::int64_t> stored);

void ForgetSerial(Connection& connection, std::int64_t zoneId);

}  // namespace corvane::store
