// Under a steady stream of queries, every answer given after a commit completed reflects it.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>

#include "store/zone_database.h"
#include "tests/support/answers.h"
#include "tests/support/dns_client.h"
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

}  // namespace
}  // namespace corvane
