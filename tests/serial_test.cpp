// The zone serial: kept in ZoneSerial, raised by triggers in the file on every committed change.
#include <gtest/gtest.h>

#include <chrono>

#include "store/zone_database.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/sql_lookups.h"

namespace corvane {
namespace {

using responder::Lookup;
using testing::ZoneApex;

// Checks that a zone's serial starts at the clock's time, rises with committed changes and
// otherwise stands still. The fixture makes a database with one zone, then changes it along two
// paths: through the store's own connection, and through Shell, which runs sqlite3 on the same
// file as another tool would. Serial and Triggers read the result back, one by an apex lookup and
// the other from sqlite_master. Tables altered by hand get their triggers from TrackZones or from
// opening the file, so the tests call one of these before relying on them.
std::int64_t Now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Runs the SQL in the sqlite3 program, outside the connection db_ holds. A failing statement is
// reported with its text and error output but does not end the test; the return value is what was
// printed, newline included, hence expectations such as "0\n".
std::string Shell(const std::filesystem::path& file, const std::string& sql) {
    const auto result = testing::Sqlite3(file, sql);
    EXPECT_EQ(result.exitCode, 0) << sql << ": " << result.err;
    return result.out;
}

class ZoneSerial : public ::testing::Test {
protected:
    // The two clock readings enclose AddZone, so the new serial must lie between them, both ends
    // included. The spaces around the name server are deliberate: the first test expects the
    // lookup to give the name without them.
    void SetUp() override {
        store::ZoneDatabase::Create(file_);
        Open();
        before_ = Now();
        zoneId_ = db_->AddZone("example.com", "  ns1.example.com  ", "192.0.2.1");
        after_ = Now();
    }

    void Open() {
        // The old connection closes before the new one opens. Assigning alone would construct the
        // second while the first still held the file, and the tests would not see a real
        // reopening.
        db_.reset();
        db_ = std::make_unique<store::ZoneDatabase>(file_);
    }

    // Accepts Missing as well as Found, since a zone whose rows are gone still has a serial, and
    // several tests read it right after deleting them. Just Failed is reported.
    std::int64_t Serial(const std::string& zone = "example.com") {
        ZoneApex apex;
        EXPECT_NE(testing::SqlLookups(*db_).LookupApex(zone, apex), Lookup::Failed);
        return apex.serial;
    }

    // Gives the trigger names on one zone table, sorted, one to a line, or an empty string when
    // there are none. The sorting puts delete before insert before update, whatever order they
    // were made in.
    std::string Triggers(const std::string& table) {
        return Shell(file_, "SELECT name FROM sqlite_master WHERE type = 'trigger' AND "
                            "tbl_name = '" + table + "' ORDER BY name;");
    }

    // A zone made as another tool would: a row in the list and a table, nothing else.
    void MakeZoneByHand(const std::string& id, const std::string& name) {
        // The ID is also the zone table's name, so it is quoted as an identifier. SQLite joins
        // 'ns.' and the name: for example.org the single row is named ns.example.org.
        Shell(file_, "INSERT INTO DomainList (ID, \"Domain Name\") VALUES (" + id + ", '" + name +
                         "'); CREATE TABLE \"" + id +
                         "\" (type int, name char(255), IP char(255), Additional char(255)); "
                         "INSERT INTO \"" + id + "\" VALUES (1, 'ns.' || '" + name +
                         "', '192.0.2.7', NULL);");
    }

    testing::TempDir dir_;
    std::filesystem::path file_ = dir_ / "data.mdb";
    std::unique_ptr<store::ZoneDatabase> db_;
    // The SQL in the tests writes this zone's table as "1" outright, so it must stay the first
    // zone added to a fresh file.
    std::int64_t zoneId_ = 0;
    std::int64_t before_ = 0;
    std::int64_t after_ = 0;
};

TEST_F(ZoneSerial, ANewZoneStartsAtTheCurrentTimeWithItsTriggers) {
    ZoneApex apex;
    ASSERT_EQ(testing::SqlLookups(*db_).LookupApex("EXAMPLE.com ", apex), Lookup::Found);
    EXPECT_EQ(apex.nameServer, "ns1.example.com");
    EXPECT_EQ(apex.nameServerIp, "192.0.2.1");
    EXPECT_GE(apex.serial, before_);
    EXPECT_LE(apex.serial, after_);
    EXPECT_EQ(Triggers("1"),
              "zone 1 serial on delete\nzone 1 serial on insert\nzone 1 serial on update\n");
}

TEST_F(ZoneSerial, EveryCommittedChangeRaisesItWhoeverMakesIt) {
    // The order matters: later entries work on rows left by earlier ones. The shell's update and
    // delete use a.example.com from the first insert, and UpdateFirstRecord and DeleteRecordsNamed
    // need the b.example.com that AddRecord puts in.
    const std::vector<std::pair<std::string, std::function<void()>>> changes = {
        {"shell insert",
         [&] {
             Shell(file_, "INSERT INTO \"1\" VALUES (1, 'a.example.com', '192.0.2.2', NULL);");
         }},
        {"shell update",
         [&] { Shell(file_, "UPDATE \"1\" SET IP = '192.0.2.3' WHERE type = 1;"); }},
        {"shell delete", [&] { Shell(file_, "DELETE FROM \"1\" WHERE name = 'a.example.com';"); }},
        {"shell transaction of several changes",
         [&] {
             Shell(file_, "BEGIN; INSERT INTO \"1\" VALUES (15, 'mx.example.com', '192.0.2.4', "
                          "'10'); UPDATE \"1\" SET Additional = '20' WHERE type = 15; COMMIT;");
         }},
        {"AddRecord",
         [&] {
             db_->AddRecord(zoneId_, {1, "b.example.com", "192.0.2.5", {}});
         }},
        {"UpdateFirstRecord",
         [&] {
             db_->UpdateFirstRecord(zoneId_, store::RecordKind::Host, "b.example.com", "192.0.2.6",
                                    std::nullopt);
         }},
        {"DeleteRecordsNamed", [&] { db_->DeleteRecordsNamed(zoneId_, "b.example.com"); }},
    };
    for (const auto& [what, change] : changes) {
        // Read afresh before each change and compared strictly: several changes can fall within
        // one second, where a serial taken from the clock alone would stay equal.
        const auto serial = Serial();
        change();
        EXPECT_GT(Serial(), serial) << what;
    }
}

TEST_F(ZoneSerial, ChangesThatAreNotCommittedLeaveItAsItIs) {
    const auto serial = Serial();
    // The trigger writes the serial inside the same transaction as the insert, so the rollback
    // takes back both.
    Shell(file_, "BEGIN; INSERT INTO \"1\" VALUES (1, 'a.example.com', '192.0.2.2', NULL); "
                 "ROLLBACK;");
    EXPECT_EQ(Serial(), serial);
    EXPECT_THROW(db_->AddRecord(zoneId_, {1, std::string(256, 'a'), "192.0.2.2", {}}),
                 store::StoreError);
    EXPECT_EQ(Serial(), serial);
    // Another zone's changes are not this zone's.
    const auto other = db_->AddZone("example.net", "ns1.example.net", "192.0.2.9");
    db_->AddRecord(other, {1, "a.example.net", "192.0.2.10", {}});
    EXPECT_EQ(Serial(), serial);
}

TEST_F(ZoneSerial, ItNeverGoesBackAndSurvivesReopening) {
    // A serial ahead of the clock (many changes in one second) rises by one per change.
    Shell(file_, "UPDATE ZoneSerial SET Serial = Serial + 100000;");
    const auto ahead = Serial();
    EXPECT_GE(ahead, before_ + 100000);
    // Opening also tracks the zones. With the three triggers in place that must add nothing, or
    // each restart would look like a change to the zone.
    Open();
    EXPECT_EQ(Serial(), ahead);
    Shell(file_, "INSERT INTO \"1\" VALUES (1, 'a.example.com', '192.0.2.2', NULL);");
    EXPECT_EQ(Serial(), ahead + 1);
    // One per row: a statement changing two rows counts twice.
    Shell(file_, "UPDATE \"1\" SET IP = '192.0.2.3';");
    EXPECT_EQ(Serial(), ahead + 3);
}

TEST_F(ZoneSerial, DeletingTheZoneForgetsItsSerialAndTriggers) {
    db_->DeleteZone(zoneId_);
    EXPECT_EQ(Shell(file_, "SELECT count(*) FROM ZoneSerial;"), "0\n");
    EXPECT_EQ(Triggers("1"), "");
}

TEST_F(ZoneSerial, ZonesMadeByOtherToolsAreTrackedWhenTheFileIsOpened) {
    // Closed first, so that the zone is made while no store connection exists and its triggers can
    // come only from the opening below.
    db_.reset();
    MakeZoneByHand("7", "example.org");
    EXPECT_EQ(Triggers("7"), "");
    Open();
    EXPECT_EQ(Triggers("7"),
              "zone 7 serial on delete\nzone 7 serial on insert\nzone 7 serial on update\n");
    const auto serial = Serial("example.org");
    EXPECT_GE(serial, before_);
    Shell(file_, "DELETE FROM \"7\";");
    EXPECT_GT(Serial("example.org"), serial);
}

TEST_F(ZoneSerial, ZonesMadeByOtherToolsWhileOpenAreTrackedBeforeTheNextQueries) {
    MakeZoneByHand("7", "example.org");
    // The connection stayed open while the zone was made, so nothing has tracked it yet. This call
    // gives it its serial and triggers before the insert that must raise it.
    db_->TrackZones();
    const auto serial = Serial("example.org");
    EXPECT_GE(serial, before_);
    Shell(file_, "INSERT INTO \"7\" VALUES (1, 'www.example.org', '192.0.2.8', NULL);");
    db_->TrackZones();
    EXPECT_GT(Serial("example.org"), serial);
}

TEST_F(ZoneSerial, AZoneTableMadeAgainGetsItsTriggersBackAndAHigherSerial) {
    Shell(file_, "UPDATE ZoneSerial SET Serial = Serial + 100000;");
    const auto serial = Serial();
    // Dropping a table in SQLite drops its triggers without firing them, and the new row goes in
    // before any exist. The serial is therefore still the old one until TrackZones raises it, once
    // for the remade table.
    Shell(file_, "DROP TABLE \"1\"; CREATE TABLE \"1\" (type int, name char(255), IP char(255), "
                 "Additional char(255)); INSERT INTO \"1\" VALUES (1, 'ns2.example.com', "
                 "'192.0.2.20', NULL);");
    EXPECT_EQ(Triggers("1"), "");
    db_->TrackZones();
    EXPECT_EQ(Serial(), serial + 1);
    EXPECT_EQ(Triggers("1"),
              "zone 1 serial on delete\nzone 1 serial on insert\nzone 1 serial on update\n");
}

// A zone lacking only one of its triggers (another tool dropped it) gets it back, and a higher
// serial, since a change it missed meanwhile would have raised nothing.
TEST_F(ZoneSerial, AZoneMissingOneTriggerGetsItBackAndAHigherSerial) {
    Shell(file_, "UPDATE ZoneSerial SET Serial = Serial + 100000;");
    const auto serial = Serial();
    Shell(file_, "DROP TRIGGER \"zone 1 serial on delete\";");
    db_->TrackZones();
    EXPECT_EQ(Triggers("1"),
              "zone 1 serial on delete\nzone 1 serial on insert\nzone 1 serial on update\n");
    EXPECT_EQ(Serial(), serial + 1);
    // Proves that the restored trigger works: the zone's one row is deleted, which adds 1 to the 1
    // from TrackZones. The second TrackZones finds the triggers complete and must not add a third.
    Shell(file_, "DELETE FROM \"1\";");
    db_->TrackZones();
    EXPECT_EQ(Serial(), serial + 2);
}

TEST_F(ZoneSerial, WithoutItsTableTheTimeIsTheSerialUntilTheTableIsBack) {
    Shell(file_, "DROP TABLE ZoneSerial;");
    const auto from = Now();
    ZoneApex apex;
    // The zone is still answered without the serial table, with the time of the lookup as its
    // serial. TrackZones then makes the table again, with a row for the zone.
    EXPECT_EQ(testing::SqlLookups(*db_).LookupApex("example.com", apex), Lookup::Found);
    EXPECT_GE(apex.serial, from);
    EXPECT_LE(apex.serial, Now());
    db_->TrackZones();
    EXPECT_EQ(Shell(file_, "SELECT count(*) FROM ZoneSerial WHERE ID = 1;"), "1\n");
}

// The serial lives in a table of its own because other tools insert rows without naming columns,
// as the shell statements here do; one more column in a zone table would make such an INSERT fail.
TEST_F(ZoneSerial, TheZoneListAndZoneTablesKeepTheirColumns) {
    EXPECT_EQ(Shell(file_, "SELECT group_concat(name, '|') FROM pragma_table_info('DomainList');"),
              "ID|Domain Name\n");
    EXPECT_EQ(Shell(file_, "SELECT group_concat(name, '|') FROM pragma_table_info('1');"),
              "type|name|IP|Additional\n");
}

TEST_F(ZoneSerial, TheApexComesFromTheEarliestRowStillThere) {
    db_->AddRecord(zoneId_, {1, "second.example.com", "192.0.2.2", {}});
    // Removes the row with the lowest rowid, the one AddZone made, so the next one becomes the
    // apex's name server.
    Shell(file_, "DELETE FROM \"1\" WHERE rowid = (SELECT min(rowid) FROM \"1\");");
    ZoneApex apex;
    ASSERT_EQ(testing::SqlLookups(*db_).LookupApex("example.com", apex), Lookup::Found);
    EXPECT_EQ(apex.nameServer, "second.example.com");
    Shell(file_, "DELETE FROM \"1\";");
    // A fresh struct, so that the serial checked below can come only from this lookup. An empty
    // zone is Missing yet keeps a serial, whereas a NULL name, a dropped table and an unlisted
    // zone are Failed.
    ZoneApex empty;
    EXPECT_EQ(testing::SqlLookups(*db_).LookupApex("example.com", empty), Lookup::Missing);
    EXPECT_GT(empty.serial, 0u);
    Shell(file_, "INSERT INTO \"1\" VALUES (1, NULL, '192.0.2.2', NULL);");
    EXPECT_EQ(testing::SqlLookups(*db_).LookupApex("example.com", apex), Lookup::Failed);
    Shell(file_, "DROP TABLE \"1\";");
    EXPECT_EQ(testing::SqlLookups(*db_).LookupApex("example.com", apex), Lookup::Failed);
    EXPECT_EQ(testing::SqlLookups(*db_).LookupApex("example.org", apex), Lookup::Failed);
}

}  // namespace
}  // namespace corvane
