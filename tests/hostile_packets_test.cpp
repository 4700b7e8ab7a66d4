// Datagrams built to break the responder, each with the exact reply it must get (or none): first
// through BuildReply, then over real UDP with the largest UDP datagram, then as messages over
// TCP with the largest message and framing that lies.
#include <gtest/gtest.h>

#include <random>

#include "responder/reply.h"
#include "store/zone_database.h"
#include "tests/support/dns_client.h"
#include "tests/support/dns_message.h"
#include "tests/support/hex.h"
#include "tests/support/process.h"
#include "tests/support/reply_shape.h"
#include "tests/support/sql_lookups.h"
#include "tests/support/stored_zones.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zone_fixture.h"

namespace corvane {
namespace {

using testing::Bytes;
using testing::Concat;
using testing::FromHex;
using testing::FromText;
using testing::ToHex;

constexpr std::uint16_t kId = 0xBEEF;

Bytes U16(std::uint16_t value) {
    return {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

Bytes U32(std::uint32_t value) {
    return Concat({U16(static_cast<std::uint16_t>(value >> 16)),
                   U16(static_cast<std::uint16_t>(value))});
}

Bytes Header(std::uint16_t flags, std::uint16_t qd, std::uint16_t an = 0, std::uint16_t ns = 0,
             std::uint16_t ar = 0) {
    return Concat({U16(kId), U16(flags), U16(qd), U16(an), U16(ns), U16(ar)});
}

// A plain name from its labels, with the terminating zero.
Bytes Name(const std::vector<std::string>& labels) {
    Bytes name;
    for (const auto& label : labels) {
        name.push_back(static_cast<std::uint8_t>(label.size()));
        name.insert(name.end(), label.begin(), label.end());
    }
    name.push_back(0);
    return name;
}

Bytes Question(const Bytes& name, std::uint16_t qtype = 1, std::uint16_t qclass = 1) {
    return Concat({name, U16(qtype), U16(qclass)});
}

// The answer record of an address reply, after the question.
Bytes AddressRecord(const char* address) {
    return Concat({FromHex("C0 0C 00 01 00 01 00 00 51 81 00 04"), FromHex(address)});
}

// Reply headers: RD is set in every query below unless it says otherwise.
const Bytes kAnswered = Header(0x8500, 1, 1);
const Bytes kNoData = Header(0x8500, 1, 0, 1);
const Bytes kFormatError = Header(0x8101, 0);
const Bytes kRefused = Header(0x8105, 1);
const Bytes kServerFailure = Header(0x8102, 1);

const Bytes kHost = Name({"host", "example", "com"});
const Bytes kHostQuery = Concat({Header(0x0100, 1), Question(kHost)});
const Bytes kHostReply = Concat({kAnswered, Question(kHost), AddressRecord("C0 00 02 0A")});

// An OPT record: payload size 1232, version 0, no flags, no options; as a query sends it and as
// every reply to such a query ends.
const Bytes kOpt = FromHex("00 00 29 04 D0 00 00 00 00 00 00");

// The authority section of a NODATA reply under example.com to a question whose "example" label
// stands at offset 17 (host.example.com): the zone's SOA, its name server the zone's first row.
Bytes HostNoDataSoa(std::uint32_t serial) {
    return Concat({FromHex("C0 11 00 06 00 01 00 00 01 2C 00 27 03 6E 73 31 C0 11 0A"),
                   FromText("hostmaster"), FromHex("C0 11"), U32(serial),
                   FromHex("00 00 0E 10 00 00 03 84 00 12 75 00 00 00 01 2C")});
}

// A name of exactly `size` wire bytes under example.com, made of labels of 63 bytes and less.
Bytes NameOfSize(std::size_t size) {
    std::vector<std::string> labels;
    std::size_t left = size - Name({"example", "com"}).size();  // the bytes before example.com
    while (left > 0) {
        // Never leave a single byte, which would have to be an empty label.
        const std::size_t length = left == 65 ? 62 : std::min<std::size_t>(63, left - 1);
        labels.emplace_back(length, 'n');
        left -= 1 + length;
    }
    labels.insert(labels.end(), {"example", "com"});
    return Name(labels);
}

struct HostileCase {
    const char* what;
    Bytes datagram;
    Bytes reply;  // empty: no reply at all
};

// `exampleSerial` is the serial of example.com, which NODATA replies carry; MemoryZones gives 1.
std::vector<HostileCase> HostileCases(std::uint32_t exampleSerial = 1) {
    const Bytes label63 = Name({std::string(63, 'a'), "example", "com"});
    const Bytes label64 = Name({std::string(64, 'a'), "example", "com"});
    const Bytes name255 = NameOfSize(255);
    const Bytes name256 = NameOfSize(256);
    const Bytes rest = FromHex("00 01 00 01");
    return {
        {"the empty datagram", {}, {}},
        {"11 bytes", Bytes(kHostQuery.begin(), kHostQuery.begin() + 11), {}},
        {"a response", Concat({Header(0x8100, 1), Question(kHost)}), {}},
        {"a response with a bad question", Concat({Header(0x8100, 1), FromHex("C0 0C")}), {}},
        {"the header alone", Header(0x0100, 1), kFormatError},

        {"a label of 63 bytes", Concat({Header(0x0100, 1), Question(label63)}),
         Concat({kAnswered, Question(label63), AddressRecord("C0 00 02 50")})},
        {"a label of 64 bytes", Concat({Header(0x0100, 1), Question(label64)}), kFormatError},
        {"a name of 255 bytes", Concat({Header(0x0100, 1), Question(name255)}),
         Concat({kAnswered, Question(name255), AddressRecord("C0 00 02 50")})},
        {"a name of 256 bytes", Concat({Header(0x0100, 1), Question(name256)}), kFormatError},
        {"a label type of 01 (length byte 0x44)",
         Concat({Header(0x0100, 1), FromHex("44"), FromText("host"), FromHex("00"), rest}),
         kFormatError},
        {"a label type of 10 (length byte 0x84)",
         Concat({Header(0x0100, 1), FromHex("84"), FromText("host"), FromHex("00"), rest}),
         kFormatError},

        {"a pointer into the header", Concat({Header(0x0100, 1), FromHex("C0 00"), rest}),
         kFormatError},
        {"a pointer to itself", Concat({Header(0x0100, 1), FromHex("C0 0C"), rest}), kFormatError},
        {"a loop of two pointers",
         Concat({Header(0x0100, 1), FromHex("C0 0E C0 0C"), rest}), kFormatError},
        {"a forward pointer",
         Concat({Header(0x0100, 1), FromHex("04"), FromText("host"), FromHex("C0 15"), rest,
                 Name({"example", "com"})}),
         kFormatError},
        {"a pointer after a label, back to the name's start",
         Concat({Header(0x0100, 1), FromHex("04"), FromText("host"), FromHex("C0 0C"), rest}),
         kFormatError},

        {"QDCOUNT 0", Header(0x0100, 0), kFormatError},
        {"QDCOUNT 0 with a question", Concat({Header(0x0100, 0), Question(kHost)}), kFormatError},
        {"QDCOUNT 2 with one question", Concat({Header(0x0100, 2), Question(kHost)}), kFormatError},
        {"QDCOUNT 2 with two questions",
         Concat({Header(0x0100, 2), Question(kHost), Question(kHost)}), kFormatError},
        {"QDCOUNT 65535", Concat({Header(0x0100, 65535), Question(kHost)}), kFormatError},
        // The records after the question are read for an OPT record: counts that promise more
        // than the datagram holds, or records that do not parse, are a format error.
        {"ANCOUNT and NSCOUNT that lie", Concat({Header(0x0100, 1, 7, 9), Question(kHost)}),
         kFormatError},
        {"ARCOUNT 1 with nothing after the question",
         Concat({Header(0x0100, 1, 0, 0, 1), Question(kHost)}), kFormatError},
        {"ARCOUNT 65535 with one byte after the question",
         Concat({Header(0x0100, 1, 0, 0, 65535), Question(kHost), FromHex("00")}), kFormatError},
        {"ARCOUNT 1 with an OPT record cut short",
         Concat({Header(0x0100, 1, 0, 0, 1), Question(kHost), FromHex("00 00 29 04")}),
         kFormatError},
        {"ARCOUNT 1 with an OPT record whose option overruns its data",
         Concat({Header(0x0100, 1, 0, 0, 1), Question(kHost),
                 FromHex("00 00 29 04 D0 00 00 00 00 00 04 00 0A 00 08")}),
         kFormatError},
        {"ARCOUNT 2 with two OPT records",
         Concat({Header(0x0100, 1, 0, 0, 2), Question(kHost), kOpt, kOpt}), kFormatError},
        {"ARCOUNT 1 with a whole OPT record",
         Concat({Header(0x0100, 1, 0, 0, 1), Question(kHost), kOpt}),
         Concat({Header(0x8500, 1, 1, 0, 1), Question(kHost), AddressRecord("C0 00 02 0A"), kOpt})},
        {"bytes after the question without a count",
         Concat({Header(0x0100, 1), Question(kHost), Bytes(100, 0xFF)}), kHostReply},

        {"opcode 1 (inverse query)", Concat({Header(0x0900, 1), Question(kHost)}),
         Header(0x8904, 0)},
        {"opcode 2 (status) without RD", Concat({Header(0x1000, 1), Question(kHost)}),
         Header(0x9004, 0)},
        {"opcode 15 with QDCOUNT 0", Header(0x7900, 0), Header(0xF904, 0)},
        {"opcode 5 with a bad question", Concat({Header(0x2900, 1), FromHex("C0 0C")}),
         Header(0xA904, 0)},
        {"every other flag set: TC, Z, AD, CD, RA, an RCODE",
         Concat({Header(0x03FF, 1), Question(kHost)}), kHostReply},

        {"class CH", Concat({Header(0x0100, 1), Question(kHost, 1, 3)}),
         Concat({kRefused, Question(kHost, 1, 3)})},
        {"class NONE", Concat({Header(0x0100, 1), Question(kHost, 1, 254)}),
         Concat({kRefused, Question(kHost, 1, 254)})},
        {"class ANY", Concat({Header(0x0100, 1), Question(kHost, 1, 255)}),
         Concat({kAnswered, Question(kHost, 1, 255), AddressRecord("C0 00 02 0A")})},
        {"QTYPE 257 (1 in the low byte)", Concat({Header(0x0100, 1), Question(kHost, 257)}),
         Concat({kNoData, Question(kHost, 257), HostNoDataSoa(exampleSerial)})},
        {"QTYPE 0", Concat({Header(0x0100, 1), Question(kHost, 0)}),
         Concat({kNoData, Question(kHost, 0), HostNoDataSoa(exampleSerial)})},
        {"the root name", Concat({Header(0x0100, 1), Question(Name({}))}),
         Concat({kRefused, Question(Name({}))})},
        {"one label", Concat({Header(0x0100, 1), Question(Name({"com"}))}),
         Concat({kRefused, Question(Name({"com"}))})},
        {"a zone not served",
         Concat({Header(0x0100, 1), Question(Name({"host", "example", "org"}))}),
         Concat({kRefused, Question(Name({"host", "example", "org"}))})},
        {"a zone whose table is missing",
         Concat({Header(0x0100, 1), Question(Name({"ns1", "broken", "org"}))}),
         Concat({kServerFailure, Question(Name({"ns1", "broken", "org"}))})},
        {"a zone whose table is missing, type TXT",
         Concat({Header(0x0100, 1), Question(Name({"broken", "org"}), 16)}),
         Concat({kServerFailure, Question(Name({"broken", "org"}), 16)})},
        // On the wire an empty label is the end of the name: what follows is read as QTYPE 0x0765
        // and QCLASS 0x7861, a class that is not served.
        {"an empty label inside the name",
         Concat({Header(0x0100, 1), FromHex("04"), FromText("host"), FromHex("00"),
                 Question(Name({"example", "com"}))}),
         Concat({kRefused, FromHex("04"), FromText("host"), FromHex("00 07 65 78 61")})},
        {"a dot byte inside a label",
         Concat({Header(0x0100, 1), Question(Name({"www.example", "com"}))}),
         Concat({kRefused, Question(Name({"www.example", "com"}))})},
    };
}

Bytes Reply(const Bytes& query, testing::ZoneLookup& zones, std::size_t limit = 512,
            responder::Transport transport = responder::Transport::Udp) {
    Bytes out(limit);
    out.resize(testing::BuildReply(query, zones, out, transport));
    return out;
}

TEST(HostilePackets, EachGetsItsExactReply) {
    testing::MemoryZones zones(testing::HostileZoneSet());
    for (const auto& c : HostileCases()) {
        const auto reply = Reply(c.datagram, zones);
        EXPECT_EQ(ToHex(reply), ToHex(c.reply)) << c.what;
        EXPECT_EQ(testing::CheckReplyShape(c.datagram, reply), "") << c.what;
    }
}

// Every prefix of a valid query: no reply under 12 bytes, FORMERR from the header on, the answer
// only for the whole query.
TEST(HostilePackets, AValidQueryCutAtEveryByte) {
    testing::MemoryZones zones(testing::HostileZoneSet());
    for (const Bytes& query :
         {kHostQuery, Concat({Header(0x0100, 1), Question(Name({"mx", "test"}), 15)})}) {
        for (std::size_t cut = 0; cut < query.size(); ++cut) {
            const Bytes prefix(query.begin(), query.begin() + static_cast<std::ptrdiff_t>(cut));
            EXPECT_EQ(ToHex(Reply(prefix, zones)), cut < 12 ? "" : ToHex(kFormatError))
                << "cut at " << cut;
        }
        EXPECT_EQ(testing::CheckReplyShape(query, Reply(query, zones)), "");
        EXPECT_EQ(Reply(query, zones)[7], 1) << "the whole query is answered";
    }
}

// A question of 257 bytes whose exchanger of 255 bytes shares nothing with it (letter case
// counts) makes a reply of 538 bytes: in UDP's 512 it is the header and question with TC set,
// whatever the buffer; over TCP, or to a client that states a size of 1232, it is whole.
TEST(HostilePackets, AnAnswerThatDoesNotFitIsTruncated) {
    testing::MemoryZones zones(testing::HostileZoneSet());
    std::vector<std::string> labels(119, "n");
    labels.insert(labels.end(), {"x", "longmx", "teSt"});
    const Bytes name = Name(labels);
    ASSERT_EQ(name.size(), 253u);
    const Bytes query = Concat({Header(0x0100, 1), Question(name, 15)});
    const Bytes truncated = Concat({Header(0x8700, 1), Question(name, 15)});
    EXPECT_EQ(ToHex(Reply(query, zones)), ToHex(truncated));
    EXPECT_EQ(ToHex(Reply(query, zones, 1024)), ToHex(truncated));
    const auto whole = Reply(query, zones, 1024, responder::Transport::Tcp);
    EXPECT_EQ(whole.size(), 12 + 257 + 12 + 2 + 255u);
    EXPECT_EQ(testing::CheckReplyShape(query, whole, responder::Transport::Tcp), "");

    const Bytes withOpt = testing::WithOpt(query);
    const auto edns = Reply(withOpt, zones, 1232);
    EXPECT_EQ(edns.size(), whole.size() + kOpt.size());
    EXPECT_EQ(testing::CheckReplyShape(withOpt, edns), "");
    // A client that states 512 bytes gets the truncated form, its OPT kept.
    const Bytes small = testing::WithOpt(query, 512);
    EXPECT_EQ(ToHex(Reply(small, zones, 1232)),
              ToHex(Concat({Header(0x8700, 1, 0, 0, 1), Question(name, 15), kOpt})));
}

// Random datagrams, half of them mutations of real queries so that they reach past the header:
// none may crash or trip the sanitizers, and every reply has the shape every reply must have.
TEST(HostilePackets, RandomDatagramsGetWellFormedRepliesOrNone) {
    testing::MemoryZones zones(testing::HostileZoneSet());
    const std::vector<Bytes> seeds = {
        kHostQuery, Concat({Header(0x0100, 1), Question(Name({"example", "com"}), 15)}),
        Concat({Header(0x0000, 1), Question(Name({"x", "longmx", "test"}), 15)}),
        Concat({Header(0x0100, 1, 0, 0, 1), Question(kHost), kOpt}),
        Concat({Header(0x0100, 1), Question(Name({"example", "com"}), 6)}),
        Concat({Header(0x0100, 1), Question(Name({"example", "com"}), 2)})};
    std::mt19937 random(20240611);
    int replies = 0;
    for (int i = 0; i < 10000; ++i) {
        Bytes datagram;
        if (i % 2 == 0) {
            datagram.resize(random() % 600);
            for (auto& b : datagram) b = static_cast<std::uint8_t>(random());
        } else {
            datagram = seeds[random() % seeds.size()];
            for (int flips = 1 + static_cast<int>(random() % 4); flips > 0; --flips) {
                datagram[random() % datagram.size()] = static_cast<std::uint8_t>(random());
            }
            datagram.resize(random() % (datagram.size() + 8));
        }
        const auto reply = Reply(datagram, zones);
        const auto problem = testing::CheckReplyShape(datagram, reply);
        ASSERT_EQ(problem, "") << "datagram " << i << ": " << ToHex(datagram);
        replies += reply.empty() ? 0 : 1;
    }
    EXPECT_GT(replies, 0);
}

// The same over real UDP against corvaned. A datagram that gets no reply is followed by a plain
// query: since the service answers in order, the next datagram back must be that query's reply.
class HostileDatagramsOverUdp : public ::testing::Test {
protected:
    HostileDatagramsOverUdp() {
        store::ZoneDatabase::Create(dir_ / "data.mdb");
        {
            store::ZoneDatabase db(dir_ / "data.mdb");
            testing::StoreZones(db, testing::HostileZoneSet());
            testing::ZoneApex apex;
            testing::SqlLookups(db).LookupApex("example.com", apex);
            exampleSerial_ = apex.serial;
        }
        daemon_.emplace(dir_ / "data.mdb");
    }

    void ExpectReply(const Bytes& datagram, const Bytes& expected, const std::string& what) {
        ExpectReplyOn(client_, datagram, expected, what);
    }

    // Sends `message` through `client` (a UdpClient, or a TcpClient on its connection) and
    // expects `expected` back; when that is empty, expects the reply to a sentinel query sent
    // after it to be the next to arrive.
    template <typename Client>
    void ExpectReplyOn(Client& client, const Bytes& message, const Bytes& expected,
                       const std::string& what) {
        Send(client, message);
        if (expected.empty()) {
            auto sentinel = kHostQuery;
            sentinel[0] = 0x5E;
            auto sentinelReply = kHostReply;
            sentinelReply[0] = 0x5E;
            Send(client, sentinel);
            const auto reply = client.Receive();
            ASSERT_TRUE(reply) << what << ": the sentinel query was not answered";
            EXPECT_EQ(ToHex(*reply), ToHex(sentinelReply)) << what << ": got a reply";
            return;
        }
        const auto reply = client.Receive();
        ASSERT_TRUE(reply) << what << ": no reply";
        EXPECT_EQ(ToHex(*reply), ToHex(expected)) << what;
    }

    void Send(testing::UdpClient& client, const Bytes& datagram) {
        client.Send(daemon_->port(), datagram);
    }
    static void Send(testing::TcpClient& client, const Bytes& message) { client.Send(message); }

    testing::TempDir dir_;
    std::uint32_t exampleSerial_ = 0;  // the stored serial, which NODATA replies carry
    std::optional<testing::Daemon> daemon_;
    testing::UdpClient client_;
};

TEST_F(HostileDatagramsOverUdp, ATableOfHostileDatagrams) {
    for (const auto& c : HostileCases(exampleSerial_)) {
        if (c.datagram.empty()) continue;  // an empty datagram is covered below
        ExpectReply(c.datagram, c.reply, c.what);
    }
    ExpectReply({}, {}, "the empty datagram");
    for (std::size_t cut = 0; cut < kHostQuery.size(); ++cut) {
        const Bytes prefix(kHostQuery.begin(),
                           kHostQuery.begin() + static_cast<std::ptrdiff_t>(cut));
        ExpectReply(prefix, cut < 12 ? Bytes{} : kFormatError, "cut at " + std::to_string(cut));
    }
}

// 65507 bytes, the most a UDP datagram over IPv4 carries: a query followed by bytes that no count
// announces is answered; one that is only zeros (QDCOUNT 0) is a format error.
TEST_F(HostileDatagramsOverUdp, TheLargestUdpDatagram) {
    constexpr std::size_t kLargest = 65507;
    Bytes padded = kHostQuery;
    padded.resize(kLargest, 0xA5);
    ExpectReply(padded, kHostReply, "a query padded to 65507 bytes");
    Bytes zeros(kLargest, 0);
    zeros[0] = kId >> 8;
    zeros[1] = kId & 0xFF;
    ExpectReply(zeros, Header(0x8001, 0), "65507 zero bytes but the ID");
    ExpectReply(kHostQuery, kHostReply, "a plain query afterwards");
}

// An OPT record behind a long additional record is found wherever it lies in the datagram: in
// its first two kilobytes, across the 2048th byte, or at the very end of the largest datagram.
TEST_F(HostileDatagramsOverUdp, AnOptRecordFarIntoTheDatagram) {
    const Bytes ednsReply =
        Concat({Header(0x8500, 1, 1, 0, 1), Question(kHost), AddressRecord("C0 00 02 0A"), kOpt});
    const std::size_t before = kHostQuery.size() + 11;  // the query and the long record's head
    for (const std::size_t optAt : {std::size_t{1000}, std::size_t{2046}, 65507 - kOpt.size()}) {
        const auto dataLength = static_cast<std::uint16_t>(optAt - before);
        // A TXT record at the root whose data is `dataLength` bytes, then the OPT record.
        const Bytes longRecord = Concat(
            {FromHex("00 00 10 00 01 00 00 00 00"), U16(dataLength), Bytes(dataLength, 'x')});
        const Bytes query =
            Concat({Header(0x0100, 1, 0, 0, 2), Question(kHost), longRecord, kOpt});
        ASSERT_EQ(query.size(), optAt + kOpt.size());
        ExpectReply(query, ednsReply, "the OPT record at byte " + std::to_string(optAt));
    }
}

TEST_F(HostileDatagramsOverUdp, RandomDatagramsLeaveTheServiceAnswering) {
    std::mt19937 random(7);
    for (int i = 0; i < 300; ++i) {
        Bytes datagram(2 + random() % 1500);
        for (auto& b : datagram) b = static_cast<std::uint8_t>(random());
        datagram[0] = datagram[1] = 0xEE;  // never the sentinel's ID
        client_.Send(daemon_->port(), datagram);
        // Drain whatever came back, checking it, until the sentinel's reply.
        auto sentinel = kHostQuery;
        sentinel[0] = 0x5E;
        client_.Send(daemon_->port(), sentinel);
        for (;;) {
            const auto reply = client_.Receive();
            ASSERT_TRUE(reply) << "no reply to the sentinel after " << ToHex(datagram);
            if ((*reply)[0] == 0x5E) break;
            EXPECT_EQ(testing::CheckReplyShape(datagram, *reply), "") << ToHex(datagram);
        }
    }
    EXPECT_EQ(daemon_->Stop(), 0);
}

// The same datagrams as messages on one TCP connection, one after another: each gets its reply
// in turn, or none, which the sentinel query sent right behind it shows.
class HostileMessagesOverTcp : public HostileDatagramsOverUdp {};

TEST_F(HostileMessagesOverTcp, ATableOfHostileMessages) {
    testing::TcpClient client(daemon_->port());
    for (const auto& c : HostileCases(exampleSerial_)) {
        // A reply truncated for UDP's 512 bytes is whole over TCP; those are checked elsewhere.
        if (c.reply.size() > 2 && (c.reply[2] & 0x02) != 0) continue;
        ExpectReplyOn(client, c.datagram, c.reply, c.what);
    }
    for (std::size_t cut = 0; cut < kHostQuery.size(); ++cut) {
        const Bytes prefix(kHostQuery.begin(),
                           kHostQuery.begin() + static_cast<std::ptrdiff_t>(cut));
        ExpectReplyOn(client, prefix, cut < 12 ? Bytes{} : kFormatError,
                       "cut at " + std::to_string(cut));
    }
}

// 65535 bytes, the most a length prefix announces: a padded query is answered, zeros are a
// format error, and the connection goes on answering.
TEST_F(HostileMessagesOverTcp, TheLargestMessage) {
    constexpr std::size_t kLargest = 65535;
    testing::TcpClient client(daemon_->port());
    Bytes padded = kHostQuery;
    padded.resize(kLargest, 0xA5);
    ExpectReplyOn(client, padded, kHostReply, "a query padded to 65535 bytes");
    Bytes zeros(kLargest, 0);
    zeros[0] = kId >> 8;
    zeros[1] = kId & 0xFF;
    ExpectReplyOn(client, zeros, Header(0x8001, 0), "65535 zero bytes but the ID");
    ExpectReplyOn(client, kHostQuery, kHostReply, "a plain query afterwards");
}

// A length prefix that promises more than ever comes: the queries before it are answered, the
// cut message gets nothing, the server closes once the client has, and UDP answers meanwhile.
TEST_F(HostileMessagesOverTcp, AMessageCutShortByTheClientsEnd) {
    testing::TcpClient client(daemon_->port());
    const Bytes framed = testing::TcpClient::Framed(kHostQuery);
    client.SendRaw(Concat({framed, Bytes(framed.begin(), framed.end() - 5)}));
    const auto reply = client.Receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(ToHex(*reply), ToHex(kHostReply));
    EXPECT_EQ(client_.Exchange(daemon_->port(), kHostQuery), kHostReply);
    client.ShutdownWrite();
    EXPECT_TRUE(client.WaitForClose());
    EXPECT_EQ(client_.Exchange(daemon_->port(), kHostQuery), kHostReply);
    EXPECT_EQ(daemon_->Stop(), 0);
}

}  // namespace
}  // namespace corvane
