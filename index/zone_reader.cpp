#include "index/zone_reader.h"

#include <sqlite3.h>

#include "store/names.h"
#include "store/schema.h"

namespace corvane::index {

namespace {

// What makes a reading fail as a whole rather than the zone alone: the file, not the table, was
// at fault.
void RethrowIfPassing(const store::StoreError& failure) {
    if (failure.transient()) throw failure;
}

// The row's columns: type = 15 as SQL compares it, name, IP, Additional, the type when it is an
// integer, and where the table has one the TTL: NULL, or an integer, or -1 for a value no record
// can have (RFC 2181 section 8).
std::string ZoneRowsSql(std::int64_t zoneId, bool hasTtl) {
    const std::string ttl =
        hasTtl ? "CASE WHEN TTL IS NULL THEN NULL WHEN typeof(TTL) = 'integer' AND TTL BETWEEN 0 "
                 "AND 2147483647 THEN TTL ELSE -1 END"
               : "NULL";
    return "SELECT type = 15, name, IP, Additional, "
           "CASE WHEN typeof(type) = 'integer' THEN type END, " +
           ttl + " FROM " + store::QuoteZoneTable(zoneId) + " ORDER BY rowid";
}

std::optional<std::string_view> Column(const store::Statement& row, int column) {
    if (row.isNull(column)) return std::nullopt;
    return row.textView(column);
}

}  // namespace

ZoneReader::ZoneReader(store::Connection& connection)
    : connection_(connection), dataVersion_(connection, "PRAGMA data_version") {}

std::int64_t ZoneReader::DataVersion() {
    store::ResetOnExit reset(dataVersion_);
    if (!dataVersion_.step()) throw store::StoreError("no data version");
    return dataVersion_.integer(0);
}

std::int64_t ZoneReader::SchemaVersion() {
    store::Statement version(connection_, "PRAGMA schema_version");
    if (!version.step()) throw store::StoreError("no schema version");
    return version.integer(0);
}

std::optional<std::int64_t> ZoneReader::JournalEnd() {
    try {
        store::Statement end(connection_, "SELECT coalesce(max(Seq), 0) FROM ZoneChanges");
        end.step();
        return end.integer(0);
    } catch (const store::StoreError& failure) {
        RethrowIfPassing(failure);
        return std::nullopt;  // a file without the journal (opened read-only)
    }
}

std::vector<JournalEntry> ZoneReader::JournalSince(std::int64_t after, std::size_t limit) {
    store::Statement entries(connection_,
                             "SELECT Seq, ZoneID, Change FROM ZoneChanges WHERE Seq > ?1 "
                             "ORDER BY Seq LIMIT ?2");
    entries.bind(1, after).bind(2, static_cast<std::int64_t>(limit));
    std::vector<JournalEntry> found;
    while (entries.step()) {
        JournalEntry& entry = found.emplace_back();
        entry.seq = entries.integer(0);
        if (!entries.isNull(1)) entry.zoneId = entries.integer(1);
        entry.change = static_cast<int>(entries.integer(2));
    }
    return found;
}

std::vector<ListedZone> ZoneReader::ReadList() {
    // Whether the table is there is asked as the zone is looked up, by its decimal ID.
    store::Statement list(connection_, "SELECT ID, \"Domain Name\", " +
                                           store::ZoneTableExists("DomainList.ID") +
                                           " FROM DomainList ORDER BY ID");
    std::vector<ListedZone> listed;
    store::ComparableBuffer buffer;
    while (list.step()) {
        if (list.isNull(1)) continue;  // matches no name
        const auto name = store::ComparableName(list.textView(1), buffer);
        if (!name) continue;
        listed.push_back({list.integer(0), std::string(*name), list.integer(2) != 0});
    }
    return FirstOfEachName(std::move(listed));
}

std::unordered_map<std::int64_t, std::int64_t> ZoneReader::ReadSerials() {
    return store::ReadSerials(connection_);
}

std::optional<std::int64_t> ZoneReader::ReadSerial(std::int64_t zoneId) {
    return store::ReadSerial(connection_, zoneId);
}

std::map<std::string, store::RecordColumns, std::less<>> ZoneReader::ColumnsOfTables() {
    return store::ColumnsOfTables(connection_);
}

bool ZoneReader::HasTtl(std::int64_t zoneId) { return store::ColumnsOfTable(connection_, zoneId).ttl; }

store::Tracking ZoneReader::ReadTracking() {
    try {
        return store::ReadTracking(connection_);
    } catch (const store::StoreError& failure) {
        RethrowIfPassing(failure);
        // A file that never got its serial table (made by another tool, opened read-only):
        // nothing is journaled.
        store::Tracking tracking;
        for (const ListedZone& zone : ReadList()) tracking.untracked.push_back(zone.id);
        return tracking;
    }
}

template <typename OnRow>
bool ZoneReader::ScanZone(const ListedZone& zone, bool hasTtl, OnRow&& onRow) {
    if (!zone.hasTable) return false;
    ++tablesRead_;
    try {
        store::Statement rows(connection_, ZoneRowsSql(zone.id, hasTtl));
        while (rows.step()) {
            StoredRow row;
            row.mailExchanger = !rows.isNull(0) && rows.integer(0) != 0;
            row.name = Column(rows, 1);
            row.ip = Column(rows, 2);
            row.additional = Column(rows, 3);
            if (!rows.isNull(4)) row.type = rows.integer(4);
            if (!rows.isNull(5)) row.ttl = rows.integer(5);
            onRow(row);
        }
        return true;
    } catch (const store::StoreError& failure) {
        RethrowIfPassing(failure);
        return false;  // a damaged table, or one of other columns
    }
}

std::shared_ptr<const IndexedZone> ZoneReader::ReadZone(const ListedZone& zone, bool hasTtl,
                                                        const SerialOrigin& serial,
                                                        std::uint64_t epoch) {
    ZoneBuilder builder(zone, epoch);
    if (ScanZone(zone, hasTtl, [&](const StoredRow& row) { builder.Add(row); })) {
        return builder.Finish(serial);
    }
    if (!zone.hasTable || !LacksColumns(zone)) return ZoneBuilder::Unreadable(zone, epoch);
    ReadByParts(zone, builder);
    return builder.Finish(serial);
}

bool ZoneReader::LacksColumns(const ListedZone& zone) {
    try {
        store::Statement(connection_, ZoneRowsSql(zone.id, false));
        return false;
    } catch (const store::StoreError& failure) {
        RethrowIfPassing(failure);
        return failure.code() == SQLITE_ERROR;  // no such column
    }
}

// A table another tool made without some of the columns is read as each answer reads it: the
// names and addresses, and the first mail exchanger, each by itself, so that what is there
// still answers.
void ZoneReader::ReadByParts(const ListedZone& zone, ZoneBuilder& builder) {
    try {
        store::Statement rows(connection_, "SELECT name, IP FROM " +
                                               store::QuoteZoneTable(zone.id) + " ORDER BY rowid");
        std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> read;
        while (rows.step()) read.emplace_back(rows.text(0), rows.text(1));
        for (const auto& [name, ip] : read) {
            builder.Add({.mailExchanger = false,
                         .name = name ? std::optional<std::string_view>(*name) : std::nullopt,
                         .ip = ip ? std::optional<std::string_view>(*ip) : std::nullopt,
                         .additional = std::nullopt});
        }
    } catch (const store::StoreError& failure) {
        RethrowIfPassing(failure);
        builder.AddressesUnreadable();
    }
    try {
        store::Statement exchanger(connection_, store::FirstMailExchangerSql(zone.id));
        if (exchanger.step()) {
            builder.FirstMailExchanger(Column(exchanger, 0), Column(exchanger, 1));
        }
    } catch (const store::StoreError& failure) {
        RethrowIfPassing(failure);
        builder.MailExchangerUnreadable();
    }
}

std::optional<Fingerprint> ZoneReader::ReadFingerprint(const ListedZone& zone, bool hasTtl) {
    Fingerprint fingerprint;
    if (!ScanZone(zone, hasTtl, [&](const StoredRow& row) { fingerprint.Add(row); })) {
        return std::nullopt;
    }
    return fingerprint;
}

}  // namespace corvane::index
