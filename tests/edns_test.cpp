// EDNS(0), header flags, opcodes and the size limits of replies.
#include <gtest/gtest.h>

#include "responder/reply.h"
#include "tests/support/answers.h"
#include "tests/support/dns_client.h"
#include "tests/support/dns_message.h"
#include "tests/support/hex.h"
#include "tests/support/memory_zones.h"

namespace corvane {
namespace {

using responder::Transport;
using testing::Bytes;
using testing::Concat;
using testing::Decode;
using testing::EdnsVersionTtl;
using testing::FromHex;
using testing::kDnssecOkTtl;
using testing::MakeQuery;
using testing::MemoryZones;
using testing::ToHex;
using testing::WithOpt;

// Record type SOA. It is asked for throughout because the zone apex answers it with exactly one
// record, so a reply that was wrongly refused or cut shows up in the answer count.
constexpr std::uint16_t kSoa = 6;
// This and the next constant are masks over the 16-bit flags word that fills bytes 2 and 3 of the
// header.
constexpr std::uint16_t kAuthoritative = 0x0400;
constexpr std::uint16_t kTruncated = 0x0200;
// An RCODE of 16 does not fit the header's four bits. The header carries the low bits, 0, and the
// OPT record's TTL carries the upper ones, 1, so this value is compared with `fullRcode()` and
// cannot be seen in a reply without an OPT record.
constexpr unsigned kBadVersion = 16;

using testing::Reply;

// Two zones: one that answers, and `broken.net`, whose `true` makes lookups in it end in SERVFAIL.
// Names outside both, such as `example.org`, are refused.
MemoryZones Zones() {
    return MemoryZones({{"example.com", {{1, "ns1.example.com", "192.0.2.1"},
                                         {1, "host.example.com", "192.0.2.10"}}},
                        {"broken.net", {}, true}});
}

using testing::WithCounts;

// An OPT record as bytes: owner, type 41, payload 1232, TTL 0, the given data.
Bytes OptRecord(const Bytes& owner = {0}, const Bytes& data = {}) {
    // The two length bytes are taken from `data` in network order, so the record itself is always
    // consistent. Cases that need a wrong length put it inside `data` or write the whole record by
    // hand. With the defaults the record is 11 bytes.
    return Concat({owner, FromHex("00 29 04 D0 00 00 00 00"),
                   {static_cast<std::uint8_t>(data.size() >> 8),
                    static_cast<std::uint8_t>(data.size())},
                   data});
}

// An A record owned by the question name.
const Bytes kAddressRecord = FromHex("C0 0C 00 01 00 01 00 00 00 3C 00 04 01 02 03 04");

// An A record owned by a name of `wireLength` bytes: labels of 63 bytes and one shorter, then
// the terminating zero.
Bytes RecordOwnedByNameOf(std::size_t wireLength) {
    // `left` counts the bytes still to fill before the terminating zero, each label costing one
    // length byte more than its text. For 255 it starts at 254: three labels of 63 take 192, and a
    // label of 61 takes the last 62. For 256 the last label is 62.
    Bytes owner;
    for (std::size_t left = wireLength - 1; left > 0;) {
        // The `left - 1` keeps room for the label's own length byte.
        const std::size_t label = std::min<std::size_t>(63, left - 1);
        owner.push_back(static_cast<std::uint8_t>(label));
        owner.insert(owner.end(), label, 'o');
        left -= label + 1;
    }
    owner.push_back(0);
    return Concat({owner, FromHex("00 01 00 01 00 00 00 3C 00 04 01 02 03 04")});
}

// Compares whole replies byte for byte, so a change in name compression, in record order or in a
// count fails here even if the reply still decodes to the same content.
TEST(Edns, AnswersKeepTheirBytesAndGainTheOptRecord) {
    auto zones = Zones();
    // Root owner, type 41, payload size 1232, TTL 0 and no data. The second form differs only in
    // the TTL's 0x8000 bit, which is DO.
    const std::string opt = "00 00 29 04 D0 00 00 00 00 00 00";
    const std::string optWithDo = "00 00 29 04 D0 00 00 80 00 00 00";
    const auto address = FromHex(
        "A5 3C 01 00 00 01 00 00 00 00 00 00 04 68 6F 73 74 07 65 78 61 6D 70 6C 65 03 63 6F "
        "6D 00 00 01 00 01");
    // Ends with a space so that the OPT text can be appended. The last count is already 1 for that
    // record, and C0 0C points at the question name at offset 12.
    const std::string addressReply =
        "A5 3C 85 00 00 01 00 01 00 00 00 01 04 68 6F 73 74 07 65 78 61 6D 70 6C 65 03 63 6F 6D "
        "00 00 01 00 01 C0 0C 00 01 00 01 00 00 51 81 00 04 C0 00 02 0A ";
    EXPECT_EQ(ToHex(Reply(WithOpt(address), zones)), ToHex(FromHex(addressReply + opt)));
    // The client offers 4096, yet the reply still states 1232: the size in a reply's OPT record is
    // the server's own, not an echo.
    EXPECT_EQ(ToHex(Reply(WithOpt(address, 4096, kDnssecOkTtl), zones)),
              ToHex(FromHex(addressReply + optWithDo)));
    // An MX query for the zone apex. The exchange name is written as the label `mx1` followed by a
    // pointer to the question name, so compression inside record data is covered too.
    const auto mail = FromHex(
        "1F 2E 01 00 00 01 00 00 00 00 00 00 07 65 78 61 6D 70 6C 65 03 63 6F 6D 00 00 0F 00 01");
    EXPECT_EQ(ToHex(Reply(WithOpt(mail), zones)),
              ToHex(FromHex("1F 2E 85 00 00 01 00 01 00 00 00 01 07 65 78 61 6D 70 6C 65 03 63 "
                            "6F 6D 00 00 0F 00 01 C0 0C 00 0F 00 01 00 01 51 81 00 08 00 32 03 "
                            "6D 78 31 C0 0C " + opt)));
}

// One query and what its reply must show. `answers` is the length of the answer section, and
// `optFlags` is compared only if `opt` is true.
struct EdnsCase {
    std::string what;
    Bytes query;
    unsigned rcode;  // with the extended bits
    bool authoritative;
    std::uint16_t answers;
    bool opt;
    std::uint16_t optFlags;  // when there is an OPT record
};

// GoogleTest finds this by argument-dependent lookup and prints the case's description on failure;
// without it the struct would be dumped as raw bytes.
void PrintTo(const EdnsCase& c, std::ostream* os) { *os << c.what; }

class EdnsReplies : public ::testing::TestWithParam<EdnsCase> {};

// The decoded form is enough here, since the exact bytes are pinned by the test above. The
// `ASSERT` on the presence of an OPT record must come before the reads of `decoded->opt`, and the
// early return keeps an empty optional from being dereferenced.
TEST_P(EdnsReplies, CarryTheExpectedOptRecord) {
    const EdnsCase& c = GetParam();
    auto zones = Zones();
    const auto reply = Reply(c.query, zones);
    const auto decoded = Decode(reply);
    ASSERT_TRUE(decoded) << ToHex(reply);
    EXPECT_EQ(decoded->fullRcode(), c.rcode);
    EXPECT_EQ(decoded->has(kAuthoritative), c.authoritative);
    EXPECT_EQ(decoded->answer.size(), c.answers);
    EXPECT_EQ(decoded->counts[0], 1) << "the question is echoed";
    ASSERT_EQ(decoded->opt.has_value(), c.opt);
    if (!c.opt) return;
    EXPECT_EQ(decoded->opt->version, 0);
    EXPECT_EQ(decoded->opt->payloadSize, 1232);
    EXPECT_EQ(decoded->opt->flags, c.optFlags);
    EXPECT_TRUE(decoded->opt->options.empty()) << "no option is echoed";
}

// ID 7 with flags 0, so RD is clear. The format error test below relies on both values in its
// expected header.
const Bytes kSoaQuery = MakeQuery(7, "example.com", kSoa, 1, 0);

// In the OPT TTL the top byte is the extended RCODE, the next the version, and the low 16 bits are
// flags, of which 0x8000 is DO. Thus 0x7FFF sets every flag but DO and must come back as 0, while
// 0xC080 comes back as 0x8000. The version 1 cases for an unserved zone and for class CH expect 16
// rather than REFUSED, so the version check has to win over the zone and class checks.
INSTANTIATE_TEST_SUITE_P(
    Cases, EdnsReplies,
    ::testing::Values(
        EdnsCase{"no OPT, no OPT back", kSoaQuery, 0, true, 1, false, 0},
        EdnsCase{"version 0", WithOpt(kSoaQuery), 0, true, 1, true, 0},
        EdnsCase{"DO is copied", WithOpt(kSoaQuery, 1232, kDnssecOkTtl), 0, true, 1, true, 0x8000},
        EdnsCase{"unknown options are ignored",
                 WithOpt(kSoaQuery, 1232, 0, FromHex("00 64 00 02 AB CD 00 0A 00 00")), 0, true, 1,
                 true, 0},
        EdnsCase{"unknown flags are not copied", WithOpt(kSoaQuery, 1232, 0x7FFF), 0, true, 1, true,
                 0},
        EdnsCase{"DO among unknown flags", WithOpt(kSoaQuery, 1232, 0xC080), 0, true, 1, true,
                 0x8000},
        EdnsCase{"an extended RCODE in a query means nothing", WithOpt(kSoaQuery, 1232, 0x05000000),
                 0, true, 1, true, 0},
        EdnsCase{"payload sizes below 512 count as 512", WithOpt(kSoaQuery, 0), 0, true, 1, true,
                 0},
        EdnsCase{"version 1", WithOpt(kSoaQuery, 1232, EdnsVersionTtl(1)), kBadVersion, false, 0,
                 true, 0},
        EdnsCase{"version 1 with DO", WithOpt(kSoaQuery, 1232, EdnsVersionTtl(1) | kDnssecOkTtl),
                 kBadVersion, false, 0, true, 0x8000},
        EdnsCase{"version 255 with an unknown option and flag",
                 WithOpt(kSoaQuery, 4096, EdnsVersionTtl(255) | 0x0040, FromHex("00 64 00 00")),
                 kBadVersion, false, 0, true, 0},
        EdnsCase{"version 1 in a zone not served",
                 WithOpt(MakeQuery(7, "example.org", kSoa), 1232, EdnsVersionTtl(1)), kBadVersion,
                 false, 0, true, 0},
        EdnsCase{"version 1 with class CH",
                 WithOpt(MakeQuery(7, "example.com", kSoa, 3), 1232, EdnsVersionTtl(1)),
                 kBadVersion, false, 0, true, 0},
        EdnsCase{"REFUSED keeps the OPT record", WithOpt(MakeQuery(7, "example.org", kSoa)), 5,
                 false, 0, true, 0},
        EdnsCase{"REFUSED for class CH", WithOpt(MakeQuery(7, "example.com", 1, 3)), 5, false, 0,
                 true, 0},
        EdnsCase{"SERVFAIL keeps the OPT record", WithOpt(MakeQuery(7, "broken.net", kSoa)), 2,
                 false, 0, true, 0},
        EdnsCase{"NODATA keeps the OPT record", WithOpt(MakeQuery(7, "example.com", 99)), 0, true,
                 0, true, 0},
        EdnsCase{"other additional records are skipped",
                 WithCounts(Concat({kSoaQuery, kAddressRecord, OptRecord()}), 0, 0, 2), 0, true, 1,
                 true, 0},
        EdnsCase{
            "answer and authority records are skipped",
            WithCounts(Concat({kSoaQuery, kAddressRecord, kAddressRecord, OptRecord()}), 1, 1, 1),
            0, true, 1, true, 0},
        EdnsCase{"a record owned by a name of 255 bytes is skipped",
                 WithCounts(Concat({kSoaQuery, RecordOwnedByNameOf(255), OptRecord()}), 0, 0, 2),
                 0, true, 1, true, 0},
        EdnsCase{"bytes after the last record are ignored",
                 Concat({WithOpt(kSoaQuery), FromHex("DE AD")}), 0, true, 1, true, 0}));

// Such a query gets 12 bytes back: no question and no OPT record, even where one of the query's
// OPT records was well formed.
TEST(Edns, MalformedOptRecordsGetFormatErrorAsTheHeaderAlone) {
    auto zones = Zones();
    // The counts given to `WithCounts` are answer, authority and additional, and they decide which
    // section a record falls in. The same `OptRecord()` is valid as 0, 0, 1 and an error as 1, 0,
    // 0. The owner of 256 bytes is one over the DNS limit on names and pairs with the accepted
    // 255-byte case above.
    const std::vector<std::pair<std::string, Bytes>> cases = {
        {"two OPT records", WithCounts(Concat({kSoaQuery, OptRecord(), OptRecord()}), 0, 0, 2)},
        {"an OPT record owned by a name",
         WithCounts(Concat({kSoaQuery, OptRecord(FromHex("07 65 78 61 6D 70 6C 65 00"))}), 0, 0,
                    1)},
        {"an OPT record owned by a pointer",
         WithCounts(Concat({kSoaQuery, OptRecord(FromHex("C0 0C"))}), 0, 0, 1)},
        {"an OPT record in the answer section",
         WithCounts(Concat({kSoaQuery, OptRecord()}), 1, 0, 0)},
        {"an OPT record in the authority section",
         WithCounts(Concat({kSoaQuery, OptRecord()}), 0, 1, 0)},
        {"an option longer than the data",
         WithCounts(Concat({kSoaQuery, OptRecord({0}, FromHex("00 64 00 05 AB CD"))}), 0, 0, 1)},
        {"an option header cut short",
         WithCounts(Concat({kSoaQuery, OptRecord({0}, FromHex("00 64 00"))}), 0, 0, 1)},
        {"data longer than the message",
         WithCounts(Concat({kSoaQuery, FromHex("00 00 29 04 D0 00 00 00 00 00 0A")}), 0, 0, 1)},
        {"an OPT record cut short",
         WithCounts(Concat({kSoaQuery, FromHex("00 00 29 04")}), 0, 0, 1)},
        {"a count without its record", WithCounts(kSoaQuery, 0, 0, 1)},
        {"a record owner of a reserved label type",
         WithCounts(Concat({kSoaQuery, FromHex("40 00 01 00 01 00 00 00 00 00 00")}), 0, 0, 1)},
        {"a record owned by a name of 256 bytes",
         WithCounts(Concat({kSoaQuery, RecordOwnedByNameOf(256), OptRecord()}), 0, 0, 2)},
        {"a second OPT record that is malformed",
         WithCounts(Concat({kSoaQuery, OptRecord(), FromHex("00")}), 0, 0, 2)},
    };
    for (const auto& [what, query] : cases) {
        // ID 7, then 0x8001: the response bit and RCODE 1, with all four counts zero.
        EXPECT_EQ(ToHex(Reply(query, zones)), "00 07 80 01 00 00 00 00 00 00 00 00") << what;
    }
}

// RD is the one query flag here that a reply repeats. The names cover an answer, NODATA, REFUSED
// and SERVFAIL, as each outcome must build its flags without taking over Z, AD or CD.
TEST(Headers, UnknownFlagsAreNeverCopied) {
    auto zones = Zones();
    struct Case {
        std::string name;
        std::uint16_t qtype;
        // 0x8400 is response plus authoritative; 0x8005 and 0x8002 are response plus the RCODE,
        // without the authoritative bit.
        std::uint16_t expected;  // the reply's flags for a query without RD
    };
    const std::vector<Case> cases = {{"host.example.com", 1, 0x8400},
                                     {"example.com", kSoa, 0x8400},
                                     {"example.com", 28, 0x8400},
                                     {"example.org", 1, 0x8005},
                                     {"x.broken.net", 1, 0x8002}};
    for (const auto& c : cases) {
        for (int rd : {0x0000, 0x0100}) {
            // Z, AD and CD all set, with and without RD.
            for (int set : {0x0040, 0x0020, 0x0010, 0x0070}) {
                const auto reply = Reply(MakeQuery(1, c.name, c.qtype, 1,
                                                   static_cast<std::uint16_t>(rd | set)), zones);
                // Guards the reads of bytes 2 and 3 below.
                ASSERT_GE(reply.size(), 4u);
                // A refused query with RD, for instance, must give 0x8005 | 0x0100 = 0x8105,
                // whichever of the other bits was set.
                EXPECT_EQ(reply[2] << 8 | reply[3], c.expected | rd) << c.name << " " << set;
            }
        }
    }
}

// NOTIMP is the header alone, every section empty, but for the OPT record a query with one
// gets back (RFC 6891 section 6.1.1).
TEST(Headers, UnknownOpcodesGetNotImplementedWithEverySectionEmpty) {
    auto zones = Zones();
    // Opcode 0 is the ordinary query, so the loop covers the other 15 values of the four-bit
    // field.
    for (std::uint16_t opcode = 1; opcode < 16; ++opcode) {
        const auto flags = static_cast<std::uint16_t>(opcode << 11 | 0x0100);
        // The opcode and RD are repeated, with the response bit and RCODE 4 added. Opcode 1 sends
        // 0x0900 and expects 0x8904.
        const auto expected = static_cast<std::uint16_t>(0x8000 | flags | 4);
        const Bytes header = {0, 9, static_cast<std::uint8_t>(expected >> 8),
                              static_cast<std::uint8_t>(expected), 0, 0, 0, 0, 0, 0, 0, 0};
        // The second query claims three records in each section but carries none. It must still
        // get NOTIMP and not a format error, so the opcode has to decide the outcome ahead of the
        // missing records.
        for (const Bytes& query :
             {MakeQuery(9, "example.com", kSoa, 1, flags),
              WithCounts(MakeQuery(9, "example.com", kSoa, 1, flags), 3, 3, 3)}) {
            EXPECT_EQ(ToHex(Reply(query, zones)), ToHex(header)) << "opcode " << opcode;
        }
        Bytes withOpt = header;
        // Byte 11 is the low byte of the additional count, which has to cover the OPT record
        // appended below.
        withOpt[11] = 1;
        const Bytes opt = FromHex("00 00 29 04 D0 00 00 00 00 00 00");
        withOpt.insert(withOpt.end(), opt.begin(), opt.end());
        EXPECT_EQ(ToHex(Reply(WithOpt(MakeQuery(9, "example.com", kSoa, 1, flags)), zones)),
                  ToHex(withOpt))
            << "opcode " << opcode;
    }
}

// A zone whose SOA makes a 531-byte NODATA reply to kLongQuestion (542 with an OPT record):
// the name server's name shares nothing with the question, so it is written in full. Each byte
// fewer in `shorterBy` makes the reply a byte shorter.
MemoryZones LongNameZones(std::size_t shorterBy = 0) {
    // With `shorterBy` 0 the name takes 253 bytes on the wire, within the limit of 255. The last
    // long label must keep at least one byte, so `shorterBy` can be 54 at most; the tests use 0,
    // 18 and 19.
    const std::string nameServer = std::string(63, 'a') + "." + std::string(63, 'b') + "." +
                                   std::string(63, 'c') + "." + std::string(55 - shorterBy, 'd') +
                                   ".net";
    return MemoryZones({{"example.com", {{1, nameServer, "198.51.100.1"}}}});
}
// On the wire this is four labels of 51 bytes with their length bytes, 204 in all, and 13 for
// `example.com` with its terminating zero: the 217 in `kHeaderAndQuestion`.
const std::string kLongQuestion = std::string(50, 'w') + "." + std::string(50, 'x') + "." +
                                  std::string(50, 'y') + "." + std::string(50, 'z') +
                                  ".example.com";
constexpr std::size_t kFullReply = 531;
// Header, question name, then type and class: 233 bytes, which is all that is left of a cut reply
// without EDNS.
constexpr std::size_t kHeaderAndQuestion = 12 + 217 + 4;

// `payloadSize` and `room` are separate limits, and the smaller one decides over UDP. With a
// client size of 1232 and a room of 540, the 542-byte reply is cut.
struct SizeCase {
    std::string what;
    Transport transport;
    std::optional<std::uint16_t> payloadSize;  // none: no OPT record
    bool truncated;
    std::size_t room = 65535;  // the caller's buffer
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.what; }

class ReplySizes : public ::testing::TestWithParam<SizeCase> {};

// A cut drops whole sections rather than part of a record: TC is set, answer and authority are
// empty, and the question and OPT record stay. RCODE and the authoritative bit are the same either
// way, so a client can tell a cut reply only by TC.
TEST_P(ReplySizes, StayWithinTheLimitOrAreCutWithTc) {
    const SizeCase& c = GetParam();
    auto zones = LongNameZones();
    Bytes query = MakeQuery(3, kLongQuestion, 16);
    if (c.payloadSize) query = WithOpt(query, *c.payloadSize);
    const auto reply = Reply(query, zones, c.transport, c.room);
    const auto decoded = Decode(reply);
    ASSERT_TRUE(decoded) << ToHex(reply);
    // Size of an OPT record without options. A cut reply is thus 233 or 244 bytes, and a whole one
    // 531 or 542.
    const std::size_t opt = c.payloadSize ? 11 : 0;
    EXPECT_EQ(decoded->has(kTruncated), c.truncated);
    EXPECT_EQ(decoded->opt.has_value(), c.payloadSize.has_value()) << "the OPT record stays";
    EXPECT_EQ(decoded->rcode(), 0u);
    EXPECT_TRUE(decoded->has(kAuthoritative));
    EXPECT_EQ(decoded->questionName, kLongQuestion);
    if (c.truncated) {
        EXPECT_EQ(reply.size(), kHeaderAndQuestion + opt);
        EXPECT_EQ(decoded->counts[1] + decoded->counts[2], 0);
        EXPECT_EQ(decoded->counts[3], opt ? 1 : 0);
    } else {
        EXPECT_EQ(reply.size(), kFullReply + opt);
        EXPECT_EQ(decoded->authority.size(), 1u);
    }
}

// Without EDNS a reply of exactly 512 bytes goes whole over UDP, and one of 513 is cut.
TEST(PlainUdpLimit, TakesAReplyOf512BytesAndNotOneMore) {
    for (const std::size_t size : {std::size_t{512}, std::size_t{513}}) {
        // 531 - 512 shortens the name by 19 bytes, and 531 - 513 by 18.
        auto zones = LongNameZones(kFullReply - size);
        const Bytes query = MakeQuery(3, kLongQuestion, 16);
        // TCP does not apply the 512-byte limit, so this confirms that the zone really yields the
        // intended size before UDP is tried. If the SOA's encoding changes, this line fails first
        // and `kFullReply` needs adjusting.
        ASSERT_EQ(Reply(query, zones, Transport::Tcp).size(), size);
        const auto reply = Reply(query, zones, Transport::Udp);
        const auto decoded = Decode(reply);
        ASSERT_TRUE(decoded) << ToHex(reply);
        EXPECT_EQ(reply.size(), size == 512 ? size : kHeaderAndQuestion) << size;
        EXPECT_EQ(decoded->has(kTruncated), size > 512) << size;
    }
}

// The full reply with an OPT record is 542 bytes, so 541 and 542 sit on either side of the limit.
// The OPT record itself counts towards the size: the 531 bytes before it would fit in 541.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplySizes,
    ::testing::Values(
        SizeCase{"UDP without EDNS: 512", Transport::Udp, std::nullopt, true},
        SizeCase{"UDP, client size 512", Transport::Udp, 512, true},
        SizeCase{"UDP, client size 0 counts as 512", Transport::Udp, 0, true},
        SizeCase{"UDP, client size one byte short", Transport::Udp, 541, true},
        SizeCase{"UDP, client size just enough", Transport::Udp, 542, false},
        SizeCase{"UDP, client size 1232", Transport::Udp, 1232, false},
        SizeCase{"UDP, client size above 1232", Transport::Udp, 65535, false},
        SizeCase{"UDP, a caller's buffer smaller than the client size", Transport::Udp, 1232,
                 true, 540},
        SizeCase{"TCP without EDNS", Transport::Tcp, std::nullopt, false},
        SizeCase{"TCP ignores the client's UDP size", Transport::Tcp, 512, false}));

}  // namespace
}  // namespace corvane
