// The store's changes to single rows on a real database file: the rule that a CNAME stands alone
// at its name, rows found again only while they are exactly as listed, each change one
// transaction.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "store/zone_database.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace corvane {
namespace {

using store::AliasRule;
using store::Record;
using store::StoredRow;
using Strings = std::vector<std::string>;

constexpr std::int64_t kA = 1, kNs = 2, kCname = 5, kMx = 15, kTxt = 16, kAaaa = 28;

// A fresh database file with the zone example.com (ID 1) and its name-server row.
struct ZoneFile {
    ZoneFile() : file(dir / "data.mdb") {
        store::ZoneDatabase::Create(file);
        db = std::make_unique<store::ZoneDatabase>(file);
        zone = db->AddZone("example.com", "ns1.example.com", "192.0.2.1");
    }

    // Runs SQL through the sqlite3 shell, as another program editing the file would.
    void Shell(const std::string& sql) const {
        const auto result = testing::Sqlite3(file, sql);
        ASSERT_EQ(result.exitCode, 0) << result.err;
    }

    std::string Table() const { return "\"" + std::to_string(zone) + "\""; }

    // The zone's rows as "type|name|IP|Additional", NULL shown as NULL.
    Strings Rows() const {
        const auto result =
            testing::Sqlite3(file, ".nullvalue NULL\nSELECT type, name, IP, Additional FROM " +
                                       Table() + " ORDER BY rowid;");
        Strings lines;
        std::istringstream in(result.out);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    StoredRow Listed(std::int64_t type, std::size_t at) {
        return db->ListRowsOfType(zone, type).at(at);
    }

    testing::TempDir dir;
    std::filesystem::path file;
    std::unique_ptr<store::ZoneDatabase> db;
    std::int64_t zone = 0;
};

class RecordRows : public ::testing::Test, protected ZoneFile {};

TEST_F(RecordRows, ListsTheRowsOfOneTypeInOrderWithEveryColumnAsStored) {
    db->AddRecord(zone, {kTxt, "example.com", "v=spf1 -all", {}});
    db->AddRecord(zone, {kAaaa, "www.example.com", "2001:db8::1", {}});
    Shell("INSERT INTO " + Table() + " VALUES (16, NULL, 'no name', 'more ');");
    db->AddRecord(zone, {kTxt, "Example.com ", "second", {}});
    const auto rows = db->ListRowsOfType(zone, kTxt);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].name, "example.com");
    EXPECT_EQ(rows[0].ip, "v=spf1 -all");
    EXPECT_EQ(rows[0].additional, std::nullopt);
    EXPECT_EQ(rows[1].name, std::nullopt);
    EXPECT_EQ(rows[1].additional, "more ");
    EXPECT_EQ(rows[2].name, "Example.com ");
    EXPECT_LT(rows[0].rowid, rows[1].rowid);
    EXPECT_LT(rows[1].rowid, rows[2].rowid);
    for (const auto& row : rows) EXPECT_EQ(row.type, kTxt);
    EXPECT_TRUE(db->ListRowsOfType(zone, kCname).empty());
}

// Rows at the names the cases add to: an address, a mail exchanger's host, a CNAME, a name
// another tool stored with its final dot and one stored in capitals with blanks after it.
TEST(RecordRowsAdded, KeepsACnameAloneAtItsNameAndAwayFromTheApex) {
    struct Case {
        Record record;
        AliasRule expected;
    };
    const Case cases[] = {
        {{kCname, "example.com", "www.example.com", {}}, AliasRule::AliasAtApex},
        {{kCname, "EXAMPLE.com.", "www.example.com", {}}, AliasRule::AliasAtApex},
        {{kCname, "www.example.com", "host.example.net", {}}, AliasRule::NameHasData},
        {{kCname, "mail.example.com", "host.example.net", {}}, AliasRule::NameHasData},
        {{kCname, "dotted.example.com", "host.example.net", {}}, AliasRule::NameHasData},
        {{kCname, "upper.example.com", "host.example.net", {}}, AliasRule::NameHasData},
        {{kCname, "alias.example.com", "other.example.net", {}}, AliasRule::NameHasData},
        {{kA, "alias.example.com", "192.0.2.9", {}}, AliasRule::NameHasAlias},
        {{kAaaa, "ALIAS.example.com.", "2001:db8::9", {}}, AliasRule::NameHasAlias},
        {{kTxt, "alias.example.com  ", "text", {}}, AliasRule::NameHasAlias},
        {{kMx, "alias.example.com", "192.0.2.25", "10"}, AliasRule::NameHasAlias},
        {{kNs, "alias.example.com", "ns.example.net", {}}, AliasRule::NameHasAlias},
        {{kCname, "new.example.com", "www.example.com", {}}, AliasRule::Kept},
        {{kCname, "www.example.com.other", "www.example.com", {}}, AliasRule::Kept},
        {{kA, "sub.alias.example.com", "192.0.2.9", {}}, AliasRule::Kept},
        {{kTxt, "www.example.com", "text", {}}, AliasRule::Kept},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.record.type) + " " + c.record.name);
        ZoneFile z;
        store::ZoneDatabase& fresh = *z.db;
        const auto id = z.zone;
        fresh.AddRecord(id, {kA, "www.example.com", "192.0.2.80", {}});
        fresh.AddRecord(id, {kMx, "mail.example.com", "192.0.2.25", "10"});
        fresh.AddRecord(id, {kCname, "alias.example.com", "www.example.com", {}});
        fresh.AddRecord(id, {kA, "dotted.example.com.", "192.0.2.81", {}});
        fresh.AddRecord(id, {kTxt, "UPPER.Example.COM  ", "text", {}});
        const std::size_t before = fresh.ListRecords(id, store::RecordKind::Any).size();
        const auto commits = fresh.connection().commits();
        EXPECT_EQ(fresh.AddRecordKeepingAliasRule(id, c.record), c.expected);
        const bool added = c.expected == AliasRule::Kept;
        EXPECT_EQ(fresh.ListRecords(id, store::RecordKind::Any).size(), before + (added ? 1 : 0));
        // A refused addition commits nothing; an addition commits once.
        EXPECT_EQ(fresh.connection().commits(), commits + (added ? 1 : 0));
    }
}

TEST_F(RecordRows, EachSingleRowChangeIsOneTransaction) {
    const auto commits = db->connection().commits();
    ASSERT_EQ(db->AddRecordKeepingAliasRule(zone, {kTxt, "example.com", "one", {}}),
              AliasRule::Kept);
    EXPECT_EQ(db->connection().commits(), commits + 1);
    EXPECT_TRUE(db->UpdateRow(zone, Listed(kTxt, 0), "two", "continued"));
    EXPECT_EQ(db->connection().commits(), commits + 2);
    EXPECT_EQ(Rows().back(), "16|example.com|two|continued");
    EXPECT_TRUE(db->DeleteRow(zone, Listed(kTxt, 0)));
    EXPECT_EQ(db->connection().commits(), commits + 3);
    EXPECT_EQ(Rows(), Strings{"1|ns1.example.com|192.0.2.1|NULL"});
}

// A row listed, then changed by another program before the change: the change finds it only if
// it is still exactly as listed, and otherwise writes nothing.
TEST(RecordRowsChanged, OnlyARowThatIsStillAsListed) {
    struct Case {
        std::string meanwhile;  // SQL on the listed row, which is the table's second
        bool found;
    };
    const std::string second = " WHERE rowid = (SELECT rowid FROM \"1\" LIMIT 1 OFFSET 1)";
    const Case cases[] = {
        {"", true},
        {"UPDATE \"1\" SET IP = 'ns2.example.net'" + second, false},
        {"UPDATE \"1\" SET Additional = ''" + second, false},
        {"UPDATE \"1\" SET name = 'Branch.example.com'" + second, false},
        {"UPDATE \"1\" SET type = 5" + second, false},
        {"DELETE FROM \"1\"" + second, false},
        // The same values again, in a row of its own: not the row that was listed.
        {"DELETE FROM \"1\"" + second +
             "; INSERT INTO \"1\" VALUES (2, 'branch.example.com', 'ns1.example.net', NULL);",
         false},
    };
    for (const bool deleting : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE((deleting ? "DeleteRow after " : "UpdateRow after ") + c.meanwhile);
            ZoneFile z;
            store::ZoneDatabase& fresh = *z.db;
            const auto id = z.zone;
            ASSERT_EQ(id, 1);
            fresh.AddRecord(id, {kNs, "branch.example.com", "ns1.example.net", {}});
            fresh.AddRecord(id, {kNs, "branch.example.com", "ns2.example.net", {}});
            const StoredRow listed = fresh.ListRowsOfType(id, kNs).at(0);
            if (!c.meanwhile.empty()) z.Shell(c.meanwhile);
            const auto before = fresh.ListRecords(id, store::RecordKind::Any);
            const bool found = deleting ? fresh.DeleteRow(id, listed)
                                        : fresh.UpdateRow(id, listed, "ns9.example.net", {});
            EXPECT_EQ(found, c.found);
            auto after = fresh.ListRecords(id, store::RecordKind::Any);
            if (!found) {
                ASSERT_EQ(after.size(), before.size());
                for (std::size_t i = 0; i < after.size(); ++i) {
                    EXPECT_EQ(after[i].ip, before[i].ip);
                    EXPECT_EQ(after[i].type, before[i].type);
                }
                continue;
            }
            // Only the listed row changed; the other of the same name stays.
            if (deleting) {
                ASSERT_EQ(after.size(), 2u);
                EXPECT_EQ(after[1].ip, "ns2.example.net");
            } else {
                ASSERT_EQ(after.size(), 3u);
                EXPECT_EQ(after[1].ip, "ns9.example.net");
                EXPECT_EQ(after[2].ip, "ns2.example.net");
            }
        }
    }
}

TEST_F(RecordRows, FindsARowWithNullColumnsAndSetsAdditionalToNull) {
    Shell("INSERT INTO " + Table() + " VALUES (16, NULL, NULL, 'only more');");
    ASSERT_TRUE(db->UpdateRow(zone, Listed(kTxt, 0), "text", std::nullopt));
    EXPECT_EQ(Rows().back(), "16|NULL|text|NULL");
    ASSERT_TRUE(db->DeleteRow(zone, Listed(kTxt, 0)));
    EXPECT_EQ(Rows(), Strings{"1|ns1.example.com|192.0.2.1|NULL"});
}

TEST_F(RecordRows, NothingIsWrittenOnceTheFileIsNoLongerTheOneOpened) {
    db->AddRecord(zone, {kTxt, "example.com", "one", {}});
    const StoredRow listed = Listed(kTxt, 0);
    std::filesystem::rename(file, dir / "moved.mdb");
    EXPECT_THROW(db->AddRecordKeepingAliasRule(zone, {kTxt, "example.com", "two", {}}),
                 store::StoreError);
    EXPECT_THROW(db->UpdateRow(zone, listed, "three", {}), store::StoreError);
    EXPECT_THROW(db->DeleteRow(zone, listed), store::StoreError);
}

}  // namespace
}  // namespace corvane
