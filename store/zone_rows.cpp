// The rows of a zone as the window's view lists them, and the deletion of one of them.
#include <sqlite3.h>

#include "store/zone_database.h"
#include "store/zone_serial.h"

namespace corvane::store {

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

bool ZoneDatabase::DeleteRow(std::int64_t zoneId, std::int64_t rowid) {
    BeginChange();
    Transaction transaction(connection_);
    Statement remove(connection_, "DELETE FROM " + QuoteZoneTable(zoneId) + " WHERE rowid = ?1");
    remove.bind(1, rowid).run();
    const bool removed = connection_.changes() > 0;
    transaction.commit();
    return removed;
}

bool ZoneDatabase::readOnly() const {
    return sqlite3_db_readonly(connection_.handle(), "main") == 1;
}

}  // namespace corvane::store
