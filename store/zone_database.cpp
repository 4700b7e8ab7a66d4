#include "store/zone_database.h"

#include <sqlite3.h>

#include <chrono>
#include <thread>

#include "store/schema.h"
#include "store/settings.h"
#include "store/transfer_tables.h"
#include "store/zone_serial.h"

#ifndef CORVANE_SUPPORT_ADDRESS
#define CORVANE_SUPPORT_ADDRESS "support@localhost"
#endif

namespace corvane::store {

namespace {

// Readers never wait for writers with a write-ahead log; the timeout covers the short moments
// when a writer holds the file exclusively (recovery, checkpoints, another process's writes).
constexpr int kBusyTimeoutMs = 1000;
// Opening tries this often while the file is busy or its schema changes under the statement.
constexpr int kOpeningTries = 20;
constexpr std::chrono::milliseconds kOpeningPause{25};

bool BusyOrChanging(const StoreError& failure) {
    switch (failure.code() & 0xFF) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
        case SQLITE_SCHEMA:
            return true;
        default:
            return false;
    }
}

// Runs `step` again, after a pause, while another process holds the file or changes the schema
// under it; any other failure, or the last, is thrown.
template <typename Step>
auto WhileBusyOrChanging(Step&& step) {
    for (int attempt = 1;; ++attempt) {
        try {
            return step();
        } catch (const StoreError& failure) {
            if (!BusyOrChanging(failure) || attempt == kOpeningTries) throw;
            std::this_thread::sleep_for(kOpeningPause);
        }
    }
}

void ConfigureConnection(Connection& connection) {
    sqlite3_busy_timeout(connection.handle(), kBusyTimeoutMs);
    try {
        connection.exec("PRAGMA journal_mode=WAL");
    } catch (const StoreError&) {
        // A read-only file keeps its journal mode; reading still works.
    }
}

// The file must be a directory entry of exactly this name, letter case included, and an
// ordinary file (not a directory or a device).
bool PresentAsFile(const std::filesystem::path& file) {
    std::error_code error;
    const auto directory = file.has_parent_path() ? file.parent_path() : ".";
    std::filesystem::directory_iterator entry(directory, error), end;
    for (; !error && entry != end; entry.increment(error)) {
        if (entry->path().filename() == file.filename()) return entry->is_regular_file(error);
    }
    return false;
}

bool HasZoneList(Connection& connection) {
    Statement statement(connection, "SELECT 1 FROM sqlite_schema "
                                    "WHERE type = 'table' AND name = 'DomainList'");
    return statement.step();
}

bool HasTable(Connection& connection, const char* name) {
    Statement statement(connection, "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?1");
    statement.bind(1, name);
    return statement.step();
}

// Whether the file already has all that tracking would write: then it writes nothing, so that a
// change the administration makes stays the one transaction it commits.
bool FullyTracked(Connection& connection) {
    for (const char* table : {"ZoneSerial", "ZoneChanges", "Settings", "TsigKeys", "Secondaries"}) {
        if (!HasTable(connection, table)) return false;
    }
    if (!JournalHasEveryColumn(connection)) return false;
    const Tracking tracking = ReadTracking(connection);
    return tracking.listTracked && tracking.untracked.empty() && !tracking.unlistedSerials;
}

// Tracks the zone list, then every zone that is not, then forgets the serials of zones gone. Only
// a file that holds a zone list is written to: one emptied or replaced behind the server's back
// is left as it is. Writing the serial table into an emptied file starts a new database there, and
// once the file is put back neither the server nor another process can read it (disk I/O error).
void TrackZonesOfZoneList(Connection& connection) {
    {
        ReadTransaction reading(connection);
        if (!HasZoneList(connection) || FullyTracked(connection)) return;
    }
    {
        // The check and the creation see one state of the file.
        Transaction transaction(connection);
        if (!HasZoneList(connection)) return;
        TrackZoneList(connection);
        connection.exec(kCreateSettingsTable);
        CreateTransferTables(connection);
        transaction.commit();
    }
    for (const std::int64_t zoneId : ReadTracking(connection).untracked) {
        Transaction transaction(connection);
        TrackZone(connection, zoneId);
        transaction.commit();
    }
    Transaction transaction(connection);
    ForgetUnlistedSerials(connection);
    transaction.commit();
}

}  // namespace

ZoneDatabase::ZoneDatabase(const std::filesystem::path& file)
    : connection_(file, Connection::Mode::OpenExisting), files_(connection_.fileName()) {
    sqlite3_busy_timeout(connection_.handle(), kBusyTimeoutMs);
    // A file that is not a database, or has no zone list, fails here with the engine's message,
    // before anything could write to it.
    WhileBusyOrChanging(
        [&] { Statement(connection_, "SELECT ID, \"Domain Name\" FROM DomainList LIMIT 0"); });
    ConfigureConnection(connection_);
    // Switching to the write-ahead log made its files, if they were not there: remember them.
    (void)files_.Change();
    TrackZones();
}

ZoneDatabase::~ZoneDatabase() {
    if (files_.Change()) connection_.KeepLogOnClose();
}

void ZoneDatabase::BeginChange() {
    // A released connection says why itself.
    if (released_) return;
    if (auto change = files_.Change()) {
        throw StoreError(*change + "; no change can be saved until Corvane is started again");
    }
    // Tables another tool made since the last look get their triggers first, so that this
    // change and every later one raise their serials.
    if (SchemaVersion() != trackedAtSchema_) TrackZones();
}

std::optional<std::int64_t> ZoneDatabase::SchemaVersion() noexcept {
    try {
        Statement version(connection_, "PRAGMA schema_version");
        if (version.step()) return version.integer(0);
    } catch (const StoreError&) {
    }
    return std::nullopt;
}

void ZoneDatabase::Release(const std::string& why) {
    if (released_) return;
    released_ = true;
    connection_.Close(why + "; no change can be saved until Corvane is started again");
}

bool ZoneDatabase::TrackZones() noexcept {
    // Serials written to a file that is gone would be lost with it, and must not be checkpointed.
    if (released_ || files_.Change()) return false;
    // Never wait for another writer here: its commit brings the caller back.
    sqlite3_busy_timeout(connection_.handle(), 0);
    bool tracked = true;
    try {
        TrackZonesOfZoneList(connection_);
    } catch (const StoreError&) {
        tracked = false;  // read-only or busy: the zones keep answering, untracked
    }
    sqlite3_busy_timeout(connection_.handle(), kBusyTimeoutMs);
    if (tracked) trackedAtSchema_ = SchemaVersion();
    return tracked;
}

void ZoneDatabase::Create(const std::filesystem::path& file) {
    std::error_code error;
    if (std::filesystem::symlink_status(file, error).type() !=
        std::filesystem::file_type::not_found) {
        throw StoreError(file.string() + " already exists; it was left as it is");
    }
    try {
        Connection connection(file, Connection::Mode::Create);
        Transaction transaction(connection);
        connection.exec(kCreateZoneList);
        TrackZoneList(connection);
        connection.exec(kCreateSettingsTable);
        CreateTransferTables(connection);
        transaction.commit();
        connection.exec("PRAGMA journal_mode=WAL");
    } catch (const StoreError& failure) {
        // The engine's text alone ("unable to open database file") does not say which file.
        throw StoreError("Cannot create the zone database " + file.string() + ": " +
                         failure.what());
    }
}

std::string DatabaseMissingMessage() {
    return std::string("Error, database not found, contact technical support at ") +
           CORVANE_SUPPORT_ADDRESS;
}

std::unique_ptr<ZoneDatabase> OpenZoneDatabase(
    const std::filesystem::path& file, const std::function<void(const std::string&)>& show) {
    if (!PresentAsFile(file)) {
        show(DatabaseMissingMessage());
        return nullptr;
    }
    std::unique_ptr<ZoneDatabase> database;
    bool empty = false;
    try {
        database = std::make_unique<ZoneDatabase>(file);
        empty = !WhileBusyOrChanging([&] { return database->HasZones(); });
    } catch (const StoreError& error) {
        std::string message =
            "Cannot open the zone database " + file.string() + ": " + error.what();
        if (error.code() == SQLITE_READONLY_DIRECTORY) {
            // The file may well be writable: what cannot be made is the log beside it.
            const std::string name = file.filename().string();
            message += " (its folder must be writable, for the files " + name + "-wal and " +
                       name + "-shm that SQLite keeps beside it)";
        }
        show(message);
        return nullptr;
    }
    if (empty) show(kNoZonesNotice);
    return database;
}

}  // namespace corvane::store
