// A thin RAII layer over the SQLite C API. Only store/*.cpp includes <sqlite3.h>.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace corvane::store {

// A failed database step, carrying the engine's own message and, when the engine reported it,
// its result code.
class StoreError : public std::runtime_error {
public:
    explicit StoreError(const std::string& message, int code = 0)
        : std::runtime_error(message), code_(code) {}
    // The engine's extended result code; 0 for a failure found by this program.
    [[nodiscard]] int code() const { return code_; }
    // True when trying again later may succeed: the file was busy or locked, its schema changed
    // under the statement, or a passing I/O, memory, interrupt or locking-protocol failure,
    // rather than the statement or the data being at fault.
    [[nodiscard]] bool transient() const;

private:
    int code_;
};

class Connection {
public:
    enum class Mode { OpenExisting, Create };

    Connection(const std::filesystem::path& file, Mode mode);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void exec(const std::string& sql);
    [[nodiscard]] std::int64_t lastInsertRowid() const;
    [[nodiscard]] int changes() const;
    // True while a transaction is open (BEGIN ran and neither COMMIT nor ROLLBACK ended it).
    [[nodiscard]] bool inTransaction() const;
    // Counts commits by other connections to the same file (PRAGMA data_version).
    [[nodiscard]] std::int64_t dataVersion();
    // Counts the transactions committed through this connection, whatever statement wrote them
    // (PRAGMA data_version leaves these out).
    [[nodiscard]] std::uint64_t commits() const { return commits_; }
    // The database file's full path, as the engine uses it; empty for a temporary database.
    [[nodiscard]] std::string fileName() const;
    [[nodiscard]] std::string errorMessage() const;
    [[nodiscard]] int errorCode() const;
    [[nodiscard]] sqlite3* handle() const { return db_; }

    // Closing this connection, even as the file's last one, then never copies the log into the
    // file. For connections that only read, or whose file may no longer be the one at its path.
    void KeepLogOnClose();
    // Closes the connection now, without copying the log into the file. Every later statement
    // fails with StoreError saying `why`.
    void Close(const std::string& why);

private:
    static int CountCommit(void* connection);

    sqlite3* db_ = nullptr;
    std::uint64_t commits_ = 0;
    std::string closedBecause_;
};

class Statement {
public:
    Statement(Connection& connection, std::string_view sql);
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&&) = delete;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int index, std::string_view text);
    Statement& bind(int index, std::int64_t value);
    Statement& bindNull(int index);
    // Advances to the next row: true while there is one, false at the end. Throws on an error.
    bool step();
    // Runs a statement that returns no rows.
    void run();
    // Ready to run again, bindings cleared.
    void reset();

    [[nodiscard]] bool isNull(int column) const;
    [[nodiscard]] std::int64_t integer(int column) const;
    // The column's text, or none when it is NULL.
    [[nodiscard]] std::optional<std::string> text(int column) const;
    // The column's text as a view, valid until the next step or reset; empty for NULL.
    [[nodiscard]] std::string_view textView(int column) const;

private:
    [[noreturn]] void fail() const;

    Connection* connection_;
    sqlite3_stmt* stmt_ = nullptr;
};

// Resets a statement however the code that steps it leaves, so it holds no snapshot of the file
// (no read transaction) afterwards.
class ResetOnExit {
public:
    explicit ResetOnExit(Statement& statement) : statement_(statement) {}
    ~ResetOnExit() { statement_.reset(); }
    ResetOnExit(const ResetOnExit&) = delete;
    ResetOnExit& operator=(const ResetOnExit&) = delete;

private:
    Statement& statement_;
};

// A read transaction: every statement run while it lasts sees the same committed state of the
// file. Ends when it goes away.
class ReadTransaction {
public:
    explicit ReadTransaction(Connection& connection);
    ~ReadTransaction();
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;

private:
    Connection& connection_;
};

// Rolls back unless commit() ran.
class Transaction {
public:
    explicit Transaction(Connection& connection);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

private:
    Connection& connection_;
    bool done_ = false;
};

// The SQL text of an identifier in double quotes. Used only for zone table names, which are
// decimal zone IDs read from the zone list.
std::string QuoteZoneTable(std::int64_t zoneId);

}  // namespace corvane::store
