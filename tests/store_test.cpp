#include <gtest/gtest.h>

#include "store/zone_database.h"
#include "tests/support/temp_dir.h"

namespace corvane {
namespace {

using responder::Lookup;

TEST(ZoneDatabase, AnswersFromAFreshFile) {
    testing::TempDir dir;
    store::ZoneDatabase::Create(dir / "data.mdb");
    store::ZoneDatabase db(dir / "data.mdb");
    const auto id = db.AddZone("example.com", "ns1.example.com", "192.0.2.1");
    db.AddRecord(id, {1, "host.example.com", "192.0.2.10", {}});
    std::string ip;
    EXPECT_EQ(db.ZoneExists("EXAMPLE.com"), Lookup::Found);
    EXPECT_EQ(db.LookupAddress("example.com", "HOST.example.com", ip), Lookup::Found);
    EXPECT_EQ(ip, "192.0.2.10");
}

}  // namespace
}  // namespace corvane
