// Corvane against NSD serving the same zones as Corvane exports them: for every name and type
// the standard form holds, both give the same RCODE, the same AA flag and the same answer
// records.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "records/standard_form.h"
#include "store/zone_database.h"
#include "store/zone_files.h"
#include "zonefile/import_export.h"
#include "tests/support/answers.h"
#include "tests/support/peer_server.h"
#include "tests/support/dns_client.h"
#include "tests/support/dns_message.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace corvane {
namespace {

using testing::Bytes;

constexpr std::uint16_t kA = 1, kNs = 2, kCname = 5, kPtr = 12, kMx = 15, kTxt = 16, kAaaa = 28,
                        kSrv = 33, kCaa = 257;

// The zones of the comparison: every record type, a delegation with glue, CNAMEs into the zone
// and out of it, a reverse zone and a zone of one label.
void MakeZones(const std::filesystem::path& file) {
    store::ZoneDatabase::Create(file);
    store::ZoneDatabase db(file);
    const auto example = db.AddZone("example.com", "ns1.example.com", "192.0.2.1");
    const std::vector<store::Record> rows = {
        {kA, "www.example.com", "192.0.2.80", {}},
        {kMx, "mail.example.com", "192.0.2.25", "10"},
        {kAaaa, "www.example.com", "2001:db8::80", {}},
        {kAaaa, "v6.example.com", "2001:db8::6", {}},
        {kTxt, "example.com", "v=spf1 mx -all", {}},
        {kTxt, "_acme-challenge.example.com", "token-1", {}},
        {kTxt, "_acme-challenge.example.com", "token-2", {}},
        {kCname, "shop.example.com", "shops.hosting.example.net", {}},
        {kCname, "blog.example.com", "www.example.com", {}},
        {kSrv, "_imap._tcp.example.com", "mail.example.com", "0 1 993"},
        {kCaa, "example.com", "letsencrypt.org", "0 issue"},
        {kNs, "example.com", "ns2.example.com", {}},
        {kA, "ns2.example.com", "192.0.2.2", {}},
        {kNs, "sub.example.com", "ns1.sub.example.com", {}},
        {kA, "ns1.sub.example.com", "192.0.2.53", {}},
    };
    for (const auto& row : rows) db.AddRecord(example, row);
    const auto reverse = db.AddZone("2.0.192.in-addr.arpa", "ns1.example.com", "192.0.2.1");
    db.AddRecord(reverse, {kPtr, "80.2.0.192.in-addr.arpa", "www.example.com", {}});
    const auto lan = db.AddZone("lan", "ns.lan", "10.0.0.1");
    db.AddRecord(lan, {kAaaa, "printer.lan", "fd00::5", {}});
}

// The answer section, records as text and sorted, so that the order within a set counts not.
std::vector<std::string> AnswerSet(const testing::DecodedMessage& message) {
    std::vector<std::string> records;
    for (const auto& r : message.answer) {
        std::string text = r.owner + " " + std::to_string(r.type) + " " + std::to_string(r.ttl);
        for (const auto& name : r.names) text += " " + name;
        if (r.names.empty()) text += " " + testing::ToHex(r.data);
        records.push_back(text);
    }
    std::sort(records.begin(), records.end());
    return records;
}

std::optional<testing::DecodedMessage> AskOverTcp(std::uint16_t port, const Bytes& query) {
    testing::TcpClient client(port);
    client.Send(query);
    const auto reply = client.Receive(10);
    if (!reply) return std::nullopt;
    return testing::Decode(*reply);
}

TEST(NsdComparison, TheStandardFormIsAnsweredAlikeByNsd) {
    testing::TempDir dir;
    const auto file = dir / "data.mdb";
    MakeZones(file);
    std::vector<testing::PeerServer::Zone> exported;
    std::set<std::pair<std::string, std::uint16_t>> questions;
    {
        store::ZoneDatabase db(file);
        for (const auto& zone : db.ListZones()) {
            const auto path = dir / (zone.name + ".zone");
            const auto result = zonefile::ExportZoneFile(db, zone.name, path);
            ASSERT_TRUE(result.exported) << result.error;
            exported.push_back({zone.name, path});
            // The questions: every name and type the standard form holds, but the wildcards,
            // which answer other names, and the names below the delegation, the child zone's.
            const auto stored = db.ReadZone(zone.name);
            std::string problem;
            const auto form =
                records::MakeStandardForm(stored->name, stored->serial, stored->rows, problem);
            ASSERT_TRUE(form) << problem;
            for (const auto& record : form->records) {
                const auto owner = record.owner.dotted();
                if (!owner || owner->starts_with("*.") || owner->find("sub.") != std::string::npos) {
                    continue;
                }
                questions.emplace(*owner, record.type);
            }
        }
    }
    ASSERT_GT(questions.size(), 20u);
    const testing::PeerServer nsd(testing::PeerServer::Kind::Nsd, exported);
    testing::Daemon corvane(file);
    std::uint16_t id = 2;
    for (const auto& [name, type] : questions) {
        const auto query = testing::MakeQuery(id++, name, type);
        const auto theirs = AskOverTcp(nsd.port(), query);
        const auto ours = AskOverTcp(corvane.port(), query);
        ASSERT_TRUE(theirs && ours) << name << " " << type;
        EXPECT_EQ(ours->rcode(), theirs->rcode()) << name << " " << type;
        EXPECT_EQ(ours->has(0x0400), theirs->has(0x0400)) << name << " " << type;
        EXPECT_EQ(AnswerSet(*ours), AnswerSet(*theirs)) << name << " " << type;
    }
    EXPECT_EQ(corvane.Stop(), 0);
}

}  // namespace
}  // namespace corvane
