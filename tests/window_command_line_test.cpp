// The window program's command line: --database FILE, --help without a display, and one line
// with exit status 2 for anything else.
#include <gtest/gtest.h>

#include "startup/command_line.h"
#include "tests/support/process.h"

namespace corvane {
namespace {

TEST(WindowCommandLine, TakesADatabaseAndNothingElse) {
    std::string error;
    const auto database = startup::ParseWindowOptions({"--database", "/srv/zones.mdb"}, error);
    ASSERT_TRUE(database.has_value()) << error;
    EXPECT_EQ(database->database, "/srv/zones.mdb");
    const auto none = startup::ParseWindowOptions({}, error);
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->database.empty());
    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
             {"--database"}, {"--database", ""}, {"--address", "127.0.0.1"}, {"data.mdb"}}) {
        error.clear();
        EXPECT_FALSE(startup::ParseWindowOptions(bad, error).has_value()) << bad[0];
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
}

TEST(WindowCommandLine, HelpNeedsNoDisplayAndABadArgumentEndsWithStatusTwo) {
    // No platform at all: Qt would refuse to start, and --help must not need it.
    const auto help = testing::RunCommand(
        {"env", "-u", "DISPLAY", "-u", "QT_QPA_PLATFORM", CORVANE_PATH, "--help"});
    EXPECT_EQ(help.exitCode, 0) << help.err;
    EXPECT_EQ(help.out.rfind("usage: corvane [--database FILE]", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("--database FILE  the zone database (default "), std::string::npos);

    const auto bad = testing::RunCommand({CORVANE_PATH, "-platform", "offscreen", "--bogus"});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_NE(
        bad.err.find("corvane: unknown argument '--bogus' (corvane --help shows the usage)\n"),
        std::string::npos)
        << bad.err;
}

}  // namespace
}  // namespace corvane
