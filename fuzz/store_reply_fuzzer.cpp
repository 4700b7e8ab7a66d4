// The whole reply path over a real SQLite zone database, made at start in a temporary folder:
// every datagram gets exactly the reply that the same zones answer from memory, and that reply
// has the right shape. So the store's SQL and the responder's model of it agree on every name a
// datagram can carry.
#include <unistd.h>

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
#include "tests/support/reply_shape.h"
#include "tests/support/stored_zones.h"
#include "tests/support/zone_fixture.h"

namespace {

using namespace corvane;

struct Fixture {
    std::filesystem::path directory;
    std::unique_ptr<store::ZoneDatabase> database;
    testing::MemoryZones memory{testing::HostileZoneSet()};
};

Fixture* fixture = nullptr;

void RemoveFixture() {
    fixture->database.reset();
    std::error_code error;
    std::filesystem::remove_all(fixture->directory, error);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "corvane-fuzz-XXXXXX").string();
    fuzz::Require(mkdtemp(pattern.data()) != nullptr, "cannot make a temporary folder");
    fixture = new Fixture{pattern, nullptr};
    const auto file = fixture->directory / "data.mdb";
    store::ZoneDatabase::Create(file);
    fixture->database = std::make_unique<store::ZoneDatabase>(file);
    testing::StoreZones(*fixture->database, testing::HostileZoneSet());
    // The database starts each zone's serial at the time it was added; memory must agree.
    testing::CopyStoredSerials(*fixture->database, fixture->memory.zones);
    std::atexit(RemoveFixture);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> query(data, size);
    std::array<std::uint8_t, 512> stored{}, expected{};
    fixture->database->BeginQueries();
    const std::size_t storedSize = responder::BuildReply(query, *fixture->database, stored);
    fixture->database->EndQueries();
    const std::size_t expectedSize = responder::BuildReply(query, fixture->memory, expected);
    const auto reply = std::span<const std::uint8_t>(stored).first(storedSize);
    const std::string problem = testing::CheckReplyShape(query, reply);
    fuzz::Require(problem.empty(), problem);
    fuzz::Require(storedSize == expectedSize &&
                      std::equal(stored.begin(), stored.begin() + static_cast<std::ptrdiff_t>(storedSize),
                                 expected.begin()),
                  "the database answers otherwise than the same zones in memory");
    return 0;
}
