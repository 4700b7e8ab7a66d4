// Faults that other processes inflict on the database while corvaned serves it: a zone table
// dropped, a zone-list row removed, a write transaction held open, the file damaged. Each reply
// must be the one the responder gives for the database's committed state, modelled in memory with
// the serials the file holds.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>
#include <string_view>

#include "responder/reply.h"
#include "store/sqlite.h"
#include "store/zone_database.h"
#include "tests/support/answers.h"
#include "tests/support/dns_client.h"
#include "tests/support/hex.h"
#include "tests/support/process.h"
#include "tests/support/shell_session.h"
#include "tests/support/stored_zones.h"
#include "tests/support/temp_dir.h"

namespace corvane {
namespace {

using testing::Bytes;
using testing::MakeQuery;
using testing::MemoryZone;
using testing::MemoryZones;
using testing::Sqlite3;
using testing::ToHex;

constexpr int kTxt = 16;

std::vector<MemoryZone> Zones() {
    return {{"example.com",
             {{1, "ns1.example.com", "192.0.2.1"},
              {1, "host.example.com", "192.0.2.10"},
              {15, "mail.example.com", "192.0.2.25", "10"}}},
            {"example.net", {{1, "ns1.example.net", "198.51.100.1"}}},
            {"example.org",
             {{1, "ns1.example.org", "203.0.113.1"}, {15, "mx.example.org", "203.0.113.2", "5"}}}};
}

// Queries of every kind for each zone.
std::vector<Bytes> Queries() {
    std::vector<Bytes> queries;
    std::uint16_t id = 100;
    for (const char* zone : {"example.com", "example.net", "example.org"}) {
        const std::string name = zone;
        queries.push_back(MakeQuery(id++, "host." + name, 1));
        queries.push_back(MakeQuery(id++, "other." + name, 1));
        queries.push_back(MakeQuery(id++, name, 15));
        queries.push_back(MakeQuery(id++, name, kTxt));
    }
    return queries;
}

class ServingFaults : public ::testing::Test {
protected:
    ServingFaults() {
        store::ZoneDatabase::Create(file_);
        {
            store::ZoneDatabase db(file_);
            testing::StoreZones(db, model_);
            for (const auto& zone : db.ListZones()) {
                ids_.push_back(zone.id);
                names_.push_back(zone.name);
            }
        }
        daemon_.emplace(file_);
    }

    // Every query gets from corvaned exactly what the responder answers from `model_`, with
    // the serials last read from the file.
    void ExpectAnswersOf(const std::string& state) {
        ReadSerials();
        MemoryZones zones(model_);
        for (auto& zone : zones.zones) zone.serial = serials_.at(zone.name);
        for (const auto& query : Queries()) {
            const Bytes expected = testing::Reply(query, zones, responder::Transport::Udp, 512);
            const auto reply = testing::Ask(client_, daemon_->port(), query);
            ASSERT_TRUE(reply) << state << ": no reply";
            EXPECT_EQ(ToHex(*reply), ToHex(expected)) << state;
        }
    }

    // The committed serials, as another reader sees them. A file too damaged to read keeps the
    // serials last read: its zones are not answered for then.
    void ReadSerials() {
        const auto stored = testing::StoredSerials(file_);
        if (!stored) return;
        for (std::size_t zone = 0; zone < ids_.size(); ++zone) {
            const auto serial = stored->find(ids_[zone]);
            if (serial != stored->end()) {
                serials_[names_[zone]] = static_cast<std::uint32_t>(serial->second);
            }
        }
    }

    std::string Table(std::size_t zone) const { return store::QuoteZoneTable(ids_[zone]); }

    void Shell(const std::string& sql) {
        const auto result = Sqlite3(file_, sql);
        ASSERT_EQ(result.exitCode, 0) << sql << ": " << result.err;
    }

    testing::TempDir dir_;
    std::filesystem::path file_ = dir_ / "data.mdb";
    std::vector<MemoryZone> model_ = Zones();
    std::vector<std::int64_t> ids_;
    std::vector<std::string> names_;              // of the zones in ids_
    std::map<std::string, std::uint32_t> serials_;  // by zone name
    std::optional<testing::Daemon> daemon_;
    testing::UdpClient client_;
};

TEST_F(ServingFaults, ADroppedZoneTableFailsThatZoneOnly) {
    ExpectAnswersOf("before");
    Shell("DROP TABLE " + Table(1) + ";");
    model_[1].unreadable = true;
    ExpectAnswersOf("example.net's table dropped");
    EXPECT_EQ(testing::Rcode(testing::Ask(client_, daemon_->port(),
                                          MakeQuery(1, "example.net", kTxt)).value()),
              2)
        << "SERVFAIL for every type in that zone";
    EXPECT_EQ(daemon_->Stop(), 0);
}

TEST_F(ServingFaults, ARemovedZoneListRowIsRefusedFromTheNextQuery) {
    ExpectAnswersOf("before");
    Shell("DELETE FROM DomainList WHERE ID = " + std::to_string(ids_[0]) + ";");
    model_.erase(model_.begin());
    ExpectAnswersOf("example.com's list row removed, its table left behind");
    EXPECT_EQ(daemon_->Stop(), 0);
}

// Another process holds a write transaction open: answers keep coming, from the last committed
// data, and its changes are answered from the first query after it commits.
TEST_F(ServingFaults, AWriteTransactionHeldOpenDoesNotStopAnswers) {
    for (const char* begin : {"BEGIN IMMEDIATE;", "BEGIN EXCLUSIVE;"}) {
        const std::string table = Table(0);
        testing::ShellSession holder(file_);
        ASSERT_TRUE(holder.Run(std::string(begin) + " UPDATE " + table +
                                   " SET IP = '192.0.2.99' WHERE name = 'host.example.com';"
                                   " DELETE FROM DomainList WHERE ID = " +
                                   std::to_string(ids_[2]) + ";",
                               "holding"));
        ExpectAnswersOf(std::string(begin) + " held with changes");
        ExpectAnswersOf(std::string(begin) + " still held");
        ASSERT_TRUE(holder.Run("ROLLBACK;", "rolled back"));
        ExpectAnswersOf(std::string(begin) + " rolled back");

        ASSERT_TRUE(holder.Run(std::string(begin) + " UPDATE " + table + " SET IP = '192.0.2.98'"
                                   " WHERE name = 'host.example.com';",
                               "holding again"));
        ExpectAnswersOf(std::string(begin) + " held again");
        ASSERT_TRUE(holder.Run("COMMIT;", "committed"));
        model_[0].rows[1].ip = "192.0.2.98";
        ExpectAnswersOf(std::string(begin) + " committed");
        EXPECT_EQ(holder.Close(), 0);
        Shell("UPDATE " + table + " SET IP = '192.0.2.10' WHERE name = 'host.example.com';");
        model_[0].rows[1].ip = "192.0.2.10";
    }
    EXPECT_EQ(daemon_->Stop(), 0);
}

void WriteAt(const std::filesystem::path& file, std::size_t offset, std::string_view bytes) {
    std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(offset));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The file is overwritten behind the server's back: the affected zones get SERVFAIL, the others
// their answers, and once the file is whole again every answer comes back. Before each change
// the log is checkpointed into the file, which also tells the server that its cached pages may be
// stale; no query reaches the server between the checkpoint and the damage. The server must leave
// the damaged file as it is: an emptied file must not become a new database.
TEST_F(ServingFaults, ADamagedFileGivesServerFailureNeverACrash) {
    Shell("PRAGMA wal_checkpoint(TRUNCATE);");
    const std::string original = testing::ReadFile(file_);
    const std::size_t pageSize = 4096;
    ASSERT_EQ(original.size() % pageSize, 0u);
    const auto rootPage = Sqlite3(file_, "SELECT rootpage FROM sqlite_schema WHERE name = '" +
                                             std::to_string(ids_[1]) + "';");
    ASSERT_EQ(rootPage.exitCode, 0);
    const std::size_t netPage = std::stoul(rootPage.out);

    std::mt19937 random(99);
    const auto garbage = [&](std::size_t size) {
        std::string bytes(size, '\0');
        for (auto& b : bytes) b = static_cast<char>(static_cast<std::uint8_t>(random()));
        return bytes;
    };
    struct Damage {
        const char* what;
        std::function<void()> inflict;
        std::vector<std::size_t> unreadableZones;
    };
    const std::vector<Damage> damages = {
        {"garbage over example.net's table",
         [&] { WriteAt(file_, (netPage - 1) * pageSize, garbage(pageSize)); }, {1}},
        {"garbage over every page but the first",
         [&] { WriteAt(file_, pageSize, garbage(original.size() - pageSize)); }, {0, 1, 2}},
        {"garbage over the whole file", [&] { WriteAt(file_, 0, garbage(original.size())); },
         {0, 1, 2}},
        {"the file emptied", [&] { std::filesystem::resize_file(file_, 0); }, {0, 1, 2}},
    };
    for (const auto& damage : damages) {
        ExpectAnswersOf(std::string("before ") + damage.what);
        Shell("PRAGMA wal_checkpoint(TRUNCATE);");
        damage.inflict();
        const std::string damaged = testing::ReadFile(file_);
        for (auto zone : damage.unreadableZones) model_[zone].unreadable = true;
        ExpectAnswersOf(damage.what);
        ExpectAnswersOf(std::string(damage.what) + ", asked again");
        // Serving never writes to a damaged file.
        EXPECT_TRUE(testing::ReadFile(file_) == damaged)
            << damage.what << ": the server wrote to it";

        WriteAt(file_, 0, original);
        Shell("PRAGMA wal_checkpoint(TRUNCATE);");
        model_ = Zones();
        ExpectAnswersOf(std::string("repaired after ") + damage.what);
    }
    EXPECT_EQ(daemon_->Stop(), 0) << "corvaned did not end cleanly";
}

}  // namespace
}  // namespace corvane
