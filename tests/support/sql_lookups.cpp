#include "tests/support/sql_lookups.h"

#include <exception>

#include "store/names.h"
#include "store/schema.h"
#include "store/zone_serial.h"

namespace corvane::testing {

using store::Connection;
using store::NameMatches;
using store::QuoteZoneTable;
using store::Statement;
using store::StoreError;
using store::TrimSpaces;
using store::TrimTrailingSpaces;

namespace {

// Runs `body` and turns every failure of the store into Failed: a lookup never throws.
template <typename Body>
Lookup Guarded(Body&& body) noexcept {
    try {
        return body();
    } catch (const std::exception&) {
        return Lookup::Failed;
    }
}

// The rows of every type but those with records of their own: the address rows. A table another
// tool made without a type column holds address rows only.
std::string AddressRow(Connection& connection, const std::string& table) {
    Statement columns(connection, "SELECT 1 FROM pragma_table_info(?1) WHERE name = 'type'");
    columns.bind(1, table.substr(1, table.size() - 2));
    if (!columns.step()) return "1";
    return "(typeof(type) <> 'integer' OR type NOT IN (2, 5, 12, 16, 28, 33, 257))";
}

// The IP text of the earliest address row of the table whose name matches; none when no row
// does.
std::optional<std::string> FirstAddressNamed(Connection& connection, const std::string& table,
                                             std::optional<std::string_view> name) {
    std::string sql = "SELECT IP FROM " + table + " WHERE " + AddressRow(connection, table);
    if (name) sql += " AND " + NameMatches("name", 1);
    sql += " ORDER BY rowid LIMIT 1";
    Statement statement(connection, sql);
    if (name) statement.bind(1, TrimTrailingSpaces(*name));
    if (!statement.step()) return std::nullopt;
    auto ip = statement.text(0);
    if (!ip) throw StoreError("a row without an address");
    return ip;
}

}  // namespace

SqlLookups::SqlLookups(store::ZoneDatabase& database) : connection_(database.connection()) {}

void SqlLookups::BeginQueries() {
    EndQueries();  // a batch whose end was not announced
    if (connection_.inTransaction()) return;  // someone else's transaction: read in it
    try {
        connection_.exec("BEGIN");
        inBatch_ = true;
    } catch (const StoreError&) {
        // Each lookup then reads by itself, and reports its own failure.
    }
}

void SqlLookups::EndQueries() {
    if (!inBatch_) return;
    inBatch_ = false;
    if (!connection_.inTransaction()) return;  // ended already by a failed read
    try {
        connection_.exec("COMMIT");
    } catch (const StoreError&) {
        try {
            connection_.exec("ROLLBACK");
        } catch (const StoreError&) {
            // Nothing was written; the transaction is gone either way.
        }
    }
}

std::optional<SqlLookups::ListedZone> SqlLookups::FindZone(std::string_view zoneKey) {
    // The earliest zone of the key, and whether its table is there: a listed zone without one
    // cannot be answered for, whatever the query type.
    Statement find(connection_, "SELECT ID, " + store::ZoneTableExists("DomainList.ID") +
                                    " FROM DomainList WHERE " +
                                    NameMatches("\"Domain Name\"", 1) + " ORDER BY ID LIMIT 1");
    find.bind(1, TrimTrailingSpaces(zoneKey));
    if (!find.step()) return std::nullopt;
    return ListedZone{find.integer(0), find.integer(1) != 0};
}

Lookup SqlLookups::ZoneExists(std::string_view zoneKey) {
    return Guarded([&] {
        const auto zone = FindZone(zoneKey);
        if (!zone) return Lookup::Missing;
        if (!zone->hasTable) throw StoreError("the zone's table is missing");
        // A zone listed without a readable table cannot be served, whatever the query's type:
        // reading its first row fails for a table that is damaged.
        Statement(connection_, "SELECT 1 FROM " + QuoteZoneTable(zone->id) + " LIMIT 1").step();
        return Lookup::Found;
    });
}

Lookup SqlLookups::LookupAddress(std::string_view zoneKey, std::string_view name,
                                   std::string& ipText) {
    return Guarded([&] {
        const auto zone = FindZone(zoneKey);
        if (!zone) throw StoreError("the zone is no longer listed");
        const std::string table = QuoteZoneTable(zone->id);
        const std::string www = "www." + std::string(zoneKey);
        auto ip = FirstAddressNamed(connection_, table, name);
        if (!ip) ip = FirstAddressNamed(connection_, table, www);
        if (!ip) ip = FirstAddressNamed(connection_, table, std::nullopt);
        if (!ip) return Lookup::Missing;
        ipText = std::move(*ip);
        return Lookup::Found;
    });
}

Lookup SqlLookups::LookupExactAddress(std::string_view zoneKey, std::string_view name,
                                      std::string& ipText) {
    return Guarded([&] {
        const auto zone = FindZone(zoneKey);
        if (!zone) throw StoreError("the zone is no longer listed");
        auto ip = FirstAddressNamed(connection_, QuoteZoneTable(zone->id), name);
        if (!ip) return Lookup::Missing;
        ipText = std::move(*ip);
        return Lookup::Found;
    });
}

Lookup SqlLookups::LookupOwnRows(std::string_view zoneKey, std::vector<OwnRow>& rows) {
    return Guarded([&] {
        const auto zone = FindZone(zoneKey);
        if (!zone) throw StoreError("the zone is no longer listed");
        Statement own(connection_, "SELECT type, name, IP, Additional FROM " +
                                       QuoteZoneTable(zone->id) + " WHERE NOT " +
                                       AddressRow(connection_, QuoteZoneTable(zone->id)) +
                                       " ORDER BY rowid");
        while (own.step()) rows.push_back({own.integer(0), own.text(1), own.text(2), own.text(3)});
        return Lookup::Found;
    });
}

Lookup SqlLookups::LookupMailExchanger(std::string_view zoneKey, std::string& exchanger,
                                         std::string& preference) {
    return Guarded([&] {
        const auto zone = FindZone(zoneKey);
        if (!zone) throw StoreError("the zone is no longer listed");
        Statement statement(connection_, store::FirstMailExchangerSql(zone->id));
        if (!statement.step()) return Lookup::Missing;
        if (statement.isNull(0) || statement.isNull(1)) {
            throw StoreError("a mail exchanger without a name or preference");
        }
        exchanger = TrimSpaces(statement.textView(0));
        preference = TrimSpaces(statement.textView(1));
        return Lookup::Found;
    });
}

Lookup SqlLookups::LookupApex(std::string_view zoneKey, ZoneApex& apex) {
    return Guarded([&] {
        const auto zone = FindZone(zoneKey);
        if (!zone) throw StoreError("the zone is no longer listed");
        Statement first(connection_, "SELECT name, IP FROM " + QuoteZoneTable(zone->id) +
                                         " WHERE " +
                                         AddressRow(connection_, QuoteZoneTable(zone->id)) +
                                         " ORDER BY rowid LIMIT 1");
        const bool hasRows = first.step();
        if (hasRows) {
            if (first.isNull(0)) throw StoreError("a first row without a name");
            apex.nameServer = TrimSpaces(first.textView(0));
            apex.nameServerIp = first.textView(1);
        }
        apex.serial = store::AnsweredSerial(store::ReadSerial(connection_, zone->id));
        return hasRows ? Lookup::Found : Lookup::Missing;
    });
}

}  // namespace corvane::testing
