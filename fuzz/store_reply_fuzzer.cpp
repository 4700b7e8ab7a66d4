// The whole reply path over a real SQLite zone database, made at start in a temporary folder:
// every datagram gets exactly the reply that the same zones answer from memory, both from the
// SQL lookups on the file and from the zone index read from it, and that reply has the right
// shape. So the SQL, the index and the responder's model of them agree on every name a datagram
// can carry.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "fuzz/fuzz_check.h"
#include "responder/reply.h"
#include "store/zone_database.h"
#include "index/zone_index.h"
#include "tests/support/reply_shape.h"
#include "tests/support/sql_lookups.h"
#include "tests/support/stored_zones.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zone_fixture.h"

namespace {

using namespace corvane;

struct Fixture {
    // Destroyed last, once the database and the index have closed the file.
    testing::TempDir folder;
    std::unique_ptr<store::ZoneDatabase> database;
    std::unique_ptr<testing::SqlLookups> lookups;
    std::unique_ptr<index::ZoneIndex> index;
    testing::MemoryZones memory{testing::HostileZoneSet()};
};

Fixture* fixture = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fixture = new Fixture;
    const auto file = fixture->folder / "data.mdb";
    store::ZoneDatabase::Create(file);
    fixture->database = std::make_unique<store::ZoneDatabase>(file);
    testing::StoreZones(*fixture->database, testing::HostileZoneSet());
    // The database starts each zone's serial at the time it was added; memory must agree.
    testing::CopyStoredSerials(*fixture->database, fixture->memory.zones);
    fixture->lookups = std::make_unique<testing::SqlLookups>(*fixture->database);
    fixture->index = std::make_unique<index::ZoneIndex>(file);
    std::atexit([] { delete fixture; });
    return 0;
}

namespace {

using Reply = std::array<std::uint8_t, 512>;

std::span<const std::uint8_t> ReplyFrom(std::span<const std::uint8_t> query,
                                        responder::ZoneSource& zones, Reply& buffer) {
    const std::size_t size = responder::BuildReply(query, zones.BeginBatch(), buffer);
    zones.EndBatch();
    return std::span<const std::uint8_t>(buffer).first(size);
}

std::span<const std::uint8_t> ReplyFrom(std::span<const std::uint8_t> query,
                                        testing::ZoneLookup& zones, Reply& buffer) {
    testing::LookupZoneSet set(zones);
    return ReplyFrom(query, set, buffer);
}

bool Same(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> query(data, size);
    Reply stored{}, indexed{}, expected{};
    const auto fromDatabase = ReplyFrom(query, *fixture->lookups, stored);
    const auto fromIndex = ReplyFrom(query, *fixture->index, indexed);
    const auto fromMemory = ReplyFrom(query, fixture->memory, expected);
    const std::string problem = testing::CheckReplyShape(query, fromDatabase);
    fuzz::Require(problem.empty(), problem);
    fuzz::Require(Same(fromDatabase, fromMemory),
                  "the database answers otherwise than the same zones in memory");
    fuzz::Require(Same(fromIndex, fromDatabase),
                  "the zone index answers otherwise than the database it was read from");
    return 0;
}
