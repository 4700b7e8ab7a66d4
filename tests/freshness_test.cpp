// Under a steady stream of queries, every answer given after a commit completed reflects it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "store/zone_database.h"
#include "tests/support/answers.h"
#include "tests/support/dns_client.h"
#include "tests/support/freshness_cases.h"
#include "tests/support/hex.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace corvane {
namespace {

using testing::Bytes;
using testing::MakeQuery;

constexpr const char* kProbe = "probe.example.com";

// Commit n stores the address 10.0.(n / 256).(n % 256).
std::string AddressOf(int generation) {
    return "10.0." + std::to_string(generation / 256) + "." + std::to_string(generation % 256);
}

// The generation an address answer carries; -1 for any other reply.
int GenerationIn(const Bytes& reply) {
    if (reply.size() < 16 || (reply[3] & 0x0F) != 0 || reply[7] != 1) return -1;
    const auto* a = reply.data() + reply.size() - 4;
    if (a[0] != 10 || a[1] != 0) return -1;
    return a[2] * 256 + a[3];
}

std::uint16_t IdOf(const Bytes& reply) {
    return static_cast<std::uint16_t>(reply[0] << 8 | reply[1]);
}

// Keeps queries for the probe name in flight and checks each answer against the last commit
// that had completed when its query was sent.
class Load {
public:
    Load(std::uint16_t port, const std::atomic<int>& committed)
        : port_(port), committed_(committed), thread_([this] { Run(); }) {}
    ~Load() { Stop(); }
    Load(const Load&) = delete;
    Load& operator=(const Load&) = delete;

    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    [[nodiscard]] int answers() const { return answers_; }
    [[nodiscard]] const std::string& stale() const { return stale_; }

private:
    static constexpr std::size_t kInFlight = 16;

    void Run() {
        testing::UdpClient client;
        std::map<std::uint16_t, int> expected;  // query ID -> generation committed before sending
        std::uint16_t nextId = 0;
        while (!stop_) {
            while (expected.size() < kInFlight) {
                const std::uint16_t id = nextId++;
                expected[id] = committed_.load();
                client.Send(port_, MakeQuery(id, kProbe, 1));
            }
            // A reply lost on the way only costs its slot: start the window afresh.
            const auto reply = client.Receive(1);
            if (!reply) {
                expected.clear();
                continue;
            }
            const auto query = expected.find(IdOf(*reply));
            if (query == expected.end()) continue;
            const int generation = GenerationIn(*reply);
            if (generation < query->second && stale_.empty()) {
                stale_ = "query sent after commit " + std::to_string(query->second) +
                         " was answered with generation " + std::to_string(generation);
            }
            expected.erase(query);
            ++answers_;
        }
    }

    std::uint16_t port_;
    const std::atomic<int>& committed_;
    std::atomic<bool> stop_{false};
    int answers_ = 0;
    std::string stale_;
    std::thread thread_;
};

TEST(Freshness, EveryAnswerAfterACommitReflectsItUnderLoad) {
    testing::TempDir dir;
    const auto file = dir / "data.mdb";
    store::ZoneDatabase::Create(file);
    {
        store::ZoneDatabase db(file);
        const auto zone = db.AddZone("example.com", "ns1.example.com", "192.0.2.1");
        db.AddRecord(zone, {1, kProbe, AddressOf(0), {}});
    }
    testing::Daemon daemon(file);
    std::atomic<int> committed{0};
    Load load(daemon.port(), committed);
    testing::UdpClient probe;

    constexpr int kCommits = 60;
    for (int generation = 1; generation <= kCommits; ++generation) {
        std::string sql = "UPDATE \"1\" SET IP = '" + AddressOf(generation) + "' WHERE name = '" +
                          kProbe + "';";
        // Now and then the log is emptied into the file, so the next commit starts it afresh.
        if (generation % 7 == 0) sql += "PRAGMA wal_checkpoint(TRUNCATE);";
        // Now and then the writer has its triggers off: nothing journals the change.
        if (generation % 3 == 0) sql = ".dbconfig enable_trigger off\n" + sql;
        ASSERT_EQ(testing::Sqlite3(file, sql).exitCode, 0);
        committed = generation;  // the shell has ended: the commit is complete
        const auto reply = testing::Ask(probe, daemon.port(), MakeQuery(7, kProbe, 1));
        ASSERT_TRUE(reply) << "no answer after commit " << generation;
        EXPECT_EQ(GenerationIn(*reply), generation);
    }
    load.Stop();
    EXPECT_EQ(load.stale(), "");
    EXPECT_GT(load.answers(), 0) << "the load never got an answer";
    EXPECT_EQ(daemon.Stop(), 0);
}

// Each writer the change journal cannot account for is answered from the next query, over UDP and
// over TCP: the table twice, on a corvaned of its own each time, asking first over one and then
// over the other.
TEST(Freshness, WritersTheJournalCannotAccountForAreAnsweredFromTheNextQuery) {
    for (const bool tcpFirst : {false, true}) {
        SCOPED_TRACE(tcpFirst ? "TCP first" : "UDP first");
        testing::TempDir dir;
        const auto file = dir / "data.mdb";
        testing::MakeFreshnessZones(file);
        testing::Daemon daemon(file);
        testing::UdpClient udp;
        std::uint16_t id = 0;
        const auto overUdp = [&](const Bytes& query) {
            return testing::AnswerText(testing::Ask(udp, daemon.port(), query));
        };
        const auto overTcp = [&](const Bytes& query) {
            testing::TcpClient tcp(daemon.port());
            tcp.Send(query);
            return testing::AnswerText(tcp.Receive());
        };
        for (const auto& c : testing::FreshnessCases()) {
            const auto result = testing::Sqlite3(file, c.sql);
            ASSERT_EQ(result.exitCode, 0) << c.what << ": " << result.err;
            for (const auto& [name, expected] : c.answers) {
                const Bytes query = MakeQuery(++id, name, 1);
                const std::string first = tcpFirst ? overTcp(query) : overUdp(query);
                const std::string second = tcpFirst ? overUdp(query) : overTcp(query);
                EXPECT_EQ(first, expected) << c.what << ": " << name;
                EXPECT_EQ(second, expected) << c.what << ": " << name;
            }
        }
        EXPECT_EQ(daemon.Stop(), 0);
    }
}

// Asks for `name` until it is answered with `expected`, every answer meanwhile being `before`:
// a change read beside the answering. False when it never came, or something else was answered.
bool AnsweredInTime(testing::UdpClient& client, std::uint16_t port, const std::string& name,
                    const std::string& before, const std::string& expected, std::string& seen) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::uint16_t id = 1000;
    while (std::chrono::steady_clock::now() < giveUp) {
        seen = testing::AnswerText(testing::Ask(client, port, MakeQuery(++id, name, 1)));
        if (seen == expected) return true;
        if (seen != before) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// A file larger than corvaned reads whole after each change: changes the journal names are read
// alone and answered from the next query; a writer with its triggers off beside them is caught by
// the comparison of every zone with the file that follows such a reading, and a change the
// journal cannot account for is read beside the answering. Meanwhile the state before answers.
TEST(Freshness, OnALargeFileTheComparisonCatchesAWriterWithTriggersOff) {
    testing::TempDir dir;
    const auto file = dir / "data.mdb";
    testing::MakeFreshnessZones(file);
    // More rows than corvaned reads before answering (IndexOptions::syncRows and wholeFileRows).
    const auto big = testing::Sqlite3(
        file, "INSERT INTO DomainList (ID, \"Domain Name\") VALUES (3, 'big.test');"
              "CREATE TABLE \"3\" (type int, name char(255), IP char(255), Additional char(255));"
              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 25000)"
              " INSERT INTO \"3\" SELECT 1, 'h' || i || '.big.test', '203.0.113.7', NULL FROM n;");
    ASSERT_EQ(big.exitCode, 0) << big.err;
    testing::Daemon daemon(file);
    testing::UdpClient client;
    const auto answer = [&](const std::string& name) {
        return testing::AnswerText(testing::Ask(client, daemon.port(), MakeQuery(1, name, 1)));
    };
    ASSERT_EQ(answer("host.example.com"), "192.0.2.10");
    ASSERT_EQ(answer("h7.big.test"), "203.0.113.7");

    ASSERT_EQ(testing::Sqlite3(file, ".dbconfig enable_trigger off\n"
                                     "UPDATE \"1\" SET IP = '192.0.2.95' WHERE name = "
                                     "'host.example.com';\n"
                                     ".dbconfig enable_trigger on\n"
                                     "UPDATE \"2\" SET IP = '198.51.100.95' WHERE name = "
                                     "'host.example.net';")
                  .exitCode,
              0);
    EXPECT_EQ(answer("host.example.net"), "198.51.100.95");
    std::string seen;
    EXPECT_TRUE(AnsweredInTime(client, daemon.port(), "host.example.com", "192.0.2.10",
                               "192.0.2.95", seen))
        << seen;

    // Nothing journaled at all: every zone is read again, beside the answering.
    ASSERT_EQ(testing::Sqlite3(file, ".dbconfig enable_trigger off\n"
                                     "BEGIN; UPDATE \"3\" SET IP = '203.0.113.8';"
                                     "UPDATE \"1\" SET IP = '192.0.2.94' WHERE name = "
                                     "'host.example.com';"
                                     "UPDATE ZoneSerial SET Serial = Serial + 1 WHERE ID = 2;"
                                     "COMMIT;")
                  .exitCode,
              0);
    EXPECT_TRUE(AnsweredInTime(client, daemon.port(), "host.example.com", "192.0.2.95",
                               "192.0.2.94", seen))
        << seen;
    EXPECT_EQ(answer("h7.big.test"), "203.0.113.8");
    EXPECT_EQ(daemon.Stop(), 0);
}

}  // namespace
}  // namespace corvane
