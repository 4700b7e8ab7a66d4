// The zone apex: SOA and NS answers, and NODATA replies carrying the SOA.
#include <gtest/gtest.h>

#include "responder/reply.h"
#include "tests/support/answers.h"
#include "tests/support/dns_client.h"
#include "tests/support/dns_message.h"
#include "tests/support/hex.h"
#include "tests/support/memory_zones.h"

namespace corvane {
namespace {

using testing::Bytes;
using testing::Decode;
using testing::FromHex;
using testing::MakeQuery;
using testing::MemoryZone;
using testing::MemoryZones;
using testing::ToHex;

constexpr std::uint16_t kSoa = 6;
constexpr std::uint16_t kNs = 2;
constexpr std::uint32_t kSerial = 2024010101;  // 78 A3 F1 75

using testing::Reply;

MemoryZones ExampleZone(std::vector<testing::MemoryRow> rows = {
                            {1, "  ns1.example.com  ", "192.0.2.1"},
                            {1, "host.example.com", "192.0.2.10"}}) {
    MemoryZone zone{"example.com", std::move(rows)};
    zone.serial = kSerial;
    return MemoryZones({zone});
}

// The SOA's data after MNAME and RNAME: serial, refresh 3600, retry 900, expire 1209600,
// minimum 300.
const char* kSoaTimers = "78 A3 F1 75 | 00 00 0E 10 | 00 00 03 84 | 00 12 75 00 | 00 00 01 2C";

TEST(ZoneApex, SoaAtTheApexIsMadeFromTheFirstRow) {
    auto zones = ExampleZone();
    EXPECT_EQ(ToHex(Reply(MakeQuery(0x1234, "example.com", kSoa), zones)),
              ToHex(FromHex(std::string("12 34 | 85 00 | 00 01 | 00 01 | 00 00 | 00 00 | "
                                        "07 65 78 61 6D 70 6C 65 03 63 6F 6D 00 | 00 06 | 00 01 | "
                                        "C0 0C | 00 06 | 00 01 | 00 00 0E 10 | 00 27 | "
                                        "03 6E 73 31 C0 0C | "
                                        "0A 68 6F 73 74 6D 61 73 74 65 72 C0 0C | ") +
                            kSoaTimers)));
}

TEST(ZoneApex, NsAtTheApexCarriesGlueForANameServerInTheZone) {
    auto zones = ExampleZone();
    // The glue's owner points at the NS record's data, at offset 0x29.
    EXPECT_EQ(ToHex(Reply(MakeQuery(0x1234, "example.com", kNs), zones)),
              ToHex(FromHex("12 34 | 85 00 | 00 01 | 00 01 | 00 00 | 00 01 | "
                            "07 65 78 61 6D 70 6C 65 03 63 6F 6D 00 | 00 02 | 00 01 | "
                            "C0 0C | 00 02 | 00 01 | 00 00 0E 10 | 00 06 | 03 6E 73 31 C0 0C | "
                            "C0 29 | 00 01 | 00 01 | 00 00 51 81 | 00 04 | C0 00 02 01")));
}

TEST(ZoneApex, NodataBelowTheApexCarriesTheSoaWithTheNegativeTtl) {
    auto zones = ExampleZone();
    // The SOA's owner and names point at example.com inside the question (offset 0x11).
    EXPECT_EQ(ToHex(Reply(MakeQuery(0x1234, "host.example.com", 28), zones)),
              ToHex(FromHex(std::string("12 34 | 85 00 | 00 01 | 00 00 | 00 01 | 00 00 | "
                                        "04 68 6F 73 74 07 65 78 61 6D 70 6C 65 03 63 6F 6D 00 | "
                                        "00 1C | 00 01 | C0 11 | 00 06 | 00 01 | 00 00 01 2C | "
                                        "00 27 | 03 6E 73 31 C0 11 | "
                                        "0A 68 6F 73 74 6D 61 73 74 65 72 C0 11 | ") +
                            kSoaTimers)));
}

struct ApexCase {
    std::string name;
    std::uint16_t qtype;
    std::vector<testing::MemoryRow> rows;
    // What the reply holds: answer and authority types, additional owners.
    std::vector<std::uint16_t> answerTypes;
    std::vector<std::uint16_t> authorityTypes;
    std::vector<std::string> glue;
    std::string nameServer;  // of the SOA's MNAME or the NS data
};

void PrintTo(const ApexCase& c, std::ostream* os) { *os << c.name << " type " << c.qtype; }

class ApexReplies : public ::testing::TestWithParam<ApexCase> {};

TEST_P(ApexReplies, HoldTheExpectedSections) {
    const ApexCase& c = GetParam();
    auto zones = ExampleZone(c.rows);
    const auto decoded = Decode(Reply(MakeQuery(5, c.name, c.qtype), zones));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->rcode(), 0u);
    EXPECT_TRUE(decoded->has(0x0400)) << "authoritative";
    std::vector<std::uint16_t> answer, authority;
    std::vector<std::string> glue;
    for (const auto& r : decoded->answer) answer.push_back(r.type);
    for (const auto& r : decoded->authority) authority.push_back(r.type);
    for (const auto& r : decoded->additional) glue.push_back(r.owner);
    EXPECT_EQ(answer, c.answerTypes);
    EXPECT_EQ(authority, c.authorityTypes);
    EXPECT_EQ(glue, c.glue);
    const auto& records = decoded->answer.empty() ? decoded->authority : decoded->answer;
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].names.at(0), c.nameServer);
    if (records[0].type == kSoa) {
        // Owned by the zone's name as the question spells it, which RNAME points at too.
        const std::string zone = c.name.substr(c.name.size() - std::string("example.com").size());
        EXPECT_EQ(records[0].owner, zone);
        EXPECT_EQ(records[0].names.at(1), "hostmaster." + zone);
        EXPECT_EQ(records[0].ttl, decoded->answer.empty() ? 300u : 3600u);
    }
}

const std::vector<testing::MemoryRow> kRows = {{1, "ns1.example.com", "192.0.2.1"}};
const std::vector<testing::MemoryRow> kOutsideNameServer = {{1, "ns.provider.net", "198.51.100.1"}};

INSTANTIATE_TEST_SUITE_P(
    Cases, ApexReplies,
    ::testing::Values(
        ApexCase{"example.com", kSoa, kRows, {kSoa}, {}, {}, "ns1.example.com"},
        // The apex is the zone key, matched as the question spells it.
        ApexCase{"EXAMPLE.com", kSoa, kRows, {kSoa}, {}, {}, "ns1.example.com"},
        ApexCase{"example.com", kNs, kRows, {kNs}, {}, {"ns1.example.com"}, "ns1.example.com"},
        // Glue whatever the letter case of the question or of the stored name, which the NS
        // data keeps as stored; and for a stored name with a final dot.
        ApexCase{"EXAMPLE.com", kNs, kRows, {kNs}, {}, {"ns1.example.com"}, "ns1.example.com"},
        ApexCase{"example.com", kNs, {{1, "NS1.Example.COM", "192.0.2.1"}}, {kNs}, {},
                 {"NS1.Example.COM"}, "NS1.Example.COM"},
        ApexCase{"example.com", kNs, {{1, "ns1.example.com.", "192.0.2.1"}}, {kNs}, {},
                 {"ns1.example.com"}, "ns1.example.com"},
        // A name server outside the zone gets no glue: this server does not know its address.
        ApexCase{"example.com", kNs, kOutsideNameServer, {kNs}, {}, {}, "ns.provider.net"},
        ApexCase{"example.com", kNs, {{1, "ns.notexample.com", "198.51.100.1"}}, {kNs}, {}, {},
                 "ns.notexample.com"},
        ApexCase{"example.com", kSoa, kOutsideNameServer, {kSoa}, {}, {}, "ns.provider.net"},
        // A zone without rows uses "ns1." under the zone, without an address to glue.
        ApexCase{"example.com", kSoa, {}, {kSoa}, {}, {}, "ns1.example.com"},
        ApexCase{"example.com", kNs, {}, {kNs}, {}, {}, "ns1.example.com"},
        // SOA and NS exist only at the apex; every other type but A and MX exists nowhere.
        ApexCase{"host.example.com", kSoa, kRows, {}, {kSoa}, {}, "ns1.example.com"},
        ApexCase{"ns1.example.com", kNs, kRows, {}, {kSoa}, {}, "ns1.example.com"},
        ApexCase{"example.com", 28, kRows, {}, {kSoa}, {}, "ns1.example.com"},
        ApexCase{"example.com", 1000, kRows, {}, {kSoa}, {}, "ns1.example.com"},
        ApexCase{"example.com", 0x0106, kRows, {}, {kSoa}, {}, "ns1.example.com"},
        ApexCase{"a.b.example.com", 16, {}, {}, {kSoa}, {}, "ns1.example.com"}));

TEST(ZoneApex, ZoneDataThatCannotMakeTheSoaGetsServerFailure) {
    const std::vector<std::vector<testing::MemoryRow>> badFirstRows = {
        {{1, "   ", "192.0.2.1"}},
        {{1, "ns1..example.com", "192.0.2.1"}},
        {{1, std::string(64, 'n') + ".example.com", "192.0.2.1"}},
    };
    for (const auto& rows : badFirstRows) {
        for (std::uint16_t qtype : {kSoa, kNs, std::uint16_t{28}}) {
            auto zones = ExampleZone(rows);
            const auto decoded = Decode(Reply(MakeQuery(5, "example.com", qtype), zones));
            ASSERT_TRUE(decoded);
            EXPECT_EQ(decoded->rcode(), 2u) << rows[0].name << " type " << qtype;
            EXPECT_FALSE(decoded->has(0x0400));
            EXPECT_EQ(decoded->counts[1] + decoded->counts[2] + decoded->counts[3], 0);
        }
    }
    MemoryZones unreadable({{"example.com", {}, true}});
    for (std::uint16_t qtype : {kSoa, kNs, std::uint16_t{16}}) {
        EXPECT_EQ(Decode(Reply(MakeQuery(5, "example.com", qtype), unreadable))->rcode(), 2u);
    }
}

TEST(ZoneApex, AGlueAddressThatIsNotAnAddressGetsServerFailureOnlyWhereItIsGlue) {
    auto inZone = ExampleZone({{1, "ns1.example.com", "192.0.2"}});
    EXPECT_EQ(Decode(Reply(MakeQuery(5, "example.com", kNs), inZone))->rcode(), 2u);
    EXPECT_EQ(Decode(Reply(MakeQuery(5, "example.com", kSoa), inZone))->rcode(), 0u);
    auto outside = ExampleZone({{1, "ns.provider.net", "not an address"}});
    EXPECT_EQ(Decode(Reply(MakeQuery(5, "example.com", kNs), outside))->rcode(), 0u);
}

TEST(ZoneApex, TheSerialIsTheZones) {
    for (std::uint32_t serial : {1u, kSerial, 0xFFFFFFFFu}) {
        MemoryZone zone{"example.com", {}};
        zone.serial = serial;
        MemoryZones zones({zone});
        const auto decoded = Decode(Reply(MakeQuery(5, "example.com", kSoa), zones));
        ASSERT_TRUE(decoded);
        const Bytes& data = decoded->answer.at(0).data;
        const Bytes timers(data.end() - 20, data.end() - 16);
        EXPECT_EQ(timers, (Bytes{static_cast<std::uint8_t>(serial >> 24),
                                 static_cast<std::uint8_t>(serial >> 16),
                                 static_cast<std::uint8_t>(serial >> 8),
                                 static_cast<std::uint8_t>(serial)}));
    }
}

}  // namespace
}  // namespace corvane
