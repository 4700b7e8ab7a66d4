// The rows the window's view lists, read with their rowids, and the deletion of one row while it
// is still as listed.
#include <gtest/gtest.h>

#include "store/zone_database.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/write_protected.h"

namespace corvane {
namespace {

// Each test starts from a new database file in its own temporary directory, with one zone holding
// one row: the name server's A record at rowid 1. Tests list rows through the open database and
// pass a listed row back to DeleteRow, which compares the whole row and not just its rowid. Some
// change or remove the file behind the database's back in between. Direct SQL goes to table "1",
// the table of the first zone added, so the tests count on SetUp adding no other zone before it.
class ZoneRowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        store::ZoneDatabase::Create(file);
        db = std::make_unique<store::ZoneDatabase>(file);
        zone = db->AddZone("example.com", "ns1.example.com", "192.0.2.1");
    }

    // The order of these members matters: file is built from dir, and db, declared later, is
    // destroyed before the directory is.
    testing::TempDir dir;
    std::filesystem::path file = dir / "data.mdb";
    std::unique_ptr<store::ZoneDatabase> db;
    std::int64_t zone = 0;
};

TEST_F(ZoneRowsTest, ListsEveryRowAsStoredWithItsRowid) {
    db->AddRecord(zone, {15, "mail.example.com", "192.0.2.3", "10"});
    // Another tool writes what the dialogs never do: a text type, NULLs.
    ASSERT_EQ(testing::Sqlite3(file, "INSERT INTO \"1\" (type, name, IP, Additional) VALUES "
                                     "('mx', NULL, NULL, NULL), (16, 'www.example.com', 'x', 'y');")
                  .exitCode,
              0);
    // ListRows fills this with the zone's serial beside the rows it returns.
    std::optional<std::int64_t> serial;
    const auto rows = db->ListRows(zone, serial);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].rowid, 1);
    EXPECT_EQ(rows[0].type, 1);
    EXPECT_EQ(rows[0].name, "ns1.example.com");
    EXPECT_EQ(rows[0].ip, "192.0.2.1");
    EXPECT_FALSE(rows[0].additional);
    EXPECT_EQ(rows[1].type, 15);
    EXPECT_TRUE(rows[1].mailExchanger);
    EXPECT_EQ(rows[1].additional, "10");
    // Text in the type column gives an empty optional, and a NULL column does too, so an odd row
    // is still listed and not dropped.
    EXPECT_FALSE(rows[2].type) << "a text type is no integer";
    EXPECT_FALSE(rows[2].mailExchanger);
    EXPECT_FALSE(rows[2].name);
    EXPECT_FALSE(rows[2].ip);
    EXPECT_EQ(rows[3].type, 16);
    EXPECT_EQ(rows[3].additional, "y");
    const auto stored = testing::StoredSerials(file);
    ASSERT_TRUE(stored);
    EXPECT_EQ(serial, stored->at(zone));
    // A zone without a table is an error, not an empty list.
    EXPECT_THROW(db->ListRows(zone + 1, serial), store::StoreError) << "no such table";
}

TEST_F(ZoneRowsTest, DeletesOneRowAndNoOther) {
    db->AddRecord(zone, {1, "www.example.com", "192.0.2.2", {}});
    db->AddRecord(zone, {28, "www.example.com", "2001:db8::1", {}});
    std::optional<std::int64_t> serial;
    const auto before = db->ListRows(zone, serial);
    ASSERT_EQ(before.size(), 3u);
    // DeleteRow returns true only when a row went. The second call passes the same listed row,
    // finds nothing, and returns false without throwing.
    EXPECT_TRUE(db->DeleteRow(zone, before[1]));
    EXPECT_FALSE(db->DeleteRow(zone, before[1])) << "gone already";
    const auto after = db->ListRows(zone, serial);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].rowid, before[0].rowid);
    EXPECT_EQ(after[1].rowid, before[2].rowid);
    EXPECT_EQ(after[1].type, 28) << "the other row of the name stays";
}

// Another program changed a listed row before the delete: it stays, as do the others. A row
// whose type is text is deleted while it is as listed.
TEST_F(ZoneRowsTest, DeletesARowOnlyWhileItIsAsListed) {
    ASSERT_EQ(testing::Sqlite3(file, "INSERT INTO \"1\" (type, name, IP, Additional) VALUES "
                                     "('mx', 'odd.example.com', NULL, NULL), "
                                     "(1, 'www.example.com', '192.0.2.2', NULL);")
                  .exitCode,
              0);
    std::optional<std::int64_t> serial;
    const auto listed = db->ListRows(zone, serial);
    ASSERT_EQ(listed.size(), 3u);
    // Rowid 3 is listed[2]: rowid 1 is the name server's row from SetUp, and 2 and 3 are the two
    // rows inserted above.
    ASSERT_EQ(testing::Sqlite3(file, "UPDATE \"1\" SET IP = '192.0.2.9' WHERE rowid = 3;").exitCode,
              0);
    // The listed IP ends in .2 and the stored one now in .9, so nothing matches.
    EXPECT_FALSE(db->DeleteRow(zone, listed[2])) << "changed meanwhile";
    EXPECT_TRUE(db->DeleteRow(zone, listed[1])) << "a text type, as listed";
    // Three rows less the text-typed one leaves the name server's row and the changed row.
    EXPECT_EQ(db->ListRows(zone, serial).size(), 2u);
}

// False means that the row is no longer as listed; a file that is gone throws instead, so a caller
// can tell the two apart.
TEST_F(ZoneRowsTest, ADeleteAfterTheFileWasRemovedIsRefused) {
    std::optional<std::int64_t> serial;
    const auto rows = db->ListRows(zone, serial);
    std::filesystem::remove(file);
    EXPECT_THROW(db->DeleteRow(zone, rows[0]), store::StoreError);
}

// A file this user may not write is opened read-only.
TEST_F(ZoneRowsTest, AFileThatCannotBeWrittenIsReadOnly) {
    EXPECT_FALSE(db->readOnly());
    // The writable database is closed first, so that the file is protected and then opened afresh.
    db.reset();
    testing::WriteProtected guard(file);
    // Where protection does not take hold, the file would open writable and the checks below would
    // prove nothing.
    if (!guard.protects()) GTEST_SKIP() << guard.why();
    store::ZoneDatabase readOnly(file);
    EXPECT_TRUE(readOnly.readOnly());
    std::optional<std::int64_t> serial;
    // Reading still works on a read-only database; only the delete throws.
    const auto rows = readOnly.ListRows(zone, serial);
    EXPECT_THROW(readOnly.DeleteRow(zone, rows.at(0)), store::StoreError);
}

}  // namespace
}  // namespace corvane
