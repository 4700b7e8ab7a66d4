// A batch of queries is answered from one committed state of the database, whatever other
// processes commit meanwhile; the next batch sees every commit made before it. Found by the load
// test: a zone deleted between a query's zone test and its lookup gave SERVFAIL, an answer of no
// state that was ever committed.
#include <gtest/gtest.h>

#include "responder/reply.h"
#include "store/zone_database.h"
#include "tests/support/answers.h"
#include "tests/support/dns_client.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace corvane {
namespace {

using responder::Lookup;
using testing::Sqlite3;

class OneStatePerBatch : public ::testing::Test {
protected:
    OneStatePerBatch() {
        store::ZoneDatabase::Create(file_);
        db_.emplace(file_);
        zoneId_ = db_->AddZone("example.com", "ns1.example.com", "192.0.2.1");
        db_->AddRecord(zoneId_, {1, "host.example.com", "192.0.2.10", {}});
        db_->AddRecord(zoneId_, {15, "mail.example.com", "192.0.2.25", "10"});
    }

    // Deletes the zone whole, as another process would: table and list row in one transaction.
    void DeleteZoneElsewhere() {
        const auto id = std::to_string(zoneId_);
        ASSERT_EQ(Sqlite3(file_, "BEGIN; DROP TABLE \"" + id + "\"; DELETE FROM DomainList "
                                 "WHERE ID = " + id + "; COMMIT;")
                      .exitCode,
                  0);
    }

    testing::TempDir dir_;
    std::filesystem::path file_ = dir_ / "data.mdb";
    std::optional<store::ZoneDatabase> db_;
    std::int64_t zoneId_ = 0;
};

TEST_F(OneStatePerBatch, AZoneDeletedBetweenTheZoneTestAndTheLookupIsStillWhole) {
    std::string ip, exchanger, preference;
    db_->BeginQueries();
    ASSERT_EQ(db_->ZoneExists("example.com"), Lookup::Found);
    DeleteZoneElsewhere();
    EXPECT_EQ(db_->LookupAddress("example.com", "host.example.com", ip), Lookup::Found);
    EXPECT_EQ(ip, "192.0.2.10");
    EXPECT_EQ(db_->LookupMailExchanger("example.com", exchanger, preference), Lookup::Found);
    EXPECT_EQ(exchanger, "mail.example.com");
    db_->EndQueries();

    db_->BeginQueries();
    EXPECT_EQ(db_->ZoneExists("example.com"), Lookup::Missing);
    db_->EndQueries();
}

TEST_F(OneStatePerBatch, EveryBatchSeesWhatWasCommittedBeforeIt) {
    std::string ip;
    for (int round = 0; round < 3; ++round) {
        const std::string address = "192.0.2." + std::to_string(100 + round);
        ASSERT_EQ(Sqlite3(file_, "UPDATE \"" + std::to_string(zoneId_) + "\" SET IP = '" +
                                     address + "' WHERE name = 'host.example.com';")
                      .exitCode,
                  0);
        db_->BeginQueries();
        EXPECT_EQ(db_->LookupAddress("example.com", "host.example.com", ip), Lookup::Found);
        EXPECT_EQ(ip, address);
        // A batch whose end is never announced does not hold the next one back.
        if (round != 1) db_->EndQueries();
    }
    db_->EndQueries();
    // Between batches the dialogs' changes go through as before.
    db_->AddRecord(zoneId_, {1, "new.example.com", "192.0.2.11", {}});
    EXPECT_EQ(db_->LookupAddress("example.com", "new.example.com", ip), Lookup::Found);
    EXPECT_EQ(ip, "192.0.2.11");
}

// The editing calls never run inside a batch; one that does (its end never announced) ends the
// batch first, so the dialogs always see and change the latest state.
TEST_F(OneStatePerBatch, EditsEndABatchLeftOpen) {
    db_->BeginQueries();
    ASSERT_EQ(db_->ZoneExists("example.com"), Lookup::Found);
    ASSERT_EQ(Sqlite3(file_, "INSERT INTO DomainList (\"Domain Name\") VALUES ('example.org');")
                  .exitCode,
              0);
    EXPECT_EQ(db_->ListZones().size(), 2u);
    db_->BeginQueries();
    ASSERT_EQ(db_->ZoneExists("example.com"), Lookup::Found);
    EXPECT_NO_THROW(db_->AddRecord(zoneId_, {1, "new.example.com", "192.0.2.11", {}}));
    db_->BeginQueries();
    ASSERT_EQ(db_->ZoneExists("example.com"), Lookup::Found);
    EXPECT_NO_THROW(db_->DeleteZone(zoneId_));
    EXPECT_EQ(db_->ListZones().size(), 1u);
}

// Ending a batch closes only the batch's own read transaction, never one its owner opened.
TEST_F(OneStatePerBatch, ABatchNeverEndsSomeoneElsesTransaction) {
    db_->connection().exec("BEGIN IMMEDIATE");
    db_->connection().exec("INSERT INTO DomainList VALUES (50, 'example.org')");
    db_->connection().exec("CREATE TABLE \"50\" (type int, name char(255), IP char(255), "
                           "Additional char(255))");
    db_->BeginQueries();
    EXPECT_EQ(db_->ZoneExists("example.org"), Lookup::Found) << "read inside that transaction";
    db_->EndQueries();
    EXPECT_EQ(db_->ListZones().size(), 2u);
    db_->connection().exec("ROLLBACK");
    EXPECT_EQ(db_->ListZones().size(), 1u);
}

// Through corvaned: the daemon reads each batch in one state, and answers the next from the
// latest, so a zone deleted by another process is refused from the next query.
TEST_F(OneStatePerBatch, CorvanedAnswersTheLatestStateAfterADelete) {
    testing::Daemon daemon(file_);
    testing::UdpClient client;
    const auto query = testing::MakeQuery(5, "host.example.com", 1);
    EXPECT_EQ(testing::ToHex(testing::Ask(client, daemon.port(), query).value()),
              testing::ToHex(testing::AddressReply(query, "192.0.2.10")));
    DeleteZoneElsewhere();
    EXPECT_EQ(testing::ToHex(testing::Ask(client, daemon.port(), query).value()),
              testing::ToHex(testing::RefusalReply(query, 5)));
    EXPECT_EQ(daemon.Stop(), 0);
}

}  // namespace
}  // namespace corvane
