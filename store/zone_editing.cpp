// Changes made by the administration dialogs. Each change is one transaction: it is made whole or
// not at all. Each change first makes sure that the file is still the one opened (BeginChange).
#include "store/names.h"
#include "store/schema.h"
#include "store/zone_database.h"
#include "store/zone_rows.h"
#include "store/zone_serial.h"

namespace corvane::store {

namespace {

// The rows named `name`, as names compare; with no name, the rows whose name is NULL.
std::string NamedCondition(std::optional<std::string_view> name) {
    return name ? NameMatches("name", 1) : "name IS NULL";
}

std::size_t CharacterCount(std::string_view text) {
    std::size_t count = 0;
    for (char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;  // not a UTF-8 continuation
    }
    return count;
}

}  // namespace

void CheckWidth(std::string_view what, std::string_view text) {
    if (CharacterCount(text) > kMaxTextLength) {
        throw StoreError(std::string(what) + " is longer than 255 characters");
    }
}

namespace {

std::string KindCondition(RecordKind kind) {
    switch (kind) {
        case RecordKind::Host:
            return "type IS NOT 15";
        case RecordKind::MailExchanger:
            return "type = 15";
        case RecordKind::Any:
            break;
    }
    return "1";
}

}  // namespace

void InsertRecord(Connection& connection, std::int64_t zoneId, const Record& record) {
    CheckWidth("The name", record.name);
    CheckWidth("The address", record.ip);
    if (record.additional) CheckWidth("The preference", *record.additional);
    Statement insert(connection, "INSERT INTO " + QuoteZoneTable(zoneId) +
                                     " (type, name, IP, Additional) VALUES (?1, ?2, ?3, ?4)");
    insert.bind(1, record.type).bind(2, record.name).bind(3, record.ip);
    if (record.additional) {
        insert.bind(4, *record.additional);
    } else {
        insert.bindNull(4);
    }
    insert.run();
}

namespace {

// The ID of the zone-list row just inserted, read back from the row rather than taken to be its
// rowid: a zone list made by another program may number its zones otherwise, or not at all.
std::int64_t AssignedZoneId(Connection& connection) {
    Statement assigned(connection, "SELECT ID FROM DomainList WHERE rowid = ?1");
    assigned.bind(1, connection.lastInsertRowid());
    if (!assigned.step() || assigned.isNull(0)) {
        throw StoreError("the zone list assigned no ID to the new zone");
    }
    return assigned.integer(0);
}

}  // namespace

std::vector<Zone> ZoneDatabase::ListZones() {
    Statement statement(connection_, "SELECT ID, \"Domain Name\" FROM DomainList ORDER BY ID");
    std::vector<Zone> zones;
    while (statement.step()) {
        zones.push_back({statement.integer(0), std::string(statement.textView(1))});
    }
    return zones;
}

bool ZoneDatabase::HasZones() {
    Statement statement(connection_, "SELECT 1 FROM DomainList LIMIT 1");
    return statement.step();
}

std::int64_t ZoneDatabase::AddZone(std::string_view zoneName, std::string_view nameServer,
                                   std::string_view nameServerAddress) {
    BeginChange();
    CheckWidth("The zone name", zoneName);
    Transaction transaction(connection_);
    Statement insert(connection_, "INSERT INTO DomainList (\"Domain Name\") VALUES (?1)");
    insert.bind(1, zoneName).run();
    const std::int64_t zoneId = AssignedZoneId(connection_);
    connection_.exec("CREATE TABLE " + QuoteZoneTable(zoneId) + " " + ZoneTableColumns());
    InsertRecord(connection_, zoneId,
                 {kAddressType, std::string(nameServer), std::string(nameServerAddress), {}});
    TrackZone(connection_, zoneId);  // after the first row, so the serial starts at the time
    transaction.commit();
    return zoneId;
}

void ZoneDatabase::DeleteZone(std::int64_t zoneId) {
    BeginChange();
    Transaction transaction(connection_);
    // A table already gone (dropped by another writer) must not keep its zone listed forever.
    connection_.exec("DROP TABLE IF EXISTS " + QuoteZoneTable(zoneId));
    Statement remove(connection_, "DELETE FROM DomainList WHERE ID = ?1");
    remove.bind(1, zoneId).run();
    ForgetSerial(connection_, zoneId);
    transaction.commit();
}

std::vector<Record> ZoneDatabase::ListRecords(std::int64_t zoneId, RecordKind kind) {
    Statement statement(connection_, "SELECT type, name, IP, Additional FROM " +
                                         QuoteZoneTable(zoneId) + " WHERE " +
                                         KindCondition(kind) + " ORDER BY rowid");
    std::vector<Record> records;
    while (statement.step()) {
        records.push_back({statement.integer(0), std::string(statement.textView(1)),
                           std::string(statement.textView(2)), statement.text(3),
                           statement.isNull(1)});
    }
    return records;
}

void ZoneDatabase::AddRecord(std::int64_t zoneId, const Record& record) {
    BeginChange();
    Transaction transaction(connection_);
    InsertRecord(connection_, zoneId, record);
    transaction.commit();
}

bool ZoneDatabase::UpdateFirstRecord(std::int64_t zoneId, RecordKind kind,
                                     std::optional<std::string_view> name, std::string_view ip,
                                     std::optional<std::string_view> additional) {
    BeginChange();
    CheckWidth("The address", ip);
    if (additional) CheckWidth("The preference", *additional);
    const std::string table = QuoteZoneTable(zoneId);
    std::string sql = "UPDATE " + table + " SET IP = ?2";
    if (additional) sql += ", Additional = ?3";
    sql += " WHERE rowid = (SELECT rowid FROM " + table + " WHERE " + KindCondition(kind) +
           " AND " + NamedCondition(name) + " ORDER BY rowid LIMIT 1)";
    Transaction transaction(connection_);
    Statement update(connection_, sql);
    if (name) update.bind(1, TrimTrailingSpaces(*name));
    update.bind(2, ip);
    if (additional) update.bind(3, *additional);
    update.run();
    const bool changed = connection_.changes() > 0;
    transaction.commit();
    return changed;
}

int ZoneDatabase::DeleteRecordsNamed(std::int64_t zoneId, std::optional<std::string_view> name) {
    BeginChange();
    Transaction transaction(connection_);
    Statement remove(connection_,
                     "DELETE FROM " + QuoteZoneTable(zoneId) + " WHERE " + NamedCondition(name));
    if (name) remove.bind(1, TrimTrailingSpaces(*name));
    remove.run();
    const int removed = connection_.changes();
    transaction.commit();
    return removed;
}

}  // namespace corvane::store
