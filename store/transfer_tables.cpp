/*
 * Reads and edits the keys, secondaries and settings that zone transfers use, and reads and trims
 * the change journal. The readers of TsigKeys, Secondaries and Settings ask HasTable first, so a
 * file without the table reads as having no rows. An edit builds a Change, which opens a
 * transaction and makes the tables, then runs its statements and commits last; an exception on the
 * way undoes all of it. The journal functions expect ZoneChanges to exist, and only TrimJournal
 * turns a StoreError into a plain result.
 */
#include "store/transfer_tables.h"

#include <sqlite3.h>

#include <charconv>

#include "store/settings.h"

namespace corvane::store {

namespace {

// SQLite refuses to prepare a statement that names a missing table, so the readers ask here before
// they build theirs. A view of that name does not count.
bool HasTable(Connection& connection, const char* table) {
    Statement statement(connection,
                        "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?1");
    statement.bind(1, std::string_view(table));
    return statement.step();
}

// None becomes NULL while an empty string is stored as it is, so the two stay apart when the row
// is read back.
void BindOptional(Statement& statement, int index, const std::optional<std::string>& text) {
    if (text) {
        statement.bind(index, *text);
    } else {
        statement.bindNull(index);
    }
}

void BindOptional(Statement& statement, int index, const std::optional<std::int64_t>& value) {
    if (value) {
        statement.bind(index, *value);
    } else {
        statement.bindNull(index);
    }
}

// Changes made through the dialogs' connection: the table is made first when missing.
class Change {
  public:
    // transaction_ is initialised before this body runs, so the tables are created inside the
    // transaction, and a change that never reaches Commit() takes them back too.
    explicit Change(Connection& connection) : transaction_(connection) {
        CreateTransferTables(connection);
    }
    void Commit() { transaction_.commit(); }

  private:
    Transaction transaction_;
};

}  // namespace

void CreateTransferTables(Connection& connection) {
    connection.exec(kCreateTsigKeys);
    connection.exec(kCreateSecondaries);
    connection.exec(kCreateSettingsTable);
}

std::vector<TsigKeyRow> ReadTsigKeys(Connection& connection) {
    std::vector<TsigKeyRow> keys;
    if (!HasTable(connection, "TsigKeys")) return keys;
    // Name is a TEXT PRIMARY KEY without NOT NULL, and SQLite lets such a key hold NULL, so it
    // needs the test even in a table made by kCreateTsigKeys.
    Statement rows(connection,
                   "SELECT Name, Algorithm, Secret FROM TsigKeys "
                   "WHERE Name IS NOT NULL AND Algorithm IS NOT NULL AND "
                   "Secret IS NOT NULL ORDER BY Name");
    while (rows.step()) {
        // The views last only until the next step(), so the text is copied into strings the row
        // owns.
        keys.push_back({std::string(rows.textView(0)), std::string(rows.textView(1)),
                        std::string(rows.textView(2))});
    }
    return keys;
}

std::vector<SecondaryRow> ReadSecondaries(Connection& connection) {
    std::vector<SecondaryRow> secondaries;
    if (!HasTable(connection, "Secondaries")) return secondaries;
    Statement rows(connection,
                   "SELECT ID, Address, Port, KeyName, ZoneID, Notify FROM Secondaries "
                   "WHERE ID IS NOT NULL AND Address IS NOT NULL ORDER BY ID");
    while (rows.step()) {
        SecondaryRow row;
        row.id = rows.integer(0);
        row.address = std::string(rows.textView(1));
        // A NULL port or notify flag, possible in a table made with another schema, reads as the
        // default of kCreateSecondaries: 53, and on.
        row.port = rows.isNull(2) ? 53 : rows.integer(2);
        row.keyName = rows.text(3);
        if (!rows.isNull(4)) row.zoneId = rows.integer(4);
        row.notify = rows.isNull(5) || rows.integer(5) != 0;
        secondaries.push_back(std::move(row));
    }
    return secondaries;
}

void SaveTsigKey(Connection& connection, const TsigKeyRow& key,
                 const std::optional<std::string>& replacing) {
    Change change(connection);
    if (replacing) {
        Statement update(connection,
                         "UPDATE TsigKeys SET Name = ?1, Algorithm = ?2, Secret = ?3 "
                         "WHERE Name = ?4");
        update.bind(1, key.name).bind(2, key.algorithm).bind(3, key.secret).bind(4, *replacing);
        update.run();
        // The count must be read before the next statement runs, which would replace it. Throwing
        // leaves the Change uncommitted, so it rolls back. A new name that another key already has
        // fails earlier, in run(), on the primary key.
        if (connection.changes() == 0) {
            throw StoreError("there is no key named " + *replacing + " any more");
        }
        if (*replacing != key.name) {
            // The secondaries signed with it follow it to its new name.
            Statement follow(connection, "UPDATE Secondaries SET KeyName = ?1 WHERE KeyName = ?2");
            follow.bind(1, key.name).bind(2, *replacing);
            follow.run();
        }
    } else {
        Statement insert(connection,
                         "INSERT INTO TsigKeys (Name, Algorithm, Secret) VALUES (?1, ?2, ?3)");
        insert.bind(1, key.name).bind(2, key.algorithm).bind(3, key.secret);
        insert.run();
    }
    change.Commit();
}

// A name without a row is no error: the transaction commits with nothing removed. Rows in
// Secondaries are not touched.
void DeleteTsigKey(Connection& connection, std::string_view name) {
    Change change(connection);
    Statement remove(connection, "DELETE FROM TsigKeys WHERE Name = ?1");
    remove.bind(1, name).run();
    change.Commit();
}

// row.id is ignored; the table chooses the ID.
std::int64_t AddSecondary(Connection& connection, const SecondaryRow& row) {
    Change change(connection);
    Statement insert(connection,
                     "INSERT INTO Secondaries (Address, Port, KeyName, ZoneID, Notify) "
                     "VALUES (?1, ?2, ?3, ?4, ?5)");
    insert.bind(1, row.address).bind(2, row.port);
    BindOptional(insert, 3, row.keyName);
    BindOptional(insert, 4, row.zoneId);
    insert.bind(5, std::int64_t{row.notify ? 1 : 0});
    insert.run();
    // ID is an INTEGER PRIMARY KEY and so the rowid itself. Take it before anything else is
    // inserted through this connection.
    const std::int64_t id = connection.lastInsertRowid();
    change.Commit();
    return id;
}

// Writes every column from `row`, so a field left at none becomes NULL: without a zoneId the
// secondary then covers every zone and the catalog.
void UpdateSecondary(Connection& connection, const SecondaryRow& row) {
    Change change(connection);
    Statement update(connection,
                     "UPDATE Secondaries SET Address = ?1, Port = ?2, KeyName = ?3, "
                     "ZoneID = ?4, Notify = ?5 WHERE ID = ?6");
    update.bind(1, row.address).bind(2, row.port);
    BindOptional(update, 3, row.keyName);
    BindOptional(update, 4, row.zoneId);
    update.bind(5, std::int64_t{row.notify ? 1 : 0}).bind(6, row.id);
    update.run();
    // SQLite counts the rows matched, even when the new values equal the old, so saving an
    // unaltered row is not mistaken for a missing one.
    if (connection.changes() == 0) throw StoreError("that secondary's row is gone");
    change.Commit();
}

void DeleteSecondary(Connection& connection, std::int64_t id) {
    Change change(connection);
    Statement remove(connection, "DELETE FROM Secondaries WHERE ID = ?1");
    remove.bind(1, id).run();
    change.Commit();
}

std::optional<std::string> ReadTransferSetting(Connection& connection, std::string_view name) {
    if (!HasTable(connection, "Settings")) return std::nullopt;
    Statement statement(connection, "SELECT Value FROM Settings WHERE Name = ?1");
    statement.bind(1, name);
    if (!statement.step()) return std::nullopt;
    return statement.text(0);
}

std::int64_t ReadWholeSetting(Connection& connection, std::string_view name, std::int64_t fallback,
                              std::int64_t least) {
    const auto text = ReadTransferSetting(connection, name);
    if (!text) return fallback;
    std::int64_t value = 0;
    const char* end = text->data() + text->size();
    const auto [at, failure] = std::from_chars(text->data(), end, value);
    // The whole text must be the number: "30" gives 30, while "30 days" stops before the end, "
    // 30" and "+30" do not parse, and a number too large for 64 bits reports a failure. All of
    // these give the fallback, as does "-5" when `least` is 0.
    if (text->empty() || failure != std::errc() || at != end || value < least) return fallback;
    return value;
}

std::vector<JournalChange> ReadZoneJournal(Connection& connection, std::int64_t zoneId,
                                           std::int64_t afterSeq) {
    // Entries with Change 0 belong to the zone list (see NewestListChange) and are left out. A TTL
    // of 3600 comes back as 3600 and NULL stays NULL, but 2147483648, -5 or a text becomes -1.
    // `afterSeq` itself is excluded, so a reader can pass the last Seq it has handled.
    Statement rows(connection,
                   "SELECT Seq, Change, Serial, RowID, "
                   "CASE WHEN typeof(type) = 'integer' THEN type END, type IS NOT NULL AND "
                   "typeof(type) != 'integer', name, IP, Additional, type = 15, CASE WHEN TTL IS NULL "
                   "THEN NULL WHEN typeof(TTL) = 'integer' AND TTL BETWEEN 0 AND 2147483647 "
                   "THEN TTL ELSE -1 END FROM ZoneChanges "
                   "WHERE ZoneID = ?1 AND Seq > ?2 AND Change != 0 ORDER BY Seq");
    rows.bind(1, zoneId).bind(2, afterSeq);
    std::vector<JournalChange> changes;
    while (rows.step()) {
        JournalChange& entry = changes.emplace_back();
        entry.seq = rows.integer(0);
        entry.change = static_cast<int>(rows.integer(1));
        if (!rows.isNull(2)) entry.serial = rows.integer(2);
        if (!rows.isNull(3)) entry.rowId = rows.integer(3);
        if (!rows.isNull(4)) entry.type = rows.integer(4);
        entry.typeIsText = rows.integer(5) != 0;
        entry.name = rows.text(6);
        entry.ip = rows.text(7);
        entry.additional = rows.text(8);
        // Comparing a NULL type with 15 gives NULL, which counts as no match.
        entry.typeFifteen = !rows.isNull(9) && rows.integer(9) != 0;
        if (!rows.isNull(10)) entry.ttl = rows.integer(10);
    }
    return changes;
}

std::optional<std::int64_t> JournalEntryOfSerial(Connection& connection, std::int64_t zoneId,
                                                 std::int64_t serial) {
    Statement entry(connection,
                    "SELECT min(Seq) FROM ZoneChanges WHERE ZoneID = ?1 AND "
                    "Serial = ?2 AND Change != 0");
    entry.bind(1, zoneId).bind(2, serial);
    // min() returns one row even when nothing matches, holding NULL, so a successful step() alone
    // does not mean an entry was found.
    if (!entry.step() || entry.isNull(0)) return std::nullopt;
    return entry.integer(0);
}

std::int64_t NewestListChange(Connection& connection) {
    Statement newest(connection, "SELECT coalesce(max(Seq), 0) FROM ZoneChanges WHERE Change = 0");
    return newest.step() ? newest.integer(0) : 0;
}

int TrimJournal(Connection& connection, std::int64_t keepAfter, std::int64_t now) {
    // With no timeout, a lock held by another connection fails at once as a StoreError, caught
    // below, instead of holding up the caller.
    sqlite3_busy_timeout(connection.handle(), 0);
    int removed = 0;
    try {
        // The row bound works on Seq numbers: with the newest at 250000 and 100000 to keep, those
        // up to 150000 are past, yet a `keepAfter` of 120000 stops the trim there. The query's IS
        // NOT matters when the zone list has no change: max(Seq) is then NULL, and != would match
        // no row, so nothing would ever be trimmed.
        const std::int64_t rows =
            ReadWholeSetting(connection, transfer_setting::kJournalRows, kDefaultJournalRows, 0);
        const std::int64_t days =
            ReadWholeSetting(connection, transfer_setting::kJournalDays, kDefaultJournalDays, 0);
        // The entries past their keeping. Only when there are some does the server write: a
        // write of its own, however brief, could find another program's writer without a busy
        // timeout, which would then fail with "database is locked".
        const std::string past =
            " FROM ZoneChanges WHERE Seq <= ?1 AND (Time < ?2 OR Seq <= "
            "(SELECT coalesce(max(Seq), 0) FROM ZoneChanges) - ?3) AND Seq IS NOT "
            "(SELECT max(Seq) FROM ZoneChanges WHERE Change = 0)";
        // Days become seconds, the unit of `now`: 30 days are 2592000. An entry exactly this old
        // is not yet past by age.
        const std::int64_t oldest = now - days * 86400;
        bool due = false;
        {
            // This read transaction must end with the block, before the writing one begins on the
            // same connection. The statement, declared later, is destroyed first.
            ReadTransaction reading(connection);
            Statement any(connection, "SELECT 1" + past + " LIMIT 1");
            any.bind(1, keepAfter).bind(2, oldest).bind(3, rows);
            due = any.step();
        }
        if (due) {
            Transaction transaction(connection);
            // The DELETE applies the same conditions afresh, so entries another program added
            // since the look are judged too.
            Statement trim(connection, "DELETE" + past);
            trim.bind(1, keepAfter).bind(2, oldest).bind(3, rows);
            trim.run();
            removed = connection.changes();
            transaction.commit();
        }
    } catch (const StoreError&) {
        removed = 0;  // busy or read-only: the next round tries again
    }
    // Reached after success and after a StoreError alike. It sets a fixed 1000 ms, equal to
    // kBusyTimeoutMs in store/zone_database.cpp, not the value the connection had before; keep the
    // two in step.
    sqlite3_busy_timeout(connection.handle(), 1000);
    return removed;
}

}  // namespace corvane::store
