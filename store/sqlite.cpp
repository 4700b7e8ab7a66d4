/*
 * Wraps an SQLite connection, its statements and its transactions in objects that release them on
 * destruction and report failures as StoreError. A Statement borrows its Connection, takes
 * parameters numbered from 1, and after a step() that returns true gives columns numbered from 0.
 * Transaction and ReadTransaction bracket the work between them by scope. Close() leaves the
 * Connection object usable only for reporting why it was closed.
 */
#include "store/sqlite.h"

#include <sqlite3.h>

namespace corvane::store {

bool StoreError::transient() const {
    // The low byte is the primary code, so extended codes count with their family:
    // SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xFF is 5, SQLITE_BUSY.
    switch (code_ & 0xFF) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
        case SQLITE_IOERR:
        case SQLITE_NOMEM:
        case SQLITE_INTERRUPT:
        case SQLITE_PROTOCOL:
        case SQLITE_SCHEMA:
            return true;
        default:
            return false;
    }
}

Connection::Connection(const std::filesystem::path& file, Mode mode) {
    // NOMUTEX leaves out SQLite's own locking of the connection, so two threads must not use it at
    // the same time.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
    if (mode == Mode::Create) flags |= SQLITE_OPEN_CREATE;
    const int rc = sqlite3_open_v2(file.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still leaves a handle holding the message. It is copied first and
        // the handle closed here, as the destructor does not run when a constructor throws.
        std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        sqlite3_close(db_);
        db_ = nullptr;
        throw StoreError(message);
    }
    sqlite3_extended_result_codes(db_, 1);
    // The hook keeps this object's address, so the object must stay where it is while the database
    // is open.
    sqlite3_commit_hook(db_, &Connection::CountCommit, this);
}

// Runs just before each commit of this connection; 0 lets the commit go ahead. A commit that
// still fails afterwards is counted too, which costs its readers nothing but a needless refresh.
int Connection::CountCommit(void* connection) {
    ++static_cast<Connection*>(connection)->commits_;
    return 0;
}

// With statements still alive, close_v2 defers the real close until the last is finalized; a null
// handle is ignored.
Connection::~Connection() { sqlite3_close_v2(db_); }

void Connection::KeepLogOnClose() {
    // Normally the last connection to close a WAL database checkpoints the log and deletes it;
    // this leaves the log in place.
    if (db_) sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
}

void Connection::Close(const std::string& why) {
    KeepLogOnClose();
    sqlite3_close_v2(db_);
    // The null handle marks the connection closed: exec and new statements then throw `why`, with
    // code 0, which transient() does not count.
    db_ = nullptr;
    closedBecause_ = why;
}

void Connection::exec(const std::string& sql) {
    if (!db_) throw StoreError(closedBecause_);
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::string message = error ? error : errorMessage();
        sqlite3_free(error);
        throw StoreError(message, errorCode());
    }
}

std::int64_t Connection::lastInsertRowid() const { return sqlite3_last_insert_rowid(db_); }

// Rows written by triggers are not counted, so UpdateRow and DeleteRow see only their own zone
// row, not the journal's.
int Connection::changes() const { return db_ ? sqlite3_changes(db_) : 0; }

bool Connection::inTransaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }

std::int64_t Connection::dataVersion() {
    // The value moves when another connection commits, not for this connection's own commits,
    // which CountCommit counts. Only values from the same connection can be compared.
    Statement statement(*this, "PRAGMA data_version");
    statement.step();
    return statement.integer(0);
}

std::string Connection::fileName() const {
    const char* name = db_ ? sqlite3_db_filename(db_, "main") : nullptr;
    return name ? name : "";
}

std::string Connection::errorMessage() const {
    return db_ ? sqlite3_errmsg(db_) : closedBecause_;
}

int Connection::errorCode() const { return db_ ? sqlite3_extended_errcode(db_) : 0; }

Statement::Statement(Connection& connection, std::string_view sql) : connection_(&connection) {
    if (!connection.handle()) fail();
    if (sqlite3_prepare_v3(connection.handle(), sql.data(), static_cast<int>(sql.size()), 0,
                           &stmt_, nullptr) != SQLITE_OK) {
        fail();
    }
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement::Statement(Statement&& other) noexcept
    : connection_(other.connection_), stmt_(other.stmt_) {
    other.stmt_ = nullptr;
}

void Statement::fail() const {
    throw StoreError(connection_->errorMessage(), connection_->errorCode());
}

Statement& Statement::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT: the text is copied, so the caller's buffer may go away.
    if (sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT,
                            SQLITE_UTF8) != SQLITE_OK) {
        fail();
    }
    return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
    if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) fail();
    return *this;
}

Statement& Statement::bindNull(int index) {
    if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) fail();
    return *this;
}

bool Statement::step() {
    switch (sqlite3_step(stmt_)) {
        case SQLITE_ROW:
            return true;
        case SQLITE_DONE:
            return false;
        default:
            fail();
    }
}

void Statement::run() {
    // Stepping to the end matters even when rows are ignored, since a COMMIT fails while a write
    // is still pending.
    while (step()) {
    }
}

void Statement::reset() {
    sqlite3_reset(stmt_);
    // A plain reset keeps the old values; after this, a parameter not bound again is NULL.
    sqlite3_clear_bindings(stmt_);
}

bool Statement::isNull(int column) const {
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

// NULL reads as 0 here, so callers that must tell them apart ask isNull first.
std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(stmt_, column); }

std::optional<std::string> Statement::text(int column) const {
    if (isNull(column)) return std::nullopt;
    return std::string(textView(column));
}

std::string_view Statement::textView(int column) const {
    // The text is fetched before its length, because fetching may convert the value. The view
    // lasts only until the next step, reset or destruction of the statement.
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    if (!data) return {};
    return {data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))};
}

ReadTransaction::ReadTransaction(Connection& connection) : connection_(connection) {
    // DEFERRED takes no lock yet; the snapshot begins with the first read.
    connection_.exec("BEGIN DEFERRED");
}

ReadTransaction::~ReadTransaction() {
    // A read transaction has nothing to undo; ending it lets the next statement see new commits.
    sqlite3_exec(connection_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

Transaction::Transaction(Connection& connection) : connection_(connection) {
    // IMMEDIATE takes the write lock at once, so what AddRecordKeepingAliasRule checks cannot be
    // changed by another writer before its insert.
    connection_.exec("BEGIN IMMEDIATE");
}

Transaction::~Transaction() {
    // Reached without a commit on an early return or an exception; the plain call is used because
    // a destructor must not throw.
    if (!done_) sqlite3_exec(connection_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit() {
    connection_.exec("COMMIT");
    // Set only after COMMIT succeeds, so a failed one is still rolled back.
    done_ = true;
}

// Zone 7 gives "7" with the quotes, without which SQL would read a number and not a table name.
std::string QuoteZoneTable(std::int64_t zoneId) { return '"' + std::to_string(zoneId) + '"'; }

}  // namespace corvane::store
