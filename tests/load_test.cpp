// corvaned under a dnsperf flood while the sqlite3 shell adds and deletes zones and records in
// a loop. Nothing may crash, every sampled answer must be the answer of a state the writer
// committed, no query may get SERVFAIL, and the server's memory must not grow. Bounded in queries
// and in time; loopback only. Run it alone with: ctest -L load
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "store/sqlite.h"
#include "store/zone_database.h"
#include "tests/support/answers.h"
#include "tests/support/child_process.h"
#include "tests/support/dns_client.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace corvane {
namespace {

using testing::Bytes;
using testing::MakeQuery;
using testing::ToHex;

constexpr int kChurnZones = 4;
constexpr int kFirstChurnId = 1000;
// The writer stops once the readers are done and it has made at least this many rounds; it never
// makes more than the limit.
constexpr int kLeastRounds = 200;
constexpr int kMostRounds = 60000;  // host.mutable.test's address counts rounds in 16 bits

// The address the writer gives host.mutable.test in round `round`.
std::string MutableAddress(int round) {
    return "10.3." + std::to_string(round >> 8 & 0xFF) + "." + std::to_string(round & 0xFF);
}

int MutableRound(const std::string& address) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (std::sscanf(address.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d) != 4 || a != 10 || b != 3) {
        return -1;
    }
    return static_cast<int>(c << 8 | d);
}

std::string ChurnZone(int k) { return "churn" + std::to_string(k) + ".test"; }
std::string ChurnAddress(int k, int host) {
    return "10.4." + std::to_string(k) + "." + std::to_string(host);
}

// One round of the writer, in SQL for the sqlite3 shell: a new address for host.mutable.test, a
// churn zone added whole (list row, table, rows), the one added two rounds ago dropped whole,
// and a record added to or removed from mutable.test. Each change is one transaction. Every
// third round changes the address with the writer's triggers off, and every fifth adds the
// churn zone so, as another tool would: nothing journals those changes.
std::string WriterRound(int round, std::int64_t mutableId) {
    const std::string table = store::QuoteZoneTable(mutableId);
    const int id = kFirstChurnId + round;
    const std::string churnTable = store::QuoteZoneTable(id);
    const int k = round % kChurnZones;
    const std::string zone = ChurnZone(k);
    const auto triggers = [](bool on) {
        return std::string(".dbconfig enable_trigger ") + (on ? "on" : "off") + "\n";
    };
    std::string sql = triggers(round % 3 != 0);
    sql += "BEGIN IMMEDIATE; UPDATE " + table + " SET IP = '" + MutableAddress(round) +
           "' WHERE name = 'host.mutable.test'; COMMIT;\n";
    sql += triggers(round % 5 != 0);
    sql += "BEGIN IMMEDIATE; INSERT INTO DomainList (ID, \"Domain Name\") VALUES (" +
           std::to_string(id) + ", '" + zone + "');\n";
    sql += "CREATE TABLE " + churnTable +
           " (type int, name char(255), IP char(255), Additional char(255));\n";
    sql += "INSERT INTO " + churnTable + " VALUES (1, 'ns." + zone + "', '" +
           ChurnAddress(k, 1) + "', NULL), (1, 'host." + zone + "', '" + ChurnAddress(k, 2) +
           "', NULL), (15, 'mail." + zone + "', '" + ChurnAddress(k, 3) + "', '5'); COMMIT;\n";
    sql += triggers(true);
    if (round >= 3) {  // rounds start at 1
        const int old = id - 2;
        sql += "BEGIN IMMEDIATE; DROP TABLE " + store::QuoteZoneTable(old) +
               "; DELETE FROM DomainList WHERE ID = " + std::to_string(old) + "; COMMIT;\n";
    }
    if (round % 2 == 0) {
        sql += "INSERT INTO " + table + " VALUES (1, 'extra.mutable.test', '10.5.0.1', NULL);\n";
    } else {
        sql += "DELETE FROM " + table + " WHERE name = 'extra.mutable.test';\n";
    }
    return sql;
}

std::size_t ResidentKilobytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
    }
    return 0;
}

// The count dnsperf reports for a response code, 0 when it reports none.
long ResponseCount(const std::string& report, const std::string& code) {
    const auto line = report.find("Response codes:");
    if (line == std::string::npos) return 0;
    const auto at = report.find(" " + code + " ", line);
    if (at == std::string::npos || at > report.find('\n', line)) return 0;
    return std::stol(report.substr(at + code.size() + 2));
}

class LoadWithWriters : public ::testing::Test {
protected:
    void SetUp() override {
        // Under AddressSanitizer freed memory is held back (up to 256 MiB by default), which
        // would read as growth: a small quarantine keeps the comparison about the server.
        const char* options = std::getenv("ASAN_OPTIONS");
        setenv("ASAN_OPTIONS",
               ((options ? std::string(options) + ":" : "") + "quarantine_size_mb=4").c_str(), 1);

        store::ZoneDatabase::Create(file_);
        store::ZoneDatabase db(file_);
        const auto stable = db.AddZone("stable.test", "ns.stable.test", "10.1.0.1");
        db.AddRecord(stable, {1, "host.stable.test", "10.1.0.2", {}});
        db.AddRecord(stable, {15, "mail.stable.test", "10.1.0.3", "10"});
        mutableId_ = db.AddZone("mutable.test", "ns.mutable.test", "10.2.0.1");
        db.AddRecord(mutableId_, {1, "host.mutable.test", MutableAddress(0), {}});

        std::ofstream queries(queryFile_);
        for (const char* line :
             {"host.stable.test A", "stable.test MX", "x.stable.test A", "host.mutable.test A",
              "extra.mutable.test A", "mutable.test MX", "host.churn0.test A", "churn1.test MX",
              "x.churn2.test A", "ns.churn3.test A", "host.unknown.test A", "stable.test TXT"}) {
            queries << line << '\n';
        }
    }

    void StartWriter() {
        // A writer that died is reported by its exit status.
        writer_.emplace(std::vector<std::string>{"sqlite3", "-bail", file_.string()});
        writerThread_ = std::thread([this] {
            // .dbconfig says what it set: nothing reads it.
            writer_->Write(".timeout 10000\n.output /dev/null\n");
            for (int round = 1; round <= kMostRounds; ++round) {
                if (readersDone_ && round > kLeastRounds) break;
                // Counted before it is sent: the shell may commit it at once.
                lastRound_ = round;
                if (!writer_->Write(WriterRound(round, mutableId_))) break;
            }
        });
    }

    // Stops the writer and returns its exit status.
    int StopWriter() {
        readersDone_ = true;
        writerThread_.join();
        writer_->CloseInput();
        return writer_->Wait(120).code;
    }

    // dnsperf's report of `runs` passes over the query file, at most 50 queries outstanding.
    std::string Flood(std::uint16_t port, int runs, int limitSeconds) {
        const auto result = testing::RunCommand(
            {"dnsperf", "-s", "127.0.0.1", "-p", std::to_string(port), "-d", queryFile_.string(),
             "-n", std::to_string(runs), "-q", "50", "-t", "10", "-l",
             std::to_string(limitSeconds)},
            {}, limitSeconds + 60);
        EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
        return result.out;
    }

    // Samples answers one after another and checks each against the writer's committed states.
    void Sample(std::uint16_t port, const std::atomic<bool>& floodDone) {
        testing::UdpClient client;
        std::uint16_t id = 1;
        int lastMutable = 0;
        for (int i = 0; i < 100000 && (!floodDone || i < 300); ++i) {
            const auto ask = [&](const std::string& name, std::uint16_t qtype) {
                const auto query = MakeQuery(id++, name, qtype);
                auto reply = testing::Ask(client, port, query);
                EXPECT_TRUE(reply) << name << " went unanswered";
                return std::make_pair(query, reply.value_or(Bytes{}));
            };
            // Never changed: always the same answer.
            auto [stableQuery, stableReply] = ask("host.stable.test", 1);
            EXPECT_EQ(ToHex(stableReply), ToHex(testing::AddressReply(stableQuery, "10.1.0.2")));

            // Changed every round: an address the writer wrote, never older than one seen before.
            auto [mutableQuery, mutableReply] = ask("host.mutable.test", 1);
            const int round = MutableRound(testing::AnsweredAddress(mutableReply));
            EXPECT_EQ(ToHex(mutableReply),
                      ToHex(testing::AddressReply(mutableQuery, MutableAddress(round))));
            EXPECT_GE(round, lastMutable) << "an older state answered after a newer one";
            EXPECT_LE(round, lastRound_.load());
            lastMutable = std::max(lastMutable, round);

            // Added and removed: its own row, or the zone's first row (no www. row).
            auto [extraQuery, extraReply] = ask("extra.mutable.test", 1);
            const auto extra = testing::AnsweredAddress(extraReply);
            EXPECT_TRUE(extra == "10.5.0.1" || extra == "10.2.0.1") << extra;
            EXPECT_EQ(ToHex(extraReply), ToHex(testing::AddressReply(extraQuery, extra)));

            // Whole zones come and go: REFUSED, or the zone's own answer, never anything else.
            const int k = i % kChurnZones;
            auto [churnQuery, churnReply] = ask("host." + ChurnZone(k), 1);
            if (testing::Rcode(churnReply) == 5) {
                EXPECT_EQ(ToHex(churnReply), ToHex(testing::RefusalReply(churnQuery, 5)));
            } else {
                EXPECT_EQ(ToHex(churnReply),
                          ToHex(testing::AddressReply(churnQuery, ChurnAddress(k, 2))));
            }
            if (::testing::Test::HasFailure()) return;
        }
    }

    testing::TempDir dir_;
    std::filesystem::path file_ = dir_ / "data.mdb";
    std::filesystem::path queryFile_ = dir_ / "queries.txt";
    std::int64_t mutableId_ = 0;
    std::optional<testing::ChildProcess> writer_;
    std::thread writerThread_;
    std::atomic<bool> readersDone_{false};
    std::atomic<int> lastRound_{0};
};

TEST_F(LoadWithWriters, AnswersStayRightAndMemoryFlat) {
    testing::Daemon daemon(file_);
    StartWriter();

    // Warm-up: the caches fill and the write-ahead log reaches its working size.
    const auto warmUp = Flood(daemon.port(), 2000, 120);
    EXPECT_EQ(ResponseCount(warmUp, "SERVFAIL"), 0) << warmUp;
    const std::size_t warm = ResidentKilobytes(daemon.pid());
    ASSERT_GT(warm, 0u);

    std::atomic<bool> floodDone{false};
    std::string report;
    std::thread flood([&] {
        report = Flood(daemon.port(), 6000, 300);
        floodDone = true;
    });
    Sample(daemon.port(), floodDone);
    flood.join();
    const std::size_t end = ResidentKilobytes(daemon.pid());
    EXPECT_EQ(StopWriter(), 0) << "the sqlite3 shell failed";

    EXPECT_EQ(ResponseCount(report, "SERVFAIL"), 0) << report;
    EXPECT_EQ(ResponseCount(report, "FORMERR"), 0) << report;
    EXPECT_GT(ResponseCount(report, "NOERROR"), 0) << report;
    // Generous for noise (the page cache alone may take 2 MiB more), yet a leak of about 100
    // bytes per query shows over the 72,000 queries of the flood.
    EXPECT_LE(end, warm + warm / 8 + 4 * 1024) << "resident kilobytes after the warm-up " << warm
                                               << ", at the end " << end;
    std::cout << "load: " << lastRound_ << " writer rounds; resident " << warm << " kB after "
              << "the warm-up, " << end << " kB at the end\n"
              << report;
    EXPECT_EQ(daemon.Stop(), 0) << "corvaned did not end cleanly";
}

}  // namespace
}  // namespace corvane
