// Changes to single rows, as the dialogs of the record types with rows of their own make them:
// each row found again by its rowid and all its columns, each change one transaction, and the
// alias rule checked inside the transaction that adds a row.
#include "store/names.h"
#include "store/zone_database.h"
#include "store/zone_rows.h"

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

}  // namespace corvane::store
