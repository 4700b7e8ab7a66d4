// What zone transfers are configured by, in tables beside the zones that any tool can edit (the
// sqlite3 shell too), and the change journal's upkeep:
//
// - TsigKeys: the transaction signature keys, their secrets in base64.
// - Secondaries: who may transfer which zone (ZoneID NULL: every zone and the catalog), with
//   which key, and whether it is sent NOTIFY.
// - Settings (store/settings.h): the catalog zone's name and the journal's bounds among the
//   service's other settings.
//
// Both programs create the tables when they are missing, as they create the serial table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/sqlite.h"

namespace corvane::store {

inline constexpr const char* kCreateTsigKeys =
    "CREATE TABLE IF NOT EXISTS TsigKeys (Name TEXT PRIMARY KEY, Algorithm TEXT NOT NULL, "
    "Secret TEXT NOT NULL)";
inline constexpr const char* kCreateSecondaries =
    "CREATE TABLE IF NOT EXISTS Secondaries (ID INTEGER PRIMARY KEY, Address TEXT NOT NULL, "
    "Port INTEGER NOT NULL DEFAULT 53, KeyName TEXT, ZoneID INTEGER, "
    "Notify INTEGER NOT NULL DEFAULT 1)";

// The settings of transfers, by their names in Settings.
namespace transfer_setting {
// The catalog zone's name; "catalog.invalid" without a row.
inline constexpr const char* kCatalogZone = "CatalogZone";
// The journal keeps at most this many entries, and none older than this many days.
inline constexpr const char* kJournalRows = "JournalRows";
inline constexpr const char* kJournalDays = "JournalDays";
}  // namespace transfer_setting

inline constexpr const char* kDefaultCatalogZone = "catalog.invalid";
inline constexpr std::int64_t kDefaultJournalRows = 100000;
inline constexpr std::int64_t kDefaultJournalDays = 30;

// Creates TsigKeys, Secondaries and Settings where they are missing. Run it in a transaction.
void CreateTransferTables(Connection& connection);

struct TsigKeyRow {
    std::string name;
    std::string algorithm;
    std::string secret;  // base64; never shown whole, never logged
};

struct SecondaryRow {
    std::int64_t id = 0;
    std::string address;
    std::int64_t port = 53;
    std::optional<std::string> keyName;
    std::optional<std::int64_t> zoneId;  // none: every zone and the catalog
    bool notify = true;
};

// The rows as stored, keys by name and secondaries by ID; empty when the table is missing.
// Rows with a NULL where the table forbids one (another tool's schema) are left out.
std::vector<TsigKeyRow> ReadTsigKeys(Connection& connection);
std::vector<SecondaryRow> ReadSecondaries(Connection& connection);

// Each change is one transaction, made whole or not at all; each throws StoreError with the
// engine's message.
// Adds the key, or with `replacing` changes the key of that name (which may be renamed).
void SaveTsigKey(Connection& connection, const TsigKeyRow& key,
                 const std::optional<std::string>& replacing = std::nullopt);
void DeleteTsigKey(Connection& connection, std::string_view name);
// Adds the row (its ID is chosen by the table) and returns its ID.
std::int64_t AddSecondary(Connection& connection, const SecondaryRow& row);
void UpdateSecondary(Connection& connection, const SecondaryRow& row);
void DeleteSecondary(Connection& connection, std::int64_t id);

// A setting's text; none without a row, with NULL or without the table.
std::optional<std::string> ReadTransferSetting(Connection& connection, std::string_view name);
// A setting that is a whole number from `least` up, else `fallback`.
std::int64_t ReadWholeSetting(Connection& connection, std::string_view name, std::int64_t fallback,
                              std::int64_t least);

// One entry of the change journal for a zone-table row.
struct JournalChange {
    std::int64_t seq = 0;
    int change = 0;  // kRowAdded or kRowRemoved
    std::optional<std::int64_t> serial;
    std::optional<std::int64_t> rowId;  // none: written before the journal had the column
    std::optional<std::int64_t> type;   // when it is an integer
    std::optional<std::string> name;
    std::optional<std::string> ip;
    std::optional<std::string> additional;
    std::optional<std::int64_t> ttl;  // as the zone table's reads: -1 for one no record can have
    bool typeIsText = false;   // a type that is no integer (another tool's row)
    bool typeFifteen = false;  // ... that SQL compares equal to 15
};
// The zone's row entries after the one with `afterSeq`, in order.
std::vector<JournalChange> ReadZoneJournal(Connection& connection, std::int64_t zoneId,
                                           std::int64_t afterSeq = 0);
// The Seq of the zone's earliest entry whose serial is `serial`; none when the journal holds no
// change that made that serial.
std::optional<std::int64_t> JournalEntryOfSerial(Connection& connection, std::int64_t zoneId,
                                                 std::int64_t serial);
// The number of the newest change to the zone list; 0 without one.
std::int64_t NewestListChange(Connection& connection);

// Removes the entries beyond the newest JournalRows and those older than JournalDays, but none
// after `keepAfter` (what a reader has not read yet) and never the newest change to the zone list
// (whose number is the catalog zone's serial), in a transaction of its own that never
// waits for another writer. Returns how many went; 0 also when the file is busy or read-only.
int TrimJournal(Connection& connection, std::int64_t keepAfter, std::int64_t now);

}  // namespace corvane::store
