#include <gtest/gtest.h>

#include "store/zone_database.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace corvane {
namespace {

using testing::RunCommand;

TEST(Corvaned, AnswersDigAndSeesChangesFromTheSqliteShell) {
    testing::TempDir dir;
    const auto file = dir / "data.mdb";
    store::ZoneDatabase::Create(file);
    {
        store::ZoneDatabase db(file);
        db.AddZone("example.com", "ns1.example.com", "192.0.2.1");
    }
    testing::Daemon daemon(file);
    const auto port = std::to_string(daemon.port());
    auto dig = [&](const std::string& name) {
        return RunCommand({"dig", "@127.0.0.1", "-p", port, "+short", "+tries=3", "+time=5", name}).out;
    };
    EXPECT_EQ(dig("host.example.com"), "192.0.2.1\n");
    ASSERT_EQ(testing::Sqlite3(file, "INSERT INTO \"1\" VALUES (1, 'host.example.com', "
                                     "'192.0.2.10', NULL);")
                  .exitCode,
              0);
    EXPECT_EQ(dig("host.example.com"), "192.0.2.10\n");
    EXPECT_EQ(daemon.Stop(), 0);
}

}  // namespace
}  // namespace corvane
