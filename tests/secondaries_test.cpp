// Real secondaries of corvaned on loopback: knotd, named and nsd, each with its own
// configuration in a temporary folder, with and without TSIG. Each transfers every zone and then
// answers as Corvane does for the names and types of the zone's standard form; follows a change
// made through the store (as the dialogs make it) and one made with the sqlite3 shell (NOTIFY,
// then IXFR where it asks for one); and knotd and named serve a zone added and drop a zone
// deleted through the catalog zone alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/transfer_tables.h"
#include "store/zone_database.h"
#include "tests/support/peer_servers.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tsig/key.h"

namespace corvane {
namespace {

using testing::Answer;
using testing::PeerKey;
using testing::PeerKind;
using testing::PeerSecondary;
using testing::Primary;
using testing::SerialAt;
using testing::WaitForAnswer;
using testing::WaitForSerial;

struct Peer {
    PeerKind kind;
    bool signedTransfers;
};

std::string CaseName(const ::testing::TestParamInfo<Peer>& info) {
    return testing::PeerName(info.param.kind) + (info.param.signedTransfers ? "_tsig" : "_plain");
}

// A zone of every row type, with a delegation and its glue, and a small second zone.
void AddZones(store::ZoneDatabase& db) {
    const auto com = db.AddZone("example.com", "ns1.example.com", "192.0.2.1");
    const std::vector<store::Record> rows = {
        {1, "www.example.com", "192.0.2.2", {}},
        {15, "mail.example.com", "192.0.2.3", "10"},
        {28, "v6.example.com", "2001:db8::1", {}},
        {16, "txt.example.com", "hello secondaries", {}},
        {33, "_sip._tcp.example.com", "sip.example.com", "10 20 5060"},
        {1, "sip.example.com", "192.0.2.4", {}},
        {257, "example.com", "letsencrypt.org", "0 issue"},
        {5, "alias.example.com", "www.example.com", {}},
        {12, "ptr.example.com", "www.example.com", {}},
        {2, "sub.example.com", "ns.sub.example.com", {}},
        {1, "ns.sub.example.com", "192.0.2.50", {}},
    };
    for (const auto& row : rows) db.AddRecord(com, row);
    const auto org = db.AddZone("example.org", "ns.example.org", "198.51.100.1");
    db.AddRecord(org, {1, "host.example.org", "198.51.100.2", {}});
}

// The names and types the standard forms hold, and names only the wildcard answers.
const std::vector<std::pair<std::string, std::string>> kQuestions = {
    {"example.com", "SOA"},         {"example.com", "NS"},
    {"example.com", "A"},           {"example.com", "MX"},
    {"example.com", "CAA"},         {"www.example.com", "A"},
    {"mail.example.com", "A"},      {"v6.example.com", "AAAA"},
    {"txt.example.com", "TXT"},     {"_sip._tcp.example.com", "SRV"},
    {"alias.example.com", "CNAME"}, {"alias.example.com", "A"},
    {"ptr.example.com", "PTR"},     {"ns1.example.com", "A"},
    {"nowhere.example.com", "A"},   {"nowhere.example.com", "MX"},
    {"example.org", "SOA"},         {"host.example.org", "A"},
    {"example.org", "NS"},
};

class Secondaries : public ::testing::TestWithParam<Peer> {
  protected:
    void SetUp() override {
        file_ = dir_ / "data.mdb";
        store::ZoneDatabase::Create(file_);
        db_ = std::make_unique<store::ZoneDatabase>(file_);
        AddZones(*db_);
        if (GetParam().signedTransfers) {
            key_ = PeerKey{"transfer-key", "hmac-sha256",
                           tsig::GenerateSecret(tsig::Algorithm::HmacSha256)};
            store::SaveTsigKey(db_->connection(), {key_->name, key_->algorithm, key_->secret});
        }
        primary_ = std::make_unique<Primary>(file_);
    }

    // corvaned ends cleanly: under the sanitizers, a leak or a fault at its end is in its log.
    void TearDown() override {
        if (!primary_) return;
        primary_->Stop();
        EXPECT_EQ(primary_->Log().find("Sanitizer"), std::string::npos) << primary_->Log();
    }

    // Lets the secondary on `port` transfer every zone, signed when the case is, and be told
    // of changes.
    void ListSecondary(std::uint16_t port) {
        store::SecondaryRow row;
        row.address = "127.0.0.1";
        row.port = port;
        if (key_) row.keyName = key_->name;
        store::AddSecondary(db_->connection(), row);
    }

    std::uint32_t PrimarySerial(const std::string& zone) {
        const auto serial = SerialAt(primary_->port(), zone);
        EXPECT_TRUE(serial) << zone;
        return serial.value_or(0);
    }

    // Every question is answered by the secondary as by corvaned.
    void ExpectSameAnswers(const PeerSecondary& peer) {
        for (const auto& [name, type] : kQuestions) {
            const auto expected = Answer(primary_->port(), name, type);
            ASSERT_TRUE(expected) << name << " " << type;
            EXPECT_TRUE(WaitForAnswer(peer.port(), name, type, expected))
                << testing::PeerName(peer.kind()) << " answers " << name << " " << type
                << " otherwise";
        }
    }

    testing::TempDir dir_;
    std::filesystem::path file_;
    std::unique_ptr<store::ZoneDatabase> db_;
    std::optional<PeerKey> key_;
    std::unique_ptr<Primary> primary_;
};

TEST_P(Secondaries, TransferEveryZoneAndFollowEveryChange) {
    PeerSecondary peer(GetParam().kind, primary_->port(), {"example.com", "example.org"}, key_);
    ListSecondary(peer.port());
    for (const std::string zone : {"example.com", "example.org"}) {
        ASSERT_TRUE(WaitForSerial(peer.port(), zone, PrimarySerial(zone))) << zone << "\n"
                                                                           << peer.Log() << "\n"
                                                                           << primary_->Log();
    }
    ExpectSameAnswers(peer);

    // A change as the dialogs make it: NOTIFY, then the secondary asks for it.
    db_->AddRecord(1, {1, "new.example.com", "192.0.2.77", {}});
    const std::uint32_t afterStore = PrimarySerial("example.com");
    ASSERT_TRUE(WaitForSerial(peer.port(), "example.com", afterStore)) << peer.Log();
    EXPECT_EQ(Answer(peer.port(), "new.example.com", "A"),
              Answer(primary_->port(), "new.example.com", "A"));

    // One made with the sqlite3 shell, which the triggers journal too.
    ASSERT_EQ(testing::Sqlite3(file_,
                               "UPDATE \"1\" SET IP = '192.0.2.99' "
                               "WHERE name = 'www.example.com';")
                  .exitCode,
              0);
    const std::uint32_t afterShell = PrimarySerial("example.com");
    ASSERT_NE(afterShell, afterStore);
    ASSERT_TRUE(WaitForSerial(peer.port(), "example.com", afterShell)) << peer.Log();
    ExpectSameAnswers(peer);
    // The secondaries ask for the change alone, which the journal or memory gives: www's
    // address is also the apex's and the wildcard's, the zone's fallback.
    EXPECT_TRUE(primary_->WaitForLog("to " + std::to_string(afterShell) + " (3 removed, 3 added)"))
        << primary_->Log();
    EXPECT_TRUE(primary_->WaitForLog("NOTIFY of example.com serial " + std::to_string(afterShell)))
        << primary_->Log();
}

INSTANTIATE_TEST_SUITE_P(Peers, Secondaries,
                         ::testing::Values(Peer{PeerKind::Knot, false}, Peer{PeerKind::Knot, true},
                                           Peer{PeerKind::Bind, false}, Peer{PeerKind::Bind, true},
                                           Peer{PeerKind::Nsd, false}, Peer{PeerKind::Nsd, true}),
                         CaseName);

// knotd and named consume the catalog zone: a zone added is served, a zone deleted dropped, with
// no change to their configuration.
class CatalogConsumers : public Secondaries {};

TEST_P(CatalogConsumers, ServeTheZonesTheCatalogLists) {
    PeerSecondary peer(GetParam().kind, primary_->port(), {}, key_,
                       std::string(store::kDefaultCatalogZone));
    ListSecondary(peer.port());
    ASSERT_TRUE(WaitForSerial(peer.port(), "example.com", PrimarySerial("example.com")))
        << peer.Log() << "\n"
        << primary_->Log();
    ASSERT_TRUE(WaitForSerial(peer.port(), "example.org", PrimarySerial("example.org")));

    const auto added = db_->AddZone("added.net", "ns1.added.net", "203.0.113.1");
    ASSERT_TRUE(WaitForSerial(peer.port(), "added.net", PrimarySerial("added.net")))
        << peer.Log() << "\n"
        << primary_->Log();
    EXPECT_EQ(Answer(peer.port(), "ns1.added.net", "A"),
              Answer(primary_->port(), "ns1.added.net", "A"));

    db_->DeleteZone(added);
    EXPECT_TRUE(WaitForAnswer(peer.port(), "added.net", "SOA", std::nullopt)) << peer.Log() << "\n"
                                                                              << primary_->Log();
    // The others stay.
    EXPECT_EQ(SerialAt(peer.port(), "example.com"), PrimarySerial("example.com"));
}

INSTANTIATE_TEST_SUITE_P(Peers, CatalogConsumers,
                         ::testing::Values(Peer{PeerKind::Knot, false}, Peer{PeerKind::Knot, true},
                                           Peer{PeerKind::Bind, false}, Peer{PeerKind::Bind, true}),
                         CaseName);

}  // namespace
}  // namespace corvane
