// Master files in and out of a real zone database: a real-world-shaped zone file imported with
// every row type, the malformed files that change nothing, strict, existing and replaced zones,
// and the export checked by named-checkzone, served by NSD and Knot and read back unchanged.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "records/standard_form.h"
#include "store/zone_database.h"
#include "tests/support/peer_server.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "zonefile/import_export.h"

namespace corvane {
namespace {

using testing::PeerServer;
using testing::ReadFile;
using testing::RunCommand;
using testing::Sqlite3;
using testing::WriteFile;
using zonefile::ImportResult;
using Outcome = ImportResult::Outcome;

// Folder of the sample zone files. The tests only read from it; what they write goes to a
// temporary folder.
const std::filesystem::path kZoneFiles = CORVANE_ZONEFILES;

std::filesystem::path NewDatabase(const testing::TempDir& dir,
                                  const std::string& name = "data.mdb") {
    // The optional name lets a test keep two databases side by side in one folder.
    const auto file = dir / name;
    store::ZoneDatabase::Create(file);
    return file;
}

ImportResult Import(const std::filesystem::path& database, const std::filesystem::path& file,
                    zonefile::ImportRequest request = {}) {
    // The database is opened for this one call and closed on return, so the sqlite3 shell and the
    // corvaned program find a file that this process no longer holds open.
    store::ZoneDatabase db(database);
    // The request is a copy, so callers pass only the flags they need, such as {.strict = true},
    // and the path is filled in here.
    request.file = file;
    return zonefile::ImportZoneFile(db, request);
}

std::string Export(const std::filesystem::path& database, const std::string& zone) {
    store::ZoneDatabase db(database);
    const auto result = zonefile::ExportZone(db, zone);
    // These two checks make the helper fit only for zones whose rows can all be written. A test
    // that expects listed rows has to run the export another way, as ListsTheRowsItCannotWrite
    // does.
    EXPECT_TRUE(result.exported) << result.error;
    EXPECT_TRUE(result.listed.empty()) << ::testing::PrintToString(result.listed);
    return result.text;
}

// Everything the database holds, as the sqlite3 shell dumps it.
std::string Dump(const std::filesystem::path& database) { return Sqlite3(database, ".dump").out; }

TEST(ZoneFileImport, TakesARealWorldZoneWithEveryType) {
    testing::TempDir dir;
    const auto database = NewDatabase(dir);
    const auto result = Import(database, kZoneFiles / "example.com.zone");
    ASSERT_EQ(result.outcome, Outcome::Imported) << result.error;
    EXPECT_EQ(result.zone, "example.com");
    EXPECT_EQ(result.records, 30u);
    // Records and rows are not one to one: the second MX and the TLSA record listed below get no
    // row, for example.
    EXPECT_EQ(result.rows, 26u);
    // Being listed does not stop the import. An entry gives the line in the file, the record in
    // full and the reason it is not served as written. For the SOA, refresh goes from 7200 to
    // 3600, retry from 3600 to 900 and the last value from 3600 to 300, while 1209600 is the same
    // in both.
    EXPECT_EQ(result.listed,
              (std::vector<std::string>{
                  "line 6: @ 3600 IN SOA ns1.example.com. hostmaster.example.com. 2024061501 "
                  "7200 3600 1209600 3600: Corvane's own SOA values stand: its timers are served "
                  "as 3600 900 1209600 300",
                  "line 17: @ 3600 IN MX 20 mail2.example.net.: A second MX: Corvane answers MX "
                  "queries with one exchanger, 10 mail.example.com.",
                  "line 37: _443._tcp.www 3600 IN TLSA \\# 35 "
                  "0301018D02536C887482BC34FF54E41D2BA659BF85B341A0A20AFADB5813DCFBCF286D: Type "
                  "TLSA is not one Corvane serves",
              }));

    // The zone list, the table with its TTL column, the serial of the file's SOA.
    EXPECT_EQ(Sqlite3(database, "SELECT ID, \"Domain Name\" FROM DomainList;").out,
              "1|example.com\n");
    EXPECT_EQ(Sqlite3(database, "SELECT group_concat(name, ',') FROM pragma_table_info('1');").out,
              "type,name,IP,Additional,TTL\n");
    // The serial is the part of the file's SOA that is kept, although its timers are not.
    EXPECT_EQ(Sqlite3(database, "SELECT Serial FROM ZoneSerial WHERE ID = 1;").out, "2024061501\n");
    // The shell prints NULL as nothing, so ifnull makes it distinguishable from an empty string.
    // The order by rowid is the order of insertion, which the check of the first row depends on.
    const std::string rows =
        Sqlite3(database,
                "SELECT type, name, IP, ifnull(Additional, 'NULL'), ifnull(TTL, 'NULL') "
                "FROM \"1\" ORDER BY rowid;")
            .out;
    // The newline ties the match to the end of a row, so a TTL of 3600 cannot match the start of a
    // longer number.
    const auto has = [&](const std::string& row) {
        return rows.find(row + "\n") != std::string::npos;
    };
    // The first row is the SOA's name server with its address; the address rows come next, then
    // the one mail exchanger, then the own types in file order.
    EXPECT_EQ(rows.substr(0, rows.find('\n')), "1|ns1.example.com|192.0.2.1|NULL|3600");
    EXPECT_TRUE(has("1|example.com|192.0.2.80|NULL|3600"));
    // In a type 15 row the name is the exchanger, not the owner of the MX record; IP holds the
    // exchanger's address and Additional the preference, here 10.
    EXPECT_TRUE(has("15|mail.example.com|192.0.2.25|10|3600"));
    // The rows from here on put the owner in name and the record's data in IP, with a NULL TTL.
    // Type 2 is NS, 28 AAAA, 5 CNAME, 16 TXT, 33 SRV and 257 CAA.
    EXPECT_TRUE(has("2|example.com|ns2.example.net|NULL|NULL"));
    EXPECT_TRUE(has("28|www.example.com|2001:db8::80|NULL|NULL"));
    EXPECT_TRUE(has("5|shop.example.com|shops.hosting.example.net|NULL|NULL"));
    // A single text string is stored bare, even with blanks in it; compare the two strings of
    // quoted.example.com below.
    EXPECT_TRUE(
        has("16|example.com|v=spf1 mx ip4:192.0.2.0/24 include:_spf.example.net -all|NULL|NULL"));
    // For SRV the target goes to IP, and priority, weight and port go together to Additional. CAA
    // is split in the same way: the value in IP, the flags and the tag in Additional.
    EXPECT_TRUE(has("33|_sip._tcp.example.com|sip.example.com|10 20 5060|NULL"));
    // The lone dot is the DNS way to say that the service is not offered, so it must survive as
    // data and not be trimmed as a final dot.
    EXPECT_TRUE(has("33|_sips._tcp.example.com|.|0 0 0|NULL"));
    EXPECT_TRUE(has("257|example.com|letsencrypt.org|0 issue|NULL"));
    EXPECT_TRUE(has("257|example.com|mailto:security@example.com|0 iodef|NULL"));
    EXPECT_TRUE(has("2|lab.example.com|ns.lab.example.com|NULL|NULL"));
    // Two strings need quotes to keep them apart, so the stored text is in the form of a zone
    // file: quotes and backslashes are escaped, and the tab is written as the decimal escape \009.
    EXPECT_TRUE(
        has("16|quoted.example.com|\"say \\\"hi\\\"; a backslash \\\\ and a tab:\\009.\" "
            "\"second\"|NULL|NULL"));
    // The DKIM key of 410 bytes: its first 255 in IP, the rest in Additional.
    const std::string dkim = Sqlite3(database,
                                     "SELECT length(IP), length(Additional), "
                                     "substr(IP, 1, 18) FROM \"1\" WHERE name = "
                                     "'sel1._domainkey.example.com';")
                                 .out;
    // 255 + 155 = 410, so no byte is lost or doubled at the cut.
    EXPECT_EQ(dkim, "255|155|v=DKIM1; k=rsa; p=\n");
}

TEST(ZoneFileImport, StrictImportsNothingWhenAnythingIsListed) {
    testing::TempDir dir;
    const auto database = NewDatabase(dir);
    const std::string before = Dump(database);
    const auto strict = Import(database, kZoneFiles / "example.com.zone", {.strict = true});
    EXPECT_EQ(strict.outcome, Outcome::Refused);
    // The same three entries as in the ordinary import; strict only changes what follows from
    // them.
    EXPECT_EQ(strict.listed.size(), 3u);
    EXPECT_NE(strict.error.find("nothing was imported: 3 records"), std::string::npos)
        << strict.error;
    EXPECT_EQ(Dump(database), before);

    // A file whose every record is served as it stands goes in.
    const auto exported = dir / "exported.zone";
    // The database that strict left alone accepts the same file without the flag.
    ASSERT_EQ(Import(database, kZoneFiles / "example.com.zone").outcome, Outcome::Imported);
    // The export holds what Corvane serves, so a strict import of it has nothing to list. It goes
    // into a second database because the first already has the zone and would refuse it for that
    // reason.
    WriteFile(exported, Export(database, "example.com"));
    const auto second = NewDatabase(dir, "second.mdb");
    const auto clean = Import(second, exported, {.strict = true});
    EXPECT_EQ(clean.outcome, Outcome::Imported) << clean.error;
    EXPECT_TRUE(clean.listed.empty()) << ::testing::PrintToString(clean.listed);
}

TEST(ZoneFileImport, RefusesAnExistingZoneUnlessToldToReplaceIt) {
    testing::TempDir dir;
    const auto database = NewDatabase(dir);
    {
        store::ZoneDatabase db(database);
        // Spelled in another letter case than in the file, so the clash is found only if names are
        // compared without regard to case. This zone gets ID 1 and example.org ID 2.
        db.AddZone("Example.COM", "ns.old.example.com", "192.0.2.200");
        db.AddZone("example.org", "ns.example.org", "192.0.2.201");
    }
    // The old zone's serial is ahead of the file's: the replacement carries on above it.
    ASSERT_EQ(Sqlite3(database, "UPDATE ZoneSerial SET Serial = 3000000000 WHERE ID = 1;").exitCode,
              0);
    const std::string before = Dump(database);
    const auto refused = Import(database, kZoneFiles / "example.com.zone");
    EXPECT_EQ(refused.outcome, Outcome::ZoneExists);
    EXPECT_EQ(refused.error, "the zone example.com exists already; nothing was imported");
    EXPECT_EQ(Dump(database), before);

    const auto replaced = Import(database, kZoneFiles / "example.com.zone", {.replace = true});
    ASSERT_EQ(replaced.outcome, Outcome::Imported) << replaced.error;
    // The replacement is a new zone with a new ID: 1 disappears, 3 is assigned, and the other zone
    // keeps its 2.
    EXPECT_EQ(Sqlite3(database, "SELECT ID, \"Domain Name\" FROM DomainList ORDER BY ID;").out,
              "2|example.org\n3|example.com\n");
    // The table of the old zone has to go with it, or it would stay behind with no entry in the
    // list.
    EXPECT_EQ(Sqlite3(database, "SELECT count(*) FROM sqlite_schema WHERE name = '1';").out, "0\n");
    // Only the leading ID is compared, to show that the entry of example.org now comes first; its
    // serial is left out of the check.
    EXPECT_EQ(Sqlite3(database, "SELECT ID, Serial FROM ZoneSerial ORDER BY ID;").out.substr(0, 2),
              "2|");
    // 3000000000 + 1, not the file's 2024061501. A secondary server takes a lower serial for older
    // data and would keep the zone it has. The value is above 2147483647, so it also shows that
    // serials are not cut to a signed 32-bit number.
    EXPECT_EQ(Sqlite3(database, "SELECT Serial FROM ZoneSerial WHERE ID = 3;").out, "3000000001\n");
    EXPECT_EQ(Sqlite3(database, "SELECT count(*) FROM ZoneSerial WHERE ID = 1;").out, "0\n");
}

// The error is compared only as the beginning of the message, so a case may state as little as the
// line number.
struct MalformedFile {
    std::string text;
    std::string error;  // after "corvaned: FILE: "
};

TEST(ZoneFileImport, MalformedFilesChangeNothingAndGetOneLine) {
    testing::TempDir dir;
    const auto database = NewDatabase(dir);
    {
        store::ZoneDatabase db(database);
        // An unrelated zone gives the database content that a failed import could damage.
        db.AddZone("example.org", "ns.example.org", "192.0.2.201");
    }
    const std::string head = "$ORIGIN example.com.\n@ SOA ns1 hostmaster 1 3600 900 1209600 300\n";
    // Some cases sit right at a limit. The TTL 2147483648 is one above the largest allowed. The
    // four labels of 63 letters are valid one by one, but take 4 * 64 = 256 bytes before the
    // origin is added, more than the 255 a name may have. The control byte case gives its length,
    // 16 characters and 2 zero bytes, because a plain literal would end at the first zero. The
    // last case leaves out the head, so nothing says what "@" stands for.
    const std::vector<MalformedFile> files = {
        {head + "www TXT ( \"open\"\nmail A 192.0.2.25\n", "line 3: a parenthesis opened here"},
        {head + "www TXT \"open\n", "line 3: invalid text character"},
        {head + "www A 192.0.2\n", "line 3: invalid IPv4 address"},
        {head + "www 2147483648 A 192.0.2.1\n", "line 3: the TTL 2147483648 is more than"},
        {head + "www XX A 192.0.2.1\n", "line 3:"},
        {head + "$INCLUDE www.zone\n", "line 3: $INCLUDE is refused"},
        {head + std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') +
             "." + std::string(63, 'd') + " A 192.0.2.1\n",
         "line 3: maximal domain name length has exceeded"},
        {head + std::string("www A 192.0.2.1\n\0\0", 18), "line 4: the control byte 0"},
        {"@ SOA ns1 hostmaster 1 3600 900 1209600 300\n",
         "the file names no zone (no SOA record with its owner, or an SOA at \"@\" without "
         "$ORIGIN): give the zone's name"},
    };
    const std::string before = Dump(database);
    for (const auto& file : files) {
        const auto path = dir / "bad.zone";
        WriteFile(path, file.text);
        const auto result =
            RunCommand({CORVANED_PATH, "--import", path.string(), "--database", database.string()});
        EXPECT_EQ(result.exitCode, 1) << file.error;
        EXPECT_EQ(result.out, "");
        const std::string prefix = "corvaned: error: " + path.string() + ": " + file.error;
        // Searching backwards from position 0 can match only at the very start, so this tests for
        // a prefix.
        EXPECT_EQ(result.err.rfind(prefix, 0), 0u) << result.err;
        // Exactly one newline means the whole report is a single line.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_EQ(Dump(database), before) << file.error;
    }
}

// Zones made through the store as the dialogs make them, with rows of the own types added as
// another tool would: one, two, three and five labels.
void AddStoreMadeZones(const std::filesystem::path& database) {
    store::ZoneDatabase db(database);
    // The loop variable is a std::string, not a literal, so that names can be joined to it with
    // plus.
    for (const std::string zone : {"lan", "example.net", "example.co.uk", "a.b.c.example.org"}) {
        const auto id = db.AddZone(zone, "ns1." + zone, "192.0.2.1");
        db.AddRecord(id, {1, "www." + zone, "192.0.2.80", {}});
        db.AddRecord(id, {1, "printer." + zone, "192.0.2.9", {}});
        // The exchanger and its address share one row, as they do after an import.
        db.AddRecord(id, {15, "mail." + zone, "192.0.2.25", "10"});
        db.AddRecord(id, {28, "www." + zone, "2001:db8::80", {}});
        db.AddRecord(id, {16, zone, "v=spf1 mx -all", {}});
        db.AddRecord(id, {5, "ftp." + zone, "www." + zone, {}});
    }
}

// A zone goes from the first database to a file and from there into the second. Its export from
// the second must be the same text, so neither direction may drop, reorder or reword anything.
TEST(ZoneFileExport, ReadsBackTheSameFile) {
    testing::TempDir dir;
    const auto first = NewDatabase(dir, "first.mdb");
    AddStoreMadeZones(first);
    ASSERT_EQ(Import(first, kZoneFiles / "example.com.zone").outcome, Outcome::Imported);
    ASSERT_EQ(Import(first, kZoneFiles / "2.0.192.in-addr.arpa.zone").outcome, Outcome::Imported);
    const auto second = NewDatabase(dir, "second.mdb");
    for (const std::string zone : {"lan", "example.net", "example.co.uk", "a.b.c.example.org",
                                   "example.com", "2.0.192.in-addr.arpa"}) {
        const std::string exported = Export(first, zone);
        const auto file = dir / (zone + ".zone");
        WriteFile(file, exported);
        const auto imported = Import(second, file);
        ASSERT_EQ(imported.outcome, Outcome::Imported) << imported.error;
        // An export contains only what is served as it stands, so reading it back must list
        // nothing.
        EXPECT_TRUE(imported.listed.empty()) << ::testing::PrintToString(imported.listed);
        EXPECT_EQ(Export(second, zone), exported) << zone;
    }
    // The command line's export is the same file.
    const auto printed =
        RunCommand({CORVANED_PATH, "--export", "example.com.", "--database", second.string()});
    EXPECT_EQ(printed.exitCode, 0) << printed.err;
    // The program read the second database and the library the first, so this also compares the
    // two routes. The name was given with a final dot, which must not matter.
    EXPECT_EQ(printed.out, Export(first, "example.com"));
    EXPECT_EQ(printed.err, "");
    const auto missing =
        RunCommand({CORVANED_PATH, "--export", "example.invalid", "--database", second.string()});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.err, "corvaned: error: there is no zone example.invalid\n");
    const auto nowhere = (dir / "nowhere.mdb").string();
    const auto noDatabase = RunCommand({CORVANED_PATH, "--export", "lan", "--database", nowhere});
    EXPECT_EQ(noDatabase.exitCode, 1);
    EXPECT_EQ(noDatabase.err.rfind("corvaned: error: Cannot open the zone database " + nowhere + ": ", 0),
              0u)
        << noDatabase.err;
    // SQLite can create a file that it is asked to open. A mistyped path must end in an error and
    // not in a new empty database.
    EXPECT_FALSE(std::filesystem::exists(nowhere));
}

TEST(ZoneFileExport, ListsTheRowsItCannotWrite) {
    testing::TempDir dir;
    const auto database = NewDatabase(dir);
    {
        store::ZoneDatabase db(database);
        // AddZone writes the name server's address as row 1, so the rows below are 2, 3 and 4, the
        // numbers used in the warnings.
        const auto id = db.AddZone("example.com", "ns1.example.com", "192.0.2.1");
        db.AddRecord(id, {15, "mx1.example.com", "192.0.2.25", "10"});
        db.AddRecord(id, {15, "mx2.example.com", "192.0.2.26", "20"});
        db.AddRecord(id, {28, "v6.example.com", "not an address", {}});
    }
    const auto result =
        RunCommand({CORVANED_PATH, "--export", "example.com", "--database", database.string()});
    // Rows that cannot be written are warnings, not a failure: the rest of the zone still goes to
    // standard output, and the warnings are kept apart on standard error.
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err,
              "corvaned: warning: example.com: row 3 (type 15, mx2.example.com): A second mail exchanger: "
              "MX queries get only the zone's first\n"
              "corvaned: warning: example.com: row 4 (type 28, v6.example.com): The IPv6 address \"not an "
              "address\" is not valid\n");
    // No TTL is stored for this row, so the record is written with a default, here 86401.
    EXPECT_NE(result.out.find("@\t86401\tIN\tMX\t10 mx1.example.com.\n"), std::string::npos);
    // An older file's table, without the TTL column, reads as default TTLs; a TTL that is not a
    // number is listed.
    ASSERT_EQ(Sqlite3(database,
                      "ALTER TABLE \"1\" ADD COLUMN TTL int; "
                      "UPDATE \"1\" SET TTL = 'soon' WHERE rowid = 1;")
                  .exitCode,
              0);
    const auto odd =
        RunCommand({CORVANED_PATH, "--export", "example.com", "--database", database.string()});
    // SQLite keeps the text "soon" in an int column as text. It is read as -1, which is out of
    // range, so the row is listed instead of silently getting a default.
    EXPECT_NE(
        odd.err.find("row 1 (type 1, ns1.example.com): The TTL -1 is not from 0 to 2147483647"),
        std::string::npos)
        << odd.err;
}

// The records of the standard form, by name and type, absolute owners: what a peer serving the
// exported file must answer.
std::map<std::pair<std::string, std::string>, std::set<std::string>> Sets(
    const std::string& zone, const std::filesystem::path& database) {
    store::ZoneDatabase db(database);
    // Used below without a check, so the zone must exist in the database.
    const auto stored = db.ReadZone(zone);
    std::string problem;
    const auto form =
        records::MakeStandardForm(stored->name, stored->serial, stored->rows, problem);
    std::map<std::pair<std::string, std::string>, std::set<std::string>> sets;
    for (const auto& record : form->records) {
        // The empty origin makes the names come out in full, and the spacing is evened out so that
        // the lines can be compared with what a peer prints.
        const std::string line =
            testing::OneBlankApart(records::PresentRecord(record, records::Name()));
        // A set, because the order of the records in a DNS answer carries no meaning.
        sets[{record.owner.presentation(), records::TypeName(record.type)}].insert(line);
    }
    return sets;
}

// Records compared as DNS compares names, without regard to letter case: Knot gives the names
// of its answers, and in their data, in small letters.
template <typename Lines>
std::set<std::string> Folded(const Lines& lines) {
    // Takes the list a peer returns as well as the sets built above. The result is a set, so order
    // and repetition drop out of the comparison. An expected value written out by hand must be in
    // small letters throughout, "in ns" and not "IN NS".
    std::set<std::string> folded;
    for (std::string line : lines) {
        std::transform(line.begin(), line.end(), line.begin(), records::LowerAscii);
        folded.insert(line);
    }
    return folded;
}

// Every exported zone validated by named-checkzone, then served by NSD (asked with dig) and by
// Knot (asked with kdig), which answer every name and type of the standard form with its
// records, names without records from the wildcard, and names below the delegation with a
// referral and its glue.
TEST(ZoneFileExport, IsServedByNsdAndKnotAsTheStandardFormSays) {
    testing::TempDir dir;
    const auto database = NewDatabase(dir);
    AddStoreMadeZones(database);
    ASSERT_EQ(Import(database, kZoneFiles / "example.com.zone").outcome, Outcome::Imported);
    ASSERT_EQ(Import(database, kZoneFiles / "2.0.192.in-addr.arpa.zone").outcome,
              Outcome::Imported);
    // The reverse zone is asked for in capitals although it was imported in small letters, so
    // export and lookup have to find it without regard to case.
    const std::vector<std::string> zones = {"lan",           "example.net",
                                            "example.co.uk", "a.b.c.example.org",
                                            "example.com",   "2.0.192.IN-ADDR.ARPA"};
    std::vector<PeerServer::Zone> served;
    for (const auto& zone : zones) {
        const auto file = dir / (zone + ".zone");
        WriteFile(file, Export(database, zone));
        const auto check = RunCommand({"named-checkzone", "-q", zone, file.string()});
        // The second run, without -q, is evaluated only when the check fails, and puts the tool's
        // own explanation into the failure message.
        EXPECT_EQ(check.exitCode, 0)
            << zone << ": " << RunCommand({"named-checkzone", zone, file.string()}).out;
        served.push_back({zone, file});
    }
    for (const auto kind : {PeerServer::Kind::Nsd, PeerServer::Kind::Knot}) {
        SCOPED_TRACE(kind == PeerServer::Kind::Nsd ? "nsd" : "knotd");
        // Lives for one round of the loop, so the first server object is destroyed before the
        // second is made. Both serve the same files.
        const PeerServer peer(kind, served);
        for (const auto& zone : zones) {
            for (const auto& [key, records] : Sets(zone, database)) {
                const auto& [owner, type] = key;
                // Below the delegation the answer is a referral, checked below.
                if (owner.find("lab.example.com.") != std::string::npos) continue;
                EXPECT_EQ(Folded(peer.Ask(owner, type)), Folded(records)) << owner << " " << type;
            }
            const std::string nowhere = "nowhere." + zone + ".";
            // No record has this name, so one answer means the wildcard supplied it. Only the
            // count is checked here, since the data differs between zones.
            EXPECT_EQ(peer.Ask(nowhere, "A").size(), 1u) << nowhere;
            EXPECT_EQ(peer.Ask(nowhere, "MX").size(), 1u) << nowhere;
        }
        // The answer carries the name that was asked for, not the wildcard's own name.
        EXPECT_EQ(peer.Ask("nowhere.example.com.", "A"),
                  std::vector<std::string>{"nowhere.example.com. 3600 IN A 192.0.2.80"});
        // The names below lab.example.com are delegated, so the server does not answer the
        // question itself but names the two servers responsible.
        EXPECT_EQ(Folded(peer.Ask("host.lab.example.com.", "A", PeerServer::Section::Authority)),
                  (std::set<std::string>{"lab.example.com. 3600 in ns ns.lab.example.com.",
                                         "lab.example.com. 3600 in ns ns2.example.net."}));
        // Only ns.lab.example.com gets its addresses here: it lies below the delegation and could
        // not be found without them. ns2.example.net is outside the zone, so the zone holds no
        // address for it.
        EXPECT_EQ(Folded(peer.Ask("host.lab.example.com.", "A", PeerServer::Section::Additional)),
                  (std::set<std::string>{"ns.lab.example.com. 3600 in a 192.0.2.53",
                                         "ns.lab.example.com. 3600 in aaaa 2001:db8::53"}));
    }
}

TEST(ZoneFileImport, CommandLineImportsAndSaysWhatItListed) {
    testing::TempDir dir;
    const auto database = NewDatabase(dir);
    const auto file = kZoneFiles / "2.0.192.in-addr.arpa.zone";
    const auto result = RunCommand({CORVANED_PATH, "--import", file.string(), "--zone",
                                    "2.0.192.in-addr.arpa.", "--database", database.string()});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // The summary goes to standard output and the warnings to standard error. The one listed
    // record is the SOA, whose TTL of 86400 in the file is served as 3600.
    EXPECT_EQ(result.out, "corvaned: imported the zone 2.0.192.in-addr.arpa from " + file.string() +
                              ": 6 records in 5 rows; not served as the file has them: 1 (listed "
                              "above)\n");
    EXPECT_EQ(result.err, "corvaned: warning: " + file.string() +
                              ": line 4: @ 86400 IN SOA ns1.example.com. "
                              "hostmaster.2.0.192.IN-ADDR.ARPA. 7 3600 900 1209600 300: Corvane's "
                              "own SOA values stand: its TTL is served as 3600\n");
    const auto again =
        RunCommand({CORVANED_PATH, "--import", file.string(), "--database", database.string()});
    // Run without --zone, so the name comes from the file itself and still meets the zone imported
    // just before.
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_NE(again.err.find("exists already; nothing was imported (--replace replaces it)"),
              std::string::npos)
        << again.err;
    const auto strict = RunCommand({CORVANED_PATH, "--import", file.string(), "--replace",
                                    "--strict", "--database", database.string()});
    // --replace lifts the refusal over the existing zone, but --strict still applies, and the SOA
    // that was only a warning above now stops the import.
    EXPECT_EQ(strict.exitCode, 1);
    EXPECT_NE(strict.err.find("nothing was imported: 1 records of"), std::string::npos)
        << strict.err;
}

// What the window calls: the same file, written whole or not at all.
TEST(ZoneFileExport, WritesTheFileWhole) {
    testing::TempDir dir;
    const auto database = NewDatabase(dir);
    AddStoreMadeZones(database);
    store::ZoneDatabase db(database);
    const auto file = dir / "lan.zone";
    // Existing content that the export must replace as a whole, not append to or refuse.
    WriteFile(file, "an older export");
    const auto written = zonefile::ExportZoneFile(db, "lan", file);
    ASSERT_TRUE(written.exported) << written.error;
    EXPECT_EQ(ReadFile(file), zonefile::ExportZone(db, "lan").text);
    // The text is written under a name with .partial added, as the error below shows. After a
    // success no such file may be left.
    EXPECT_FALSE(std::filesystem::exists(dir / "lan.zone.partial"));
    // A missing folder is reported, not created, and the error names the partial file because that
    // is the one that could not be opened.
    const auto nowhere = zonefile::ExportZoneFile(db, "lan", dir / "missing" / "lan.zone");
    EXPECT_FALSE(nowhere.exported);
    EXPECT_EQ(nowhere.error, (dir / "missing" / "lan.zone.partial").string() +
                                 " cannot be written: No such file or directory");
}

// An imported zone is answered at once by corvaned, its A, MX and SOA as the file has them.
TEST(ZoneFileImport, IsServedByCorvaned) {
    testing::TempDir dir;
    const auto database = NewDatabase(dir);
    ASSERT_EQ(Import(database, kZoneFiles / "example.com.zone").outcome, Outcome::Imported);
    testing::Daemon daemon(database);
    // With +short dig prints only the data of the answer, so the output can be compared directly.
    // Three tries of five seconds allow for a slow start or a lost packet. The port is asked of
    // the daemon rather than fixed.
    const auto dig = [&](const std::string& name, const std::string& type) {
        return RunCommand({"dig", "@127.0.0.1", "-p", std::to_string(daemon.port()), "+short",
                           "+tries=3", "+time=5", name, type})
            .out;
    };
    EXPECT_EQ(dig("www.example.com", "A"), "192.0.2.80\n");
    EXPECT_EQ(dig("mail.example.com", "A"), "192.0.2.25\n");
    // Of the file's two exchangers only the one with preference 10 is served; the other was listed
    // at the import.
    EXPECT_EQ(dig("example.com", "MX"), "10 mail.example.com.\n");
    // The serial is the file's own, but the four values after it are Corvane's: refresh is 3600
    // here where the file has 7200.
    EXPECT_EQ(dig("example.com", "SOA"),
              "ns1.example.com. hostmaster.example.com. 2024061501 3600 900 1209600 300\n");
    EXPECT_EQ(daemon.Stop(), 0);
}

}  // namespace
}  // namespace corvane
