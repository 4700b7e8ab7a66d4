// The zone database: the zone list `DomainList` and one record table per zone, named by the
// zone's decimal ID, in an SQLite file. Readers see every change committed by any writer, this
// program or another process, from their next query.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "responder/zone_lookup.h"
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

class ZoneDatabase final : public responder::ZoneLookup {
public:
    // Opens an existing database file; never creates one. Throws StoreError with the engine's
    // message when the file cannot be opened, is not a database or has no zone list.
    explicit ZoneDatabase(const std::filesystem::path& file);
    // When the file at the path is no longer the one opened, closes without checkpointing the
    // log (see FileIdentity), so that it is never written into a file it does not belong to.
    ~ZoneDatabase() override;
    ZoneDatabase(const ZoneDatabase&) = delete;
    ZoneDatabase& operator=(const ZoneDatabase&) = delete;

    // Creates a new, empty database with its zone list. Throws StoreError when the file exists.
    static void Create(const std::filesystem::path& file);

    // A batch of queries reads in one read transaction: one committed state, taken at its first
    // read. With the write-ahead log it never waits for a writer.
    void BeginQueries() override;
    void EndQueries() override;

    responder::Lookup ZoneExists(std::string_view zoneKey) override;
    responder::Lookup LookupAddress(std::string_view zoneKey, std::string_view name,
                                    std::string& ipText) override;
    responder::Lookup LookupMailExchanger(std::string_view zoneKey, std::string& exchanger,
                                          std::string& preference) override;
    // The serial comes from the table ZoneSerial (see store/zone_serial.h); a zone without one
    // there reports the current Unix time, which never goes back either.
    responder::Lookup LookupApex(std::string_view zoneKey, responder::ZoneApex& apex) override;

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

    // After another writer's commit, gives zones it made without their serial triggers (the
    // sqlite3 shell, another tool) their triggers and serial before they are answered for.
    // BeginQueries does this; a reader of the zones that does not use the lookups calls it
    // before it reads.
    void TrackZonesAfterOutsideCommit();

    Connection& connection() { return connection_; }

private:
    struct ListedZone {
        std::int64_t id = 0;
        bool hasTable = false;
    };
    std::optional<ListedZone> FindZone(std::string_view zoneKey);
    // Creates the serial table when missing and tracks every zone that is not; a file that
    // cannot be written (read-only, locked by another writer) is left as it is, and tried again
    // after the next commit of another writer. A file without a zone list (emptied behind the
    // server's back) is never written.
    void TrackZones() noexcept;
    // Ends a batch of queries left open and throws StoreError unless the path still names the
    // files opened.
    void BeginChange();

    Connection connection_;
    FileIdentity files_;
    Statement findZone_;
    std::int64_t seenDataVersion_ = 0;
    bool inBatch_ = false;  // BeginQueries opened the read transaction that EndQueries closes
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
