// What happens to the files under corvaned while it serves: its log and log index deleted, the
// database emptied and restored, another database moved over it, its log cut short behind the
// engine's back. After each, corvaned says what happened once, answers from the file at the path
// again, never keeps a writer waiting once it has noticed, and loses no change committed after
// the fault: when it stops, what the sqlite3 shell committed is there, in a sound file.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "store/zone_database.h"
#include "tests/support/answers.h"
#include "tests/support/dns_client.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::MakeQuery;

constexpr const char* kHost = "host.example.com";
// Bounds a failing test only: a passing one stops polling as soon as the answer is there.
constexpr auto kGiveUpAfter = std::chrono::seconds(60);
constexpr auto kPollPause = std::chrono::milliseconds(20);

std::size_t Occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

class FileFaultsWhileServing : public ::testing::Test {
protected:
    FileFaultsWhileServing() {
        store::ZoneDatabase::Create(file_);
        {
            store::ZoneDatabase db(file_);
            const auto zone = db.AddZone("example.com", "ns1.example.com", "192.0.2.1");
            db.AddRecord(zone, {1, kHost, "192.0.2.10", {}});
            db.AddZone("example.net", "ns1.example.net", "198.51.100.1");
        }
        daemon_.emplace(file_, std::vector<std::string>{}, errors_);
    }

    // The address answered for host.example.com, or the reply's RCODE ("rcode 2": SERVFAIL).
    std::string Answer() {
        const auto reply = testing::Ask(client_, daemon_->port(), MakeQuery(++id_, kHost, 1));
        if (!reply) return "no reply";
        if (testing::Rcode(*reply) != 0) return "rcode " + std::to_string(testing::Rcode(*reply));
        return testing::AnsweredAddress(*reply);
    }

    // Asks until the answer is `expected`; false when it never came.
    bool AnswerBecomes(const std::string& expected) {
        const auto giveUp = std::chrono::steady_clock::now() + kGiveUpAfter;
        while (std::chrono::steady_clock::now() < giveUp) {
            if (Answer() == expected) return true;
            std::this_thread::sleep_for(kPollPause);
        }
        return false;
    }

    // Runs SQL through the sqlite3 shell, without a busy timeout: it must not meet a lock.
    void Shell(const std::string& sql) {
        const auto result = testing::Sqlite3(file_, sql);
        EXPECT_EQ(result.exitCode, 0) << sql << ": " << result.err;
        EXPECT_EQ(result.err, "") << sql;
    }

    void SetHost(const std::string& address) {
        Shell("UPDATE \"1\" SET IP = '" + address + "' WHERE name = '" + kHost + "';");
    }

    std::string Errors() const { return testing::ReadFile(errors_); }

public:
    // The faults, each with what mends it.
    void DeleteLogFiles() {
        fs::remove(file_.string() + "-wal");
        fs::remove(file_.string() + "-shm");
        // Another process's commit, to log files of its own. corvaned may be opening the file
        // afresh meanwhile, which starts the new log's index as any first opener does, in a
        // moment's lock: the busy timeout covers that.
        Shell(".timeout 10000\nUPDATE \"1\" SET IP = '192.0.2.11' WHERE name = '" +
              std::string(kHost) + "';");
    }

    // A copy of the file that serves now, made by the shell as a backup is.
    fs::path Backup() {
        const fs::path backup = dir_ / "backup.mdb";
        Shell(".backup '" + backup.string() + "'");
        return backup;
    }

    void EmptyThenRestore() {
        const fs::path backup = Backup();
        fs::resize_file(file_, 0);
        // Noticed: the file at the path has no zones. The busy timeout covers the moment
        // corvaned may still take to close what it had open; a lock it kept would fail this.
        ASSERT_TRUE(AnswerBecomes("rcode 2"));
        Shell(".timeout 10000\n.restore '" + backup.string() + "'");
    }

    void EmptyThenWriteBack() {
        // Everything in the file itself, nothing in its log: the bytes are the whole database.
        Shell("PRAGMA wal_checkpoint(TRUNCATE);");
        const std::string bytes = testing::ReadFile(file_);
        fs::resize_file(file_, 0);
        ASSERT_TRUE(AnswerBecomes("rcode 2"));
        testing::WriteFile(file_, bytes);
    }

    void MoveAnotherFileOver() {
        const fs::path other = dir_ / "other.mdb";
        store::ZoneDatabase::Create(other);
        {
            store::ZoneDatabase db(other);
            const auto zone = db.AddZone("example.com", "ns1.example.com", "192.0.2.1");
            db.AddRecord(zone, {1, kHost, "192.0.2.77", {}});
            db.AddZone("example.net", "ns1.example.net", "198.51.100.1");
        }
        // As for any database in use: nothing may be left in the log of the file replaced, or
        // whoever opens the path next takes it for the new file's.
        Shell("PRAGMA wal_checkpoint(TRUNCATE);");
        fs::rename(other, file_);
    }

    void CutTheLogShort() {
        SetHost("192.0.2.12");
        // Answered: corvaned has read what the log holds.
        ASSERT_EQ(Answer(), "192.0.2.12");
        fs::resize_file(file_.string() + "-wal", 0);
    }

protected:
    testing::TempDir dir_;
    fs::path file_ = dir_ / "data.mdb";
    fs::path errors_ = dir_ / "corvaned.err";
    std::optional<testing::Daemon> daemon_;
    testing::UdpClient client_;
    std::uint16_t id_ = 0;
};

struct Fault {
    const char* what;
    // Inflicts the fault, and whatever mends it, given the test.
    std::function<void(FileFaultsWhileServing&)> inflict;
    // What the file at the path answers afterwards.
    const char* answered;
    // The line corvaned says, once.
    const char* line;
};

class FileFaultCases : public FileFaultsWhileServing,
                       public ::testing::WithParamInterface<std::size_t> {
public:
    static std::vector<Fault> Faults();
};

std::vector<Fault> FileFaultCases::Faults() {
    return {
        {"-wal and -shm deleted, then another process commits",
         [](FileFaultsWhileServing& t) { t.DeleteLogFiles(); }, "192.0.2.11",
         // Deleted, or already replaced by the other process's.
         "data.mdb-wal was "},
        {"the file emptied, then restored with .restore",
         [](FileFaultsWhileServing& t) { t.EmptyThenRestore(); }, "192.0.2.10",
         "Cannot read the zones from "},
        {"the file emptied, then its bytes written back",
         [](FileFaultsWhileServing& t) { t.EmptyThenWriteBack(); }, "192.0.2.10",
         "Cannot read the zones from "},
        {"another database moved over it",
         [](FileFaultsWhileServing& t) { t.MoveAnotherFileOver(); }, "192.0.2.77",
         "data.mdb was replaced by another file after it was opened; opening "},
        {"the log cut short behind the engine's back",
         [](FileFaultsWhileServing& t) { t.CutTheLogShort(); }, "192.0.2.10",
         "data.mdb-wal got smaller behind the engine's back"},
    };
}

TEST_P(FileFaultCases, AreSaidOnceAnsweredFromThePathAndLoseNoLaterCommit) {
    const Fault fault = Faults()[GetParam()];
    SCOPED_TRACE(fault.what);
    ASSERT_EQ(Answer(), "192.0.2.10");
    fault.inflict(*this);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(AnswerBecomes(fault.answered)) << "last answer " << Answer() << "; corvaned said:\n"
                                               << Errors();
    // Writers are not kept waiting, and are answered from the next query.
    SetHost("192.0.2.13");
    EXPECT_EQ(Answer(), "192.0.2.13");
    for (int i = 0; i < 20; ++i) EXPECT_EQ(Answer(), "192.0.2.13");
    Shell("INSERT INTO \"2\" VALUES (1, 'www.example.net', '198.51.100.2', NULL);");

    EXPECT_EQ(daemon_->Stop(), 0);
    const std::string said = Errors();
    EXPECT_EQ(Occurrences(said, fault.line), 1u) << said;
    EXPECT_EQ(Occurrences(said, "data.mdb are read again"), 1u) << said;
    const auto check = testing::Sqlite3(
        file_, "PRAGMA integrity_check; SELECT IP FROM \"1\" WHERE name = 'host.example.com';"
               "SELECT IP FROM \"2\" WHERE name = 'www.example.net';");
    EXPECT_EQ(check.out, "ok\n192.0.2.13\n198.51.100.2\n") << check.err;
}

std::string FaultName(const ::testing::TestParamInfo<std::size_t>& info) {
    const char* const kNames[] = {"LogFilesDeleted", "EmptiedAndRestored", "EmptiedAndWrittenBack",
                                  "AnotherFileMovedOver", "LogCutShort"};
    return kNames[info.param];
}

INSTANTIATE_TEST_SUITE_P(Corvaned, FileFaultCases, ::testing::Range<std::size_t>(0, 5), FaultName);

}  // namespace
}  // namespace corvane
