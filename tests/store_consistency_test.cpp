// A batch of queries is answered from one committed state of the database, whatever other
// processes commit meanwhile; the next batch sees every commit made before it. Found by the load
// test: a zone deleted between a query's zone test and its lookup gave SERVFAIL, an answer of no
// state that was ever committed.
#include <gtest/gtest.h>

#include "responder/reply.h"
#include "index/zone_index.h"
#include "store/zone_database.h"
#include "tests/support/answers.h"
#include "tests/support/dns_client.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace corvane {
namespace {

using testing::Bytes;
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

// The address of `name` in `zones`, "REFUSED" when no zone serves it, "SERVFAIL" when it cannot
// be read.
std::string AddressIn(const responder::ZoneSet& zones, const std::string& name) {
    const auto query = testing::MakeQuery(5, name, 1);
    std::array<std::uint8_t, 512> out{};
    const std::size_t size = responder::BuildReply(query, zones, out);
    const Bytes reply(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(size));
    switch (testing::Rcode(reply)) {
        case 0:
            return testing::AnsweredAddress(reply);
        case 2:
            return "SERVFAIL";
        case 5:
            return "REFUSED";
        default:
            return "rcode " + std::to_string(testing::Rcode(reply));
    }
}

TEST_F(OneStatePerBatch, AZoneDeletedWhileABatchIsAnsweredStaysWholeForThatBatch) {
    index::ZoneIndex index(file_);
    const responder::ZoneSet& batch = index.BeginBatch();
    ASSERT_EQ(AddressIn(batch, "host.example.com"), "192.0.2.10");
    DeleteZoneElsewhere();
    EXPECT_EQ(AddressIn(batch, "host.example.com"), "192.0.2.10");
    EXPECT_EQ(AddressIn(batch, "mail.example.com"), "192.0.2.25");
    index.EndBatch();
    EXPECT_EQ(AddressIn(index.BeginBatch(), "host.example.com"), "REFUSED");
}

TEST_F(OneStatePerBatch, EveryBatchSeesWhatWasCommittedBeforeIt) {
    index::ZoneIndex index(file_);
    for (int round = 0; round < 3; ++round) {
        const std::string address = "192.0.2." + std::to_string(100 + round);
        ASSERT_EQ(Sqlite3(file_, "UPDATE \"" + std::to_string(zoneId_) + "\" SET IP = '" +
                                     address + "' WHERE name = 'host.example.com';")
                      .exitCode,
                  0);
        EXPECT_EQ(AddressIn(index.BeginBatch(), "host.example.com"), address);
        // A batch whose end is never announced does not hold the next one back.
        if (round != 1) index.EndBatch();
    }
    // The dialogs' changes are answered from the next batch as well.
    db_->AddRecord(zoneId_, {1, "new.example.com", "192.0.2.11", {}});
    EXPECT_EQ(AddressIn(index.BeginBatch(), "new.example.com"), "192.0.2.11");
}

// A batch holds no transaction of the file: the dialogs' edits go through while one is open.
TEST_F(OneStatePerBatch, ABatchLeftOpenHoldsNoEditBack) {
    index::ZoneIndex index(file_);
    ASSERT_EQ(AddressIn(index.BeginBatch(), "host.example.com"), "192.0.2.10");
    ASSERT_EQ(Sqlite3(file_, "INSERT INTO DomainList (\"Domain Name\") VALUES ('example.org');")
                  .exitCode,
              0);
    EXPECT_EQ(db_->ListZones().size(), 2u);
    EXPECT_NO_THROW(db_->AddRecord(zoneId_, {1, "new.example.com", "192.0.2.11", {}}));
    EXPECT_NO_THROW(db_->DeleteZone(zoneId_));
    EXPECT_EQ(db_->ListZones().size(), 1u);
    EXPECT_EQ(AddressIn(index.BeginBatch(), "host.example.com"), "REFUSED");
}

// A write transaction of another connection in the same program is its own: the batches answer
// the committed state beside it and never end it.
TEST_F(OneStatePerBatch, ABatchNeverSeesOrEndsSomeoneElsesTransaction) {
    index::ZoneIndex index(file_);
    db_->connection().exec("BEGIN IMMEDIATE");
    db_->connection().exec("INSERT INTO DomainList VALUES (50, 'example.org')");
    db_->connection().exec("CREATE TABLE \"50\" (type int, name char(255), IP char(255), "
                           "Additional char(255))");
    db_->connection().exec("INSERT INTO \"50\" VALUES (1, 'ns1.example.org', '192.0.2.50', "
                           "NULL)");
    EXPECT_EQ(AddressIn(index.BeginBatch(), "www.example.org"), "REFUSED")
        << "not committed yet";
    index.EndBatch();
    EXPECT_EQ(db_->ListZones().size(), 2u) << "read inside that transaction";
    db_->connection().exec("COMMIT");
    EXPECT_EQ(AddressIn(index.BeginBatch(), "www.example.org"), "192.0.2.50");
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
