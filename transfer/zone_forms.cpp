#include "transfer/zone_forms.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "records/record.h"
#include "store/names.h"
#include "store/schema.h"
#include "store/transfer_tables.h"
#include "store/zone_serial.h"

namespace corvane::transfer {

namespace {

// The type as the index reads it: an integer, else 15 when SQL compares it equal to 15, else
// a code of no known type (an old type's row).
// The TTL as the index reads it, where the table has the column: NULL, an integer, or -1 for
// a value no record can have (RFC 2181 section 8).
std::string TtlSql(const std::string& column) {
    return "CASE WHEN " + column + " IS NULL THEN NULL WHEN typeof(" + column +
           ") = 'integer' AND " + column + " BETWEEN 0 AND 2147483647 THEN " + column +
           " ELSE -1 END";
}

std::string ZoneRowsSql(std::int64_t zoneId, bool hasTtl) {
    return "SELECT rowid, CASE WHEN typeof(type) = 'integer' THEN type WHEN type = 15 THEN 15 "
           "ELSE 0 END, name, IP, Additional, " +
           (hasTtl ? TtlSql("TTL") : std::string("NULL")) + " FROM " +
           store::QuoteZoneTable(zoneId) + " ORDER BY rowid";
}

// A record's identity in a form: owner (letter case ignored), type, TTL and RDATA.
std::string RecordKey(const records::ResourceRecord& record) {
    std::string key = record.owner.key();
    key += static_cast<char>(record.type >> 8);
    key += static_cast<char>(record.type);
    for (int shift = 24; shift >= 0; shift -= 8) key += static_cast<char>(record.ttl >> shift);
    key.append(reinterpret_cast<const char*>(record.rdata.data()), record.rdata.size());
    return key;
}

std::vector<records::ResourceRecord> Without(const std::vector<records::ResourceRecord>& records,
                                             const std::unordered_set<std::string>& keys) {
    std::vector<records::ResourceRecord> kept;
    for (const auto& record : records) {
        if (!keys.contains(RecordKey(record))) kept.push_back(record);
    }
    return kept;
}

std::unordered_set<std::string> KeysOf(const std::vector<records::ResourceRecord>& records) {
    std::unordered_set<std::string> keys;
    for (const auto& record : records) keys.insert(RecordKey(record));
    return keys;
}

records::Row RowOf(const store::JournalChange& change) {
    // A type that is not an integer reads as the zone table's does (ZoneRowsSql).
    std::int64_t type = change.type.value_or(0);
    if (change.typeIsText && change.typeFifteen) type = 15;
    return {type, change.name, change.ip, change.additional, change.ttl};
}

bool SameRow(const records::Row& a, const records::Row& b) {
    return a.type == b.type && a.name == b.name && a.ip == b.ip && a.additional == b.additional &&
           a.ttl == b.ttl;
}

}  // namespace

std::optional<std::int64_t> FindZone(store::Connection& connection, const records::Name& name) {
    const auto dotted = name.dotted();
    if (!dotted) return std::nullopt;
    store::Statement find(connection, "SELECT ID FROM DomainList WHERE " +
                                          store::NameMatches("\"Domain Name\"", 1) + " AND " +
                                          store::ZoneTableExists("ID") + " ORDER BY ID LIMIT 1");
    find.bind(1, std::string_view(*dotted));
    if (!find.step() || find.isNull(0)) return std::nullopt;
    // The first zone of the name answers its queries; a later one of the same name never does.
    store::Statement first(connection, "SELECT min(ID) FROM DomainList WHERE " +
                                           store::NameMatches("\"Domain Name\"", 1));
    first.bind(1, std::string_view(*dotted));
    if (!first.step() || first.isNull(0) || first.integer(0) != find.integer(0)) {
        return std::nullopt;
    }
    return find.integer(0);
}

std::vector<ListedZone> ListZones(store::Connection& connection) {
    store::Statement list(connection,
                          "SELECT ID, \"Domain Name\" FROM DomainList WHERE "
                          "\"Domain Name\" IS NOT NULL AND " +
                              store::ZoneTableExists("ID") + " ORDER BY ID");
    std::vector<ListedZone> zones;
    std::unordered_set<std::string> names;
    store::ComparableBuffer buffer;
    while (list.step()) {
        const std::string_view stored = list.textView(1);
        const auto comparable = store::ComparableName(stored, buffer);
        if (!comparable || !names.insert(std::string(*comparable)).second) continue;
        zones.push_back({list.integer(0), std::string(store::TrimTrailingSpaces(stored))});
    }
    return zones;
}

std::optional<ZoneState> ReadZoneState(store::Connection& connection, std::int64_t zoneId) {
    ZoneState state;
    state.id = zoneId;
    {
        store::Statement name(connection, "SELECT \"Domain Name\" FROM DomainList WHERE ID = ?1");
        name.bind(1, zoneId);
        if (!name.step() || name.isNull(0)) return std::nullopt;
        state.name = std::string(store::TrimTrailingSpaces(name.textView(0)));
    }
    state.serial = store::AnsweredSerial(store::ReadSerial(connection, zoneId));
    try {
        const bool hasTtl = store::ColumnsOfTable(connection, zoneId).ttl;
        store::Statement rows(connection, ZoneRowsSql(zoneId, hasTtl));
        while (rows.step()) {
            NumberedRow& numbered = state.rows.emplace_back();
            numbered.rowId = rows.integer(0);
            numbered.row = {rows.integer(1), rows.text(2), rows.text(3), rows.text(4),
                            rows.isNull(5) ? std::nullopt : std::optional(rows.integer(5))};
        }
    } catch (const store::StoreError& failure) {
        if (failure.transient()) throw;
        return std::nullopt;  // a table of other columns, or gone
    }
    return state;
}

std::optional<std::vector<NumberedRow>> RowsAtSerial(store::Connection& connection,
                                                     const ZoneState& now, std::uint32_t serial) {
    // The serial the journal holds is the stored one, an integer that may exceed 32 bits only
    // in a file another tool wrote; the low 32 bits are what an SOA carried.
    std::optional<std::int64_t> firstSeq;
    {
        store::Statement entry(connection,
                               "SELECT min(Seq) FROM ZoneChanges WHERE ZoneID = ?1 AND "
                               "Change != 0 AND (Serial & 4294967295) = ?2");
        entry.bind(1, now.id).bind(2, std::int64_t{serial});
        if (entry.step() && !entry.isNull(0)) firstSeq = entry.integer(0);
    }
    if (!firstSeq) return std::nullopt;
    // Every change after the one that made the serial: the entries of a later serial. The
    // entries of that same serial (one transaction's other rows) belong to it and stay.
    std::vector<store::JournalChange> changes =
        store::ReadZoneJournal(connection, now.id, *firstSeq - 1);
    std::map<std::int64_t, records::Row> rows;
    for (const NumberedRow& row : now.rows) rows.emplace(row.rowId, row.row);
    for (auto change = changes.rbegin(); change != changes.rend(); ++change) {
        if (!change->serial || (*change->serial & 0xFFFFFFFF) == serial) break;
        if (!change->rowId) return std::nullopt;  // before the journal kept row IDs
        const records::Row row = RowOf(*change);
        if (change->change == store::kRowAdded) {
            const auto found = rows.find(*change->rowId);
            if (found == rows.end() || !SameRow(found->second, row)) return std::nullopt;
            rows.erase(found);
        } else if (change->change == store::kRowRemoved) {
            if (!rows.emplace(*change->rowId, row).second) return std::nullopt;
        }
    }
    std::vector<NumberedRow> before;
    before.reserve(rows.size());
    for (auto& [rowId, row] : rows) before.push_back({rowId, std::move(row)});
    return before;
}

std::shared_ptr<const records::StandardForm> MakeForm(const std::string& zoneName,
                                                      std::uint32_t serial,
                                                      std::span<const NumberedRow> rows) {
    std::vector<records::Row> plain;
    plain.reserve(rows.size());
    for (const NumberedRow& row : rows) plain.push_back(row.row);
    std::string problem;
    auto form = records::MakeStandardForm(zoneName, serial, plain, problem);
    if (!form) return nullptr;
    return std::make_shared<const records::StandardForm>(std::move(*form));
}

Difference Compare(const records::StandardForm& from, const records::StandardForm& to) {
    Difference difference{from.records.front(), to.records.front(), {}, {}};
    std::unordered_set<std::string> before;
    before.reserve(from.records.size());
    for (std::size_t i = 1; i < from.records.size(); ++i) before.insert(RecordKey(from.records[i]));
    std::unordered_set<std::string> after;
    after.reserve(to.records.size());
    for (std::size_t i = 1; i < to.records.size(); ++i) {
        std::string key = RecordKey(to.records[i]);
        if (!before.contains(key)) difference.added.push_back(to.records[i]);
        after.insert(std::move(key));
    }
    for (std::size_t i = 1; i < from.records.size(); ++i) {
        if (!after.contains(RecordKey(from.records[i]))) {
            difference.removed.push_back(from.records[i]);
        }
    }
    return difference;
}

Difference Condense(const Difference& first, const Difference& second) {
    // A record removed first and added back, or added first and removed again, is in neither.
    const auto removedFirst = KeysOf(first.removed);
    const auto addedFirst = KeysOf(first.added);
    const auto removedSecond = KeysOf(second.removed);
    const auto addedSecond = KeysOf(second.added);
    Difference condensed{first.oldSoa, second.newSoa, Without(first.removed, addedSecond),
                         Without(first.added, removedSecond)};
    for (auto& record : Without(second.removed, addedFirst)) {
        condensed.removed.push_back(std::move(record));
    }
    for (auto& record : Without(second.added, removedFirst)) {
        condensed.added.push_back(std::move(record));
    }
    return condensed;
}

std::uint32_t SerialOf(const records::ResourceRecord& soa) {
    // The serial follows the two names (uncompressed in a form's RDATA).
    std::size_t at = 0;
    for (int name = 0; name < 2; ++name) {
        std::size_t size = 0;
        if (!records::Name::ReadWire(std::span(soa.rdata).subspan(at), size)) return 0;
        at += size;
    }
    if (soa.rdata.size() < at + 4) return 0;
    return std::uint32_t{soa.rdata[at]} << 24 | std::uint32_t{soa.rdata[at + 1]} << 16 |
           std::uint32_t{soa.rdata[at + 2]} << 8 | soa.rdata[at + 3];
}

}  // namespace corvane::transfer
