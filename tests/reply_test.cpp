#include <gtest/gtest.h>

#include <array>
#include <string>

#include "responder/reply.h"
#include "tests/support/answers.h"
#include "tests/support/dns_client.h"
#include "tests/support/hex.h"
#include "tests/support/memory_zones.h"

namespace corvane {
namespace {

using responder::Lookup;
using testing::Bytes;
using testing::Concat;
using testing::Cut;
using testing::FromHex;
using testing::MakeQuery;
using testing::MemoryZones;
using testing::ToHex;
using testing::WithCounts;
using testing::WithFlags;
using testing::WithQdcount;

constexpr std::uint16_t kRd = 0x0100;
constexpr std::uint16_t kOpcodeBits = 0x7800;
constexpr std::uint16_t kFormErr = 1, kServFail = 2, kNotImp = 4, kRefused = 5;

std::string ReplyHex(const Bytes& query, testing::ZoneLookup& zones) {
    return ToHex(testing::Reply(query, zones));
}

Bytes U16(std::uint16_t value) {
    return {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

std::uint16_t QueryFlags(const Bytes& query) {
    return static_cast<std::uint16_t>(query[2] << 8 | query[3]);
}

Bytes Header(const Bytes& query, std::uint16_t flags, std::uint16_t qdcount,
             std::uint16_t ancount) {
    return Concat({Bytes(query.begin(), query.begin() + 2), U16(flags), U16(qdcount),
                   U16(ancount), U16(0), U16(0)});
}

// The question as the query carries it (the query has nothing after its question).
Bytes QuestionOf(const Bytes& query) { return Bytes(query.begin() + 12, query.end()); }

std::uint16_t Rd(const Bytes& query) { return QueryFlags(query) & kRd; }

// The expected replies, byte for byte. FORMERR and NOTIMP: the header alone, with the query's
// opcode and RD.
std::string HeaderOnly(const Bytes& query, std::uint16_t rcode) {
    const auto flags = static_cast<std::uint16_t>(0x8000 | (QueryFlags(query) & kOpcodeBits) |
                                                  Rd(query) | rcode);
    return ToHex(Header(query, flags, 0, 0));
}

// REFUSED and SERVFAIL: not authoritative, the question echoed.
std::string Refusal(const Bytes& query, std::uint16_t rcode) {
    return ToHex(Concat({Header(query, 0x8000 | Rd(query) | rcode, 1, 0), QuestionOf(query)}));
}

// Where the zone's name (the question's last two labels) starts in the reply.
std::uint16_t ZoneOffset(const Bytes& query) {
    std::vector<std::size_t> labels;
    for (std::size_t at = 12; query.at(at) != 0; at += 1u + query[at]) labels.push_back(at);
    return static_cast<std::uint16_t>(labels.at(labels.size() - 2));
}

// NOERROR without an answer (NODATA): authoritative, the question echoed, and the zone's SOA in
// the authority section with the negative TTL 300. The SOA is owned by the zone's name in the
// question; its name server `serverLabel` under the zone and its mailbox "hostmaster." under the
// zone point there too; serial 1 (MemoryZones' own), then 3600, 900, 1209600, 300.
std::string NoAnswer(const Bytes& query, const std::string& serverLabel = "ns1") {
    const Bytes zone = U16(static_cast<std::uint16_t>(0xC000 | ZoneOffset(query)));
    const Bytes data =
        Concat({{static_cast<std::uint8_t>(serverLabel.size())},
                testing::FromText(serverLabel),
                zone,
                {10},
                testing::FromText("hostmaster"),
                zone,
                FromHex("00 00 00 01 00 00 0E 10 00 00 03 84 00 12 75 00 00 00 01 2C")});
    return ToHex(
        Concat({Bytes(query.begin(), query.begin() + 2), U16(0x8400 | Rd(query)), U16(1), U16(0),
                U16(1), U16(0), QuestionOf(query), zone, FromHex("00 06 00 01 00 00 01 2C"),
                U16(static_cast<std::uint16_t>(data.size())), data}));
}

std::string AddressAnswer(const Bytes& query, const Bytes& address) {
    return ToHex(Concat({Header(query, 0x8400 | Rd(query), 1, 1), QuestionOf(query),
                         FromHex("C0 0C 00 01 00 01 00 00 51 81 00 04"), address}));
}

MemoryZones Zones() {
    return MemoryZones({
        {"example.com",
         {{1, "ns1.example.com", "192.0.2.1"},
          {1, "www.example.com", "192.0.2.80"},
          {1, "host.example.com", "192.0.2.10"},
          {15, "mail.example.com", "192.0.2.25", "10"}}},
        {"nowww.net", {{1, "ns.nowww.net", "198.51.100.1"}, {1, "host.nowww.net", "198.51.100.2"}}},
        {"empty.org", {}},
        {"broken.org", {{1, "ns.broken.org", "192.0.2.1"}}, true},
        {"badip.org", {{1, "ns.badip.org", "1.2.3"}}},
    });
}

const char* kWorkedQuery =
    "A5 3C 01 00 00 01 00 00 00 00 00 00 04 68 6F 73 74 07 65 78 61 6D 70 6C 65 03 63 6F 6D 00 "
    "00 01 00 01";

TEST(BuildReply, WorkedAddressExample) {
    MemoryZones zones({{"example.com", {{1, "ns1.example.com", "192.0.2.1"},
                                        {1, "host.example.com", "192.0.2.10"}}}});
    const auto query = FromHex(kWorkedQuery);
    EXPECT_EQ(ReplyHex(query, zones),
              ToHex(FromHex("A5 3C | 85 00 | 00 01 | 00 01 | 00 00 | 00 00 | 04 68 6F 73 74 07 "
                            "65 78 61 6D 70 6C 65 03 63 6F 6D | 00 | 00 01 | 00 01 | C0 0C | "
                            "00 01 | 00 01 | 00 00 51 81 | 00 04 | C0 00 02 0A")));
}

TEST(BuildReply, AnswerFlagsCopyOnlyRd) {
    auto zones = Zones();
    const struct {
        std::uint16_t query;
        const char* reply;
    } cases[] = {
        {0x0100, "85 00"},  // RD
        {0x0000, "84 00"},
        {0x0170, "85 00"},  // RD with Z, AD and CD
        {0x0680, "84 00"},  // AA, TC and RA claimed by the query
    };
    for (const auto& c : cases) {
        const auto query = MakeQuery(0xA53C, "host.example.com", 1, 1, c.query);
        EXPECT_EQ(ReplyHex(query, zones),
                  ToHex(Concat({FromHex("A5 3C"), FromHex(c.reply),
                                FromHex("00 01 00 01 00 00 00 00"), QuestionOf(query),
                                FromHex("C0 0C 00 01 00 01 00 00 51 81 00 04 C0 00 02 0A")})))
            << std::hex << c.query;
    }
}

TEST(BuildReply, NoReplyToShortDatagramsAndResponses) {
    auto zones = Zones();
    const Bytes worked = FromHex(kWorkedQuery);
    const Bytes cases[] = {
        {},
        FromHex("A5"),
        Bytes(worked.begin(), worked.begin() + 11),
        WithFlags(worked, 0x8100),  // a response to this very query
        WithFlags(worked, 0x8500),
        WithFlags(worked, 0xA900),  // a response with opcode 5
        FromHex("A5 3C 80 00 00 00 00 00 00 00 00 00"),  // a response with QDCOUNT 0
    };
    for (const auto& datagram : cases) EXPECT_EQ(ReplyHex(datagram, zones), "") << ToHex(datagram);
}

TEST(BuildReply, NotImplementedForEveryOtherOpcode) {
    auto zones = Zones();
    for (std::uint16_t opcode = 1; opcode <= 15; ++opcode) {
        for (std::uint16_t rd : {kRd, std::uint16_t{0}}) {
            const auto flags = static_cast<std::uint16_t>(opcode << 11 | rd);
            const auto query = MakeQuery(0x1234, "host.example.com", 1, 1, flags);
            const auto expected =
                ToHex(Concat({FromHex("12 34"), U16(static_cast<std::uint16_t>(0x8000 | flags | kNotImp)),
                              FromHex("00 00 00 00 00 00 00 00")}));
            EXPECT_EQ(ReplyHex(query, zones), expected) << "opcode " << opcode;
        }
    }
}

TEST(BuildReply, FormatErrorForMalformedQuestions) {
    auto zones = Zones();
    const Bytes worked = FromHex(kWorkedQuery);
    const Bytes header = FromHex("A5 3C 01 00 00 01 00 00 00 00 00 00");
    const Bytes headerNoRd = FromHex("A5 3C 00 00 00 01 00 00 00 00 00 00");
    const Bytes cases[] = {
        WithQdcount(worked, 0),
        WithQdcount(worked, 2),
        header,  // no question at all
        Concat({header, FromHex("40"), Bytes(64, 'a'), FromHex("03 63 6F 6D 00 00 01 00 01")}),
        Concat({headerNoRd, FromHex("40"), Bytes(64, 'a'), FromHex("00 00 01 00 01")}),
        Concat({header, FromHex("C0 0C 00 01 00 01")}),
        Concat({header, FromHex("04 68 6F 73 74 C0 0C 00 01 00 01")}),
        Concat({header, FromHex("80 00 00 01 00 01")}),
        MakeQuery(0xA53C, testing::NameOfWireLength(256), 1),
        MakeQuery(0xA53C, testing::NameOfWireLength(256), 1, 1, 0),
        Cut(worked, 10),  // inside a label
        Cut(worked, 5),   // before the name's zero
        Cut(worked, 4),   // QTYPE missing
        Cut(worked, 3),   // QTYPE cut short
        Cut(worked, 2),   // QCLASS missing
        Cut(worked, 1),   // QCLASS cut short
    };
    for (const auto& datagram : cases) {
        EXPECT_EQ(ReplyHex(datagram, zones), HeaderOnly(datagram, kFormErr)) << ToHex(datagram);
    }
}

TEST(BuildReply, NameOfExactly255BytesIsAnswered) {
    auto zones = Zones();
    const auto name = testing::NameOfWireLength(255);
    const auto query = MakeQuery(0xA53C, name, 1);
    ASSERT_EQ(QuestionOf(query).size(), 255u + 4u);
    EXPECT_EQ(ReplyHex(query, zones), AddressAnswer(query, FromHex("C0 00 02 50")));  // www
}

TEST(BuildReply, RefusedWithTheQuestionEchoedExactly) {
    auto zones = Zones();
    const Bytes cases[] = {
        MakeQuery(0x0001, "www.example.org", 1),                  // zone not served
        MakeQuery(0x0002, "HoSt.ExAmPle.OrG", 0x1234, 1, 0),      // letters and type as sent
        MakeQuery(0x0003, "com", 1),                              // one label
        MakeQuery(0x0004, "", 1),                                 // the root
        MakeQuery(0x0005, "localhost", 1, 1, 0),
        MakeQuery(0x0006, "host.example.com", 1, 3),              // CH
        MakeQuery(0x0007, "host.example.com", 1, 4, 0),           // HS
        MakeQuery(0x0008, "host.example.com", 1, 0x0101),         // low byte 1, not IN
        MakeQuery(0x0009, "host.example.com", 1, 0x01FF),         // low byte 255, not ANY
        MakeQuery(0x000A, "host.example.com", 1, 254),            // NONE
        MakeQuery(0x000B, "host.example.com", 1, 0),
        MakeQuery(0x000C, "example.com", 0xFF01, 3),
    };
    for (const auto& query : cases) {
        EXPECT_EQ(ReplyHex(query, zones), Refusal(query, kRefused)) << ToHex(query);
    }
}

// ANY gets the address of the name, the one record set every name of a served zone has, at the
// apex too; zone transfers are refused, whether the zone is served or not.
TEST(BuildReply, AnyGetsTheAddressAndTransfersAreRefused) {
    auto zones = Zones();
    const auto host = MakeQuery(0x0A01, "host.example.com", 255);
    EXPECT_EQ(ReplyHex(host, zones), AddressAnswer(host, FromHex("C0 00 02 0A")));
    const auto apex = MakeQuery(0x0A02, "Example.COM", 255, 255);
    EXPECT_EQ(ReplyHex(apex, zones), AddressAnswer(apex, FromHex("C0 00 02 50")));  // www
    for (std::uint16_t qtype : {std::uint16_t{251}, std::uint16_t{252}}) {
        for (const char* name : {"example.com", "host.example.com", "example.org"}) {
            const auto query = MakeQuery(0x0A03, name, qtype);
            EXPECT_EQ(ReplyHex(query, zones), Refusal(query, kRefused)) << name << " " << qtype;
            EXPECT_EQ(ToHex(testing::Reply(query, zones, responder::Transport::Tcp)),
                      Refusal(query, kRefused))
                << name << " " << qtype << " over TCP";
        }
    }
}

// A label may hold a "." byte, which the dotted form cannot tell from a label boundary: such a
// name is not taken for the name its dotted form spells.
TEST(BuildReply, ADotInsideALabelIsNoLabelBoundary) {
    MemoryZones zones({
        {"example.com",
         {{1, "ns1.example.com", "192.0.2.1"}, {1, "a.b.example.com", "192.0.2.77"}}},
        // A zone below it: its names are its own.
        {"b.example.com", {{1, "ns1.b.example.com", "192.0.2.9"}}},
    });
    const auto genuine = MakeQuery(0x2E01, "a.b.example.com", 1);
    EXPECT_EQ(ReplyHex(genuine, zones), AddressAnswer(genuine, FromHex("C0 00 02 09")));
    // \003a.b \007example \003com has no row of its own: the zone's first row answers.
    auto dotted = MakeQuery(0x2E02, "a.b.example.com", 1);
    dotted[12] = 3;
    dotted[14] = '.';
    EXPECT_EQ(ReplyHex(dotted, zones), AddressAnswer(dotted, FromHex("C0 00 02 01")));
    // \001x \011b.example \003com: its last two labels name no zone.
    auto dottedKey = MakeQuery(0x2E03, "x.b.example.com", 1);
    dottedKey[14] = 9;
    dottedKey[16] = '.';
    EXPECT_EQ(ReplyHex(dottedKey, zones), Refusal(dottedKey, kRefused));
}

TEST(BuildReply, ClassAnyIsAnsweredWithClassIn) {
    auto zones = Zones();
    const auto query = MakeQuery(0xBEEF, "host.example.com", 1, 255);
    EXPECT_EQ(ReplyHex(query, zones), AddressAnswer(query, FromHex("C0 00 02 0A")));
    // The question keeps class ANY; the answer's class is IN.
    EXPECT_NE(ReplyHex(query, zones).find("00 01 00 FF C0 0C 00 01 00 01"), std::string::npos);
}

TEST(BuildReply, OtherTypesInAServedZoneGetNoAnswer) {
    auto zones = Zones();
    // 257 has the low byte of A: only all 16 bits make an address query.
    const std::uint16_t types[] = {0x0101, 0, 2, 5, 6, 16, 28, 33, 0x01FF, 0xFF01, 0xFFFF};
    for (std::uint16_t qtype : types) {
        for (std::uint16_t qclass : {std::uint16_t{1}, std::uint16_t{255}}) {
            const auto query = MakeQuery(0x4242, "host.example.com", qtype, qclass);
            EXPECT_EQ(ReplyHex(query, zones), NoAnswer(query)) << qtype << " class " << qclass;
        }
    }
    const auto noRd = MakeQuery(0x4242, "nothing.empty.org", 16, 1, 0);
    EXPECT_EQ(ReplyHex(noRd, zones), NoAnswer(noRd));
}

TEST(BuildReply, BytesAfterTheQuestionAreIgnored) {
    auto zones = Zones();
    const Bytes worked = FromHex(kWorkedQuery);
    const auto expected = AddressAnswer(worked, FromHex("C0 00 02 0A"));
    // The worked query claiming one record in its additional section.
    const Bytes oneAdditional = WithCounts(worked, 0, 0, 1);
    const Bytes cases[] = {
        Concat({worked, FromHex("FF")}),
        Concat({worked, Bytes(400, 0xC0)}),
        // A record of the additional section, then bytes after it.
        Concat({oneAdditional, FromHex("C0 0C 00 01 00 01 00 00 00 3C 00 04 01 02 03 04 FF")}),
    };
    for (const auto& datagram : cases) {
        EXPECT_EQ(ReplyHex(datagram, zones), expected) << ToHex(datagram);
    }
    // An OPT record is read: the answer is the same, with an OPT record of its own after it.
    const auto edns = Concat({oneAdditional, FromHex("00 00 29 10 00 00 00 00 00 00 00")});
    const auto answer = FromHex(expected);
    EXPECT_EQ(ReplyHex(edns, zones),
              ToHex(Concat({Bytes(answer.begin(), answer.begin() + 11), {1},
                            Bytes(answer.begin() + 12, answer.end()),
                            FromHex("00 00 29 04 D0 00 00 00 00 00 00")})));
    // A record cut short leaves the message malformed: nothing after it can be read.
    const auto cut = Concat({oneAdditional, FromHex("C0 0C 00 01")});
    EXPECT_EQ(ReplyHex(cut, zones), HeaderOnly(cut, kFormErr));
}

TEST(BuildReply, AddressFallbacks) {
    auto zones = Zones();
    const struct {
        const char* name;
        const char* address;
    } cases[] = {
        {"host.example.com", "C0 00 02 0A"},    // its own row
        {"HOST.Example.com", "C0 00 02 0A"},    // letter case does not count
        {"mail.example.com", "C0 00 02 19"},    // a mail-exchanger row answers for its host
        {"ns1.example.com", "C0 00 02 01"},
        {"other.example.com", "C0 00 02 50"},   // no row of its own: www
        {"example.com", "C0 00 02 50"},
        {"a.b.host.example.com", "C0 00 02 50"},
        {"www.example.com", "C0 00 02 50"},
        {"host.nowww.net", "C6 33 64 02"},
        {"other.nowww.net", "C6 33 64 01"},     // no www row: the zone's first row
        {"NOWWW.NET", "C6 33 64 01"},
        {"anything.empty.org", "00 00 00 00"},  // no rows at all
    };
    for (const auto& c : cases) {
        const auto query = MakeQuery(0x0101, c.name, 1);
        EXPECT_EQ(ReplyHex(query, zones), AddressAnswer(query, FromHex(c.address))) << c.name;
    }
}

TEST(BuildReply, StoredAddressMustBeFourNumbersUpTo255) {
    const struct {
        std::string ip;
        const char* address;  // nullptr: SERVFAIL
    } cases[] = {
        {"192.0.2.10", "C0 00 02 0A"},
        {" 10 . 0 . 0 . 1 ", "0A 00 00 01"},
        {"10.0.0.1" + std::string(247, ' '), "0A 00 00 01"},
        {"0.0.0.0", "00 00 00 00"},
        {"255.255.255.255", "FF FF FF FF"},
        {"010.0.0.1", "0A 00 00 01"},
        {"1.2.3", nullptr},
        {"1.2.3.4.5", nullptr},
        {"256.0.0.1", nullptr},
        {"1.2.3.256", nullptr},
        {"99999999999.0.0.1", nullptr},
        {"a.b.c.d", nullptr},
        {"", nullptr},
        {"   ", nullptr},
        {"1..2.3", nullptr},
        {"1.2.3.", nullptr},
        {".1.2.3", nullptr},
        {"-1.0.0.1", nullptr},
        {"+1.0.0.1", nullptr},
        {"1 2.3.4.5", nullptr},
        {"1.2.3.4x", nullptr},
        {"0x1.2.3.4", nullptr},
        {"1.2.3.\t4", nullptr},
        {"::1", nullptr},
    };
    for (const auto& c : cases) {
        MemoryZones zones({{"example.com", {{1, "host.example.com", c.ip}}}});
        for (std::uint16_t flags : {kRd, std::uint16_t{0}}) {
            const auto query = MakeQuery(0x0202, "host.example.com", 1, 1, flags);
            EXPECT_EQ(ReplyHex(query, zones), c.address ? AddressAnswer(query, FromHex(c.address))
                                                     : Refusal(query, kServFail))
                << "'" << c.ip << "'";
        }
    }
}

// A store whose every lookup fails, counting the calls.
class FailingZones final : public testing::ZoneLookup {
public:
    Lookup ZoneExists(std::string_view) override { return Fail(); }
    Lookup LookupAddress(std::string_view, std::string_view, std::string&) override {
        return Fail();
    }
    Lookup LookupExactAddress(std::string_view, std::string_view, std::string&) override {
        return Fail();
    }
    Lookup LookupOwnRows(std::string_view, std::vector<testing::OwnRow>&) override {
        return Fail();
    }
    Lookup LookupMailExchanger(std::string_view, std::string&, std::string&) override {
        return Fail();
    }
    Lookup LookupApex(std::string_view, testing::ZoneApex&) override { return Fail(); }
    int calls = 0;

private:
    Lookup Fail() {
        ++calls;
        return Lookup::Failed;
    }
};

TEST(BuildReply, ServerFailureWhenTheZoneDataCannotBeRead) {
    auto zones = Zones();
    const Bytes cases[] = {
        MakeQuery(0x0303, "host.broken.org", 1),       // its table is missing
        MakeQuery(0x0303, "host.broken.org", 16),      // whatever the type
        MakeQuery(0x0303, "broken.org", 28, 255, 0),
        MakeQuery(0x0303, "host.badip.org", 1, 255),   // a stored address that is no address
    };
    for (const auto& query : cases) {
        EXPECT_EQ(ReplyHex(query, zones), Refusal(query, kServFail)) << ToHex(query);
    }
    FailingZones failing;
    for (const auto& query : {MakeQuery(0x0404, "host.example.com", 1),
                              MakeQuery(0x0404, "x.unknown.net", 16, 1, 0)}) {
        EXPECT_EQ(ReplyHex(query, failing), Refusal(query, kServFail)) << ToHex(query);
    }
}

TEST(BuildReply, FirstFaultInCheckOrderDecides) {
    auto zones = Zones();
    const Bytes worked = FromHex(kWorkedQuery);
    const Bytes badName = FromHex("A5 3C 01 00 00 01 00 00 00 00 00 00 C0 0C 00 01 00 03");
    struct Case {
        const char* what;
        Bytes query;
        std::string expected;
    };
    const Bytes opcode5NoQuestion = WithQdcount(WithFlags(worked, 0x2900), 0);
    const Bytes opcode2BadName = WithQdcount(WithFlags(badName, 0x1100), 1);
    const Bytes twoQuestionsInCh =
        WithQdcount(WithFlags(MakeQuery(1, "host.example.com", 1, 3), kRd), 2);
    const Bytes chUnserved = MakeQuery(2, "host.example.org", 1, 3);
    const Bytes chBroken = MakeQuery(3, "host.broken.org", 1, 3);
    const Bytes hsOneLabel = MakeQuery(4, "com", 1, 4);
    const Bytes txtBadIp = MakeQuery(5, "host.badip.org", 16);
    const Case cases[] = {
        {"response with opcode 5 and QDCOUNT 0", WithQdcount(WithFlags(worked, 0xA900), 0), ""},
        {"response with a bad name", WithQdcount(WithFlags(badName, 0x8100), 1), ""},
        {"opcode 5 with QDCOUNT 0", opcode5NoQuestion, HeaderOnly(opcode5NoQuestion, kNotImp)},
        {"opcode 2 with a bad name", opcode2BadName, HeaderOnly(opcode2BadName, kNotImp)},
        {"QDCOUNT 2 in class CH", twoQuestionsInCh, HeaderOnly(twoQuestionsInCh, kFormErr)},
        {"bad name in class CH", badName, HeaderOnly(badName, kFormErr)},
        {"class CH in an unserved zone", chUnserved, Refusal(chUnserved, kRefused)},
        {"class CH in an unreadable zone", chBroken, Refusal(chBroken, kRefused)},
        {"class HS and one label", hsOneLabel, Refusal(hsOneLabel, kRefused)},
        {"bad stored address, not an address query", txtBadIp, NoAnswer(txtBadIp, "ns")},
    };
    for (const auto& c : cases) EXPECT_EQ(ReplyHex(c.query, zones), c.expected) << c.what;

    // Refusals that the question alone decides never ask the store: a class not served, the
    // root name. A name of one label may be a zone's.
    FailingZones failing;
    for (const auto& query : {chUnserved, hsOneLabel, MakeQuery(6, "", 1)}) {
        EXPECT_EQ(ReplyHex(query, failing), Refusal(query, kRefused)) << ToHex(query);
    }
    EXPECT_EQ(failing.calls, 0);
    const auto oneLabel = MakeQuery(7, "com", 1);
    EXPECT_EQ(ReplyHex(oneLabel, failing), Refusal(oneLabel, kServFail));
}

}  // namespace
}  // namespace corvane
