// The zone database: the zone list `DomainList` and one record table per zone, named by the
// zone's decimal ID, in an SQLite file, with the serials and the change journal beside them
// (store/schema.h). This connection makes the administration's changes; the zone index reads the
// zones through connections of its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/file_identity.h"
#include "store/sqlite.h"
#include "store/zone_files.h"

namespace corvane::store {

// The widest text a record column holds.
inline constexpr std::size_t kMaxTextLength = 255;

inline constexpr std::int64_t kAddressType = 1;
inline constexpr std::int64_t kMailExchangerType = 15;

struct Zone {
    std::int64_t id = 0;
    std::string name;  // as stored, untrimmed
};

// Which rows of a zone table a listing or an edit concerns.
enum class RecordKind {
    Any,
    Host,            // every type but 15
    MailExchanger,   // type 15
};

struct Record {
    std::int64_t type = kAddressType;
    std::string name;
    std::string ip;
    std::optional<std::string> additional;  // the preference of a mail-exchanger row
    bool unnamed = false;  // listed rows only: the name is NULL (another tool wrote the row)
};

// A row of a zone table as it was read, every column as stored (none: NULL), with the rowid that
// finds it again. A change to it is made only while the row is still exactly so.
struct StoredRow {
    std::int64_t rowid = 0;
    std::int64_t type = kAddressType;
    std::optional<std::string> name;
    std::optional<std::string> ip;
    std::optional<std::string> additional;
};

// One row of a zone table as stored, with its rowid, whatever its type column holds: what the
// window's view lists.
struct TableRow {
    std::int64_t rowid = 0;
    std::optional<std::int64_t> type;  // none when it is not an integer
    bool mailExchanger = false;        // type = 15, as SQL compares it
    std::optional<std::string> name;   // none: NULL
    std::optional<std::string> ip;
    std::optional<std::string> additional;
};

// What an addition found under the rule that a CNAME record stands alone at its name and never at
// the zone's apex (RFC 1034 section 3.6.2, RFC 2181 section 10.1). Names compare as stored names
// do, one final "." ignored.
enum class AliasRule {
    Kept,          // nothing breaks the rule: the row was added
    NameHasAlias,  // the name has a CNAME row, beside which no other row may stand
    NameHasData,   // a CNAME row was to be added where the name has rows already
    AliasAtApex,   // a CNAME row was to be added at the zone's own name
};

class ZoneDatabase final {
public:
    // Opens an existing database file; never creates one. Throws StoreError with the engine's
    // message when the file cannot be opened, is not a database or has no zone list. Another
    // process changing the schema, or holding the file a moment, only delays it.
    explicit ZoneDatabase(const std::filesystem::path& file);
    // When the file at the path is no longer the one opened, closes without checkpointing the
    // log (see FileIdentity), so that it is never written into a file it does not belong to.
    ~ZoneDatabase();
    ZoneDatabase(const ZoneDatabase&) = delete;
    ZoneDatabase& operator=(const ZoneDatabase&) = delete;

    // Creates a new, empty database with its zone list. Throws StoreError when the file exists.
    static void Create(const std::filesystem::path& file);

    // The zone list in the order the zones were added.
    std::vector<Zone> ListZones();
    bool HasZones();
    // Adds a zone with its record table, its name-server row (type 1) as the table's first row,
    // and its serial triggers and serial, starting at the current Unix time, all in one
    // transaction. Returns the new zone's ID.
    std::int64_t AddZone(std::string_view zoneName, std::string_view nameServer,
                         std::string_view nameServerAddress);
    // Drops the zone's table (its triggers go with it), removes it from the list and forgets its
    // serial, in one transaction.
    void DeleteZone(std::int64_t zoneId);

    // The zone's rows of the given kind, in the order they were added.
    std::vector<Record> ListRecords(std::int64_t zoneId, RecordKind kind);
    // The zone's rows of one type, in the order they were added.
    std::vector<StoredRow> ListRowsOfType(std::int64_t zoneId, std::int64_t type);
    void AddRecord(std::int64_t zoneId, const Record& record);
    // A row is chosen by its name as names compare; no name chooses the rows whose name is NULL,
    // which no name matches.
    //
    // Sets IP (and Additional, when given) on the earliest row of this kind whose name matches.
    // Returns false, changing nothing, when no row matches.
    bool UpdateFirstRecord(std::int64_t zoneId, RecordKind kind,
                           std::optional<std::string_view> name, std::string_view ip,
                           std::optional<std::string_view> additional);
    // Deletes every row of the zone whose name matches, whatever its type; returns how many.
    int DeleteRecordsNamed(std::int64_t zoneId, std::optional<std::string_view> name);

    // Master files (store/zone_files.cpp). The earliest zone of that name (one final dot
    // allowed) with its serial and rows, read in one read transaction; a table without a TTL
    // column (an older file) reads as NULL TTLs, and a TTL that is not a whole number as -1,
    // which no row may have. None when no zone has that name; StoreError when its table cannot
    // be read.
    std::optional<StoredZone> ReadZone(std::string_view zoneName);
    // Writes the zone in one transaction: its zone-list row, its table with the TTL column, its
    // rows, its serial triggers and its serial. With `replace` the same transaction first
    // deletes every zone of that name, and the serial carries on above theirs, so that
    // secondaries see it rise. Returns the new zone's ID, or none, changing nothing, when a zone
    // of that name exists and `replace` is not given.
    std::optional<std::int64_t> WriteZone(const ZoneToWrite& zone, bool replace);
    // Adds the row unless that would break the alias rule, which it checks in the same
    // transaction, so that no other writer's row can slip in between. Adds nothing and says which
    // part of the rule when it would.
    AliasRule AddRecordKeepingAliasRule(std::int64_t zoneId, const Record& record);
    // Sets IP and Additional (NULL for none) on the row, when it is still exactly as `row` was
    // read. Returns false, changing nothing, when it has gone or changed since.
    bool UpdateRow(std::int64_t zoneId, const StoredRow& row, std::string_view ip,
                   const std::optional<std::string>& additional);
    // Deletes the row, when it is still exactly as `row` was read. Returns false, changing
    // nothing, when it has gone or changed since.
    bool DeleteRow(std::int64_t zoneId, const StoredRow& row);
    //
    // Each of the changes above first makes sure that the path still names the file opened, and
    // its log files the ones opened (FileIdentity). When it does not, nothing is written and
    // StoreError says what happened to which file: a change committed to a file deleted, moved
    // away or replaced would be lost.

    // Closes the connection without copying its log into the file, for a program all of whose
    // connections to the file must close after a fault of the file (see index/zone_index.h).
    // Every later call throws StoreError saying `why`, and that no change can be saved until
    // Corvane is started again.
    void Release(const std::string& why);

    // Gives the zone list, and zones another tool made or altered, their triggers and serial,
    // (at open, and before a change when the schema has changed since)
    // and forgets the serials of zones no longer listed, each in a transaction that never waits
    // for another writer. A file that cannot be written (read-only, locked by another writer) is
    // left as it is; false then. A file without a zone list (emptied or replaced behind the
    // server's back) is never written.
    bool TrackZones() noexcept;

    // Every row of the zone's table in rowid order, and its stored serial, read from one
    // committed state of the file. Throws StoreError when the table cannot be read.
    std::vector<TableRow> ListRows(std::int64_t zoneId, std::optional<std::int64_t>& serial);
    // Deletes the row, when it is still exactly as it was listed; false, changing nothing, when
    // it has gone or changed since. Checks the file first, as the changes above do.
    bool DeleteRow(std::int64_t zoneId, const TableRow& row);
    // True when the engine opened the file read-only (it may not be written, by this user), so
    // that every change fails.
    [[nodiscard]] bool readOnly() const;

    Connection& connection() { return connection_; }

private:
    // Throws StoreError unless the path still names the files opened.
    void BeginChange();
    std::optional<std::int64_t> SchemaVersion() noexcept;

    Connection connection_;
    FileIdentity files_;
    std::optional<std::int64_t> trackedAtSchema_;  // the schema's version when last tracked
    bool released_ = false;
};

// The message shown when the database file is missing at start-up.
std::string DatabaseMissingMessage();
// The notice shown at start-up when the zone list is empty.
inline constexpr const char* kNoZonesNotice =
    "You have no domains listed in this DNS server, please do so";

// The start-up steps: the presence test of the file, the connection, and the notice for an empty
// zone list. Each message goes to `show`. Returns none when start-up must end; the reason has
// been shown.
std::unique_ptr<ZoneDatabase> OpenZoneDatabase(
    const std::filesystem::path& file, const std::function<void(const std::string&)>& show);

}  // namespace corvane::store
