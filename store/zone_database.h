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
    // and forgets the serials of zones no longer listed, each in a transaction that never waits
    // for another writer. A file that cannot be written (read-only, locked by another writer) is
    // left as it is; false then. A file without a zone list (emptied or replaced behind the
    // server's back) is never written.
    bool TrackZones() noexcept;

    Connection& connection() { return connection_; }

private:
    // Throws StoreError unless the path still names the files opened.
    void BeginChange();

    Connection connection_;
    FileIdentity files_;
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
