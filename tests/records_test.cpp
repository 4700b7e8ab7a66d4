// What a zone table's row means: each row type's texts against its record's wire bytes, both
// ways, the values that do not read, and the records' master-file text as dig prints it.
#include <gtest/gtest.h>

#include <string>

#include "records/name.h"
#include "records/record.h"
#include "records/row.h"
#include "tests/support/hex.h"

namespace corvane {
namespace {

using records::Name;
using records::ResourceRecord;
using records::Row;
using testing::Bytes;
using testing::Concat;
using testing::FromHex;
using testing::FromText;
using testing::ToHex;

// The wire names of the table below.
const Bytes kRecTest = FromHex("03 72 65 63 04 74 65 73 74 00");  // rec.test
// Puts one label in front of a wire name: the length byte, the text, then the parent's bytes,
// whose final zero also ends the new name. Under("mx", kRecTest) is 02 6d 78 followed by rec.test.
// The length is not checked, so a label over 63 bytes would give bytes that are no name. Nothing
// here goes through Name, which keeps the expected bytes independent of the code under test.
Bytes Under(std::string_view label, const Bytes& parent) {
    return Concat({Bytes{static_cast<std::uint8_t>(label.size())}, FromText(label), parent});
}

// Returns a value, so it cannot use ASSERT, which needs a void function. A text that does not read
// fails the running test through EXPECT, and the caller goes on with a default Name.
Name MakeName(std::string_view dotted) {
    std::string problem;
    auto name = Name::FromDotted(dotted, problem);
    EXPECT_TRUE(name) << dotted << ": " << problem;
    return name.value_or(Name());
}

// 255 bytes is the most that one string of a TXT record, and one text column of a row, can hold;
// k45 is what is left of a 300-byte text. Both must be defined above the tables, which copy them
// while the file's constants are initialized in order.
const std::string k255(255, 'x');
const std::string k45(45, 'y');

// A row and the record it must read as. The expected side is written as plain bytes and numbers,
// so an error shared by reading and writing still shows.
struct RowCase {
    std::string what;
    // The braces give type, name, IP, Additional and TTL in that order. An empty {} is NULL, which
    // differs from "": an MX row may have an empty IP, while a NULL in a needed column is refused.
    Row row;
    // Usually the row's name, with its letter case kept. For MX it is the zone's apex, and the
    // row's name goes into the RDATA as the exchanger.
    Bytes owner;
    std::uint16_t type;
    // For a row without a TTL this is the type's default: 20865 for A, 86401 for MX and 3600 for
    // the others in the table. A TTL of 0 is a value of its own and does not select the default.
    std::uint32_t ttl;
    Bytes rdata;
    // Where in the RDATA a name starts that a message may compress: 0 for NS, CNAME and PTR, 2 for
    // MX, after its two preference bytes. SRV has none although it ends in a name, because that
    // name has to be sent in full.
    std::optional<std::size_t> compressibleName;
    bool backAsGiven = true;  // the record's row is the row given, texts and all
};

// Zone rec.test; an MX row's record stands at the apex.
const std::vector<RowCase> kRowCases = {
    {"A",
     {1, "host.rec.test", "192.0.2.1", {}, {}},
     Under("host", kRecTest),
     1,
     20865,
     FromHex("c0 00 02 01"),
     {}},
    {"A with blanks, as the answers read it",
     {1, "host.rec.test", " 192 .0.2. 1 ", {}, {}},
     Under("host", kRecTest),
     1,
     20865,
     FromHex("c0 00 02 01"),
     {},
     false},
    {"an old type answers as A",
     {0, "host.rec.test", "192.0.2.1", {}, {}},
     Under("host", kRecTest),
     1,
     20865,
     FromHex("c0 00 02 01"),
     {},
     false},
    {"A with its own TTL",
     {1, "host.rec.test", "192.0.2.1", {}, 0},
     Under("host", kRecTest),
     1,
     0,
     FromHex("c0 00 02 01"),
     {}},
    {"MX",
     {15, "mx.rec.test", "", "10", {}},
     kRecTest,
     15,
     86401,
     Concat({FromHex("00 0a"), Under("mx", kRecTest)}),
     2},
    {"MX with padded texts and a fraction",
     {15, " mx.rec.test. ", "192.0.2.9", " 10.9 ", 60},
     kRecTest,
     15,
     60,
     Concat({FromHex("00 0a"), Under("mx", kRecTest)}),
     2,
     false},
    {"NS of a delegation",
     {2, "sub.rec.test", "ns.sub.rec.test", {}, {}},
     Under("sub", kRecTest),
     2,
     3600,
     Under("ns", Under("sub", kRecTest)),
     0},
    {"CNAME with a final dot",
     {5, "WWW.rec.test.", "Host.Example.net.", {}, {}},
     Under("WWW", kRecTest),
     5,
     3600,
     FromHex("04 48 6f 73 74 07 45 78 61 6d 70 6c 65 03 6e 65 74 00"),
     0,
     false},
    {"CNAME",
     {5, "WWW.rec.test", "Host.Example.net", {}, {}},
     Under("WWW", kRecTest),
     5,
     3600,
     FromHex("04 48 6f 73 74 07 45 78 61 6d 70 6c 65 03 6e 65 74 00"),
     0},
    {"PTR",
     {12, "1.2.0.192.in-addr.arpa", "host.rec.test", {}, 86400},
     FromHex("01 31 01 32 01 30 03 31 39 32 07 69 6e 2d 61 64 64 72 04 61 72 70 61 00"),
     12,
     86400,
     Under("host", kRecTest),
     0},
    {"TXT, raw",
     {16, "rec.test", "v=spf1 -all", {}, {}},
     kRecTest,
     16,
     3600,
     Concat({FromHex("0b"), FromText("v=spf1 -all")}),
     {}},
    {"TXT, empty", {16, "rec.test", "", {}, {}}, kRecTest, 16, 3600, FromHex("00"), {}},
    {"TXT, raw, continued in Additional",
     {16, "rec.test", k255, k45, {}},
     kRecTest,
     16,
     3600,
     Concat({FromHex("ff"), FromText(k255), FromHex("2d"), FromText(k45)}),
     {}},
    {"TXT, quoted strings",
     {16, "sel._domainkey.rec.test", "\"v=DKIM1; k=rsa; \" \"p=MIIB\"", {}, {}},
     Under("sel", Under("_domainkey", kRecTest)),
     16,
     3600,
     Concat({FromHex("10"), FromText("v=DKIM1; k=rsa; "), FromHex("06"), FromText("p=MIIB")}),
     {}},
    {"TXT, quoted with escapes",
     {16, "t.rec.test", "\"a\\\"b\\\\c\\009\\255\"", {}, {}},
     Under("t", kRecTest),
     16,
     3600,
     FromHex("07 61 22 62 5c 63 09 ff"),
     {}},
    {"TXT, quoted, blanks around",
     {16, "t.rec.test", "\"a\"  \"\" ", {}, {}},
     Under("t", kRecTest),
     16,
     3600,
     FromHex("01 61 00"),
     {},
     false},
    {"AAAA",
     {28, "v6.rec.test", "2001:db8::1", {}, {}},
     Under("v6", kRecTest),
     28,
     3600,
     FromHex("20 01 0d b8 00 00 00 00 00 00 00 00 00 00 00 01"),
     {}},
    {"AAAA, padded and spelled out",
     {28, "v6.rec.test", " 2001:0DB8:0:0:0:0:0:1 ", {}, {}},
     Under("v6", kRecTest),
     28,
     3600,
     FromHex("20 01 0d b8 00 00 00 00 00 00 00 00 00 00 00 01"),
     {},
     false},
    {"SRV",
     {33, "_sip._tcp.rec.test", "sip.rec.test", "10 20 5060", {}},
     Under("_sip", Under("_tcp", kRecTest)),
     33,
     3600,
     Concat({FromHex("00 0a 00 14 13 c4"), Under("sip", kRecTest)}),
     {}},
    {"SRV, no service",
     {33, "_imap._tcp.rec.test", ".", "0 0 0", {}},
     Under("_imap", Under("_tcp", kRecTest)),
     33,
     3600,
     FromHex("00 00 00 00 00 00 00"),
     {}},
    {"CAA",
     {257, "rec.test", "letsencrypt.org", "0 issue", {}},
     kRecTest,
     257,
     3600,
     Concat({FromHex("00 05"), FromText("issue"), FromText("letsencrypt.org")}),
     {}},
    {"CAA, critical, empty value",
     {257, "rec.test", "", "128 iodef", {}},
     kRecTest,
     257,
     3600,
     Concat({FromHex("80 05"), FromText("iodef")}),
     {}},
};

class RowCases : public ::testing::TestWithParam<RowCase> {};

TEST_P(RowCases, RowIsItsRecordAndBack) {
    const RowCase& c = GetParam();
    std::string problem;
    // The apex is passed for the sake of MX rows, which do not store their owner. The other rows
    // bring a full name, and it need not lie in the zone: the PTR case is read here under
    // rec.test.
    const auto record = records::ParseRow(MakeName("rec.test"), c.row, problem);
    ASSERT_TRUE(record) << problem;
    // Compared byte for byte, so a change of letter case fails, which Name::equals would let pass.
    // Hex keeps a failure readable.
    EXPECT_EQ(ToHex(Bytes(record->owner.wire().begin(), record->owner.wire().end())),
              ToHex(c.owner));
    EXPECT_EQ(record->type, c.type);
    EXPECT_EQ(record->ttl, c.ttl);
    EXPECT_EQ(ToHex(record->rdata), ToHex(c.rdata));
    EXPECT_EQ(record->compressibleName, c.compressibleName);

    // The way back gets no apex: what the row needs has to come from the record alone.
    const auto row = records::RowFromRecord(*record, problem);
    ASSERT_TRUE(row) << problem;
    // The row written back reads as the same record.
    const auto again = records::ParseRow(MakeName("rec.test"), *row, problem);
    ASSERT_TRUE(again) << problem;
    EXPECT_TRUE(again->sameAs(*record));
    // Rows with padding, a final dot, type 0 or a longer spelling come back in the normal form, so
    // for them the same record is all that can be asked.
    if (!c.backAsGiven) return;
    EXPECT_EQ(row->type, c.row.type == 0 ? 1 : c.row.type);
    EXPECT_EQ(row->name, c.row.name);
    // An MX record has no place for the IP column's value, so the row written back holds an empty
    // text there, not NULL.
    EXPECT_EQ(row->ip, c.row.type == 15 ? std::optional<std::string>("") : c.row.ip);
    EXPECT_EQ(row->additional, c.row.additional);
    // A TTL equal to the type's default is written back as NULL: the plain A row reads as 20865
    // and returns without a TTL, while the explicit 0 of another A row and the 86400 of the PTR
    // row return as numbers.
    EXPECT_EQ(row->ttl, c.row.ttl);
}

// GoogleTest allows only letters, digits and underscores in these names, so the index is used
// instead of the text in what, which has blanks and commas.
INSTANTIATE_TEST_SUITE_P(EachType, RowCases, ::testing::ValuesIn(kRowCases),
                         [](const auto& param) { return "case" + std::to_string(param.index); });

// An MX row has two readings. ParseRow makes it the apex's MX record; ParseRowAddress makes it an
// address record at the row's own name, with the default TTL of type A instead of that of MX.
TEST(RowAddress, IsTheOldMeaningOfEveryOldTypeRow) {
    std::string problem;
    const auto exchanger =
        records::ParseRowAddress({15, "mx.rec.test", "192.0.2.9", "10", {}}, problem);
    ASSERT_TRUE(exchanger) << problem;
    EXPECT_TRUE(exchanger->owner.equals(MakeName("MX.rec.test")));
    EXPECT_EQ(exchanger->type, 1);
    EXPECT_EQ(exchanger->ttl, 20865u);
    EXPECT_EQ(ToHex(exchanger->rdata), "C0 00 02 09");
    // ParseRow accepts this same row, since an MX record needs no address. Only the address
    // reading fails on the empty IP.
    EXPECT_FALSE(records::ParseRowAddress({15, "mx.rec.test", "", "10", {}}, problem));
    EXPECT_NE(problem.find("not an IPv4 address"), std::string::npos) << problem;
    // These types have a meaning of their own. Every other number tried below counts as old,
    // including 0, the unassigned meaning of 3, 6 and 99 as rows, and values that do not fit a
    // 16-bit type, such as 65536 and -1.
    for (const std::int64_t own : {2, 5, 12, 16, 28, 33, 257})
        EXPECT_FALSE(records::IsOldType(own));
    for (const std::int64_t old : {0, 1, 3, 6, 15, 99, 65536, -1})
        EXPECT_TRUE(records::IsOldType(old));
}

struct BadRowCase {
    Row row;
    std::string problem;  // a part of the reason given
};

// The longest label a name may have, and one byte more.
const std::string k63(63, 'a');
const std::string k64(64, 'a');
// 4 labels of 63 bytes: 256 bytes on the wire.
const std::string kLongName = k63 + "." + k63 + "." + k63 + "." + k63;

// Each row is meant to break a single rule, so that the reason found belongs to it. Several stand
// one step past a limit that LimitsPassFromTheirSide accepts: a label of 64 bytes, a quoted string
// of 256, port 65536, CAA flags 256 and TTL 2147483648. In the text "\25" the escape wants three
// digits and takes the closing quote as the third character, which is why the quote appears in the
// reason.
const std::vector<BadRowCase> kBadRows = {
    {{1, "host.rec.test", "192.0.2", {}, {}}, "The address \"192.0.2\" is not an IPv4 address"},
    {{1, "host.rec.test", "256.0.0.1", {}, {}}, "is not an IPv4 address"},
    {{1, "host.rec.test", {}, {}, {}}, "The IP column is NULL"},
    {{1, {}, "192.0.2.1", {}, {}}, "The name column is NULL"},
    {{1, "host..rec.test", "192.0.2.1", {}, {}}, "\"host..rec.test\" has an empty label"},
    {{1, "", "192.0.2.1", {}, {}}, "The name: it is empty"},
    {{28, k64 + ".rec.test", "::1", {}, {}}, "is 64 bytes long, more than 63"},
    {{28, kLongName, "::1", {}, {}}, "is longer than a name may be"},
    {{28, "v6.rec.test", "2001:db8::1::2", {}, {}},
     "The IPv6 address \"2001:db8::1::2\" is not valid"},
    {{28, "v6.rec.test", "192.0.2.1", {}, {}}, "is not valid"},
    {{28, "v6.rec.test", "fe80::1%eth0", {}, {}}, "is not valid"},
    {{5, "www.rec.test", "", {}, {}}, "The target: it is empty"},
    {{2, "sub.rec.test", k64 + ".net", {}, {}}, "The name server's name: the label"},
    {{15, "mx.rec.test", "", "x", {}}, "The preference \"x\" is not a number"},
    {{15, "mx.rec.test", "", "65536", {}}, "is not a number from 0 to 65535"},
    {{15, "mx.rec.test", "", {}, {}}, "The Additional column is NULL"},
    {{15, ".", "", "10", {}}, "The exchanger's name is the root"},
    {{33, "_sip._tcp.rec.test", "sip.rec.test", "10 20", {}}, "are not three numbers"},
    {{33, "_sip._tcp.rec.test", "sip.rec.test", "10 20 65536", {}},
     "The SRV port \"65536\" is not a whole number from 0 to 65535"},
    {{33, "_sip._tcp.rec.test", "sip.rec.test", "-1 20 80", {}}, "The SRV priority \"-1\""},
    {{33, "_sip._tcp.rec.test", "sip.rec.test", {}, {}}, "The Additional column is NULL"},
    {{257, "rec.test", "ca.example", "0", {}}, "are not a number and a tag"},
    {{257, "rec.test", "ca.example", "256 issue", {}}, "The CAA flags \"256\""},
    {{257, "rec.test", "ca.example", "0 is-sue", {}},
     "The CAA tag \"is-sue\" holds a character other than a letter or a digit"},
    {{16, "rec.test", "\"" + std::string(256, 'x') + "\"", {}, {}},
     "A quoted string of the text is 256 bytes long, more than 255"},
    {{16, "rec.test", "\"abc", {}, {}}, "a quote that is not closed"},
    {{16, "rec.test", "\"abc\" def", {}, {}}, "\"def\" outside the quotes"},
    {{16, "rec.test", "\"abc\"\"def\"", {}, {}}, "no blank after a closing quote"},
    {{16, "rec.test", "\"\\25\"", {}, {}}, "an escape \"\\25\"\" that is not"},
    {{16, "rec.test", "\"\\256\"", {}, {}}, "that is not \\ and three digits"},
    {{16, "rec.test", "\"abc\\", {}, {}}, "ends in a backslash"},
    {{16, "rec.test", "abc", {}, -1}, "The TTL -1 is not from 0 to 2147483647"},
    {{16, "rec.test", "abc", {}, 2147483648}, "The TTL 2147483648 is not from 0"},
    {{1, "rec.test", "192.0.2.1", {}, 2147483648}, "The TTL 2147483648"},
};

TEST(RowValues, ThatDoNotReadGiveTheirReason) {
    for (const auto& c : kBadRows) {
        // A new string for every row, so a reason left by an earlier row cannot satisfy the search
        // below.
        std::string problem;
        EXPECT_FALSE(records::ParseRow(MakeName("rec.test"), c.row, problem))
            << c.row.name.value_or("NULL") << " " << c.row.ip.value_or("NULL");
        EXPECT_NE(problem.find(c.problem), std::string::npos)
            << "expected \"" << c.problem << "\" in \"" << problem << "\"";
    }
}

TEST(RowValues, LimitsPassFromTheirSide) {
    std::string problem;
    const std::string k62(62, 'a');
    // 63-byte labels, and 255 bytes on the wire.
    const std::string longest = k63 + "." + k63 + "." + k63 + "." + std::string(61, 'a');
    // The name longest takes 3 * 64 + 62 + 1 = 255 bytes, counting each label's length byte and
    // the closing zero. The vector's type is spelled out because it cannot be deduced from nested
    // braces.
    for (const Row& row : std::vector<Row>{
             {28, k63 + ".rec.test", "::1", {}, {}},
             {28, longest, "::1", {}, {}},
             {16, "rec.test", "\"" + k255 + "\"", {}, {}},
             {33, "_s._tcp.rec.test", "t.rec.test", "65535 65535 65535", {}},
             {257, "rec.test", "x", "255 " + std::string(15, 'a'), 2147483647},
         }) {
        EXPECT_TRUE(records::ParseRow(MakeName("rec.test"), row, problem)) << problem;
    }
}

TEST(RowFromRecord, RefusesWhatTheColumnsCannotHold) {
    std::string problem;
    // Three strings of 255, 255 and 90 (5a) bytes, 600 in all. A row has two text columns of 255,
    // so 510 is the most it can store.
    const Bytes text600 =
        Concat({FromHex("ff"), FromText(std::string(255, 'a')), FromHex("ff"),
                FromText(std::string(255, 'b')), FromHex("5a"), FromText(std::string(90, 'c'))});
    // The last two owners are built from wire bytes because dotted text cannot express them: one
    // label that is "a.b", and one that ends in a space. Stored as a row's name, the first would
    // read back as two labels and the second would lose its space. Both byte strings are valid
    // names, which the dereference of FromWire's result depends on.
    const std::vector<std::pair<ResourceRecord, std::string>> cases = {
        {{MakeName("rec.test"), 1234, 3600, FromHex("01 02"), {}}, "Type TYPE1234 is not one"},
        {{MakeName("rec.test"), 6, 3600, FromHex("00 00"), {}}, "Type SOA is not one"},
        {{MakeName("rec.test"), 16, 3600, text600, {}}, "The text is 600 characters long"},
        {{MakeName("rec.test"),
          257,
          3600,
          Concat({FromHex("00 05"), FromText("issue"), FromText(std::string(256, 'v'))}),
          {}},
         "The value is 256 characters long"},
        {{MakeName("rec.test"), 257, 3600, Concat({FromHex("00 02"), FromText("a-")}), {}},
         "holds a character other than"},
        {{MakeName("rec.test"), 1, 3600, FromHex("01 02 03"), {}}, "The A data does not read"},
        {{MakeName("rec.test"), 5, 3600, FromHex("03 61 62"), {}}, "does not read as a name"},
        {{*Name::FromWire(FromHex("03 61 2e 62 00")), 1, 3600, FromHex("01 02 03 04"), {}},
         "a\\.b. has a label holding a dot"},
        {{*Name::FromWire(FromHex("02 61 20 00")), 1, 3600, FromHex("01 02 03 04"), {}},
         "or ends in a space"},
    };
    for (const auto& [record, expected] : cases) {
        EXPECT_FALSE(records::RowFromRecord(record, problem)) << expected;
        EXPECT_NE(problem.find(expected), std::string::npos) << problem;
    }
}

TEST(TxtText, IsRawWhenThatReadsBackAndQuotedOtherwise) {
    using Strings = std::vector<std::string>;
    const std::vector<std::pair<Strings, std::string>> cases = {
        {{""}, ""},
        {{"v=spf1 -all"}, "v=spf1 -all"},
        {{k255, "tail"}, k255 + "tail"},
        {{"two", "strings"}, "\"two\" \"strings\""},
        {{k255, ""}, "\"" + k255 + "\" \"\""},
        {{"\"quoted\""}, "\"\\\"quoted\\\"\""},
        {{"tab\there"}, "\"tab\\009here\""},
        {{"caf\xc3\xa9"}, "\"caf\\195\\169\""},
    };
    for (const auto& [strings, text] : cases) {
        EXPECT_EQ(records::TxtText(strings), text);
        std::string problem;
        // The reverse direction matters most: whichever form was chosen, reading it must give the
        // same strings with the same boundaries.
        EXPECT_EQ(records::TxtStrings(text, problem), strings) << text << ": " << problem;
    }
}

// Each check gives nullopt for a value that passes and otherwise a full sentence, compared here
// word for word, so a change to the wording has to be made in both places.
TEST(FieldChecks, NameWhatIsWrong) {
    // The first argument names the field and begins the message. A final dot is accepted.
    EXPECT_EQ(records::CheckHostName("The target", "host.example.net."), std::nullopt);
    EXPECT_EQ(records::CheckHostName("The target", "host..example.net"),
              "The target: \"host..example.net\" has an empty label");
    EXPECT_EQ(records::CheckIpv4("192.0.2.1"), std::nullopt);
    EXPECT_EQ(records::CheckIpv4("192.0.2"),
              "The address \"192.0.2\" is not an IPv4 address (four numbers from 0 to 255 joined "
              "by dots)");
    EXPECT_EQ(records::CheckIpv6("2001:db8::1"), std::nullopt);
    EXPECT_EQ(records::CheckIpv6("2001:db8:::1"), "The IPv6 address \"2001:db8:::1\" is not valid");
    // 510 is the two columns of 255 together.
    EXPECT_EQ(records::CheckTxtText(std::string(510, 'a')), std::nullopt);
    EXPECT_EQ(records::CheckTxtText(std::string(511, 'a')),
              "The text is 511 characters long; a row holds 510");
    // At 258 characters with its quotes this text would fit the row; it is refused because a
    // single string may not exceed 255 bytes.
    EXPECT_EQ(records::CheckTxtText("\"" + std::string(256, 'a') + "\""),
              "A quoted string of the text is 256 bytes long, more than 255");
    EXPECT_EQ(records::CheckSrvFields("0 5 443"), std::nullopt);
    EXPECT_EQ(records::CheckSrvFields("0 5 99999"),
              "The SRV port \"99999\" is not a whole number from 0 to 65535");
    EXPECT_EQ(records::CheckCaaFields("0 issuewild"), std::nullopt);
    EXPECT_EQ(records::CheckCaaFields("0 "),
              "The CAA fields \"0 \" are not a number and a tag (0 issue)");
    EXPECT_EQ(records::CheckCaaValue(std::string(256, 'v')),
              "The CAA value is 256 characters long; the column holds 255");
    // Blanks around the number are accepted; a number past 2^31 - 1 or one with a unit is not.
    EXPECT_EQ(records::CheckTtl(" 3600 "), std::nullopt);
    EXPECT_EQ(records::CheckTtl("2147483648"),
              "The TTL \"2147483648\" is not a whole number of seconds from 0 to 2147483647");
    EXPECT_EQ(records::CheckTtl("1h"),
              "The TTL \"1h\" is not a whole number of seconds from 0 to 2147483647");
}

// RDATA against dig's text of it (dig 9.18 printed these from NSD's answers).
TEST(Presentation, IsWhatDigPrints) {
    // Inside quotes a quote and a backslash get a backslash, and bytes outside printable ASCII
    // become three decimal digits, while a semicolon stays as it is. The generic form is \#, the
    // number of bytes and the bytes in hex. It is also the fallback for damaged data: in 05 61 the
    // length byte promises five bytes and one follows, so the text is \# 2 0561.
    const std::vector<std::tuple<std::uint16_t, Bytes, std::string>> cases = {
        {1, FromHex("c0 00 02 01"), "192.0.2.1"},
        {2, Under("ns", kRecTest), "ns.rec.test."},
        {15, Concat({FromHex("00 0a"), Under("mx", kRecTest)}), "10 mx.rec.test."},
        {16,
         Concat({FromHex("0b"), FromText("hello world"), FromHex("0a"),
                 FromText("a\"b\\c\t\xff\xc3\xa9;")}),
         "\"hello world\" \"a\\\"b\\\\c\\009\\255\\195\\169;\""},
        {16, FromHex("00"), "\"\""},
        {28, FromHex("00 00 00 00 00 00 00 00 00 00 ff ff 01 02 03 04"), "::ffff:1.2.3.4"},
        {33, FromHex("00 00 00 00 00 00 00"), "0 0 0 ."},
        {257, Concat({FromHex("80 03"), FromText("tag"), FromText("a\"b\\c\t \xc3\xa9")}),
         "128 tag \"a\\\"b\\\\c\\009 \\195\\169\""},
        {6,
         Concat({Under("ns1", kRecTest), Under("hostmaster", kRecTest),
                 FromHex("00 00 00 01 00 00 0e 10 00 00 03 84 00 12 75 00 00 00 01 2c")}),
         "ns1.rec.test. hostmaster.rec.test. 1 3600 900 1209600 300"},
        {65280, FromHex("0a 00 00 01"), "\\# 4 0A000001"},
        {65280, {}, "\\# 0"},
        // Data that does not read as its type falls back to the generic form.
        {1, FromHex("01 02 03"), "\\# 3 010203"},
        {16, {}, "\\# 0"},
        {16, FromHex("05 61"), "\\# 2 0561"},
        {15, FromHex("00 0a 03 61 62"), "\\# 5 000A036162"},
        {257, FromHex("00 00"), "\\# 2 0000"},
    };
    for (const auto& [type, rdata, text] : cases) {
        EXPECT_EQ(records::PresentRdata(type, rdata), text) << records::TypeName(type);
    }
    EXPECT_EQ(records::TypeName(257), "CAA");
    // A type without a known name is written as TYPE and its number.
    EXPECT_EQ(records::TypeName(65280), "TYPE65280");
    EXPECT_EQ(records::TypeName(52), "TLSA");
}

TEST(Names, ReadCompareAndPrint) {
    std::string problem;
    const Name apex = MakeName("Example.COM");
    // The final dot and the blanks after it are dropped on reading; presentation() puts a dot
    // back.
    EXPECT_EQ(MakeName("example.com.  ").presentation(), "example.com.");
    // The comparison goes by whole labels and ignores case. A name counts as at or below itself,
    // and wwwexample.com is not below example.com although its text ends that way.
    EXPECT_TRUE(MakeName("WWW.example.com").isAtOrBelow(apex));
    EXPECT_TRUE(apex.isAtOrBelow(MakeName("example.com")));
    EXPECT_FALSE(MakeName("wwwexample.com").isAtOrBelow(apex));
    EXPECT_FALSE(MakeName("com").isAtOrBelow(apex));
    EXPECT_TRUE(MakeName(".").isRoot());
    // Below the apex only the labels in front of it remain, the apex itself is "@", and a name
    // outside keeps its final dot so that it is not taken as relative.
    EXPECT_EQ(MakeName("a.b.example.com").presentationRelativeTo(apex), "a.b");
    EXPECT_EQ(MakeName("EXAMPLE.com").presentationRelativeTo(apex), "@");
    EXPECT_EQ(MakeName("example.net").presentationRelativeTo(apex), "example.net.");
    // dig's forms of a dot inside a label, a blank, and the bytes that change a master file.
    EXPECT_EQ(Name::FromWire(FromHex("05 6e 2e 64 6f 74 00"))->presentation(), "n\\.dot.");
    // The digits of an escape are decimal: a space is byte 32.
    EXPECT_EQ(MakeName("sp ace.example.com").presentation(), "sp\\032ace.example.com.");
    EXPECT_EQ(MakeName("a;b(c)d\"e@f$g\\h.example.com").presentation(),
              "a\\;b\\(c\\)d\\\"e\\@f\\$g\\\\h.example.com.");
    EXPECT_EQ(MakeName("*.example.com").presentation(), "*.example.com.");
    EXPECT_EQ(MakeName("caf\xc3\xa9.example.com").presentation(), "caf\\195\\169.example.com.");
    // Unlike presentation(), dotted() adds no final dot, except for the root, which would
    // otherwise be empty.
    EXPECT_EQ(MakeName("Mixed.Case").dotted(), "Mixed.Case");
    EXPECT_EQ(MakeName(".").dotted(), ".");
    // The canonical order of RFC 4034 section 6.1, its own example.
    const std::vector<std::string> ordered = {
        "example",   "a.example",      "yljkjljk.a.example", "Z.a.example",   "zABC.a.EXAMPLE",
        "z.example", "\001.z.example", "*.z.example",        "\200.z.example"};
    // Neighbours are compared in both directions, so the sign has to turn around with the
    // arguments. Names are ordered from their last label to the first, and bytes count as
    // unsigned: "\200" is byte 128 and must come after "*", where a signed char would put it
    // first.
    for (std::size_t i = 0; i + 1 < ordered.size(); ++i) {
        EXPECT_LT(records::CanonicalCompare(MakeName(ordered[i]), MakeName(ordered[i + 1])), 0)
            << ordered[i] << " before " << ordered[i + 1];
        EXPECT_GT(records::CanonicalCompare(MakeName(ordered[i + 1]), MakeName(ordered[i])), 0);
    }
    EXPECT_EQ(records::CanonicalCompare(MakeName("A.example"), MakeName("a.EXAMPLE")), 0);
    // Wire names: a pointer, a cut name, trailing bytes and 256 bytes are none.
    for (const auto& bad : {"c0 0c", "03 61 62", "01 61 00 00", ""}) {
        // In the order of the list: a compression pointer, a label of three bytes with only two
        // present, a byte left after the closing zero, and no bytes at all, which is not even the
        // root.
        EXPECT_FALSE(Name::FromWire(FromHex(bad))) << bad;
    }
    // Each label is allowed by itself; the whole name is what exceeds 255 bytes. The innermost {0}
    // is the root's closing zero.
    EXPECT_FALSE(Name::FromWire(Concat({Under(k63, Under(k63, Under(k63, Under(k63, {0}))))})));
    // A label of 64 bytes is refused here too, so child() cannot be used to get round the limit
    // that reading a name enforces.
    EXPECT_FALSE(MakeName("a.example").child(k64));
}

}  // namespace
}  // namespace corvane
