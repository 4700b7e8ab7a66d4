// Reads what the zone index holds from a zone database: the zone list, each zone's rows and
// serial, and what the file says of its changes (the change journal, the schema's version, the
// engine's data version), through one connection of the reader's own. Everything read inside
// one read transaction (store::ReadTransaction) comes from one committed state of the file.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "index/indexed_zone.h"
#include "index/zone_set.h"
#include "store/sqlite.h"
#include "store/zone_serial.h"

namespace corvane::index {

struct JournalEntry {
    std::int64_t seq = 0;
    std::optional<std::int64_t> zoneId;
    int change = 0;  // store::kRowAdded, kRowRemoved or kListChanged
};

class ZoneReader {
public:
    explicit ZoneReader(store::Connection& connection);

    [[nodiscard]] store::Connection& connection() { return connection_; }

    // Counts the commits of other connections (PRAGMA data_version): read outside a transaction
    // it tells whether anything was committed since it was last read; inside one, which state
    // the transaction reads.
    std::int64_t DataVersion();
    // Changes with every table or trigger made, changed or dropped.
    std::int64_t SchemaVersion();
    // The last entry of the change journal; 0 when it is empty, none without a journal.
    std::optional<std::int64_t> JournalEnd();
    // The entries after `after`, at most `limit` of them, in order.
    std::vector<JournalEntry> JournalSince(std::int64_t after, std::size_t limit);

    // The zone list in ID order, the first zone of each name only. Throws StoreError when it
    // cannot be read.
    std::vector<ListedZone> ReadList();
    // Every stored serial by zone ID.
    std::unordered_map<std::int64_t, std::int64_t> ReadSerials();
    std::optional<std::int64_t> ReadSerial(std::int64_t zoneId);
    // Which zones' changes are journaled.
    store::Tracking ReadTracking();
    // Which record columns the tables have (a TTL in tables made by an import), by table name,
    // and whether one zone's table has a TTL.
    std::map<std::string, store::RecordColumns, std::less<>> ColumnsOfTables();
    bool HasTtl(std::int64_t zoneId);

    // The zone's rows; a zone whose table is missing or cannot be read whole is unreadable.
    // Throws StoreError only for a passing failure (a locked file, an I/O error), for which the
    // whole reading should be tried again.
    std::shared_ptr<const IndexedZone> ReadZone(const ListedZone& zone, bool hasTtl,
                                                const SerialOrigin& serial,
                                                std::uint64_t epoch);
    // The zone's rows' fingerprint alone, without laying them out; none when the table cannot
    // be read. Throws as ReadZone does.
    std::optional<Fingerprint> ReadFingerprint(const ListedZone& zone, bool hasTtl);

    // How many zone tables have been read.
    [[nodiscard]] std::uint64_t tablesRead() const { return tablesRead_; }

private:
    template <typename OnRow>
    bool ScanZone(const ListedZone& zone, bool hasTtl, OnRow&& onRow);
    bool LacksColumns(const ListedZone& zone);
    void ReadByParts(const ListedZone& zone, ZoneBuilder& builder);

    store::Connection& connection_;
    store::Statement dataVersion_;
    std::uint64_t tablesRead_ = 0;
};

}  // namespace corvane::index
