// What the services report of each query: the counts by response code, read from the replies the
// responder builds, and the ring of recent queries, read while it is written.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <thread>

#include "activity/query_activity.h"
#include "index/zone_index.h"
#include "service/udp_service.h"
#include "store/zone_database.h"
#include "tests/support/dns_client.h"
#include "tests/support/dns_message.h"
#include "tests/support/temp_dir.h"

namespace corvane {
namespace {

using activity::QueryActivity;
using activity::QueryRecord;
using activity::RecentQueries;
using activity::ReplyTotals;
using testing::Bytes;
using testing::MakeQuery;

constexpr std::uint16_t kA = 1;

class ActivityTest : public ::testing::Test {
protected:
    void SetUp() override {
        store::ZoneDatabase::Create(file);
        store::ZoneDatabase(file).AddZone("example.com", "ns1.example.com", "192.0.2.1");
        index = std::make_unique<index::ZoneIndex>(file);
    }

    Bytes Reply(const Bytes& query) {
        Bytes reply(responder::kMaxUdpReply);
        reply.resize(responder::BuildReply(query, *index->Current(), reply));
        return reply;
    }

    testing::TempDir dir;
    std::filesystem::path file = dir / "data.mdb";
    std::unique_ptr<index::ZoneIndex> index;
};

// The code of every kind of reply the responder makes, the extended one of EDNS included.
TEST_F(ActivityTest, ReplyRcodeReadsTheHeaderAndTheOptRecord) {
    const Bytes query = MakeQuery(1, "www.example.com", kA);
    const struct {
        const char* what;
        Bytes query;
        unsigned rcode;
    } cases[] = {
        {"answer", query, 0},
        {"answer with EDNS", testing::WithOpt(query), 0},
        {"unserved zone", MakeQuery(2, "www.example.org", kA), 5},
        {"unserved zone with EDNS", testing::WithOpt(MakeQuery(2, "www.example.org", kA)), 5},
        {"no question", testing::WithQdcount(query, 0), 1},
        {"opcode STATUS", testing::WithFlags(query, 0x1100), 4},
        {"EDNS version 1", testing::WithOpt(query, 1232, testing::EdnsVersionTtl(1)), 16},
    };
    for (const auto& c : cases) {
        const Bytes reply = Reply(c.query);
        ASSERT_FALSE(reply.empty()) << c.what;
        EXPECT_EQ(activity::ReplyRcode(reply), c.rcode) << c.what << ": " << testing::ToHex(reply);
    }
    EXPECT_EQ(activity::ReplyRcode(Bytes{0x81, 0x80}), 0u) << "shorter than a header";
}

// Queries sent over UDP are each counted once, by code, and a message that gets no reply too.
TEST_F(ActivityTest, TheServiceCountsEveryDatagramByItsReply) {
    QueryActivity activity;
    service::UdpService udp("127.0.0.1", 0);
    udp.Serve(*index);
    udp.ReportTo(&activity);
    testing::UdpClient client;
    constexpr int kAnswered = 7, kRefused = 3, kResponses = 2;
    for (int i = 0; i < kAnswered; ++i) client.Send(udp.port(), MakeQuery(1, "a.example.com", kA));
    for (int i = 0; i < kRefused; ++i) client.Send(udp.port(), MakeQuery(2, "a.example.net", kA));
    // Responses get no reply at all.
    for (int i = 0; i < kResponses; ++i) {
        client.Send(udp.port(), testing::WithFlags(MakeQuery(3, "a.example.com", kA), 0x8000));
    }
    const auto counted = [&] {
        const auto totals = ReplyTotals::Read(activity.counters());
        return totals.answered() + totals.unanswered;
    };
    while (counted() < kAnswered + kRefused + kResponses) {
        pollfd readable{udp.fd(), POLLIN, 0};
        ASSERT_EQ(::poll(&readable, 1, 60'000), 1) << "the datagrams never arrived";
        udp.HandleReadable();
    }
    const auto totals = ReplyTotals::Read(activity.counters());
    EXPECT_EQ(totals.byRcode[0], kAnswered);
    EXPECT_EQ(totals.byRcode[5], kRefused);
    EXPECT_EQ(totals.unanswered, kResponses);
    EXPECT_EQ(totals.answered(), kAnswered + kRefused);
    EXPECT_EQ(activity.recent().added(), 0u) << "the log is off until it is turned on";
}

sockaddr_in Peer(const char* address, std::uint16_t port) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    inet_pton(AF_INET, address, &peer.sin_addr);
    return peer;
}

// The log keeps the client, the question and the reply's code of each query once it is on.
TEST_F(ActivityTest, TheLogKeepsClientQuestionAndCode) {
    QueryActivity activity;
    const sockaddr_in peer = Peer("127.0.0.9", 40001);
    const auto& address = reinterpret_cast<const sockaddr&>(peer);
    const Bytes query = MakeQuery(1, "WWW.example.com", 28);
    activity.Answered(responder::Transport::Udp, address, query, Reply(query));
    activity.SetLogging(true);
    activity.Answered(responder::Transport::Tcp, address, query, Reply(query));
    const Bytes unserved = MakeQuery(2, "a.example.org", kA);
    activity.Answered(responder::Transport::Udp, address, unserved, Reply(unserved));
    const Bytes noQuestion = testing::WithQdcount(query, 0);
    activity.Answered(responder::Transport::Udp, address, noQuestion, {});

    std::vector<QueryRecord> records;
    EXPECT_EQ(activity.recent().ReadFrom(0, records), 3u);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].transport, responder::Transport::Tcp);
    EXPECT_EQ(records[0].family, AF_INET);
    EXPECT_EQ(Bytes(records[0].address.begin(), records[0].address.begin() + 4),
              (Bytes{127, 0, 0, 9}));
    EXPECT_EQ(records[0].port, 40001);
    EXPECT_EQ(Bytes(records[0].nameWire().begin(), records[0].nameWire().end()),
              testing::FromHex("03 57 57 57 07 65 78 61 6d 70 6c 65 03 63 6f 6d 00"));
    EXPECT_EQ(records[0].qtype, 28);
    EXPECT_TRUE(records[0].answered);
    EXPECT_EQ(records[0].rcode, 0);
    EXPECT_GT(records[0].unixNanoseconds, std::int64_t{1'600'000'000} * 1'000'000'000);
    EXPECT_EQ(records[1].rcode, 5);
    EXPECT_EQ(records[2].nameLength, 0);
    EXPECT_FALSE(records[2].answered);
    EXPECT_EQ(ReplyTotals::Read(activity.counters()).answered(), 3u);
}

QueryRecord Numbered(std::uint64_t n) {
    QueryRecord record;
    record.unixNanoseconds = static_cast<std::int64_t>(n);
    record.qtype = static_cast<std::uint16_t>(n);
    record.nameLength = static_cast<std::uint8_t>(1 + n % 255);
    record.name.fill(static_cast<std::uint8_t>(n));
    record.port = static_cast<std::uint16_t>(n * 7);
    return record;
}

// A record that is whole: every field the one its number gives.
bool Whole(const QueryRecord& record) {
    const auto n = static_cast<std::uint64_t>(record.unixNanoseconds);
    const QueryRecord expected = Numbered(n);
    return record.qtype == expected.qtype && record.nameLength == expected.nameLength &&
           record.name == expected.name && record.port == expected.port;
}

TEST(RecentQueries, KeepsTheLastThousandOldestFirst) {
    RecentQueries ring;
    std::vector<QueryRecord> records;
    EXPECT_EQ(ring.ReadFrom(0, records), 0u);
    EXPECT_TRUE(records.empty());
    for (std::uint64_t n = 0; n < 2500; ++n) ring.Add(Numbered(n));
    EXPECT_EQ(ring.ReadFrom(0, records), 2500u);
    ASSERT_EQ(records.size(), RecentQueries::kCapacity);
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].unixNanoseconds, static_cast<std::int64_t>(1500 + i));
        EXPECT_TRUE(Whole(records[i])) << i;
    }
    records.clear();
    EXPECT_EQ(ring.ReadFrom(2400, records), 2500u);
    ASSERT_EQ(records.size(), 100u);
    EXPECT_EQ(records.front().unixNanoseconds, 2400);
    records.clear();
    EXPECT_EQ(ring.ReadFrom(2500, records), 2500u);
    EXPECT_TRUE(records.empty());
}

// A reader that reads while the writer fills the ring never gets a record half overwritten,
// and gets the records in their order.
TEST(RecentQueries, AReaderBesideTheWriterGetsOnlyWholeRecords) {
    RecentQueries ring;
    constexpr std::uint64_t kRecords = 300'000;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (std::uint64_t n = 0; n < kRecords; ++n) ring.Add(Numbered(n));
        done = true;
    });
    std::uint64_t next = 0;
    std::uint64_t read = 0;
    std::int64_t last = -1;
    std::int64_t torn = -1;
    std::int64_t outOfOrder = -1;
    bool finished = false;
    while (!finished) {
        finished = done.load();  // one more reading after the writer ended
        std::vector<QueryRecord> records;
        next = ring.ReadFrom(next, records);
        for (const QueryRecord& record : records) {
            if (!Whole(record) && torn < 0) torn = record.unixNanoseconds;
            if (record.unixNanoseconds <= last && outOfOrder < 0) {
                outOfOrder = record.unixNanoseconds;
            }
            last = record.unixNanoseconds;
        }
        read += records.size();
    }
    writer.join();
    EXPECT_EQ(torn, -1) << "a record read half overwritten";
    EXPECT_EQ(outOfOrder, -1) << "a record read after a later one";
    EXPECT_EQ(next, kRecords);
    EXPECT_EQ(last, static_cast<std::int64_t>(kRecords - 1));
    EXPECT_GT(read, 0u);
}

}  // namespace
}  // namespace corvane
