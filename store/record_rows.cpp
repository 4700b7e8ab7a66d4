// Single rows, as the dialogs of the record types with rows of their own and the window's view
// list and change them: each row found again by its rowid and all its columns, each change one
// transaction, and the alias rule checked inside the transaction that adds a row.
#include <sqlite3.h>

#include "store/names.h"
#include "store/zone_database.h"
#include "store/zone_rows.h"
#include "store/zone_serial.h"

namespace corvane::store {

namespace {

constexpr std::int64_t kAliasType = 5;  // CNAME

// A stored name as the alias rule compares it: without trailing spaces and one final ".", the
// two forms of one absolute name that rows hold.
std::string_view RuleName(std::string_view name) {
    name = TrimTrailingSpaces(name);
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    return name;
}

// SQL condition that `column` holds the name bound as `?index` (a RuleName), with or without
// its final "." and ignoring ASCII letter case and trailing spaces, as NameMatches does.
std::string SameRuleName(std::string_view column, int index) {
    const std::string parameter = "?" + std::to_string(index);
    return "lower(rtrim(" + std::string(column) + ", ' ')) IN (lower(" + parameter + "), lower(" +
           parameter + " || '.'))";
}

// Whether the statement, its name bound as ?1 and the zone's ID as ?2 where it has one, gives
// a row.
bool AnyRow(Connection& connection, const std::string& sql, std::string_view name,
            std::optional<std::int64_t> zoneId = std::nullopt) {
    Statement statement(connection, sql);
    statement.bind(1, name);
    if (zoneId) statement.bind(2, *zoneId);
    return statement.step();
}

AliasRule CheckAliasRule(Connection& connection, std::int64_t zoneId, const Record& record) {
    const std::string_view name = RuleName(record.name);
    const std::string rowsNamed =
        "SELECT 1 FROM " + QuoteZoneTable(zoneId) + " WHERE " + SameRuleName("name", 1);
    if (record.type != kAliasType) {
        return AnyRow(connection, rowsNamed + " AND type = 5 LIMIT 1", name)
                   ? AliasRule::NameHasAlias
                   : AliasRule::Kept;
    }
    if (AnyRow(connection,
               "SELECT 1 FROM DomainList WHERE ID = ?2 AND " + SameRuleName("\"Domain Name\"", 1),
               name, zoneId)) {
        return AliasRule::AliasAtApex;
    }
    return AnyRow(connection, rowsNamed + " LIMIT 1", name) ? AliasRule::NameHasData
                                                            : AliasRule::Kept;
}

// SQL condition that the row is still exactly as `row` was read: the parameters ?1 to ?5.
constexpr const char* kUnchangedRow =
    "rowid = ?1 AND type IS ?2 AND name IS ?3 AND IP IS ?4 AND Additional IS ?5";

void BindOptional(Statement& statement, int index, const std::optional<std::string>& value) {
    if (value) {
        statement.bind(index, *value);
    } else {
        statement.bindNull(index);
    }
}

// The same for a row as the window's view lists it, whose type may not be an integer: such a
// type compares as none, which the row keeps while its type stays something else.
constexpr const char* kUnchangedListedRow =
    "rowid = ?1 AND (CASE WHEN typeof(type) = 'integer' THEN type END) IS ?2 AND name IS ?3 "
    "AND IP IS ?4 AND Additional IS ?5";

void BindRow(Statement& statement, const StoredRow& row) {
    statement.bind(1, row.rowid).bind(2, row.type);
    BindOptional(statement, 3, row.name);
    BindOptional(statement, 4, row.ip);
    BindOptional(statement, 5, row.additional);
}

}  // namespace

std::vector<StoredRow> ZoneDatabase::ListRowsOfType(std::int64_t zoneId, std::int64_t type) {
    Statement statement(connection_, "SELECT rowid, name, IP, Additional FROM " +
                                         QuoteZoneTable(zoneId) +
                                         " WHERE type = ?1 ORDER BY rowid");
    statement.bind(1, type);
    std::vector<StoredRow> rows;
    while (statement.step()) {
        rows.push_back(
            {statement.integer(0), type, statement.text(1), statement.text(2), statement.text(3)});
    }
    return rows;
}

AliasRule ZoneDatabase::AddRecordKeepingAliasRule(std::int64_t zoneId, const Record& record) {
    BeginChange();
    Transaction transaction(connection_);
    const AliasRule rule = CheckAliasRule(connection_, zoneId, record);
    if (rule != AliasRule::Kept) return rule;
    InsertRecord(connection_, zoneId, record);
    transaction.commit();
    return AliasRule::Kept;
}

bool ZoneDatabase::UpdateRow(std::int64_t zoneId, const StoredRow& row, std::string_view ip,
                             const std::optional<std::string>& additional) {
    BeginChange();
    CheckWidth("The value", ip);
    if (additional) CheckWidth("The value's continuation", *additional);
    Transaction transaction(connection_);
    Statement update(connection_, "UPDATE " + QuoteZoneTable(zoneId) +
                                      " SET IP = ?6, Additional = ?7 WHERE " + kUnchangedRow);
    BindRow(update, row);
    update.bind(6, ip);
    BindOptional(update, 7, additional);
    update.run();
    const bool changed = connection_.changes() > 0;
    transaction.commit();
    return changed;
}

bool ZoneDatabase::DeleteRow(std::int64_t zoneId, const StoredRow& row) {
    BeginChange();
    Transaction transaction(connection_);
    Statement remove(connection_,
                     "DELETE FROM " + QuoteZoneTable(zoneId) + " WHERE " + kUnchangedRow);
    BindRow(remove, row);
    remove.run();
    const bool removed = connection_.changes() > 0;
    transaction.commit();
    return removed;
}

std::vector<TableRow> ZoneDatabase::ListRows(std::int64_t zoneId,
                                             std::optional<std::int64_t>& serial) {
    ReadTransaction transaction(connection_);
    Statement statement(connection_,
                        "SELECT rowid, CASE WHEN typeof(type) = 'integer' THEN type END, "
                        "type = 15, name, IP, Additional FROM " +
                            QuoteZoneTable(zoneId) + " ORDER BY rowid");
    std::vector<TableRow> rows;
    while (statement.step()) {
        TableRow& row = rows.emplace_back();
        row.rowid = statement.integer(0);
        if (!statement.isNull(1)) row.type = statement.integer(1);
        row.mailExchanger = !statement.isNull(2) && statement.integer(2) != 0;
        row.name = statement.text(3);
        row.ip = statement.text(4);
        row.additional = statement.text(5);
    }
    serial = ReadSerial(connection_, zoneId);
    return rows;
}

bool ZoneDatabase::DeleteRow(std::int64_t zoneId, const TableRow& row) {
    BeginChange();
    Transaction transaction(connection_);
    Statement remove(connection_,
                     "DELETE FROM " + QuoteZoneTable(zoneId) + " WHERE " + kUnchangedListedRow);
    remove.bind(1, row.rowid);
    if (row.type) {
        remove.bind(2, *row.type);
    } else {
        remove.bindNull(2);
    }
    BindOptional(remove, 3, row.name);
    BindOptional(remove, 4, row.ip);
    BindOptional(remove, 5, row.additional);
    remove.run();
    const bool removed = connection_.changes() > 0;
    transaction.commit();
    return removed;
}

bool ZoneDatabase::readOnly() const {
    return sqlite3_db_readonly(connection_.handle(), "main") == 1;
}

}  // namespace corvane::store
