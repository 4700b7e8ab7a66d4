#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "responder/query.h"
#include "tests/support/dns_client.h"
#include "tests/support/hex.h"

namespace corvane {
namespace {

using responder::ParseOutcome;
using responder::ParsedQuery;
using testing::Bytes;
using testing::Concat;
using testing::FromHex;
using testing::MakeQuery;
using testing::NameOfWireLength;

// host.example.com, type A, class IN, RD set.
const char* kWorkedQuery =
    "A5 3C 01 00 00 01 00 00 00 00 00 00 04 68 6F 73 74 07 65 78 61 6D 70 6C 65 03 63 6F 6D 00 "
    "00 01 00 01";

TEST(ParseQuery, WorkedExample) {
    const auto datagram = FromHex(kWorkedQuery);
    ParsedQuery query;
    ASSERT_EQ(responder::ParseQuery(datagram, query), ParseOutcome::Query);
    EXPECT_EQ(query.header.id, 0xA53C);
    EXPECT_TRUE(query.header.recursionDesired());
    const auto& name = query.question.name;
    EXPECT_EQ(testing::Bytes(name.wire().begin(), name.wire().end()),
              FromHex("04 68 6F 73 74 07 65 78 61 6D 70 6C 65 03 63 6F 6D 00"));
    ASSERT_EQ(name.labelCount(), 3u);
    EXPECT_EQ(name.label(1), "example");
    std::array<char, responder::kMaxNameLength> buffer;
    const auto dotted = responder::DottedName(name, buffer);
    EXPECT_EQ(dotted, "host.example.com");
    EXPECT_EQ(responder::ZoneKey(name, dotted), "example.com");
    EXPECT_EQ(query.question.qtype, 1);
    EXPECT_EQ(query.question.qclass, 1);
    EXPECT_TRUE(query.rest.empty());
}

using testing::Cut;
using testing::WithFlags;
using testing::WithQdcount;

struct OutcomeCase {
    const char* what;
    Bytes datagram;
    ParseOutcome expected;
};

TEST(ParseQuery, DecidesWhatKindOfReplyADatagramGets) {
    const Bytes worked = FromHex(kWorkedQuery);
    const Bytes header = FromHex("12 34 01 00 00 01 00 00 00 00 00 00");
    const OutcomeCase cases[] = {
        {"empty datagram", {}, ParseOutcome::Drop},
        {"one byte", FromHex("12"), ParseOutcome::Drop},
        {"eleven bytes", Cut(header, 1), ParseOutcome::Drop},
        {"a response", WithFlags(worked, 0x8100), ParseOutcome::Drop},
        {"a response with another opcode", WithFlags(worked, 0xA900), ParseOutcome::Drop},
        {"a bare response header", WithFlags(header, 0x8000), ParseOutcome::Drop},
        {"opcode 1", WithFlags(worked, 0x0900), ParseOutcome::NotImplemented},
        {"opcode 15", WithFlags(worked, 0x7800), ParseOutcome::NotImplemented},
        {"opcode 2 with only a header", WithFlags(header, 0x1000), ParseOutcome::NotImplemented},
        {"QDCOUNT 0", WithQdcount(worked, 0), ParseOutcome::FormatError},
        {"QDCOUNT 2", WithQdcount(worked, 2), ParseOutcome::FormatError},
        {"header without its question", header, ParseOutcome::FormatError},
        {"label length 64", Concat({header, FromHex("40"), Bytes(64, 'a'), FromHex("00 00 01 00 01")}),
         ParseOutcome::FormatError},
        {"compression pointer", Concat({header, FromHex("C0 0C 00 01 00 01")}),
         ParseOutcome::FormatError},
        {"pointer after a label", Concat({header, FromHex("01 61 C0 0C 00 01 00 01")}),
         ParseOutcome::FormatError},
        {"extended label type", Concat({header, FromHex("41 00 00 01 00 01")}),
         ParseOutcome::FormatError},
        {"name of 256 bytes", MakeQuery(1, NameOfWireLength(256), 1), ParseOutcome::FormatError},
        {"name of 255 bytes", MakeQuery(1, NameOfWireLength(255), 1), ParseOutcome::Query},
        {"name cut inside a label", Cut(worked, 10), ParseOutcome::FormatError},
        {"name without its zero", Cut(worked, 5), ParseOutcome::FormatError},
        {"QTYPE cut short", Cut(worked, 3), ParseOutcome::FormatError},
        {"QCLASS missing", Cut(worked, 2), ParseOutcome::FormatError},
        {"QCLASS cut short", Cut(worked, 1), ParseOutcome::FormatError},
        {"root name", Concat({header, FromHex("00 00 01 00 01")}), ParseOutcome::Query},
        {"other header bits", WithFlags(worked, 0x03F0), ParseOutcome::Query},
    };
    for (const auto& c : cases) {
        ParsedQuery query;
        EXPECT_EQ(responder::ParseQuery(c.datagram, query), c.expected) << c.what;
    }
}

TEST(ParseQuery, KeepsTheHeaderForRepliesWithoutAQuestion) {
    ParsedQuery query;
    const auto datagram = WithQdcount(WithFlags(FromHex(kWorkedQuery), 0x2900), 0);
    ASSERT_EQ(responder::ParseQuery(datagram, query), ParseOutcome::NotImplemented);
    EXPECT_EQ(query.header.id, 0xA53C);
    EXPECT_EQ(query.header.opcode(), 5u);
    EXPECT_TRUE(query.header.recursionDesired());
    EXPECT_EQ(query.header.qdcount, 0);
}

TEST(ParseQuery, ReadsSixteenBitTypeAndClassAndLeavesTheRest) {
    const Bytes additional = FromHex("00 00 29 10 00 00 00 00 00 00 00");
    const auto datagram = Concat({MakeQuery(7, "Host.Example.COM", 0x0101, 0x0103), additional});
    ParsedQuery query;
    ASSERT_EQ(responder::ParseQuery(datagram, query), ParseOutcome::Query);
    EXPECT_EQ(query.question.qtype, 0x0101);
    EXPECT_EQ(query.question.qclass, 0x0103);
    EXPECT_EQ(Bytes(query.rest.begin(), query.rest.end()), additional);
}

struct NameCase {
    std::string name;
    std::optional<std::string> zoneKey;
};

TEST(QuestionName, DottedFormAndZoneKey) {
    const NameCase cases[] = {
        {"host.example.com", "example.com"},
        {"a.b.c.d", "c.d"},
        {"a.b.c", "b.c"},
        {"b.c", "b.c"},
        {"Host.Example.COM", "Example.COM"},
        {"com", std::nullopt},
        {"", std::nullopt},
        {NameOfWireLength(255), "example.com"},
    };
    for (const auto& c : cases) {
        const auto datagram = MakeQuery(1, c.name, 1);
        ParsedQuery query;
        ASSERT_EQ(responder::ParseQuery(datagram, query), ParseOutcome::Query) << c.name;
        std::array<char, responder::kMaxNameLength> buffer;
        const auto dotted = responder::DottedName(query.question.name, buffer);
        EXPECT_EQ(dotted, c.name);
        EXPECT_EQ(responder::ZoneKey(query.question.name, dotted), c.zoneKey) << c.name;
    }
}

}  // namespace
}  // namespace corvane
