// crash_writer edits a database through the store, and is killed with SIGKILL at moments chosen
// by a seeded PRNG: at its n-th write, sync or truncation of a database file, or as soon as it
// has committed its k-th change. After every kill the file must pass SQLite's integrity check,
// every zone must be whole (its list row, its table and its name-server row, or none of them),
// and the data must be exactly what was committed, the change in flight made whole or not at all;
// no zone's serial may go back.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <map>
#include <random>
#include <sstream>

#include "store/zone_database.h"
#include "tests/support/child_process.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace corvane {
namespace {

using testing::Sqlite3;

struct ZoneState {
    std::string name;
    std::vector<store::Record> records;
};
using DatabaseState = std::map<std::int64_t, ZoneState>;

std::string Describe(const DatabaseState& state) {
    std::ostringstream text;
    for (const auto& [id, zone] : state) {
        text << id << ' ' << zone.name << ':';
        for (const auto& r : zone.records) {
            text << " (" << r.type << ' ' << r.name << ' ' << r.ip << ' '
                 << r.additional.value_or("-") << ')';
        }
        text << '\n';
    }
    return text.str();
}

DatabaseState ReadState(const std::filesystem::path& file) {
    store::ZoneDatabase db(file);
    DatabaseState state;
    for (const auto& zone : db.ListZones()) {
        state[zone.id] = {zone.name, db.ListRecords(zone.id, store::RecordKind::Any)};
    }
    return state;
}

// One change as crash_writer reports it: "add-zone NAME NS IP", "delete-zone ID",
// "add-record ID TYPE NAME IP PREFERENCE|-", "update ID NAME IP", "delete-records ID NAME".
struct Change {
    std::vector<std::string> words;
    std::int64_t id() const { return std::stoll(words.at(1)); }
};

// `state` after `change`; `newId` is the ID an added zone got.
DatabaseState Apply(DatabaseState state, const Change& change, std::int64_t newId) {
    const auto& w = change.words;
    const std::string& kind = w.at(0);
    if (kind == "add-zone") {
        state[newId] = {w.at(1), {{store::kAddressType, w.at(2), w.at(3), std::nullopt}}};
    } else if (kind == "delete-zone") {
        state.erase(change.id());
    } else if (kind == "add-record") {
        state.at(change.id())
            .records.push_back({std::stoll(w.at(2)), w.at(3), w.at(4),
                                w.at(5) == "-" ? std::nullopt : std::optional(w.at(5))});
    } else if (kind == "update") {
        for (auto& record : state.at(change.id()).records) {
            if (record.name == w.at(2)) {
                record.ip = w.at(3);
                break;
            }
        }
    } else if (kind == "delete-records") {
        std::erase_if(state.at(change.id()).records,
                      [&](const store::Record& r) { return r.name == w.at(2); });
    } else {
        ADD_FAILURE() << "unknown change " << kind;
    }
    return state;
}

// Reads crash_writer's report: applies every committed change to `state`, and returns the
// change that was in flight when it died, if any.
std::optional<Change> FollowReport(const std::string& report, DatabaseState& state) {
    std::istringstream lines(report);
    std::optional<Change> inFlight;
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string first;
        words >> first;
        if (first == "begin") {
            inFlight = Change{};
            for (std::string word; words >> word;) inFlight->words.push_back(word);
        } else if (first == "end" && inFlight) {
            std::int64_t id = 0;
            words >> id;
            state = Apply(state, *inFlight, id);
            inFlight.reset();
        }
    }
    return inFlight;
}

// The words the sqlite3 shell prints for `sql`, one per whitespace-separated item, sorted.
std::vector<std::string> SortedWords(const std::filesystem::path& file, const std::string& sql) {
    const auto result = Sqlite3(file, sql);
    EXPECT_EQ(result.exitCode, 0) << sql << ": " << result.err;
    std::vector<std::string> words;
    std::istringstream in(result.out);
    for (std::string s; in >> s;) words.push_back(s);
    std::sort(words.begin(), words.end());
    return words;
}

// Each zone is whole or absent: a list row with its table, its three serial triggers and its
// serial row; and no table, trigger or serial row without a list row. (The change journal, the
// zone list's own triggers and the transfer tables are the file's, not a zone's.) Read with the sqlite3
// shell before the store opens the file, since the store would give a zone that lacks them its
// triggers and serial.
void ExpectEveryZoneWhole(const std::filesystem::path& file, const std::string& round) {
    const auto tableNames = SortedWords(
        file, "SELECT name FROM sqlite_schema WHERE type = 'table' AND "
              "name NOT IN ('DomainList', 'ZoneSerial', 'ZoneChanges', 'sqlite_sequence', "
              "'Secondaries', 'Settings', 'TsigKeys');");
    const auto listedIds = SortedWords(file, "SELECT ID FROM DomainList;");
    EXPECT_EQ(tableNames, listedIds) << round << ": list rows and tables do not match";
    EXPECT_EQ(SortedWords(file, "SELECT ID FROM ZoneSerial;"), listedIds)
        << round << ": serial rows and list rows do not match";
    // Each listed zone's ID once per trigger event, and nothing else.
    std::vector<std::string> triggered;
    for (const auto& id : listedIds) {
        for (const char* event : {"delete", "insert", "update"}) {
            triggered.push_back(id + ":zone_" + id + "_serial_on_" + event);
        }
    }
    std::sort(triggered.begin(), triggered.end());
    EXPECT_EQ(SortedWords(file, "SELECT tbl_name || ':' || replace(name, ' ', '_') "
                                "FROM sqlite_schema WHERE type = 'trigger' "
                                "AND tbl_name <> 'DomainList';"),
              triggered)
        << round << ": serial triggers and list rows do not match";
}

// Each zone's first row is the name server added with it.
void ExpectNameServersFirst(const DatabaseState& state, const std::string& round) {
    for (const auto& [id, zone] : state) {
        ASSERT_FALSE(zone.records.empty()) << round << ": zone " << id << " has no rows";
        EXPECT_EQ(zone.records[0].type, store::kAddressType) << round;
        EXPECT_EQ(zone.records[0].name, "ns1." + zone.name) << round << ": zone " << id;
    }
}

// Every zone's serial, by ID.
std::map<std::int64_t, std::int64_t> Serials(const std::filesystem::path& file) {
    auto serials = testing::StoredSerials(file);
    EXPECT_TRUE(serials) << "the sqlite3 shell cannot read the serials";
    return serials.value_or(std::map<std::int64_t, std::int64_t>{});
}

// A serial never goes back, whatever was killed in the middle of what.
void ExpectNoSerialWentBack(const std::map<std::int64_t, std::int64_t>& before,
                            const std::map<std::int64_t, std::int64_t>& after,
                            const std::string& round) {
    for (const auto& [id, serial] : after) {
        const auto earlier = before.find(id);
        if (earlier != before.end()) {
            EXPECT_GE(serial, earlier->second) << round << ": zone " << id << "'s serial";
        }
    }
}

TEST(CrashSafety, KilledMidWriteLosesNothingAndHalfDoesNothing) {
    testing::TempDir dir;
    const auto file = dir / "data.mdb";
    store::ZoneDatabase::Create(file);
    DatabaseState committed;
    std::mt19937 random(424242);
    int inFlightChanges = 0;  // kills with a change begun and not reported as committed
    int killedInFlight = 0;   // of these, changes that were committed all the same
    std::map<std::int64_t, std::int64_t> lastSerials;
    constexpr int kRounds = 40;
    for (int round = 0; round <= kRounds; ++round) {
        const std::string seed = std::to_string(1000 + round);
        const bool last = round == kRounds;  // runs to its end: the database still works
        std::vector<std::string> argv = {CRASH_WRITER_PATH, file.string(), seed,
                                         last ? "20" : "100"};
        const bool killAtIo = round % 2 == 0;
        if (!last && killAtIo) argv.push_back(std::to_string(1 + random() % 1000));
        const std::size_t killAfter = 1 + random() % 100;

        testing::ChildProcess writer(argv);
        std::string report;
        if (!last && !killAtIo) {
            // Killed as soon as it reports its k-th commit: while it starts the next change.
            for (std::size_t ends = 0; ends < killAfter;) {
                const auto line = writer.ReadLine();
                if (!line) break;
                report += *line + '\n';
                if (line->rfind("end", 0) == 0) ++ends;
            }
            writer.Kill(SIGKILL);
        }
        const auto exit = writer.Wait(120);
        report += writer.ReadRest();
        const std::string what = "round " + std::to_string(round) + " (" +
                                 (killAtIo ? "at an I/O call" : "after a commit") + ")";
        if (last) {
            ASSERT_EQ(exit.code, 0) << what << '\n' << report;
        } else {
            ASSERT_TRUE(exit.signal == SIGKILL || exit.code == 0) << what << '\n' << report;
        }

        const auto integrity = Sqlite3(file, "PRAGMA integrity_check;");
        ASSERT_EQ(integrity.out, "ok\n") << what << ": " << integrity.err;
        ExpectEveryZoneWhole(file, what);
        const DatabaseState actual = ReadState(file);
        ExpectNameServersFirst(actual, what);
        const auto serials = Serials(file);
        ExpectNoSerialWentBack(lastSerials, serials, what);
        lastSerials = serials;

        // The committed changes are all there; the one in flight is there whole or not at all.
        const auto inFlight = FollowReport(report, committed);
        inFlightChanges += inFlight ? 1 : 0;
        if (Describe(actual) == Describe(committed)) {
            committed = actual;
            continue;
        }
        ASSERT_TRUE(inFlight) << what << ": committed data changed\nexpected:\n"
                              << Describe(committed) << "actual:\n" << Describe(actual);
        std::int64_t newId = 0;
        for (const auto& [id, zone] : actual) {
            if (!committed.contains(id)) newId = id;
        }
        const DatabaseState after = Apply(committed, *inFlight, newId);
        ASSERT_EQ(Describe(actual), Describe(after)) << what << ": the change in flight is half made";
        committed = actual;
        ++killedInFlight;
    }
    std::cout << "crash safety: " << kRounds << " kills, " << inFlightChanges
              << " with a change in flight, " << killedInFlight << " of those committed; "
              << committed.size() << " zones at the end\n";
}

}  // namespace
}  // namespace corvane
