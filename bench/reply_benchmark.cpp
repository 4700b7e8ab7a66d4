// BuildReply alone, without sockets: nanoseconds per query over a small data set (a few zones)
// and one zone of 100,000 records, answered from the SQLite zone database itself and from the
// in-memory zone index. Also the cost of the index's check for changes before each batch, and
// of reading the zones into the index (the start-up).
//
//   build-release/bin/reply_benchmark [--benchmark_filter=Index] [--benchmark_min_time=2]
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "responder/reply.h"
#include "store/sqlite.h"
#include "store/zone_database.h"
#include "store/zone_index.h"
#include "tests/support/dns_client.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace corvane;

using Datagram = testing::Bytes;
using testing::MakeQuery;

struct Row {
    std::int64_t type;
    std::string name;
    std::string ip;
    std::optional<std::string> additional;
};

struct ZoneData {
    std::string name;
    std::vector<Row> rows;
};

// The folder for the data files, removed when the program ends.
testing::TempDir& Folder() {
    static testing::TempDir folder;
    return folder;
}

// Five zones covering each answer path: a "www." row or none, mail exchangers or none, one in
// another zone, only the name server.
std::vector<ZoneData> SmallZones() {
    std::vector<ZoneData> zones;
    ZoneData alpha{"alpha.test",
                   {{1, "ns1.alpha.test", "192.0.2.1", {}},
                    {1, "www.alpha.test", "192.0.2.10", {}},
                    {15, "mail.alpha.test", "192.0.2.25", "10"},
                    {15, "mail2.alpha.test", "192.0.2.26", "20"},
                    {1, "ftp.alpha.test", "192.0.2.11", {}},
                    {1, "Intranet.Alpha.test", "192.0.2.12", {}}}};
    for (int i = 1; i <= 20; ++i) {
        alpha.rows.push_back({1, "host" + std::to_string(i) + ".alpha.test",
                              "192.0.2." + std::to_string(100 + i), {}});
    }
    zones.push_back(alpha);
    ZoneData bravo{"bravo.test",
                   {{1, "ns1.bravo.test", "198.51.100.1", {}},
                    {15, "mx.bravo.test", "198.51.100.25", "5"}}};
    for (int i = 1; i <= 15; ++i) {
        bravo.rows.push_back({1, "pc" + std::to_string(i) + ".bravo.test",
                              "198.51.100." + std::to_string(10 + i), {}});
    }
    zones.push_back(bravo);
    ZoneData charlie{"charlie.test",
                     {{1, "ns1.charlie.test", "203.0.113.1", {}},
                      {1, "www.charlie.test", "203.0.113.80", {}}}};
    for (int i = 1; i <= 10; ++i) {
        charlie.rows.push_back({1, "srv" + std::to_string(i) + ".charlie.test",
                                "203.0.113." + std::to_string(100 + i), {}});
    }
    zones.push_back(charlie);
    zones.push_back({"delta.test", {{1, "ns1.delta.test", "192.0.2.201", {}}}});
    zones.push_back({"echo.test",
                     {{1, "ns1.echo.test", "198.51.100.201", {}},
                      {1, "www.echo.test", "198.51.100.202", {}},
                      {15, "relay.alpha.test", "192.0.2.30", "15"},
                      {1, "shop.echo.test", "198.51.100.203", {}}}});
    return zones;
}

// One zone of `count` rows: name server, "www.", hosts, and a mail exchanger every 1000 rows.
std::vector<ZoneData> LargeZone(std::size_t count) {
    std::mt19937 random(1);
    auto byte = [&](int low, int high) {
        return std::to_string(std::uniform_int_distribution<int>(low, high)(random));
    };
    ZoneData zone{"large.test",
                  {{1, "ns1.large.test", "10.0.0.1", {}}, {1, "www.large.test", "10.0.0.2", {}}}};
    for (std::size_t serial = 1; zone.rows.size() < count; ++serial) {
        const std::string ip = "10." + byte(1, 254) + "." + byte(0, 255) + "." + byte(1, 254);
        if (serial % 1000 == 0) {
            zone.rows.push_back({15, "mx" + std::to_string(serial / 1000) + ".large.test", ip,
                                 std::to_string(serial / 1000 % 100)});
        } else {
            std::string number = std::to_string(serial);
            number.insert(0, 6 - std::min<std::size_t>(6, number.size()), '0');
            zone.rows.push_back({1, "host" + number + ".large.test", ip, {}});
        }
    }
    return {zone};
}

void WriteDatabase(const std::filesystem::path& file, const std::vector<ZoneData>& zones) {
    store::ZoneDatabase::Create(file);
    store::ZoneDatabase database(file);
    for (const auto& zone : zones) {
        const auto id = database.AddZone(zone.name, zone.rows[0].name, zone.rows[0].ip);
        store::Transaction transaction(database.connection());
        store::Statement insert(database.connection(),
                                "INSERT INTO " + store::QuoteZoneTable(id) +
                                    " (type, name, IP, Additional) VALUES (?1, ?2, ?3, ?4)");
        for (std::size_t i = 1; i < zone.rows.size(); ++i) {
            const Row& row = zone.rows[i];
            insert.bind(1, row.type).bind(2, row.name).bind(3, row.ip);
            if (row.additional) {
                insert.bind(4, *row.additional);
            } else {
                insert.bindNull(4);
            }
            insert.run();
            insert.reset();
        }
        transaction.commit();
    }
}

std::string Upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// The query mix of the network benchmark (bench/gen_data.py): 65 % A for names with rows (some in
// capitals), 15 % A answered by the fallbacks, 15 % MX, 5 % names of zones not served.
std::vector<Datagram> MakeQueries(const std::vector<ZoneData>& zones, std::size_t count) {
    std::mt19937 random(2);
    auto chance = [&] { return std::uniform_real_distribution<double>(0, 1)(random); };
    auto pick = [&](std::size_t size) {
        return std::uniform_int_distribution<std::size_t>(0, size - 1)(random);
    };
    const std::vector<std::string> unserved = {"www.unserved.test", "host.nowhere.test",
                                               "mail.elsewhere.test", "a.b.outside.test"};
    std::vector<Datagram> queries;
    for (std::size_t i = 0; i < count; ++i) {
        const ZoneData& zone = zones[pick(zones.size())];
        const auto id = static_cast<std::uint16_t>(i);
        const double kind = chance();
        if (kind < 0.65) {
            std::string name = zone.rows[pick(zone.rows.size())].name;
            if (chance() < 0.05) name = Upper(name);
            queries.push_back(MakeQuery(id, name, 1));
        } else if (kind < 0.80) {
            queries.push_back(MakeQuery(
                id, chance() < 0.2 ? zone.name : "nohost" + std::to_string(pick(100000)) + "." + zone.name, 1));
        } else if (kind < 0.95) {
            queries.push_back(MakeQuery(
                id, chance() < 0.5 ? zone.name : "nomail" + std::to_string(pick(100000)) + "." + zone.name, 15));
        } else {
            queries.push_back(MakeQuery(id, unserved[pick(unserved.size())], chance() < 0.8 ? 1 : 15));
        }
    }
    return queries;
}

struct DataSet {
    std::filesystem::path file;
    std::vector<Datagram> queries;
};

const DataSet& Small() {
    static const DataSet set = [] {
        const auto zones = SmallZones();
        DataSet made{Folder().path() / "small.mdb", MakeQueries(zones, 4096)};
        WriteDatabase(made.file, zones);
        return made;
    }();
    return set;
}

const DataSet& Large() {
    static const DataSet set = [] {
        const auto zones = LargeZone(100000);
        DataSet made{Folder().path() / "large.mdb", MakeQueries(zones, 65536)};
        WriteDatabase(made.file, zones);
        return made;
    }();
    return set;
}

// Answers the data set's queries in turn, one per iteration; the check for changes runs every
// `batch` queries, as the service runs it once per received batch.
void AnswerQueries(benchmark::State& state, const DataSet& set, responder::ZoneLookup& zones,
                   std::size_t batch) {
    std::array<std::uint8_t, 512> reply{};
    std::size_t next = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        if (next % batch == 0) zones.BeginQueries();
        const auto& query = set.queries[next % set.queries.size()];
        bytes += responder::BuildReply(query, zones, reply);
        benchmark::DoNotOptimize(reply.data());
        ++next;
    }
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(state.iterations());
}

void Database(benchmark::State& state, const DataSet& (*set)()) {
    store::ZoneDatabase database(set().file);
    AnswerQueries(state, set(), database, 32);
}

void Index(benchmark::State& state, const DataSet& (*set)()) {
    store::ZoneDatabase database(set().file);
    store::ZoneIndex index(database);
    AnswerQueries(state, set(), index, static_cast<std::size_t>(state.range(0)));
}

// The check for changes alone, with nothing changed.
void IndexRefresh(benchmark::State& state, const DataSet& (*set)()) {
    store::ZoneDatabase database(set().file);
    store::ZoneIndex index(database);
    for (auto _ : state) index.Refresh();
    if (index.readings() != 1) state.SkipWithError("the unchanged zones were read again");
}

// Reading every zone into a new index: what start-up and each change cost.
void IndexReading(benchmark::State& state, const DataSet& (*set)()) {
    store::ZoneDatabase database(set().file);
    for (auto _ : state) {
        store::ZoneIndex index(database);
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
