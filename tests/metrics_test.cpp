// The counters: what they read from the responder's real replies, their sum over the blocks of
// threads counting side by side, and the text Prometheus scrapes.
#include <gtest/gtest.h>

#include <thread>

#include "metrics/prometheus_text.h"
#include "metrics/query_counters.h"
#include "tests/support/answers.h"
#include "tests/support/dns_client.h"
#include "tests/support/dns_message.h"
#include "tests/support/memory_zones.h"

namespace corvane {
namespace {

using metrics::ReadReplyFacts;
using metrics::TypeSlot;
using responder::Transport;
using testing::Bytes;
using testing::MakeQuery;

testing::MemoryZones Zones() {
    // The name server's long name makes the SOA of a reply without records too large for 512
    // bytes when the question is long too.
    const std::string longServer = std::string(63, 'a') + "." + std::string(63, 'b') + "." +
                                   std::string(63, 'c') + "." + std::string(55, 'd') + ".net";
    return testing::MemoryZones({{"example.com", {{1, "ns1.example.com", "192.0.2.1"}}},
                                 {"long.net", {{1, longServer, "198.51.100.1"}}}});
}

const std::string kLongQuestion = std::string(50, 'w') + "." + std::string(50, 'x') + "." +
                                  std::string(50, 'y') + "." + std::string(50, 'z') + ".long.net";

TEST(ReplyFacts, ReadTypeRcodeAndTruncationFromTheRespondersReplies) {
    auto zones = Zones();
    const Bytes notify = testing::WithFlags(MakeQuery(1, "example.com", 6), 0x2000);
    const struct {
        const char* what;
        Bytes query;
        Transport transport;
        std::string_view type;
        std::string_view rcode;
        bool truncated;
    } cases[] = {
        {"an answer", MakeQuery(1, "host.example.com", 1), Transport::Udp, "A", "NOERROR", false},
        {"an answer with EDNS", testing::WithOpt(MakeQuery(1, "host.example.com", 15)),
         Transport::Udp, "MX", "NOERROR", false},
        {"a zone not served", MakeQuery(1, "host.example.org", 28), Transport::Udp, "AAAA",
         "REFUSED", false},
        {"a type without a name of its own", MakeQuery(1, "example.com", 1234), Transport::Tcp,
         "other", "NOERROR", false},
        {"a transfer", MakeQuery(1, "example.com", 252), Transport::Tcp, "AXFR", "REFUSED",
         false},
        {"no question", testing::WithQdcount(MakeQuery(1, "example.com", 1), 0), Transport::Udp,
         "none", "FORMERR", false},
        {"an opcode not served", notify, Transport::Udp, "none", "NOTIMP", false},
        // The upper bits of BADVERS are in the OPT record only.
        {"an EDNS version not spoken",
         testing::WithOpt(MakeQuery(1, "host.example.com", 1), 1232, testing::EdnsVersionTtl(1)),
         Transport::Udp, "A", "BADVERS", false},
        {"a reply too large for UDP", MakeQuery(1, kLongQuestion, 16), Transport::Udp, "TXT",
         "NOERROR", true},
        {"the same over TCP", MakeQuery(1, kLongQuestion, 16), Transport::Tcp, "TXT", "NOERROR",
         false},
    };
    for (const auto& c : cases) {
        const Bytes reply = testing::Reply(c.query, zones, c.transport);
        ASSERT_FALSE(reply.empty()) << c.what;
        const auto facts = ReadReplyFacts(reply);
        EXPECT_EQ(metrics::TypeSlotName(facts.typeSlot), c.type) << c.what;
        EXPECT_EQ(metrics::RcodeSlotName(facts.rcodeSlot), c.rcode) << c.what;
        EXPECT_EQ(facts.truncated, c.truncated) << c.what;
    }
}

TEST(ReplyFacts, SurviveMessagesCutAnywhere) {
    auto zones = Zones();
    const Bytes reply = testing::Reply(
        testing::WithOpt(MakeQuery(1, "host.example.com", 1), 1232, testing::EdnsVersionTtl(1)),
        zones);
    for (std::size_t size = 0; size < reply.size(); ++size) {
        const auto facts = ReadReplyFacts(std::span(reply).first(size));
        EXPECT_LT(facts.typeSlot, metrics::kTypeSlots);
        // Cut before the OPT record is whole, the RCODE is the header's (or none at all).
        EXPECT_EQ(metrics::RcodeSlotName(facts.rcodeSlot), "NOERROR") << size;
    }
    EXPECT_EQ(metrics::RcodeSlotName(ReadReplyFacts(reply).rcodeSlot), "BADVERS");
}

TEST(ReplyFacts, NamesEveryTypeAndRcodeSlot) {
    EXPECT_EQ(TypeSlot(1), 0u);
    EXPECT_EQ(metrics::TypeSlotName(TypeSlot(255)), "ANY");
    EXPECT_EQ(metrics::TypeSlotName(TypeSlot(0)), "other");
    EXPECT_EQ(metrics::TypeSlotName(TypeSlot(65535)), "other");
    EXPECT_EQ(metrics::RcodeSlotName(metrics::RcodeSlot(3)), "NXDOMAIN");
    EXPECT_EQ(metrics::RcodeSlotName(metrics::RcodeSlot(16)), "BADVERS");
    EXPECT_EQ(metrics::RcodeSlotName(metrics::RcodeSlot(17)), "other");
    EXPECT_EQ(metrics::RcodeSlotName(metrics::RcodeSlot(4095)), "other");
}

TEST(CounterRegistry, SumsTheBlocksOfThreadsCountingSideBySide) {
    metrics::CounterRegistry registry;
    auto zones = Zones();
    const Bytes answer = testing::Reply(MakeQuery(1, "host.example.com", 1), zones);
    const Bytes refusal = testing::Reply(MakeQuery(1, "host.example.org", 1), zones);
    constexpr int kThreads = 4;
    constexpr int kQueries = 100000;
    std::vector<metrics::QueryCounters*> blocks;
    for (int i = 0; i < kThreads; ++i) blocks.push_back(&registry.NewBlock());
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, block = blocks[static_cast<std::size_t>(i)]] {
            for (int n = 0; n < kQueries; ++n) {
                const Transport transport = n % 2 ? Transport::Udp : Transport::Tcp;
                block->CountReply(transport, n % 5 ? answer : refusal);
                if (n % 10 == 0) block->CountReply(Transport::Udp, {});
            }
            block->tcpAccepted.Add(3);
            block->tcpClosed.Add(1);
            block->zoneReadings.Record(std::chrono::milliseconds(1500), 7, false);
        });
    }
    // Summing while they count sees counts that only grow.
    std::uint64_t seen = 0;
    for (int i = 0; i < 100; ++i) {
        const auto partial = registry.Sum();
        std::uint64_t total = 0;
        for (const auto& byType : partial.answered) {
            for (const auto& byRcode : byType) {
                for (const std::uint64_t count : byRcode) total += count;
            }
        }
        EXPECT_GE(total, seen);
        seen = total;
    }
    for (auto& thread : threads) thread.join();
    // Each block on cache lines of its own.
    for (const auto* block : blocks) {
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % metrics::kCacheLine, 0u);
    }
    static_assert(sizeof(metrics::QueryCounters) % metrics::kCacheLine == 0);

    const auto totals = registry.Sum();
    const auto udp = static_cast<std::size_t>(Transport::Udp);
    const auto tcp = static_cast<std::size_t>(Transport::Tcp);
    const std::size_t a = TypeSlot(1);
    // Per thread: n odd is UDP; n % 5 == 0 a refusal.
    EXPECT_EQ(totals.answered[udp][a][0], kThreads * 40000u);
    EXPECT_EQ(totals.answered[udp][a][5], kThreads * 10000u);
    EXPECT_EQ(totals.answered[tcp][a][0], kThreads * 40000u);
    EXPECT_EQ(totals.answered[tcp][a][5], kThreads * 10000u);
    EXPECT_EQ(totals.unanswered[udp], kThreads * 10000u);
    EXPECT_EQ(totals.unanswered[tcp], 0u);
    EXPECT_EQ(totals.tcpAccepted, kThreads * 3u);
    EXPECT_EQ(totals.tcpClosed, kThreads * 1u);
    EXPECT_EQ(totals.zoneReadings, kThreads * 1u);
    EXPECT_EQ(totals.zonesRead, kThreads * 7u);
    EXPECT_EQ(totals.zoneReadingNanoseconds, kThreads * 1'500'000'000ull);
}

TEST(PrometheusText, ShowsEveryFamilyAndTheQueriesSeen) {
    metrics::CounterRegistry registry;
    auto& block = registry.NewBlock();
    auto zones = Zones();
    const Bytes answer = testing::Reply(MakeQuery(1, "host.example.com", 1), zones);
    for (int i = 0; i < 3; ++i) block.CountReply(Transport::Udp, answer);
    block.CountReply(Transport::Tcp, testing::Reply(MakeQuery(1, "host.example.org", 15), zones));
    block.CountReply(Transport::Udp, testing::Reply(MakeQuery(1, kLongQuestion, 16), zones));
    block.CountReply(Transport::Udp, {});
    block.tcpAccepted.Add(2);
    block.tcpClosed.Add(1);
    block.zoneReadings.Record(std::chrono::nanoseconds(2'000'000'123), 4, true);
    EXPECT_EQ(metrics::PrometheusText(registry.Sum()),
              "# HELP corvane_queries_total DNS queries answered, by transport, question type and "
              "response code.\n"
              "# TYPE corvane_queries_total counter\n"
              "corvane_queries_total{transport=\"udp\",type=\"A\",rcode=\"NOERROR\"} 3\n"
              "corvane_queries_total{transport=\"udp\",type=\"TXT\",rcode=\"NOERROR\"} 1\n"
              "corvane_queries_total{transport=\"tcp\",type=\"MX\",rcode=\"REFUSED\"} 1\n"
              "# HELP corvane_unanswered_messages_total Messages received that got no reply: too "
              "short, responses, too large.\n"
              "# TYPE corvane_unanswered_messages_total counter\n"
              "corvane_unanswered_messages_total{transport=\"udp\"} 1\n"
              "corvane_unanswered_messages_total{transport=\"tcp\"} 0\n"
              "# HELP corvane_truncated_replies_total Replies cut to their question with TC set, "
              "for the client to retry over TCP.\n"
              "# TYPE corvane_truncated_replies_total counter\n"
              "corvane_truncated_replies_total{transport=\"udp\"} 1\n"
              "corvane_truncated_replies_total{transport=\"tcp\"} 0\n"
              "# HELP corvane_tcp_connections_accepted_total TCP connections accepted.\n"
              "# TYPE corvane_tcp_connections_accepted_total counter\n"
              "corvane_tcp_connections_accepted_total 2\n"
              "# HELP corvane_tcp_connections_open TCP connections open now.\n"
              "# TYPE corvane_tcp_connections_open gauge\n"
              "corvane_tcp_connections_open 1\n"
              "# HELP corvane_zone_readings_total Readings of the zone database into the index the "
              "answers come from.\n"
              "# TYPE corvane_zone_readings_total counter\n"
              "corvane_zone_readings_total 1\n"
              "# HELP corvane_zone_reading_failures_total Readings of the zone database that could "
              "not read it.\n"
              "# TYPE corvane_zone_reading_failures_total counter\n"
              "corvane_zone_reading_failures_total 1\n"
              "# HELP corvane_zone_reading_zones_total Zones read, over all readings of the zone "
              "database.\n"
              "# TYPE corvane_zone_reading_zones_total counter\n"
              "corvane_zone_reading_zones_total 4\n"
              "# HELP corvane_zone_reading_seconds_total Time spent reading the zone database, "
              "over all readings.\n"
              "# TYPE corvane_zone_reading_seconds_total counter\n"
              "corvane_zone_reading_seconds_total 2.000000123\n");
}

}  // namespace
}  // namespace corvane
