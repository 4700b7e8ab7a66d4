// Changes refused once the database file, or one of its log files, is no longer the one the
// connection opened: deleted, moved away or replaced behind the program's back. A real file, real
// file operations, and the sqlite3 shell as the other program.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "store/file_identity.h"
#include "store/zone_database.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using store::FileIdentity;
using store::StoreError;
using store::ZoneDatabase;
using testing::ReadFile;

// The size and a hash of what each file at the database's path holds, by name; a file that is not
// there is left out.
std::map<std::string, std::pair<std::size_t, std::size_t>> FilesAt(const fs::path& database) {
    std::map<std::string, std::pair<std::size_t, std::size_t>> files;
    for (const char* suffix : {"", "-wal", "-shm"}) {
        const fs::path file = database.string() + suffix;
        if (!fs::exists(file)) continue;
        const std::string content = ReadFile(file);
        files[file.filename().string()] = {content.size(), std::hash<std::string>{}(content)};
    }
    return files;
}

// Moves `file` aside and puts a copy of it in its place: the same bytes in another file.
void ReplaceWithCopy(const fs::path& file) {
    const fs::path copy = file.string() + ".copy";
    fs::copy_file(file, copy);
    fs::rename(copy, file);
}

struct Fault {
    const char* what;
    std::function<void(const fs::path& database)> make;
    const char* file;    // the file the refusal names
    const char* clause;  // what it says happened
};

// The faults the path can suffer while the connection is open.
std::vector<Fault> Faults(const fs::path& dir) {
    const char* kGone = "was deleted or moved away after it was opened";
    const char* kReplaced = "was replaced by another file after it was opened";
    return {
        {"database deleted", [](const fs::path& db) { fs::remove(db); }, "data.mdb", kGone},
        {"database moved away", [&](const fs::path& db) { fs::rename(db, dir / "moved.mdb"); },
         "data.mdb", kGone},
        {"database replaced by another database",
         [&](const fs::path& db) {
             ZoneDatabase::Create(dir / "other.mdb");
             ZoneDatabase(dir / "other.mdb").AddZone("other.org", "ns1.other.org", "192.0.2.9");
             fs::rename(dir / "other.mdb", db);
         },
         "data.mdb", kReplaced},
        {"database replaced by a copy of itself", ReplaceWithCopy, "data.mdb", kReplaced},
        {"log deleted", [](const fs::path& db) { fs::remove(db.string() + "-wal"); },
         "data.mdb-wal", kGone},
        {"log replaced by a copy of itself",
         [](const fs::path& db) { ReplaceWithCopy(db.string() + "-wal"); }, "data.mdb-wal",
         kReplaced},
        {"log index deleted", [](const fs::path& db) { fs::remove(db.string() + "-shm"); },
         "data.mdb-shm", kGone},
        {"database replaced by a folder",
         [](const fs::path& db) {
             fs::remove(db);
             fs::create_directory(db);
         },
         "data.mdb", kReplaced},
    };
}

class FileFaults : public ::testing::Test {
protected:
    FileFaults() {
        ZoneDatabase::Create(file);
        db = std::make_unique<ZoneDatabase>(file);
        zone = db->AddZone("example.com", "ns1.example.com", "192.0.2.1");
    }

    // Every change the store makes, each expected to be refused with `message`.
    void ExpectEveryChangeRefused(const std::string& message) {
        const std::map<std::string, std::function<void()>> changes = {
            {"AddZone", [&] { db->AddZone("example.net", "ns1.example.net", "192.0.2.2"); }},
            {"DeleteZone", [&] { db->DeleteZone(zone); }},
            {"AddRecord",
             [&] { db->AddRecord(zone, {.name = "www.example.com", .ip = "192.0.2.4"}); }},
            {"UpdateFirstRecord",
             [&] {
                 db->UpdateFirstRecord(zone, store::RecordKind::Host, "ns1.example.com",
                                       "192.0.2.3", {});
             }},
            {"DeleteRecordsNamed", [&] { db->DeleteRecordsNamed(zone, "ns1.example.com"); }},
        };
        for (const auto& [name, change] : changes) {
            try {
                change();
                ADD_FAILURE() << name << " was not refused";
            } catch (const StoreError& error) {
                EXPECT_EQ(error.what(), message) << name;
            }
        }
    }

    testing::TempDir dir;
    const fs::path file = dir / "data.mdb";
    std::unique_ptr<ZoneDatabase> db;
    std::int64_t zone = 0;
};

TEST_F(FileFaults, EveryChangeIsRefusedNamingTheFileAndWhatHappened) {
    const fs::path folder = fs::canonical(dir.path());
    for (const Fault& fault : Faults(dir.path())) {
        SCOPED_TRACE(fault.what);
        db.reset();
        for (const auto& entry : fs::directory_iterator(dir.path())) fs::remove_all(entry);
        ZoneDatabase::Create(file);
        db = std::make_unique<ZoneDatabase>(file);
        zone = db->AddZone("example.com", "ns1.example.com", "192.0.2.1");

        fault.make(file);
        const auto after = FilesAt(file);
        ExpectEveryChangeRefused((folder / fault.file).string() + " " + fault.clause +
                                 "; no change can be saved until Corvane is started again");
        // Closing writes nothing into what is at the path now: the log the connection has is not
        // checkpointed into a file it may no longer belong to, nor is the log at the path removed.
        db.reset();
        EXPECT_EQ(FilesAt(file), after);
    }
}

// Another program's commit made after the log files were deleted, to new ones at the path, is not
// overwritten by the pages of the old log when the connection closes. (What only the old log held,
// the zone added through the connection, went with it.)
TEST_F(FileFaults, ACommitAfterTheLogWasDeletedSurvivesTheClose) {
    db->AddRecord(zone, {.name = "www.example.com", .ip = "192.0.2.80"});
    fs::remove(file.string() + "-wal");
    fs::remove(file.string() + "-shm");
    ASSERT_EQ(testing::Sqlite3(file, "INSERT INTO DomainList (\"Domain Name\") VALUES ('b.test');")
                  .exitCode,
              0);
    db.reset();
    const auto check = testing::Sqlite3(
        file, "PRAGMA integrity_check; SELECT \"Domain Name\" FROM DomainList ORDER BY ID;");
    EXPECT_EQ(check.out, "ok\nb.test\n") << check.err;
}

TEST_F(FileFaults, AFileMovedAwayAndBackTakesChangesAgain) {
    fs::rename(file, dir / "aside.mdb");
    EXPECT_THROW(db->AddRecord(zone, {.name = "a.example.com", .ip = "192.0.2.5"}), StoreError);
    fs::rename(dir / "aside.mdb", file);
    db->AddRecord(zone, {.name = "b.example.com", .ip = "192.0.2.6"});
    db.reset();
    EXPECT_EQ(testing::Sqlite3(file, "SELECT name FROM \"" + std::to_string(zone) +
                                         "\" ORDER BY rowid;")
                  .out,
              "ns1.example.com\nb.example.com\n");
}

// Changes committed by others, checkpoints and the log starting afresh keep the files what they
// were: none of that is taken for a change of file.
TEST_F(FileFaults, OrdinaryUseIsNoChangeOfFile) {
    FileIdentity identity(db->connection().fileName());
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(testing::Sqlite3(file, "INSERT INTO \"" + std::to_string(zone) +
                                             "\" (type, name, IP) VALUES (1, 'h', '192.0.2.7');"
                                             "PRAGMA wal_checkpoint(TRUNCATE);")
                      .exitCode,
                  0);
        db->AddRecord(zone, {.name = "r" + std::to_string(round), .ip = "192.0.2.8"});
        db->connection().exec("PRAGMA wal_checkpoint(RESTART)");
        EXPECT_EQ(identity.Change(), std::nullopt) << round;
    }
}

// Released after a fault of the file (as the window's store is when the zone index opens the file
// afresh): every change and reading is refused saying why, and closing writes nothing, not even
// the log into the file.
TEST_F(FileFaults, AReleasedDatabaseRefusesEverythingSayingWhy) {
    const auto before = FilesAt(file);
    db->Release("the file could not be read");
    ExpectEveryChangeRefused(
        "the file could not be read; no change can be saved until Corvane is started again");
    EXPECT_THROW(db->ListZones(), StoreError);
    EXPECT_FALSE(db->TrackZones());
    db.reset();
    EXPECT_EQ(FilesAt(file), before);
}

TEST(FileIdentity, LogFilesAreRememberedOnceTheyAppear) {
    testing::TempDir dir;
    const fs::path file = dir / "plain.db";
    testing::WriteFile(file, "");
    FileIdentity identity(file);
    EXPECT_EQ(identity.Change(), std::nullopt);  // no log files yet: nothing has changed
    testing::WriteFile(file.string() + "-wal", "");
    EXPECT_EQ(identity.Change(), std::nullopt);  // the log appeared, and is remembered
    ReplaceWithCopy(file.string() + "-wal");
    const auto change = identity.Change();
    ASSERT_TRUE(change);
    EXPECT_NE(change->find("plain.db-wal was replaced by another file"), std::string::npos)
        << *change;

    FileIdentity none("");  // a temporary database has no file to watch
    EXPECT_EQ(none.Change(), std::nullopt);
}

}  // namespace
}  // namespace corvane
