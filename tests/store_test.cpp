/*
 * Drives the zone store against real SQLite files in temporary folders and checks what lookups,
 * edits and opening a database give back. Changes go in through ZoneDatabase or, as from another
 * program, through the sqlite3 shell. Results come back either as plain text from a direct lookup
 * or by building a DNS reply and decoding its bytes, so one table of expected strings can hold
 * addresses and failures alike. The Store tests start from a database already created and open;
 * the OpenDatabase tests start with no file and collect the messages that opening one shows. Zone
 * tables are named by the zone's ID, which is why the SQL speaks of "1", "2" and "3".
 */
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "responder/reply.h"
#include "store/zone_database.h"
#include "tests/support/dns_client.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/sql_lookups.h"

namespace corvane {
namespace {

using responder::Lookup;
using store::Record;
using store::RecordKind;
using store::StoreError;
using store::ZoneDatabase;

using testing::ReadFile;
using testing::WriteFile;

// What a lookup gave: the IP text as stored, or what went wrong.
std::string AddressOf(ZoneDatabase& db, std::string_view key, std::string_view name) {
    std::string ip;
    switch (testing::SqlLookups(db).LookupAddress(key, name, ip)) {
        case Lookup::Found:
            return ip;
        case Lookup::Missing:
            return "(missing)";
        case Lookup::Failed:
            // Failure leaves the switch for the return below it, so the function returns a value
            // on each path while the switch still names all three outcomes.
            break;
    }
    return "(failed)";
}

// Joins exchanger and preference with one space, so a row holding "mx1.example.com" and "10" reads
// "mx1.example.com 10". Blanks left untrimmed in either part would show up in the comparison.
std::string MailExchangerOf(ZoneDatabase& db, std::string_view key) {
    std::string exchanger, preference;
    switch (testing::SqlLookups(db).LookupMailExchanger(key, exchanger, preference)) {
        case Lookup::Found:
            return exchanger + " " + preference;
        case Lookup::Missing:
            return "(missing)";
        case Lookup::Failed:
            break;
    }
    return "(failed)";
}

// The reply to a query for `name` answered from the database: the response code's name, or the
// answer's address for an address answer.
std::string Resolve(ZoneDatabase& db, const std::string& name, std::uint16_t qtype = 1) {
    const auto query = testing::MakeQuery(0x1234, name, qtype);
    std::array<std::uint8_t, 512> out{};
    testing::SqlLookups lookups(db);
    const std::size_t size = testing::BuildReply(query, lookups, out);
    // A DNS header is 12 bytes; the reads of out[3] and out[7] below rely on at least that much
    // having been written.
    if (size < 12) return "(no reply)";
    static const char* const kRcodes[] = {"NOERROR", "FORMERR", "SERVFAIL", "NXDOMAIN",
                                          "NOTIMP",  "REFUSED"};
    // The response code is the low four bits of the fourth header byte; the upper bits of that
    // byte are flags and must be masked off.
    const unsigned rcode = out[3] & 15u;
    // out[7] is the low byte of the answer count. A successful reply without answers therefore
    // gives "NOERROR", and reading an address out of its last bytes is avoided. Codes past the
    // table's six names give "?".
    if (rcode != 0 || out[7] == 0) return rcode < 6 ? kRcodes[rcode] : "?";
    return std::to_string(out[size - 4]) + "." + std::to_string(out[size - 3]) + "." +
           std::to_string(out[size - 2]) + "." + std::to_string(out[size - 1]);
}

// The shortest path through the store: create, open, add, look up. The zone and the host are asked
// for in other letter case than they were stored in.
TEST(ZoneDatabase, AnswersFromAFreshFile) {
    testing::TempDir dir;
    store::ZoneDatabase::Create(dir / "data.mdb");
    store::ZoneDatabase db(dir / "data.mdb");
    const auto id = db.AddZone("example.com", "ns1.example.com", "192.0.2.1");
    db.AddRecord(id, {1, "host.example.com", "192.0.2.10", {}});
    std::string ip;
    EXPECT_EQ(testing::SqlLookups(db).ZoneExists("EXAMPLE.com"), Lookup::Found);
    EXPECT_EQ(testing::SqlLookups(db).LookupAddress("example.com", "HOST.example.com", ip), Lookup::Found);
    EXPECT_EQ(ip, "192.0.2.10");
}

// Gives each test its own new database, open through `db`. IDs start afresh in it, so the first
// zone a test adds has the table "1".
class Store : public ::testing::Test {
protected:
    Store() {
        ZoneDatabase::Create(file);
        db = std::make_unique<ZoneDatabase>(file);
    }

    // Runs SQL in the sqlite3 shell, as another program editing the file would; fails the test
    // when the shell reports an error.
    void Shell(const std::string& sql) {
        // A fatal assertion ends this function alone. The calling test is marked failed but runs
        // on, so later expectations may fail as a consequence of the SQL error printed here.
        const auto result = testing::Sqlite3(file, sql);
        ASSERT_EQ(result.exitCode, 0) << sql << "\n" << result.err;
    }

    std::vector<std::string> TableNames() {
        std::vector<std::string> names;
        // SQLite's own tables, such as the sequence table behind AUTOINCREMENT, are left out. The
        // sort goes by byte value, so a zone table like "1" comes ahead of "DomainList" in the
        // expected lists.
        store::Statement list(db->connection(),
                              "SELECT name FROM sqlite_master WHERE type = 'table' "
                              "AND name NOT LIKE 'sqlite_%' ORDER BY name");
        while (list.step()) names.emplace_back(list.textView(0));
        return names;
    }

    // Takes rows of any kind in the order ListRecords gives them. The comparisons below expect
    // that to be the order of adding, with the name server's row from AddZone first.
    std::vector<std::string> NamesIn(std::int64_t zone) {
        std::vector<std::string> names;
        for (const auto& record : db->ListRecords(zone, RecordKind::Any)) {
            names.push_back(record.name);
        }
        return names;
    }

    // The order of these members matters: `file` is built from `dir`, and destruction runs
    // backwards, so the connection in `db` is closed before the temporary folder goes.
    testing::TempDir dir;
    std::filesystem::path file = dir / "data.mdb";
    std::unique_ptr<ZoneDatabase> db;
};

TEST_F(Store, AddressLookupFallsBackToWwwThenTheFirstRow) {
    const auto example = db->AddZone("example.com", "ns1.example.com", "192.0.2.1");
    db->AddRecord(example, {1, "www.example.com", "192.0.2.80", {}});
    db->AddRecord(example, {1, "host.example.com", "192.0.2.10", {}});
    db->AddRecord(example, {15, "mail.example.com", "192.0.2.25", "10"});
    const auto nowww = db->AddZone("nowww.net", "ns.nowww.net", "198.51.100.1");
    db->AddRecord(nowww, {1, "host.nowww.net", "198.51.100.2", {}});
    const auto empty = db->AddZone("empty.org", "ns.empty.org", "203.0.113.1");
    // AddZone writes the name server's row itself, so a zone without rows exists only after that
    // row is deleted. The count of 1 shows that nothing else was in the table.
    ASSERT_EQ(db->DeleteRecordsNamed(empty, "ns.empty.org"), 1);

    const struct {
        const char* key;
        const char* name;
        const char* ip;
    } cases[] = {
        {"example.com", "host.example.com", "192.0.2.10"},
        {"example.com", "mail.example.com", "192.0.2.25"},  // any type answers for its name
        {"example.com", "ns1.example.com", "192.0.2.1"},
        {"example.com", "other.example.com", "192.0.2.80"},
        {"example.com", "example.com", "192.0.2.80"},
        {"example.com", "a.b.host.example.com", "192.0.2.80"},
        {"nowww.net", "host.nowww.net", "198.51.100.2"},
        {"nowww.net", "other.nowww.net", "198.51.100.1"},
        {"nowww.net", "nowww.net", "198.51.100.1"},
        {"empty.org", "host.empty.org", "(missing)"},
        {"unknown.org", "host.unknown.org", "(failed)"},  // callers ask ZoneExists first
    };
    for (const auto& c : cases) EXPECT_EQ(AddressOf(*db, c.key, c.name), c.ip) << c.name;

    EXPECT_EQ(Resolve(*db, "HOST.example.COM"), "192.0.2.10");
    EXPECT_EQ(Resolve(*db, "x.nowww.net"), "198.51.100.1");
    EXPECT_EQ(Resolve(*db, "x.empty.org"), "0.0.0.0");
    EXPECT_EQ(Resolve(*db, "x.unknown.org"), "REFUSED");
}

TEST_F(Store, MailExchangerIsTheEarliestTypeFifteenRowTrimmed) {
    const auto example = db->AddZone("example.com", "ns1.example.com", "192.0.2.1");
    db->AddRecord(example, {1, "mx.example.com", "192.0.2.9", {}});
    db->AddRecord(example, {15, "  mail.example.com  ", "192.0.2.25", " 10 "});
    db->AddRecord(example, {15, "backup.example.com", "192.0.2.26", "20"});
    db->AddZone("nomail.net", "ns.nomail.net", "198.51.100.1");
    EXPECT_EQ(MailExchangerOf(*db, "EXAMPLE.com"), "mail.example.com 10");
    EXPECT_EQ(MailExchangerOf(*db, "nomail.net"), "(missing)");
}

// Trailing spaces and ASCII letter case are ignored when names are compared, but stored values
// keep both. A change that normalised values on writing would pass the lookups and fail the
// listing checks.
TEST_F(Store, NamesMatchWithoutLetterCaseOrTrailingSpaces) {
    const auto zone = db->AddZone("Example.COM   ", "NS1.Example.COM ", "192.0.2.1 ");
    db->AddRecord(zone, {1, "Host.Example.COM   ", "192.0.2.10", {}});
    db->AddRecord(zone, {1, "h\xC3\x89st.example.com", "192.0.2.11", {}});  // hÉst
    // Stored as typed, fill and all.
    ASSERT_EQ(db->ListZones().at(0).name, "Example.COM   ");
    EXPECT_EQ(NamesIn(zone), (std::vector<std::string>{"NS1.Example.COM ", "Host.Example.COM   ",
                                                         "h\xC3\x89st.example.com"}));

    // The last two keys would match if names were compared as LIKE patterns, where "_" stands for
    // one character and "%" for any run of them.
    const struct {
        const char* key;
        Lookup exists;
    } zones[] = {
        {"example.com", Lookup::Found},
        {"EXAMPLE.COM", Lookup::Found},
        {"example.com  ", Lookup::Found},
        {" example.com", Lookup::Missing},  // leading spaces count
        {"example.co", Lookup::Missing},
        {"example.com.", Lookup::Missing},
        {"examp_e.com", Lookup::Missing},
        {"%", Lookup::Missing},
    };
    for (const auto& c : zones) EXPECT_EQ(testing::SqlLookups(*db).ZoneExists(c.key), c.exists) << "'" << c.key << "'";

    const struct {
        const char* name;
        const char* ip;
    } names[] = {
        {"host.example.com", "192.0.2.10"},
        {"HOST.EXAMPLE.COM", "192.0.2.10"},
        {"hOsT.eXaMpLe.CoM   ", "192.0.2.10"},
        {" host.example.com", "192.0.2.1 "},  // no match: the first row, its IP untrimmed
        {"ns1.example.com", "192.0.2.1 "},
        {"h\xC3\x89st.example.com", "192.0.2.11"},
        {"h\xC3\xA9st.example.com", "192.0.2.1 "},  // hést: only ASCII letters fold
    };
    for (const auto& c : names) {
        EXPECT_EQ(AddressOf(*db, "example.com", c.name), c.ip) << "'" << c.name << "'";
    }
    EXPECT_EQ(Resolve(*db, "host.example.com"), "192.0.2.10");
}

// Order of adding decides among rows of one name, among mail rows and among zones of one name.
// Preference does not: mx1 with 10 is chosen over mx0 with 5 because it was added first.
TEST_F(Store, EarliestAddedRowAndZoneWin) {
    const auto first = db->AddZone("example.com", "ns1.example.com", "192.0.2.1");
    db->AddRecord(first, {1, "host.example.com", "192.0.2.10", {}});
    db->AddRecord(first, {1, "HOST.example.com", "192.0.2.11", {}});
    db->AddRecord(first, {15, "mx1.example.com", "192.0.2.25", "10"});
    db->AddRecord(first, {15, "mx0.example.com", "192.0.2.24", "5"});
    const auto second = db->AddZone("EXAMPLE.com", "ns.other.example.com", "198.51.100.1");
    db->AddRecord(second, {1, "host.example.com", "198.51.100.10", {}});
    db->AddRecord(second, {15, "mx.other.example.com", "198.51.100.25", "1"});

    EXPECT_EQ(AddressOf(*db, "example.com", "host.example.com"), "192.0.2.10");
    EXPECT_EQ(AddressOf(*db, "example.com", "other.example.com"), "192.0.2.1");
    EXPECT_EQ(MailExchangerOf(*db, "example.com"), "mx1.example.com 10");

    // The earliest row that still exists; a row added later stays behind it.
    Shell("DELETE FROM \"1\" WHERE IP = '192.0.2.10';");
    // Left in order are ns1, HOST with .11, the two mail rows and this new .12, so the lookup
    // moves on to .11 and the new row does not take the deleted one's place.
    db->AddRecord(first, {1, "host.example.com", "192.0.2.12", {}});
    EXPECT_EQ(AddressOf(*db, "example.com", "host.example.com"), "192.0.2.11");
    Shell("DELETE FROM \"1\" WHERE name = 'ns1.example.com';");
    EXPECT_EQ(AddressOf(*db, "example.com", "other.example.com"), "192.0.2.11");

    // With the earlier zone gone, the later one of the same name answers.
    db->DeleteZone(first);
    EXPECT_EQ(AddressOf(*db, "example.com", "host.example.com"), "198.51.100.10");
    EXPECT_EQ(MailExchangerOf(*db, "example.com"), "mx.other.example.com 1");
    EXPECT_EQ(db->ListZones().size(), 1u);
    // Deleting goes by ID. Were it done by name, the second zone, equal but for letter case, would
    // be gone too.
    EXPECT_EQ(db->ListZones().at(0).id, second);
}

// A query belongs to the served zone whose name is the longest label-wise suffix of its name.
TEST_F(Store, ZoneIsTheLongestServedSuffix) {
    const auto cd = db->AddZone("c.d", "ns.c.d", "192.0.2.1");
    db->AddRecord(cd, {1, "www.c.d", "192.0.2.80", {}});
    db->AddRecord(cd, {1, "a.b.c.d", "192.0.2.4", {}});
    db->AddZone("b.c.d", "ns.b.c.d", "198.51.100.1");
    db->AddZone("q.r.s", "ns.q.r.s", "198.51.100.2");
    db->AddZone("lan", "ns.lan", "10.0.0.53");

    // Suffixes are cut at label boundaries. "x.y.z.w.c.d" sheds four labels before c.d matches,
    // "d" is a mere part of a served name and is refused, and the empty name, the root, belongs to
    // no zone.
    const struct {
        const char* name;
        const char* answer;
    } cases[] = {
        {"a.b.c.d", "198.51.100.1"}, {"x.b.c.d", "198.51.100.1"}, {"b.c.d", "198.51.100.1"},
        {"c.d", "192.0.2.80"},       {"C.D", "192.0.2.80"},       {"x.y.z.w.c.d", "192.0.2.80"},
        {"d", "REFUSED"},            {"", "REFUSED"},             {"x.q.r.s", "198.51.100.2"},
        {"q.r.s", "198.51.100.2"},   {"printer.lan", "10.0.0.53"}, {"LAN", "10.0.0.53"},
    };
    for (const auto& c : cases) EXPECT_EQ(Resolve(*db, c.name), c.answer) << c.name;
}

TEST_F(Store, MissingZoneTableFailsEveryLookupOfTheZone) {
    db->AddZone("example.com", "ns1.example.com", "192.0.2.1");
    db->AddZone("other.net", "ns.other.net", "198.51.100.1");
    // The zone stays listed without its table. That has to count as a failure, not as a missing
    // zone, or clients would be told REFUSED for a zone this server is meant to serve.
    Shell("DROP TABLE \"1\";");
    EXPECT_EQ(testing::SqlLookups(*db).ZoneExists("example.com"), Lookup::Failed);
    EXPECT_EQ(AddressOf(*db, "example.com", "host.example.com"), "(failed)");
    EXPECT_EQ(MailExchangerOf(*db, "example.com"), "(failed)");
    // The record type makes no difference, since the zone test fails before any type is
    // considered. The healthy zone further down answers type 16 with an empty NOERROR.
    for (int qtype : {1, 15, 16, 28, 255}) {
        EXPECT_EQ(Resolve(*db, "host.example.com", static_cast<std::uint16_t>(qtype)), "SERVFAIL")
            << qtype;
    }
    // Other zones and unserved names are untouched by it.
    EXPECT_EQ(Resolve(*db, "host.other.net"), "198.51.100.1");
    // NOERROR from Resolve means a successful reply with an answer count of zero, as no address
    // was decoded.
    EXPECT_EQ(Resolve(*db, "host.other.net", 16), "NOERROR");
    EXPECT_EQ(Resolve(*db, "host.unknown.org", 16), "REFUSED");
}

TEST_F(Store, AbsentValuesFailTheLookupThatReadsThem) {
    const auto zone = db->AddZone("example.com", "ns1.example.com", "192.0.2.1");
    // SQL is used because it can leave columns NULL. The unnamed list row takes ID 2 and gets no
    // table, so nomx.net has ID 3 and its table must be called "3".
    Shell("INSERT INTO \"1\" (type, name) VALUES (1, 'noip.example.com');"
          "INSERT INTO \"1\" (type, IP) VALUES (1, '192.0.2.99');"
          "INSERT INTO \"1\" VALUES (NULL, 'host.example.com', '192.0.2.10', NULL);"
          "INSERT INTO DomainList (\"Domain Name\") VALUES (NULL);"
          "INSERT INTO DomainList (\"Domain Name\") VALUES ('nomx.net');"
          "CREATE TABLE \"3\" (type int, name char(255), IP char(255), Additional char(255));"
          "INSERT INTO \"3\" VALUES (NULL, NULL, NULL, NULL);"
          "INSERT INTO \"3\" VALUES (15, 'mx.nomx.net', '192.0.2.25', NULL);");
    EXPECT_EQ(AddressOf(*db, "example.com", "noip.example.com"), "(failed)");
    EXPECT_EQ(Resolve(*db, "noip.example.com"), "SERVFAIL");
    // This row's type is NULL, yet its address is found: an absent value matters only to a lookup
    // that needs it, and the address lookup does not depend on the type.
    EXPECT_EQ(AddressOf(*db, "example.com", "host.example.com"), "192.0.2.10");
    // No row has this name and there is no www, so the first row answers. The row with a NULL name
    // neither matches nor disturbs the search.
    EXPECT_EQ(AddressOf(*db, "example.com", "other.example.com"), "192.0.2.1");
    EXPECT_EQ(AddressOf(*db, "nomx.net", "x.nomx.net"), "(failed)");  // the first row has no IP
    EXPECT_EQ(MailExchangerOf(*db, "nomx.net"), "(failed)");          // no preference
    // Rows with absent values are still listed: the zone without a name counts among the three,
    // and the record without a name among the four.
    EXPECT_EQ(db->ListZones().size(), 3u);
    EXPECT_EQ(NamesIn(zone).size(), 4u);
}

TEST_F(Store, ValuesOverTwoHundredFiftyFiveCharactersAreRefused) {
    const auto zone = db->AddZone("example.com", "ns1.example.com", "192.0.2.1");
    const std::string longest(255, 'a');
    const std::string tooLong(256, 'a');
    std::string wide;  // 255 characters of two bytes each
    // The limit counts characters, not bytes. This text is 510 bytes long and must be accepted,
    // while the same text with one more "a" has 256 characters and must be refused.
    for (int i = 0; i < 255; ++i) wide += "\xC3\xA9";

    const Record refused[] = {
        {1, tooLong, "192.0.2.10", {}},
        {1, "host.example.com", tooLong, {}},
        {15, "mail.example.com", "192.0.2.25", tooLong},
        {1, wide + "a", "192.0.2.10", {}},
    };
    for (const auto& record : refused) {
        EXPECT_THROW(db->AddRecord(zone, record), StoreError);
    }
    // A refused record leaves no partial row behind, so the name server's row from AddZone is
    // still alone.
    EXPECT_EQ(NamesIn(zone), std::vector<std::string>{"ns1.example.com"});
    EXPECT_THROW(db->UpdateFirstRecord(zone, RecordKind::Host, "ns1.example.com", tooLong, {}),
                 StoreError);
    EXPECT_EQ(AddressOf(*db, "example.com", "ns1.example.com"), "192.0.2.1");

    // Exactly 255 characters fit in each of the three text columns, so the limit is inclusive.
    db->AddRecord(zone, {1, longest, longest, longest});
    db->AddRecord(zone, {1, wide, "192.0.2.11", {}});
    EXPECT_EQ(NamesIn(zone), (std::vector<std::string>{"ns1.example.com", longest, wide}));

    // AddZone: the zone name, the name server's name or its address.
    const std::array<std::array<std::string, 3>, 3> zones = {{
        {tooLong, "ns.long.net", "192.0.2.1"},
        {"long.net", tooLong, "192.0.2.1"},
        {"long.net", "ns.long.net", tooLong},
    }};
    for (const auto& z : zones) EXPECT_THROW(db->AddZone(z[0], z[1], z[2]), StoreError);
    EXPECT_EQ(db->ListZones().size(), 1u);
    // No table "2" appears: a zone refused for the length of any of its three values leaves
    // neither a list row nor a table.
    EXPECT_EQ(TableNames(), (std::vector<std::string>{"1", "DomainList", "Secondaries", "Settings",
                                                    "TsigKeys", "ZoneChanges", "ZoneSerial"}));

    // Another writer is held to the same width by the table itself.
    for (const char* column : {"name", "IP", "Additional"}) {
        // The shell bypasses ZoneDatabase's code, so a refusal here has to come from the CHECK
        // constraints of the zone table, one column at a time.
        const auto result = testing::Sqlite3(
            file, "INSERT INTO \"1\" (type, " + std::string(column) + ") VALUES (1, '" + tooLong + "');");
        EXPECT_NE(result.exitCode, 0) << column;
        EXPECT_NE(result.err.find("CHECK constraint failed"), std::string::npos) << result.err;
    }
    Shell("INSERT INTO \"1\" (type, name, IP) VALUES (1, '" + wide + "', '" + longest + "');");
    // The four are the name server's row, the two added through `db` and the one from the shell;
    // the three refused inserts left nothing.
    EXPECT_EQ(NamesIn(zone).size(), 4u);
}

TEST_F(Store, AddZoneAndDeleteZoneAreEachOneTransaction) {
    // A stray table where the new zone's table must go makes AddZone fail after it has listed
    // the zone: the listing must go too.
    Shell("CREATE TABLE \"1\" (x); INSERT INTO \"1\" VALUES ('stray');");
    EXPECT_THROW(db->AddZone("example.com", "ns1.example.com", "192.0.2.1"), StoreError);
    EXPECT_TRUE(db->ListZones().empty());
    // The failed AddZone must not have dropped or replaced the table that was in its way.
    EXPECT_EQ(testing::Sqlite3(file, "SELECT x FROM \"1\";").out, "stray\n");
    Shell("DROP TABLE \"1\";");

    const auto zone = db->AddZone("example.com", "ns1.example.com", "192.0.2.1");
    // RAISE(ABORT) undoes the DELETE statement but leaves the surrounding transaction open, so
    // DeleteZone has to roll back by itself to bring the zone's table back.
    Shell("CREATE TRIGGER keep BEFORE DELETE ON DomainList BEGIN SELECT RAISE(ABORT, 'kept'); END;");
    EXPECT_THROW(db->DeleteZone(zone), StoreError);
    EXPECT_EQ(db->ListZones().size(), 1u);
    EXPECT_EQ(Resolve(*db, "host.example.com"), "192.0.2.1");  // the table was not dropped

    // Nothing is left locked: the next change by anyone goes through.
    Shell("DROP TRIGGER keep;");
    // Succeeds only if the failed attempt above ended its transaction. The same holds for the
    // shell's DROP TRIGGER, which comes from another connection and needs the write lock.
    db->DeleteZone(zone);
    EXPECT_TRUE(db->ListZones().empty());
    EXPECT_EQ(TableNames(), (std::vector<std::string>{"DomainList", "Secondaries", "Settings", "TsigKeys",
                                                    "ZoneChanges", "ZoneSerial"}));
    EXPECT_EQ(Resolve(*db, "host.example.com"), "REFUSED");
}

// A zone whose table is lost must remain deletable, or its list row would stay for good and keep
// queries for it at SERVFAIL.
TEST_F(Store, DeleteZoneDelistsAZoneWhoseTableIsGone) {
    const auto zone = db->AddZone("example.com", "ns1.example.com", "192.0.2.1");
    Shell("DROP TABLE \"1\";");
    db->DeleteZone(zone);
    EXPECT_TRUE(db->ListZones().empty());
}

// Names containing quotes, semicolons, comment marks and wildcards must reach SQLite as values,
// not as part of the statement. The table lists at the end would show a statement that had run.
TEST_F(Store, UntrustedNamesAreStoredAndLookedUpLiterally) {
    const std::string zoneName = "o'brien\"; DROP TABLE DomainList; --.com";
    const auto zone = db->AddZone(zoneName, "ns.x", "192.0.2.1");
    const std::string names[] = {
        "a'b.example.com",
        "\"; DELETE FROM DomainList; --.example.com",
        "x'); DROP TABLE \"1\"; --",
        "host' OR '1'='1",
        "%",
        "h_st",
    };
    for (std::size_t i = 0; i < std::size(names); ++i) {
        db->AddRecord(zone, {1, names[i], "10.0.0." + std::to_string(i + 1), {}});
    }
    EXPECT_EQ(testing::SqlLookups(*db).ZoneExists(zoneName), Lookup::Found);
    EXPECT_EQ(testing::SqlLookups(*db).ZoneExists("o'brien.com"), Lookup::Missing);
    for (std::size_t i = 0; i < std::size(names); ++i) {
        EXPECT_EQ(AddressOf(*db, zoneName, names[i]), "10.0.0." + std::to_string(i + 1));
    }
    // Neither wildcards nor quotes match anything but themselves.
    for (const char* name : {"host", "h%", "hst", "a'b", "x'"}) {
        EXPECT_EQ(AddressOf(*db, zoneName, name), "192.0.2.1") << name;
    }
    EXPECT_EQ(db->ListZones().at(0).name, zoneName);
    // Seven is the name server's row plus the six names.
    EXPECT_EQ(NamesIn(zone).size(), 7u);
    EXPECT_EQ(TableNames(), (std::vector<std::string>{"1", "DomainList", "Secondaries", "Settings",
                                                    "TsigKeys", "ZoneChanges", "ZoneSerial"}));
}

// The same connection stays open throughout, so an answer remembered across another program's
// commit would turn up here as a stale address or a wrong REFUSED.
TEST_F(Store, EveryChangeCommittedByAnotherProgramIsSeenByTheNextLookup) {
    db->AddZone("example.com", "ns1.example.com", "192.0.2.1");
    EXPECT_EQ(Resolve(*db, "host.example.com"), "192.0.2.1");
    Shell("INSERT INTO \"1\" VALUES (1, 'host.example.com', '192.0.2.10', NULL);");
    EXPECT_EQ(Resolve(*db, "host.example.com"), "192.0.2.10");
    Shell("UPDATE \"1\" SET IP = '192.0.2.11' WHERE name = 'host.example.com';");
    EXPECT_EQ(Resolve(*db, "host.example.com"), "192.0.2.11");

    EXPECT_EQ(Resolve(*db, "host.shell.net"), "REFUSED");
    // Listing and table are committed together, since a listed zone without a table answers
    // SERVFAIL. The list row gets ID 2, which the table's name has to match.
    Shell("BEGIN; INSERT INTO DomainList (\"Domain Name\") VALUES ('shell.net');"
          "CREATE TABLE \"2\" (type int, name char(255), IP char(255), Additional char(255));"
          "INSERT INTO \"2\" VALUES (1, 'ns.shell.net', '203.0.113.1', NULL); COMMIT;");
    EXPECT_EQ(Resolve(*db, "host.shell.net"), "203.0.113.1");
    // These are two separate commits. Delisting first means that no state in between has a listed
    // zone without its table.
    Shell("DELETE FROM DomainList WHERE ID = 1; DROP TABLE \"1\";");
    EXPECT_EQ(Resolve(*db, "host.example.com"), "REFUSED");
}

TEST(ZoneDatabaseFile, CreateMakesTheSchemaAndRefusesAnExistingFile) {
    testing::TempDir dir;
    const auto file = dir / "data.mdb";
    ZoneDatabase::Create(file);
    {
        // The inner scope closes this connection before the shell and the byte comparison below
        // look at the file.
        ZoneDatabase db(file);
        db.AddZone("example.com", "ns1.example.com", "192.0.2.1");
    }
    // The third column is the primary key position, 1 for ID and 0 for the name. Types of the zone
    // table are lowered first, so the letter case of its declaration is left free.
    EXPECT_EQ(testing::Sqlite3(file, "SELECT name, type, pk FROM pragma_table_info('DomainList');"
                                     "SELECT name, lower(type) FROM pragma_table_info('1');")
                  .out,
              "ID|INTEGER|1\nDomain Name|TEXT|0\n"
              "type|int\nname|char(255)\nIP|char(255)\nAdditional|char(255)\n");
    // AUTOINCREMENT keeps SQLite from giving a deleted zone's ID to a later zone, and with it the
    // name of the zone's table.
    EXPECT_NE(testing::Sqlite3(file, ".schema DomainList").out.find("AUTOINCREMENT"),
              std::string::npos);

    // Comparing the whole content shows that a refused Create left the existing database
    // untouched, not merely that it threw.
    const std::string database = ReadFile(file);
    EXPECT_THROW(ZoneDatabase::Create(file), StoreError);
    EXPECT_EQ(ReadFile(file), database);
    const auto text = dir / "notes.txt";
    WriteFile(text, "keep me");
    EXPECT_THROW(ZoneDatabase::Create(text), StoreError);
    EXPECT_EQ(ReadFile(text), "keep me");
    std::filesystem::create_directory(dir / "folder");
    EXPECT_THROW(ZoneDatabase::Create(dir / "folder"), StoreError);
    // The parent folder does not exist, and Create is expected to fail instead of making it.
    EXPECT_THROW(ZoneDatabase::Create(dir / "nowhere" / "data.mdb"), StoreError);
}

// No database is made in advance, as the tests differ in what lies at the path. Messages gather in
// `shown` across calls, so a test that opens several times clears it or counts the total.
class OpenDatabase : public ::testing::Test {
protected:
    std::unique_ptr<ZoneDatabase> Open(const std::filesystem::path& path) {
        return store::OpenZoneDatabase(path, [this](const std::string& m) { shown.push_back(m); });
    }

    testing::TempDir dir;
    std::filesystem::path file = dir / "data.mdb";
    std::vector<std::string> shown;
};

TEST_F(OpenDatabase, MissingFileIsReportedWithTheSupportAddress) {
    // The macro is joined to the text by the compiler, so it has to expand to a string literal.
    const std::string missing =
        "Error, database not found, contact technical support at " CORVANE_SUPPORT_ADDRESS;
    EXPECT_EQ(store::DatabaseMissingMessage(), missing);

    EXPECT_EQ(Open(file), nullptr);  // no file at all
    // Relies on a file system that tells letter case apart, where DATA.MDB does not stand in for
    // data.mdb.
    ZoneDatabase::Create(dir / "DATA.MDB");
    EXPECT_EQ(Open(file), nullptr);  // only another spelling
    std::filesystem::create_directory(dir / "sub");
    std::filesystem::create_directory(dir / "sub" / "data.mdb");
    EXPECT_EQ(Open(dir / "sub" / "data.mdb"), nullptr);  // a folder of that name
    // Three attempts give the same text three times: a wrong spelling and a folder count as a
    // missing file, with no engine error shown.
    EXPECT_EQ(shown, std::vector<std::string>(3, missing));
    // SQLite creates a missing file by default when it opens one, so this guards against leaving
    // an empty database behind.
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(OpenDatabase, BadFilesAreReportedByNameWithTheEngineError) {
    const struct {
        const char* what;
        std::string content;
        const char* engineError;
    } cases[] = {
        {"text", "This is not a database, just some text.\n" + std::string(600, 'x'),
         "file is not a database"},
        {"empty", "", "no such table: DomainList"},
    };
    for (const auto& c : cases) {
        WriteFile(file, c.content);
        shown.clear();
        EXPECT_EQ(Open(file), nullptr) << c.what;
        ASSERT_EQ(shown.size(), 1u) << c.what;
        EXPECT_NE(shown[0].find(file.string()), std::string::npos) << shown[0];
        EXPECT_NE(shown[0].find(c.engineError), std::string::npos) << shown[0];
        // Opening must not write to a file it rejects, whether by adding tables or by changing its
        // header.
        EXPECT_EQ(ReadFile(file), c.content) << c.what;
    }

    // Next comes a genuine SQLite database that belongs to something else: it opens, but has no
    // zone list and must be reported like the empty file.
    std::filesystem::remove(file);
    ASSERT_EQ(testing::Sqlite3(file, "CREATE TABLE Zones (ID INTEGER);").exitCode, 0);
    shown.clear();
    EXPECT_EQ(Open(file), nullptr);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find(file.string()), std::string::npos) << shown[0];
    EXPECT_NE(shown[0].find("no such table: DomainList"), std::string::npos) << shown[0];
}

// What OpenZoneDatabase shows for `file`, opened by a user who is not root (nobody, when this
// runs as root), in a child process; none when the child could not become that user.
std::optional<std::string> ShownToAnUnprivilegedUser(const std::filesystem::path& file) {
    // The pipe carries the message from child to parent, as memory written after the fork is not
    // shared.
    int out[2];
    if (::pipe(out) != 0) return std::nullopt;
    // A child is used because giving up root cannot be taken back, and this process still needs
    // its rights to restore permissions and run further tests.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        constexpr uid_t kNobody = 65534;
        // The order is fixed: once setuid has given up root, the process may no longer change its
        // groups. For an ordinary user the step is skipped. The child leaves by _exit so that it
        // does not run the parent's exit handlers or flush its copied buffers.
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
            ::_exit(2);
        }
        std::string shown;
        store::OpenZoneDatabase(file, [&](const std::string& m) { shown = m; });
        // A short write counts as failure, so the parent does not take a cut message for the whole
        // one.
        const bool written = ::write(out[1], shown.data(), shown.size()) ==
                             static_cast<ssize_t>(shown.size());
        ::_exit(written ? 0 : 3);
    }
    ::close(out[1]);
    std::string shown;
    char buffer[512];
    // Reads to the end of the pipe, which comes only once all write ends are closed; hence the
    // parent closes its own first. Waiting for the child before reading could hang if the pipe
    // filled up.
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) {
        shown.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Any exit other than 0 gives no value. An empty string is different: the child ran and was
    // shown nothing.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return shown;
}

// A writable file in a folder that is not: SQLite cannot make the log beside the file, and the
// message says that the folder is what must change.
TEST_F(OpenDatabase, AFolderThatCannotBeWrittenIsNamedAsTheCause) {
    const auto folder = dir / "read-only";
    std::filesystem::create_directory(folder);
    // The database has to be made while the folder can still be written; the permissions are taken
    // away afterwards.
    ZoneDatabase::Create(folder / "data.mdb");
    using std::filesystem::perms;
    // The file writable by anyone, the folder by no one, the way to it open.
    const perms readAndEnter = perms::owner_read | perms::owner_exec | perms::group_read |
                               perms::group_exec | perms::others_read | perms::others_exec;
    // The other user must be able to pass through the temporary folder, or the path itself would
    // fail and the message would be about something else.
    std::filesystem::permissions(dir.path(), perms::owner_all | readAndEnter);
    std::filesystem::permissions(folder / "data.mdb",
                                 perms::owner_read | perms::owner_write | perms::group_read |
                                     perms::group_write | perms::others_read | perms::others_write);
    std::filesystem::permissions(folder, readAndEnter);
    const auto message = ShownToAnUnprivilegedUser(folder / "data.mdb");
    // Restored before the first assertion, which may end the test early: without write permission
    // on the folder, its file could not be removed during cleanup.
    std::filesystem::permissions(folder, perms::owner_all);
    ASSERT_TRUE(message) << "the child could not run as a user without rights";
    EXPECT_NE(message->find("Cannot open the zone database " + (folder / "data.mdb").string()),
              std::string::npos)
        << *message;
    EXPECT_NE(message->find("its folder must be writable, for the files data.mdb-wal and "
                          "data.mdb-shm"),
              std::string::npos)
        << *message;
}

// An empty zone list is a notice, not an error: a message is shown and the database is returned
// all the same, ready for its first zone.
TEST_F(OpenDatabase, EmptyZoneListGetsTheNoticeAndStillOpens) {
    ZoneDatabase::Create(file);
    auto db = Open(file);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(shown, std::vector<std::string>{
                         "You have no domains listed in this DNS server, please do so"});
    db->AddZone("example.com", "ns1.example.com", "192.0.2.1");
    EXPECT_EQ(Resolve(*db, "example.com"), "192.0.2.1");

    // Closes the first connection, so the second opening has to find the zone in the file. With a
    // zone listed, the notice must stay away.
    db.reset();
    shown.clear();
    db = Open(file);
    ASSERT_NE(db, nullptr);
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(Resolve(*db, "example.com"), "192.0.2.1");
}

}  // namespace
}  // namespace corvane
