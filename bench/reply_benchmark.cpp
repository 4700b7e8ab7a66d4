// BuildReply alone, without sockets: nanoseconds per query over a small data set (a few zones)
// and one zone of 100,000 records, answered from the SQLite zone database itself and from the
// in-memory zone index. Also the cost of the index's check for changes before each batch, and
// of reading the zones into the index (the start-up). The data and the query mix are those of
// the network benchmark, written by bench/gen_data.py.
//
//   build-release/bin/reply_benchmark [--benchmark_filter=Index] [--benchmark_min_time=2]
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "responder/reply.h"
#include "store/zone_database.h"
#include "index/zone_index.h"
#include "tests/support/dns_client.h"
#include "tests/support/sql_lookups.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace corvane;

using Datagram = testing::Bytes;
using testing::MakeQuery;

// The folder for the data files, removed when the program ends.
testing::TempDir& Folder() {
    static testing::TempDir folder;
    return folder;
}

struct DataSet {
    std::filesystem::path file;
    std::vector<Datagram> queries;
};

// Runs argv to its end, its output sent to standard error so that it stays out of the figures.
void Run(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    pid_t pid = -1;
    const int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (failed != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        throw std::runtime_error(argv[0] + " " + argv[1] + " failed");
    }
}

// The data set that bench/gen_data.py writes for the network benchmark ("small" or "large"),
// with `queryCount` queries of its mix, so that both measure the same zones and queries.
DataSet Generated(const std::string& set, std::size_t queryCount) {
    const std::filesystem::path folder = Folder().path() / set;
    Run({"python3", CORVANE_SOURCE_DIR "/bench/gen_data.py", set, folder.string(), "--queries",
         std::to_string(queryCount)});
    DataSet made{folder / "data.mdb", {}};
    std::ifstream lines(folder / "queries.txt");
    std::string name;
    std::string type;
    while (lines >> name >> type) {
        const auto id = static_cast<std::uint16_t>(made.queries.size());
        made.queries.push_back(MakeQuery(id, name, type == "MX" ? 15 : 1));
    }
    if (made.queries.size() != queryCount) throw std::runtime_error("queries.txt cut short");
    return made;
}

const DataSet& Small() {
    static const DataSet set = Generated("small", 4096);
    return set;
}

// One zone of 100,000 records.
const DataSet& Large() {
    static const DataSet set = Generated("large", 65536);
    return set;
}

// Answers the data set's queries in turn, one per iteration; the check for changes runs every
// `batch` queries, as the service runs it once per received batch.
void AnswerQueries(benchmark::State& state, const DataSet& set, responder::ZoneSource& zones,
                   std::size_t batch) {
    std::array<std::uint8_t, 512> reply{};
    std::size_t next = 0;
    std::size_t untilCheck = 0;
    std::size_t bytes = 0;
    const responder::ZoneSet* batchZones = nullptr;
    // Counted down and wrapped rather than divided: a division per query would be timed too.
    for (auto _ : state) {
        if (untilCheck == 0) {
            if (batchZones) zones.EndBatch();
            batchZones = &zones.BeginBatch();
            untilCheck = batch;
        }
        --untilCheck;
        bytes += responder::BuildReply(set.queries[next], *batchZones, reply);
        benchmark::DoNotOptimize(reply.data());
        if (++next == set.queries.size()) next = 0;
    }
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(state.iterations());
}

// The SQL lookups on the file, statement by statement, as the tests' oracle answers.
void Database(benchmark::State& state, const DataSet& (*set)()) {
    store::ZoneDatabase database(set().file);
    testing::SqlLookups lookups(database);
    testing::LookupZoneSet zones(lookups);
    AnswerQueries(state, set(), zones, 32);
}

void Index(benchmark::State& state, const DataSet& (*set)()) {
    index::ZoneIndex index(set().file);
    AnswerQueries(state, set(), index, static_cast<std::size_t>(state.range(0)));
}

// The check for changes alone, with nothing changed.
void IndexRefresh(benchmark::State& state, const DataSet& (*set)()) {
    index::ZoneIndex index(set().file);
    for (auto _ : state) benchmark::DoNotOptimize(&index.BeginBatch());
    if (index.readings() != 1) state.SkipWithError("the unchanged zones were read again");
}

// Reading every zone into a new index: what start-up and each change cost.
void IndexReading(benchmark::State& state, const DataSet& (*set)()) {
    for (auto _ : state) {
        index::ZoneIndex index(set().file);
        benchmark::DoNotOptimize(&index);
    }
}

BENCHMARK_CAPTURE(Database, small, Small);
BENCHMARK_CAPTURE(Database, large, Large);
// Batches of 1 and 32 queries per check for changes.
BENCHMARK_CAPTURE(Index, small, Small)->Arg(1)->Arg(32);
BENCHMARK_CAPTURE(Index, large, Large)->Arg(1)->Arg(32);
BENCHMARK_CAPTURE(IndexRefresh, small, Small);
BENCHMARK_CAPTURE(IndexReading, small, Small)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(IndexReading, large, Large)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
