// Master files read with the zone scanner, the rows their zones become and what is listed,
// and the file written back: without a database.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "records/standard_form.h"
#include "tests/support/hex.h"
#include "tests/support/temp_dir.h"
#include "zonefile/import_plan.h"
#include "zonefile/master_file.h"
#include "zonefile/master_file_writer.h"

namespace corvane {
namespace {

using records::Name;
using records::Row;
using zonefile::ScanMasterText;

// Only for names known to be valid: the result is dereferenced unchecked, and the problem text is
// dropped.
Name MakeName(std::string_view dotted) {
    std::string problem;
    return *Name::FromDotted(dotted, problem);
}

// Each record as one master-file line with its starting line: "N: owner TTL IN TYPE data".
std::vector<std::string> Lines(const zonefile::ScannedFile& scanned, const Name& origin) {
    std::vector<std::string> lines;
    for (const auto& record : scanned.records) {
        std::string text = records::PresentRecord(record.record, origin);
        // PresentRecord puts tabs between the fields; spaces keep the expected strings readable.
        std::replace(text.begin(), text.end(), '\t', ' ');
        lines.push_back(std::to_string(record.line) + ": " + text);
    }
    return lines;
}

// One text mixes the forms to be read: CRLF line ends, comments, a record spread over lines by
// parentheses, an owner left out, TTL and class in either order, a changed $ORIGIN, and escapes.
// "\059" is a decimal escape for a semicolon, which inside quotes is data and starts no comment;
// "\032" is a space within a label.
TEST(MasterFile, ReadsTheSyntaxOtherServersWrite) {
    const Name origin = MakeName("example.com");
    const auto scanned = ScanMasterText(
        "; comment\r\n"
        "$TTL 1h\r\n"
        "@ IN SOA ns1 hostmaster ( 1 ; serial\r\n"
        "   2 3 4 5 )\r\n"
        "\tNS ns1.example.com.\r\n"
        "www 60 IN A 192.0.2.1\r\n"
        "www IN 60 AAAA 2001:db8::1 ; class first\r\n"
        "$ORIGIN sub.example.com.\r\n"
        "host A 192.0.2.2\r\n"
        "txt TXT \"a \\\"b\\\" \\059\" ( \"second\"\r\n"
        "   )\r\n"
        "odd\\.name\\032x A 192.0.2.3\r\n"
        "@ MX 10 mail.example.com.\r\n",
        origin);
    ASSERT_FALSE(scanned.error) << *scanned.error;
    EXPECT_EQ(Lines(scanned, origin),
              (std::vector<std::string>{
                  "3: @ 3600 IN SOA ns1.example.com. hostmaster.example.com. 1 2 3 4 5",
                  "5: @ 3600 IN NS ns1.example.com.",
                  "6: www 60 IN A 192.0.2.1",
                  "7: www 60 IN AAAA 2001:db8::1",
                  "9: host.sub 3600 IN A 192.0.2.2",
                  "10: txt.sub 3600 IN TXT \"a \\\"b\\\" ;\" \"second\"",
                  "12: odd\\.name\\032x.sub 3600 IN A 192.0.2.3",
                  "13: sub 3600 IN MX 10 mail.example.com.",
              }));
}

struct MalformedCase {
    std::string what;
    std::string text;
    std::string error;  // the start of the one-line error
};

// The longest label allowed. One more byte makes 64, which is refused; four such labels take 4 *
// 64 + 1 = 257 bytes on the wire, over the limit of 255 for a name. It stands before the table
// because the table's initializer uses it.
const std::string k63(63, 'a');

const std::vector<MalformedCase> kMalformed = {
    {"an unterminated parenthesis", "a A 192.0.2.1\nb TXT ( \"x\"\nc A 192.0.2.2\n",
     "line 2: a parenthesis opened here is not closed"},
    {"a parenthesis closed twice", "a A 192.0.2.1\nb TXT ( \"x\" ) )\n",
     "line 2: too many right parentheses"},
    {"an unterminated quote", "a A 192.0.2.1\nb TXT \"abc\nc A 192.0.2.2\n",
     "line 2: invalid text character (a quote that is not closed"},
    {"a bad IPv4 address", "\n\na A 192.0.2.256\n", "line 3: invalid IPv4 address"},
    {"a bad IPv6 address", "a AAAA 2001:db8::1::2\n", "line 1: invalid IPv6 address"},
    {"a label over 63 bytes", "a" + k63 + " A 192.0.2.1\n",
     "line 1: maximal domain name label length has exceeded"},
    {"a name over 255 bytes", k63 + "." + k63 + "." + k63 + "." + k63 + ". A 192.0.2.1\n",
     "line 1: maximal domain name length has exceeded"},
    {"a TTL over 2^31 - 1", "a A 192.0.2.1\na 2147483648 A 192.0.2.1\n",
     "line 2: the TTL 2147483648 is more than 2147483647"},
    {"a TTL over 32 bits", "a 4294967296 A 192.0.2.1\n", "line 1: number is bigger than 32 bits"},
    {"a $TTL over 2^31 - 1", "$TTL 4294967295\n\na A 192.0.2.1\n",
     "line 3: the TTL 4294967295 is more than"},
    {"an unknown class", "a A 192.0.2.1\nb XY A 192.0.2.1\n", "line 2: invalid number"},
    {"the class CHAOS", "a CH TXT \"x\"\n", "line 1: unsupported record type or class"},
    {"an unknown type", "a FOO 1\n", "line 1:"},
    {"a NUL byte", std::string("a A 192.0.2.1\n\nb TXT \"x\0y\"\n", 24),
     "line 3: the control byte 0 is there"},
    {"binary data",
     "\x7f"
     "ELF\x02\x01\x01",
     "line 1: the control byte 127 is there"},
    {"$INCLUDE", "a A 192.0.2.1\n$INCLUDE /etc/passwd\n", "line 2: $INCLUDE is refused"},
    {"$INCLUDE after a comment", "; one\n; two\n\n$INCLUDE other.zone example.com.\n",
     "line 4: $INCLUDE is refused"},
    {"$GENERATE", "$GENERATE 1-9 host$ A 192.0.2.$\n", "line 1: unknown directive"},
    {"a relative $ORIGIN", "$ORIGIN relative\n", "line 1: invalid FQDN zone origin"},
    {"data left over", "a A 192.0.2.1 extra\n", "line 1: unexpected data"},
};

TEST(MasterFile, RefusesEveryMalformedFileWithOneLine) {
    for (const auto& c : kMalformed) {
        const auto scanned = ScanMasterText(c.text, MakeName("example.com"));
        ASSERT_TRUE(scanned.error) << c.what;
        // rfind with position 0 can match only at the start, so this asks whether the message
        // begins with the expected text.
        EXPECT_EQ(scanned.error->rfind(c.error, 0), 0u) << c.what << ": " << *scanned.error;
        EXPECT_EQ(scanned.error->find('\n'), std::string::npos) << c.what;
        EXPECT_TRUE(scanned.records.empty()) << c.what;
    }
}

// The size limit is met with a sparse file: 1000 short records, then zero bytes up to 100,000,000,
// well past 64 MiB (67,108,864 bytes). The stream lives in its own block so that it is flushed and
// closed before the file is extended; a later flush would come after the truncate.
TEST(MasterFile, RefusesAFileOfAHundredMegabytesByItsLine) {
    testing::TempDir dir;
    const auto file = dir / "huge.zone";
    {
        std::ofstream out(file);
        for (int i = 0; i < 1000; ++i) out << "host" << i << " A 192.0.2.1\n";
    }
    // The rest is a hole: 100 MB that costs no disk.
    ASSERT_EQ(truncate(file.c_str(), 100'000'000), 0);
    const auto scanned = zonefile::ScanMasterFile(file, MakeName("example.com"));
    ASSERT_TRUE(scanned.error);
    // The zero bytes hold no newline, so the line is the one after the 1000 written. The size is
    // what is reported, not the control bytes in the hole.
    EXPECT_EQ(*scanned.error, "line 1001: the file goes on past 64 MiB, more than an import reads");

    // A file that cannot be opened has no line to name, so its error has no "line N:" and carries
    // the system's text.
    const auto missing = zonefile::ScanMasterFile(dir / "missing.zone", MakeName("example.com"));
    ASSERT_TRUE(missing.error);
    EXPECT_EQ(*missing.error, "cannot be read: No such file or directory");
}

// The plan of a zone's text: its rows as "type|name|IP|Additional|TTL" and its listing.
struct Planned {
    std::vector<std::string> rows;
    std::vector<std::string> listed;
    // Empty when the plan has no serial, and also when planning failed.
    std::optional<std::uint32_t> serial;
};

// Scans the text with the zone's name as origin and plans its rows with the same name as apex.
// Failures are reported with EXPECT, since ASSERT cannot be used in a function that returns a
// value; a failed plan gives back an empty Planned, so the caller's comparisons fail too without
// reading a missing plan.
Planned Plan(const std::string& zone, const std::string& text) {
    const Name apex = MakeName(zone);
    const auto scanned = ScanMasterText(text, apex);
    EXPECT_FALSE(scanned.error) << scanned.error.value_or("");
    std::string error;
    const auto plan = zonefile::PlanImport(apex, scanned.records, error);
    EXPECT_TRUE(plan) << error;
    Planned planned;
    if (!plan) return planned;
    // Keeps a missing column apart from an empty one: an exchanger without a known address shows
    // as "15|mx.provider.net||5|NULL", with IP empty and Additional set.
    const auto text_of = [](const std::optional<std::string>& value) {
        return value.value_or("NULL");
    };
    for (const Row& row : plan->rows) {
        planned.rows.push_back(std::to_string(row.type) + "|" + text_of(row.name) + "|" +
                               text_of(row.ip) + "|" + text_of(row.additional) + "|" +
                               (row.ttl ? std::to_string(*row.ttl) : "NULL"));
    }
    for (const auto& listed : plan->listed) {
        planned.listed.push_back(std::to_string(listed.line) + ": " + listed.record + ": " +
                                 listed.reason);
    }
    planned.serial = plan->serial;
    return planned;
}

TEST(ImportPlan, MakesTheFirstRowTheSoasNameServer) {
    const auto planned = Plan("example.com",
                              "@ 3600 SOA ns1 hostmaster 42 3600 900 1209600 300\n"
                              "@ 3600 NS ns1\n"
                              "@ 3600 NS ns2.example.net.\n"
                              "www 20865 A 192.0.2.80\n"
                              "ns1 20865 A 192.0.2.1\n"
                              "@ 86401 MX 10 mail\n"
                              "mail 600 A 192.0.2.25\n");
    // A row has a TTL only where the file's differs from the one served by default: 20865 for an
    // address and 86401 for the MX give NULL, while the 600 of mail is kept. The MX row also
    // carries its exchanger's address. The NS record for ns1 needs no row of its own, as the first
    // row already stands for it, and so it is not listed either. For ns2 the target goes in the IP
    // column.
    EXPECT_EQ(planned.rows, (std::vector<std::string>{
                                "1|ns1.example.com|192.0.2.1|NULL|NULL",
                                "1|www.example.com|192.0.2.80|NULL|NULL",
                                "1|mail.example.com|192.0.2.25|NULL|600",
                                "15|mail.example.com|192.0.2.25|10|NULL",
                                "2|example.com|ns2.example.net|NULL|NULL",
                            }));
    EXPECT_TRUE(planned.listed.empty()) << ::testing::PrintToString(planned.listed);
    EXPECT_EQ(planned.serial, 42u);
}

// The primary lies outside the zone and the text has no address for it, so the first row takes the
// wildcard's address, 192.0.2.9. The wildcard therefore gets no row of its own and is not listed
// as lost. The apex has a different address and needs its own row. The MX of the wildcard becomes
// the zone's MX row, with an empty IP because the text gives no address for that exchanger.
TEST(ImportPlan, TakesTheWildcardAsTheFallbackAddress) {
    const auto planned = Plan("example.com",
                              "@ 3600 SOA ns.provider.net. hostmaster 1 3600 900 1209600 300\n"
                              "@ 3600 NS ns.provider.net.\n"
                              "* 20865 A 192.0.2.9\n"
                              "* 86401 MX 5 mx.provider.net.\n"
                              "@ 20865 A 192.0.2.10\n");
    EXPECT_EQ(planned.rows, (std::vector<std::string>{
                                "1|ns.provider.net|192.0.2.9|NULL|NULL",
                                "1|example.com|192.0.2.10|NULL|NULL",
                                "15|mx.provider.net||5|NULL",
                            }));
    EXPECT_TRUE(planned.listed.empty()) << ::testing::PrintToString(planned.listed);
}

// Nearly every way a record can differ from what will be served, one or two records for each. The
// numbers in the comments are the line numbers of the text and must match the expected listing, so
// a line added in the middle shifts all that follow.
TEST(ImportPlan, ListsEveryRecordNotServedAsTheFileHasIt) {
    const auto planned = Plan("example.com",
                              /* 1 */
                              "@ 86400 SOA ns1 admin.example.net. 1 7200 900 1209600 300\n"
                              /* 2 */
                              "@ 3600 NS ns1\n"
                              /* 3 */
                              "@ 86400 NS ns2.example.net.\n"
                              /* 4 */
                              "ns1 20865 A 192.0.2.1\n"
                              /* 5 */
                              "ns1 20865 A 192.0.2.2\n"
                              /* 6 */
                              "@ 86401 MX 20 backup.example.net.\n"
                              /* 7 */
                              "@ 86401 MX 10 mail\n"
                              /* 8 */
                              "host 86401 MX 10 mail\n"
                              /* 9 */
                              "@ 300 HINFO \"PC\" \"Linux\"\n"
                              /* 10 */
                              "other.example.org. 300 A 192.0.2.3\n"
                              /* 11 */
                              "* 20865 A 192.0.2.99\n"
                              /* 12 */
                              "*.sub 300 TXT \"wild\"\n"
                              /* 13 */
                              "alias 300 CNAME target.example.net.\n"
                              /* 14 */
                              "alias 300 TXT \"beside the CNAME\"\n"
                              /* 15 */ "big 300 TXT \"" +
                                  std::string(255, 'a') + "\" \"" + std::string(255, 'b') +
                                  "\" \"c\"\n"
                                  /* 16 */
                                  "t 300 TXT \"one\"\n"
                                  /* 17 */
                                  "t 600 TXT \"two\"\n"
                                  /* 18 */
                                  "dot 300 CNAME a\\.b.example.net.\n"
                                  /* 19 */ "ns1 20865 A 192.0.2.1\n");
    EXPECT_EQ(
        planned.listed,
        (std::vector<std::string>{
            "1: @ 86400 IN SOA ns1.example.com. admin.example.net. 1 7200 900 1209600 300: "
            "Corvane's own SOA values stand: its mailbox is served as "
            "hostmaster.example.com.; its timers are served as 3600 900 1209600 300; its "
            "TTL is served as 3600",
            "3: @ 86400 IN NS ns2.example.net.: Its TTL 86400: the apex's NS records are "
            "served with 3600",
            "5: ns1 20865 IN A 192.0.2.2: A second address of its name: Corvane answers "
            "address queries with one",
            "6: @ 86401 IN MX 20 backup.example.net.: A second MX: Corvane answers MX "
            "queries with one exchanger, 10 mail.example.com.",
            "8: host 86401 IN MX 10 mail.example.com.: An MX below the apex: Corvane "
            "answers every name's MX queries with the zone's one mail exchanger",
            "9: @ 300 IN HINFO \\# 9 025043054C696E7578: Type HINFO is not one Corvane "
            "serves",
            "10: other.example.org. 300 IN A 192.0.2.3: Its name is outside the zone "
            "example.com.",
            "11: * 20865 IN A 192.0.2.99: Corvane serves 192.0.2.1 there instead",
            "12: *.sub 300 IN TXT \"wild\": Its name starts with \"*\": a secondary answers "
            "every name under it without records of its own from it, where Corvane answers "
            "only the name itself",
            "14: alias 300 IN TXT \"beside the CNAME\": Hidden by the CNAME at its name",
            "15: big 300 IN TXT \"" + std::string(255, 'a') + "\" \"" + std::string(255, 'b') +
                "\" \"c\": The text is 511 characters long in a row; the columns hold 510",
            "17: t 600 IN TXT \"two\": Its TTL 600 is served as 300, the lowest of its set",
            "18: dot 300 IN CNAME a\\.b.example.net.: The target a\\.b.example.net. has a "
            "label holding a dot, or ends in a space, which a row cannot hold",
        }));
}

// Records made by hand, not by the scanner: data that does not read as its type is listed.
TEST(ImportPlan, ListsDataThatDoesNotReadAsItsType) {
    // Each record is its line, then owner, type, TTL and wire data, and each one's data ends too
    // early. The A has 3 bytes of 4; the MX has 1 byte where the preference alone takes 2; the NS
    // announces a label of 3 bytes and has 2; the SOA has two root names and a single byte of its
    // numbers; the TXT announces 5 bytes and has 1.
    const Name apex = MakeName("example.com");
    const std::vector<zonefile::FileRecord> records = {
        {1, {apex, 1, 3600, testing::FromHex("01 02 03"), {}}},
        {2, {apex, 15, 3600, testing::FromHex("00"), {}}},
        {3, {apex, 2, 3600, testing::FromHex("03 61 62"), {}}},
        {4, {apex, 6, 3600, testing::FromHex("00 00 00"), {}}},
        {5, {apex, 16, 3600, testing::FromHex("05 61"), {}}},
    };
    std::string error;
    // Unreadable data does not fail the plan: each record is listed with a reason and the planning
    // goes on.
    const auto plan = zonefile::PlanImport(apex, records, error);
    ASSERT_TRUE(plan) << error;
    std::vector<std::string> reasons;
    for (const auto& listed : plan->listed) {
        reasons.push_back(std::to_string(listed.line) + ": " + listed.reason);
    }
    EXPECT_EQ(reasons, (std::vector<std::string>{
                           "1: Its data does not read as A",
                           "2: Its data does not read as MX",
                           "3: Its data does not read as NS",
                           "4: Its data does not read as SOA",
                           "5: The TXT data does not read as its type",
                       }));
    // None of the five records could give a row, yet the plan still holds one.
    EXPECT_EQ(plan->rows.size(), 1u);
}

// Unlike a bad record, a bad zone name fails the whole plan. A default Name is the root, shown as
// "." in the message. The second name is one label of three bytes, "a.b", whose dot is data; it is
// built from wire form to keep that dot inside the label. Written as plain dotted text it would
// look like two labels.
TEST(ImportPlan, RefusesAZoneNameNoZoneCanHave) {
    std::string error;
    EXPECT_FALSE(zonefile::PlanImport(Name(), {}, error));
    EXPECT_EQ(error, "The zone's name . cannot be a zone's name here");
    EXPECT_FALSE(
        zonefile::PlanImport(*Name::FromWire(testing::FromHex("03 61 2e 62 00")), {}, error));
}

TEST(MasterFileWriter, WritesTheFormOneRecordALine) {
    std::string problem;
    const auto form = records::MakeStandardForm(
        "Example.com", 9,
        std::vector<Row>{{1, "ns1.example.com", "192.0.2.1", {}, {}},
                         {16, "Example.com", "\"v=spf1 -all\"", {}, {}},
                         {28, "deep.er.example.com", "2001:db8::1", {}, 60}},
        problem);
    ASSERT_TRUE(form) << problem;
    // The apex comes first, then the wildcard, then the other names. Owners are relative to
    // $ORIGIN while names in the data are written in full with a final dot, and the zone keeps the
    // capital it was given. The AAAA row's own TTL of 60 is written; rows without one get their
    // type's default, such as 20865 for an address and 3600 for the TXT.
    EXPECT_EQ(zonefile::MasterFileText(*form),
              "$ORIGIN Example.com.\n"
              "@\t3600\tIN\tSOA\tns1.example.com. hostmaster.Example.com. 9 3600 900 1209600 300\n"
              "@\t3600\tIN\tNS\tns1.example.com.\n"
              "@\t20865\tIN\tA\t192.0.2.1\n"
              "@\t86401\tIN\tMX\t50 mx1.Example.com.\n"
              "@\t3600\tIN\tTXT\t\"v=spf1 -all\"\n"
              "*\t20865\tIN\tA\t192.0.2.1\n"
              "*\t86401\tIN\tMX\t50 mx1.Example.com.\n"
              "deep.er\t60\tIN\tAAAA\t2001:db8::1\n"
              "ns1\t20865\tIN\tA\t192.0.2.1\n");
}

}  // namespace
}  // namespace corvane
