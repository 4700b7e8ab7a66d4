// The daemon's parts that need no running server: the query log's rate limit and its lines, the
// log's form, and where the database is by default.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include "daemon/log.h"
#include "daemon/query_log.h"
#include "store/database_location.h"
#include "tests/support/answers.h"
#include "tests/support/dns_client.h"
#include "tests/support/memory_zones.h"

namespace corvane {
namespace {

using daemon::RateLimit;
using std::chrono::milliseconds;

// Calls small parts of the daemon directly and compares what they return, with no process started.
// The rate limit gets its time points from the test, so nothing waits on a clock. The query log's
// line is built from a query, a peer address and a reply made in memory. The rest covers the form
// of a log line, how the journal's stream is recognised, and the database path worked out from the
// program's own path.
TEST(RateLimit, PassesABurstThenTheRateAndCountsWhatItTurnsAway) {
    RateLimit limit(100, 100);
    const RateLimit::Clock::time_point start{std::chrono::seconds(1000)};
    int passed = 0;
    for (int i = 0; i < 250; ++i) passed += limit.Admit(start);
    // The burst of 100 passes at one instant and the other 150 are counted. Taking that count sets
    // it back to zero.
    EXPECT_EQ(passed, 100);
    EXPECT_EQ(limit.TakeRefused(), 150u);
    EXPECT_EQ(limit.TakeRefused(), 0u);
    // 100 a second: one more every 10 ms.
    EXPECT_FALSE(limit.Admit(start + milliseconds(5)));
    // 10 ms at 100 a second earn exactly one. The refused call at 5 ms must not throw away the
    // half earned by then.
    EXPECT_TRUE(limit.Admit(start + milliseconds(10)));
    EXPECT_FALSE(limit.Admit(start + milliseconds(10)));
    passed = 0;
    // These 1000 calls are 1 ms apart and end 1000 ms after the last one that passed, which earns
    // 1000 / 10 = 100. Tenths have to add up between calls for this to hold.
    for (int ms = 11; ms <= 1010; ++ms) passed += limit.Admit(start + milliseconds(ms));
    EXPECT_EQ(passed, 100);
    // A long quiet time fills the bucket only to its burst.
    passed = 0;
    // An hour would earn 360000 at this rate, but the burst caps it at 100.
    for (int i = 0; i < 1000; ++i) passed += limit.Admit(start + std::chrono::hours(1));
    EXPECT_EQ(passed, 100);
}

sockaddr_in6 Ipv6Peer(const char* text, std::uint16_t port) {
    sockaddr_in6 peer{};
    peer.sin6_family = AF_INET6;
    // The caller gives the port in host order; a socket address holds it in network order.
    peer.sin6_port = htons(port);
    inet_pton(AF_INET6, text, &peer.sin6_addr);
    return peer;
}

TEST(QueryLog, DescribesTheClientTheQuestionAndTheOutcome) {
    testing::MemoryZones zones({{"example.com", {{1, "ns1.example.com", "192.0.2.1"}}}});
    const auto v6 = Ipv6Peer("2001:db8::7", 40155);
    // This refers to v6 itself, so v6 has to live as long as peer is used.
    const auto& peer = reinterpret_cast<const sockaddr&>(v6);
    using responder::Transport;
    // The name is logged in the letter case it was sent in. Types and classes without a known name
    // are written by number, as in CLASS77 TYPE4321. Flags 0x8400 include the response bit 0x8000,
    // so that message gets no reply.
    const struct {
        testing::Bytes query;
        bool answered;
        const char* line;
    } cases[] = {
        {testing::MakeQuery(1, "www.Example.com", 1), true,
         "udp 2001:db8::7#40155 www.Example.com IN A: NOERROR"},
        {testing::MakeQuery(1, "example.com", 99, 3), true,
         "udp 2001:db8::7#40155 example.com CH SPF: REFUSED"},
        {testing::MakeQuery(1, "example.com", 4321, 77), true,
         "udp 2001:db8::7#40155 example.com CLASS77 TYPE4321: REFUSED"},
        {testing::WithQdcount(testing::MakeQuery(1, "example.com", 1), 0), true,
         "udp 2001:db8::7#40155 (no question read): FORMERR"},
        {testing::WithFlags(testing::MakeQuery(1, "example.com", 1), 0x8400), false,
         "udp 2001:db8::7#40155 (no question read): no reply"},
    };
    for (const auto& c : cases) {
        // An empty reply tells DescribeQuery that nothing was sent.
        const auto reply = c.answered ? testing::Reply(c.query, zones) : testing::Bytes{};
        EXPECT_EQ(daemon::DescribeQuery(Transport::Udp, peer, c.query, reply), c.line);
    }
}

TEST(Log, WritesOneLineWithItsLevel) {
    const daemon::Log log;
    ASSERT_FALSE(log.toJournal());
    // The line feed and the carriage return each become a space, which is why the expected text
    // ends in one.
    EXPECT_EQ(log.Format(daemon::LogLevel::Warning, "two\nlines\r"),
              "corvaned: warning: two lines ");
    EXPECT_TRUE(log.Enabled(daemon::LogLevel::Info));
    EXPECT_FALSE(log.Enabled(daemon::LogLevel::Debug));
    for (const char* name : {"error", "warning", "info", "debug"}) {
        EXPECT_EQ(daemon::LogLevelName(*daemon::ParseLogLevel(name)), name);
    }
}

TEST(Log, TellsTheJournalStreamByDeviceAndInode) {
    struct stat own {};
    ASSERT_EQ(::fstat(0, &own), 0);
    const std::string mine = std::to_string(own.st_dev) + ":" + std::to_string(own.st_ino);
    EXPECT_TRUE(daemon::IsJournalStream(0, mine.c_str()));
    // Missing halves, letters and a third part are refused as malformed; 0:0 is well formed but
    // names another file.
    for (const char* other : {"", ":", "1", "1:", ":1", "a:b", "1:2:3", "0:0"}) {
        EXPECT_FALSE(daemon::IsJournalStream(0, other)) << other;
    }
    EXPECT_FALSE(daemon::IsJournalStream(0, nullptr));
    EXPECT_FALSE(daemon::IsJournalStream(-1, mine.c_str()));
}

TEST(DefaultDatabase, IsNextToTheProgramUnlessItIsTheInstalledOne) {
    using store::DefaultDatabaseFor;
    EXPECT_EQ(DefaultDatabaseFor("/usr/sbin/corvaned", "/usr/sbin", "/var/lib/corvane"),
              "/var/lib/corvane/data.mdb");
    // The folder is compared once the .. is resolved, not as plain text.
    EXPECT_EQ(DefaultDatabaseFor("/usr/sbin/../sbin/corvaned", "/usr/sbin", "/var/lib/corvane"),
              "/var/lib/corvane/data.mdb");
    EXPECT_EQ(DefaultDatabaseFor("/tmp/build/bin/corvaned", "/usr/sbin", "/var/lib/corvane"),
              "/tmp/build/bin/data.mdb");
    EXPECT_EQ(DefaultDatabaseFor("/usr/bin/corvaned", "/usr/sbin", "/var/lib/corvane"),
              "/usr/bin/data.mdb");
    // An installed folder that does not exist matches nothing, so the database goes next to the
    // program.
    EXPECT_EQ(DefaultDatabaseFor("/opt/corvaned", "/no/such/folder", "/var/lib/corvane"),
              "/opt/data.mdb");
}

}  // namespace
}  // namespace corvane
