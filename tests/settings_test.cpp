// The settings table: made with the database or when missing, read with defaults, and written by
// any tool.
#include "store/settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/zone_database.h"
#include "tests/support/process.h"
#include "tests/support/shell_session.h"
#include "tests/support/temp_dir.h"

namespace corvane {
namespace {

using store::ServiceSettings;
using testing::Sqlite3;

// Every test starts from a database newly created in its own temporary directory. The tests change
// it through the sqlite3 shell, a separate process, and then read it through a store connection in
// this process, so what they check is committed data and not state kept in one connection.
class Settings : public ::testing::Test {
protected:
    Settings() { store::ZoneDatabase::Create(file); }

    // The fatal assertion returns from this helper alone. A calling test is marked failed but
    // carries on with its next statement.
    void Shell(const std::string& sql) {
        const auto result = Sqlite3(file, sql);
        ASSERT_EQ(result.exitCode, 0) << sql << "\n" << result.err;
    }

    // The old warnings are cleared first, so after each call `warnings` holds what this one read
    // reported, and a test can check the exact count. The caller keeps the connection open between
    // reads.
    ServiceSettings Read(store::Connection& connection) {
        warnings.clear();
        return store::ReadServiceSettings(
            connection, [this](const std::string& line) { warnings.push_back(line); });
    }

    // Declared before `file`, whose initialiser uses it. Both are ready when the constructor body
    // creates the database.
    testing::TempDir dir;
    std::filesystem::path file = dir / "data.mdb";
    std::vector<std::string> warnings;
};

TEST_F(Settings, ANewDatabaseHasTheTableEmptyAndEverySettingItsDefault) {
    // The shell looks before any ZoneDatabase is opened, so the table must come from Create and
    // not from opening. The output holds two column lines, where the trailing 1 marks Name as the
    // primary key, and then the row count 0.
    EXPECT_EQ(Sqlite3(file,
                      "SELECT name, type, pk FROM pragma_table_info('Settings');"
                      "SELECT count(*) FROM Settings;")
                  .out,
              "Name|TEXT|1\nValue|TEXT|0\n0\n");
    store::ZoneDatabase db(file);
    const ServiceSettings settings = Read(db.connection());
    EXPECT_EQ(settings.rateLimit.ratePerSecond, 20u);
    EXPECT_EQ(settings.rateLimit.burst, 0u);
    EXPECT_EQ(settings.rateLimit.slip, 2u);
    EXPECT_EQ(settings.rateLimit.ipv4PrefixLength, 24);
    EXPECT_EQ(settings.rateLimit.ipv6PrefixLength, 56);
    EXPECT_EQ(settings.rateLimit.tableSize, 65536u);
    EXPECT_EQ(ratelimit::FormatPrefixList(settings.rateLimit.exempt), "127.0.0.0/8,::1/128");
    EXPECT_EQ(settings.tcpConnectionsPerClient, 10u);
    EXPECT_TRUE(warnings.empty());
}

TEST_F(Settings, AFileWithoutTheTableGetsItWhenOpenedOrOnceAnotherWriterLetsGo) {
    Shell("DROP TABLE Settings;");
    {
        // Opening the database has to put the dropped table back. The shell would print no count
        // if the table were still missing.
        store::ZoneDatabase db(file);
        EXPECT_EQ(Sqlite3(file, "SELECT count(*) FROM Settings;").out, "0\n");
    }
    // Another writer holds the file: the settings read as their defaults until it commits.
    Shell("DROP TABLE Settings;");
    testing::ShellSession writer(file);
    // BEGIN IMMEDIATE takes SQLite's write lock at once, without waiting for a first change. It
    // has to be held before the database is opened below, otherwise opening would make the table
    // and the fallback to defaults would go untested.
    ASSERT_TRUE(writer.Run("BEGIN IMMEDIATE;", "held"));
    store::ZoneDatabase db(file);
    EXPECT_EQ(Read(db.connection()).rateLimit.ratePerSecond, 20u);
    EXPECT_TRUE(warnings.empty());
    // Reading a single setting while the table is missing yields no value instead of throwing.
    EXPECT_FALSE(store::ReadSetting(db.connection(), store::setting::kRateLimit));
    ASSERT_TRUE(writer.Run("INSERT INTO DomainList (\"Domain Name\") VALUES ('a.com'); COMMIT;",
                           "committed"));
    // The writer has let go, and this is the one call on `db` between the commit and the check, so
    // it is what makes the table that opening could not.
    db.TrackZones();
    EXPECT_EQ(Sqlite3(file, "SELECT count(*) FROM Settings;").out, "0\n");
}

TEST_F(Settings, ValuesWrittenByAnyToolAreReadFromTheNextCommit) {
    // Opened once and kept for all cases, so each read must pick up the shell's latest commit
    // without reopening the file.
    store::ZoneDatabase db(file);
    struct Case {
        const char* name;
        const char* value;
        const char* read;  // the setting as read back, formatted
    };
    // Several values stand at the ends of the accepted ranges: 0 and 1000000 for the rate, 0 and
    // 100 for the slip, 32 and 128 for the prefix lengths. The list with a space after its comma
    // comes back without it. None of the values equals its default, so each case shows a visible
    // change.
    const Case cases[] = {
        {"RateLimit", "0", "rate 0"},
        {"RateLimit", "1000000", "rate 1000000"},
        {"RateLimitBurst", "5", "burst 5"},
        {"RateLimitSlip", "0", "slip 0"},
        {"RateLimitSlip", "1", "slip 1"},
        {"RateLimitSlip", "100", "slip 100"},
        {"RateLimitIPv4Prefix", "32", "v4 32"},
        {"RateLimitIPv4Prefix", "0", "v4 0"},
        {"RateLimitIPv6Prefix", "64", "v6 64"},
        {"RateLimitIPv6Prefix", "128", "v6 128"},
        {"RateLimitTableSize", "1", "table 1"},
        {"RateLimitExempt", "", "exempt "},
        {"RateLimitExempt", "192.0.2.0/24, 2001:db8::/32", "exempt 192.0.2.0/24,2001:db8::/32"},
        {"TcpConnectionsPerClient", "0", "tcp 0"},
        {"TcpConnectionsPerClient", "3", "tcp 3"},
    };
    // The entries have a fixed order, so one index means the same setting in two formatted
    // results. With RateLimitSlip at 0, index 2 reads "slip 0" against the default "slip 2", and
    // the other entries match.
    const auto formatted = [](const ServiceSettings& s) {
        const auto& r = s.rateLimit;
        return std::vector<std::string>{"rate " + std::to_string(r.ratePerSecond),
                                        "burst " + std::to_string(r.burst),
                                        "slip " + std::to_string(r.slip),
                                        "v4 " + std::to_string(r.ipv4PrefixLength),
                                        "v6 " + std::to_string(r.ipv6PrefixLength),
                                        "table " + std::to_string(r.tableSize),
                                        "exempt " + ratelimit::FormatPrefixList(r.exempt),
                                        "tcp " + std::to_string(s.tcpConnectionsPerClient)};
    };
    const auto defaults = formatted(ServiceSettings{});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " = '" + c.value + "'");
        Shell(std::string("DELETE FROM Settings; INSERT INTO Settings VALUES ('") + c.name +
              "', '" + c.value + "');");
        const auto read = formatted(Read(db.connection()));
        // The streamed message is evaluated only when the check fails, so front() is not reached
        // on an empty vector.
        EXPECT_TRUE(warnings.empty()) << warnings.front();
        // The one setting changed, every other at its default.
        for (std::size_t i = 0; i < read.size(); ++i) {
            if (read[i] != defaults[i]) {
                EXPECT_EQ(read[i], c.read);
            }
        }
        // The loop above would also pass if nothing had changed at all. This check demands that
        // the written value was really read.
        EXPECT_NE(std::find(read.begin(), read.end(), c.read), read.end());
    }
    // A number the shell stores as an integer reads the same.
    Shell("DELETE FROM Settings; INSERT INTO Settings VALUES ('RateLimit', 7);");
    EXPECT_EQ(Read(db.connection()).rateLimit.ratePerSecond, 7u);
}

TEST_F(Settings, AValueThatCannotBeReadKeepsTheDefaultWithOneWarning) {
    store::ZoneDatabase db(file);
    struct Case {
        const char* name;
        const char* value;
    };
    // Many of these lie just outside a range: 1000001, 101, 33 and 129 are one past values
    // accepted in the test above, and a table size of 0 is one below. The number parser must take
    // the whole text, so a trailing space, a plus sign or a fraction refuses it, and the long row
    // of nines does not fit in 64 bits.
    const Case cases[] = {
        {"RateLimit", "-1"},
        {"RateLimit", "20 "},
        {"RateLimit", "+20"},
        {"RateLimit", "twenty"},
        {"RateLimit", ""},
        {"RateLimit", "1000001"},
        {"RateLimit", "99999999999999999999999"},
        {"RateLimitSlip", "101"},
        {"RateLimitSlip", "0.5"},
        {"RateLimitIPv4Prefix", "33"},
        {"RateLimitIPv6Prefix", "129"},
        {"RateLimitTableSize", "0"},
        {"RateLimitTableSize", "1048577"},
        {"RateLimitExempt", "127.0.0.0/8;::1"},
        {"RateLimitExempt", "localhost"},
        {"TcpConnectionsPerClient", "65536"},
    };
    const auto defaults = ServiceSettings{};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " = '" + c.value + "'");
        Shell(std::string("DELETE FROM Settings; INSERT INTO Settings VALUES ('") + c.name +
              "', '" + c.value + "');");
        const ServiceSettings read = Read(db.connection());
        // Fatal, because the checks below index warnings[0].
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings[0].find(c.name), std::string::npos) << warnings[0];
        // The value is quoted in the warning, so an empty one still shows, as ''.
        EXPECT_NE(warnings[0].find(std::string("'") + c.value + "'"), std::string::npos)
            << warnings[0];
        EXPECT_EQ(warnings[0].find('\n'), std::string::npos);
        EXPECT_EQ(read.rateLimit.ratePerSecond, defaults.rateLimit.ratePerSecond);
        EXPECT_EQ(read.rateLimit.slip, defaults.rateLimit.slip);
        EXPECT_EQ(read.rateLimit.tableSize, defaults.rateLimit.tableSize);
        EXPECT_EQ(read.rateLimit.exempt, defaults.rateLimit.exempt);
        EXPECT_EQ(read.tcpConnectionsPerClient, defaults.tcpConnectionsPerClient);
    }
    // NULL is no value: the default, without a warning; unknown names are left alone.
    Shell("DELETE FROM Settings; INSERT INTO Settings VALUES ('RateLimit', NULL), ('Other', 'x');");
    EXPECT_EQ(Read(db.connection()).rateLimit.ratePerSecond, 20u);
    EXPECT_TRUE(warnings.empty());
}

TEST_F(Settings, NamesAndValuesAreStoredLiterally) {
    store::ZoneDatabase db(file);
    // The explicit length 3 keeps the embedded NUL byte. Built from the literal alone, the string
    // would end after "a".
    const std::string hostile[] = {"'); DROP TABLE DomainList; --", "?1", "\"Value\"",
                                   std::string("a\0b", 3), "é"};
    for (const std::string& text : hostile) {
        // Each text serves as the name and, doubled, as the value, so both columns are tried: "?1"
        // is stored with the value "?1?1".
        store::WriteSetting(db.connection(), text, text + text);
        EXPECT_EQ(store::ReadSetting(db.connection(), text), text + text);
    }
    store::WriteSetting(db.connection(), store::setting::kRateLimit, "5");
    store::WriteSetting(db.connection(), store::setting::kRateLimit, "6");  // replaced
    // The zero from DomainList shows that the table is still there after the text containing DROP
    // TABLE was stored. The value 6 on a single line shows that the second write replaced the
    // first and added no row.
    EXPECT_EQ(Sqlite3(file,
                      "SELECT Value FROM Settings WHERE Name = 'RateLimit';"
                      "SELECT count(*) FROM DomainList;")
                  .out,
              "6\n0\n");
    EXPECT_EQ(Read(db.connection()).rateLimit.ratePerSecond, 6u);
    // Writing makes the table when another tool dropped it.
    Shell("DROP TABLE Settings;");
    store::WriteSetting(db.connection(), store::setting::kRateLimitSlip, "3");
    EXPECT_EQ(Read(db.connection()).rateLimit.slip, 3u);
}

}  // namespace
}  // namespace corvane
