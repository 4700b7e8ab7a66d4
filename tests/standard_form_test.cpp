// The zone as standard records: the SOA and NS made from the first row, one A per name from its
// earliest old-type row, the fallbacks as apex and wildcard records, the own types as they are,
// and every row whose meaning the records do not hold listed with its reason.
#include "records/standard_form.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane {
namespace {

using records::Row;

// The form flattened to text, so that a test can compare a whole zone, order included, in one
// expectation and a failure prints readable lines.
struct Form {
    std::vector<std::string> records;   // one master-file line each, owners relative
    std::vector<std::string> problems;  // "row N: reason"
};

// Builds the form and renders its records and its unrepresented rows. The default serial 7 is the
// number seen after the hostmaster name in the expected SOA lines. If no form is made, the test is
// marked failed and an empty Form is returned, so the null result is not dereferenced.
Form FormOf(const std::string& zone, const std::vector<Row>& rows, std::uint32_t serial = 7) {
    std::string problem;
    const auto form = records::MakeStandardForm(zone, serial, rows, problem);
    EXPECT_TRUE(form) << problem;
    Form out;
    if (!form) return out;
    for (const auto& record : form->records) {
        // Passing the apex makes the owners relative to it: the zone's own name becomes "@" and
        // host.example.com becomes "host".
        out.records.push_back(records::PresentRecord(record, form->apex));
    }
    for (const auto& listed : form->unrepresented) {
        out.problems.push_back("row " + std::to_string(listed.row) + ": " + listed.reason);
    }
    return out;
}

// Each expected problem, as a row number and a part of its reason, is listed, and no other.
void ExpectProblems(const Form& form, const std::vector<std::pair<int, std::string>>& expected) {
    // Equal counts, together with each expected entry being found, rule out unexpected problems.
    // This holds as long as the expected entries match different problems, so when one row is
    // listed twice each entry needs a part of the reason that the other lacks.
    EXPECT_EQ(form.problems.size(), expected.size()) << ::testing::PrintToString(form.problems);
    for (const auto& problem : expected) {
        // The colon and space belong to the prefix, so "row 1: " does not match a problem of row
        // 10.
        const std::string head = "row " + std::to_string(problem.first) + ": ";
        const std::string& part = problem.second;
        const bool found =
            std::any_of(form.problems.begin(), form.problems.end(), [&](const auto& p) {
                // rfind with position 0 can match only at the start, which makes it a starts-with
                // test.
                return p.rfind(head, 0) == 0 && p.find(part) != std::string::npos;
            });
        EXPECT_TRUE(found) << head << part << " in " << ::testing::PrintToString(form.problems);
    }
}

TEST(StandardForm, OfAZoneWithoutRowsIsItsFallbacks) {
    // With no rows, everything is derived from the zone's name: the name server ns1, the exchanger
    // mx1 with preference 50, and the address 0.0.0.0. The address and the exchanger appear twice,
    // at the apex and at the wildcard, so that names without records of their own are answered
    // too.
    const Form form = FormOf("example.com", {});
    EXPECT_EQ(form.records, (std::vector<std::string>{
                                "@\t3600\tIN\tSOA\tns1.example.com. hostmaster.example.com. 7 "
                                "3600 900 1209600 300",
                                "@\t3600\tIN\tNS\tns1.example.com.",
                                "@\t20865\tIN\tA\t0.0.0.0",
                                "@\t86401\tIN\tMX\t50 mx1.example.com.",
                                "*\t20865\tIN\tA\t0.0.0.0",
                                "*\t86401\tIN\tMX\t50 mx1.example.com.",
                            }));
    EXPECT_TRUE(form.problems.empty());
}

// A zone as the dialogs make it: the name server first, hosts, the www row, an exchanger.
TEST(StandardForm, OfAnOldZoneHoldsItsAnswers) {
    const Form form = FormOf("Example.com", {
                                                {1, "ns1.example.com", "192.0.2.1", {}, {}},
                                                {1, "host.Example.com", " 192.0.2.10", {}, {}},
                                                {1, "www.example.com", "192.0.2.80", {}, {}},
                                                {15, "mail.example.com", "192.0.2.25", "10", {}},
                                                {1, "ns.provider.net", "198.51.100.1", {}, {}},
                                            });
    EXPECT_EQ(form.records, (std::vector<std::string>{
                                "@\t3600\tIN\tSOA\tns1.example.com. hostmaster.Example.com. 7 "
                                "3600 900 1209600 300",
                                "@\t3600\tIN\tNS\tns1.example.com.",
                                "@\t20865\tIN\tA\t192.0.2.80",
                                "@\t86401\tIN\tMX\t10 mail.example.com.",
                                "*\t20865\tIN\tA\t192.0.2.80",
                                "*\t86401\tIN\tMX\t10 mail.example.com.",
                                "host\t20865\tIN\tA\t192.0.2.10",
                                "mail\t20865\tIN\tA\t192.0.2.25",
                                "ns1\t20865\tIN\tA\t192.0.2.1",
                                "www\t20865\tIN\tA\t192.0.2.80",
                            }));
    EXPECT_TRUE(form.problems.empty()) << ::testing::PrintToString(form.problems);
}

TEST(StandardForm, FallsBackToTheFirstRowWithoutAWwwRow) {
    // The first row fills two roles although its name is outside the zone: it names the server,
    // and its address and TTL of 600 become the wildcard's A record. The apex has a row of its
    // own, which wins over the fallback there and keeps the usual TTL of 20865.
    const Form form = FormOf("example.com", {
                                                {1, "ns.provider.net", "198.51.100.1", {}, 600},
                                                {1, "example.com", "192.0.2.2", {}, {}},
                                            });
    EXPECT_EQ(form.records, (std::vector<std::string>{
                                "@\t3600\tIN\tSOA\tns.provider.net. hostmaster.example.com. 7 3600 "
                                "900 1209600 300",
                                "@\t3600\tIN\tNS\tns.provider.net.",
                                "@\t20865\tIN\tA\t192.0.2.2",
                                "@\t86401\tIN\tMX\t50 mx1.example.com.",
                                "*\t600\tIN\tA\t198.51.100.1",
                                "*\t86401\tIN\tMX\t50 mx1.example.com.",
                            }));
}

// Every own type as it is, the apex keeping its A and MX beside them, a delegation with its
// glue, and NS rows at the apex adding to the first row's name server.
TEST(StandardForm, HoldsTheOwnTypesAsTheyAre) {
    // Rows of the own types get a TTL of 3600 unless they carry one, as the CNAME does with 300.
    // SRV and CAA split their data over two fields: the numbers "10 20 5060" or the "0 issue" part
    // stand in the fourth field, the target or value in the third. Row 3 names the first row's
    // server again in other case and with a final dot, so it is merged without a problem.
    const Form form = FormOf("example.com",
                             {
                                 {1, "ns1.example.com", "192.0.2.1", {}, {}},
                                 {16, "example.com", "v=spf1 mx -all", {}, {}},
                                 {2, "example.com", "ns2.example.net", {}, {}},
                                 {2, "example.com", "NS1.example.com.", {}, {}},
                                 {28, "ns1.example.com", "2001:db8::1", {}, {}},
                                 {5, "shop.example.com", "shops.example.net", {}, 300},
                                 {33, "_sip._tcp.example.com", "sip.example.com", "10 20 5060", {}},
                                 {257, "example.com", "letsencrypt.org", "0 issue", {}},
                                 {2, "sub.example.com", "ns.sub.example.com", {}, {}},
                                 {2, "sub.example.com", "ns.example.net", {}, {}},
                                 {1, "ns.sub.example.com", "192.0.2.53", {}, {}},
                                 {28, "ns.sub.example.com", "2001:db8::53", {}, {}},
                                 {16, "_dmarc.example.com", "v=DMARC1; p=none", {}, {}},
                             });
    // The order is part of the expectation. The apex comes first, and the other names are sorted
    // label by label from the zone downwards, so "_sip._tcp" sorts under "_tcp", and "ns.sub"
    // follows "sub", the delegation it is glue for.
    EXPECT_EQ(
        form.records,
        (std::vector<std::string>{
            "@\t3600\tIN\tSOA\tns1.example.com. hostmaster.example.com. 7 3600 900 1209600 300",
            "@\t3600\tIN\tNS\tns1.example.com.",
            "@\t3600\tIN\tNS\tns2.example.net.",
            "@\t20865\tIN\tA\t192.0.2.1",
            "@\t86401\tIN\tMX\t50 mx1.example.com.",
            "@\t3600\tIN\tTXT\t\"v=spf1 mx -all\"",
            "@\t3600\tIN\tCAA\t0 issue \"letsencrypt.org\"",
            "*\t20865\tIN\tA\t192.0.2.1",
            "*\t86401\tIN\tMX\t50 mx1.example.com.",
            "_dmarc\t3600\tIN\tTXT\t\"v=DMARC1; p=none\"",
            "_sip._tcp\t3600\tIN\tSRV\t10 20 5060 sip.example.com.",
            "ns1\t20865\tIN\tA\t192.0.2.1",
            "ns1\t3600\tIN\tAAAA\t2001:db8::1",
            "shop\t300\tIN\tCNAME\tshops.example.net.",
            "sub\t3600\tIN\tNS\tns.sub.example.com.",
            "sub\t3600\tIN\tNS\tns.example.net.",
            "ns.sub\t20865\tIN\tA\t192.0.2.53",
            "ns.sub\t3600\tIN\tAAAA\t2001:db8::53",
        }));
    EXPECT_TRUE(form.problems.empty()) << ::testing::PrintToString(form.problems);
}

TEST(StandardForm, ListsTheRowsItCannotHold) {
    // The row numbers count from 0 and are the ones the problems quote, so inserting a row here
    // shifts the expectations below. The rows work in groups: 1 and 2 are exchangers, 4 to 7 and
    // 20 share the name twin, 12 to 14 form one TXT set, 16 to 19 surround a delegation, and 22 to
    // 24 share the name pair.
    const Form form =
        FormOf("example.com", {
                                  /* 0 */ {1, "ns1.example.com", "192.0.2.1", {}, {}},
                                  /* 1 */ {15, "mx1.example.com", "192.0.2.25", "10", {}},
                                  /* 2 */ {15, "mx2.example.com", "192.0.2.26", "20", {}},
                                  /* 3 */ {1, "bad.example.com", "not an address", {}, {}},
                                  /* 4 */ {1, "twin.example.com", "192.0.2.3", {}, {}},
                                  /* 5 */ {1, "TWIN.example.com", "192.0.2.4", {}, {}},
                                  /* 6 */ {1, "twin.example.com", "192.0.2.3", {}, {}},
                                  /* 7 */ {5, "twin.example.com", "elsewhere.example.net", {}, {}},
                                  /* 8 */ {5, "example.com", "elsewhere.example.net", {}, {}},
                                  /* 9 */ {1, "*.example.com", "192.0.2.99", {}, {}},
                                  /* 10 */ {16, "other.example.net", "text", {}, {}},
                                  /* 11 */ {28, "v6.example.com", "2001:db8::x", {}, {}},
                                  /* 12 */ {16, "t.example.com", "one", {}, 60},
                                  /* 13 */ {16, "t.example.com", "two", {}, 120},
                                  /* 14 */ {16, "t.example.com", "one", {}, 60},
                                  /* 15 */ {2, "example.com", "ns2.example.net", {}, 60},
                                  /* 16 */ {2, "d.example.com", "ns.example.net", {}, {}},
                                  /* 17 */ {16, "x.d.example.com", "hidden", {}, {}},
                                  /* 18 */ {2, "e.d.example.com", "ns.example.net", {}, {}},
                                  /* 19 */ {1, "a.d.example.com", "192.0.2.7", {}, {}},
                                  /* 20 */ {5, "twin.example.com", "second.example.net", {}, {}},
                                  /* 21 */ {1, {}, "192.0.2.8", {}, {}},
                                  /* 22 */ {1, "pair.example.com", "192.0.2.5", {}, {}},
                                  /* 23 */ {1, "PAIR.example.com", "192.0.2.6", {}, {}},
                                  /* 24 */ {1, "pair.example.com.", "192.0.2.5", {}, {}},
                              });
    // Rows 0, 1, 7, 12, 16, 19, 22 and 24 are missing here because the records hold their meaning.
    // The CNAME of row 7 hides the addresses of rows 4 to 6 although they come earlier, while
    // between the two CNAMEs the earlier one stays and row 20 is listed. Being listed does not
    // always mean giving no record: row 2 loses its MX but keeps its address, and row 13 is served
    // with a lower TTL.
    ExpectProblems(form, {
                             {2, "A second mail exchanger"},
                             {3, "The address \"not an address\" is not an IPv4 address"},
                             {4, "Its address is hidden by the CNAME at its name"},
                             {5, "Its address is hidden by the CNAME at its name"},
                             {6, "Its address is hidden by the CNAME at its name"},
                             {8, "A CNAME cannot stand at the apex"},
                             {9, "Its name starts with \"*\""},
                             {10, "Its name other.example.net. is outside the zone"},
                             {11, "The IPv6 address \"2001:db8::x\" is not valid"},
                             {13, "Its TTL 120 is served as 60, the lowest of its set"},
                             {14, "The same record as an earlier row"},
                             {15, "Its TTL 60: the apex's NS records are served with 3600"},
                             {17, "Hidden by the delegation at d.example.com."},
                             {18, "Hidden below the delegation at d.example.com."},
                             {20, "Hidden by the CNAME at its name"},
                             {21, "It has no name"},
                             {23, "Its address is never answered: an earlier row"},
                         });
    // The glue below the cut stays, the literal "*" row's address takes the wildcard's place,
    // and the twins' CNAME is alone.
    const auto has = [&](const std::string& line) {
        // Whole lines are compared, so a wrong TTL or an extra field counts as absent.
        return std::find(form.records.begin(), form.records.end(), line) != form.records.end();
    };
    EXPECT_TRUE(has("a.d\t20865\tIN\tA\t192.0.2.7"));
    EXPECT_TRUE(has("*\t20865\tIN\tA\t192.0.2.99"));
    // The first row's address would be the wildcard's fallback if row 9 were not there. Both
    // together would give two answers for one name.
    EXPECT_FALSE(has("*\t20865\tIN\tA\t192.0.2.1"));
    EXPECT_TRUE(has("twin\t3600\tIN\tCNAME\telsewhere.example.net."));
    // Row 24 is row 22 again: the same answer, nothing lost.
    EXPECT_TRUE(has("pair\t20865\tIN\tA\t192.0.2.5"));
    // This row asked for 120, but the records of one set share a TTL, so it takes the 60 of row
    // 12.
    EXPECT_TRUE(has("t\t60\tIN\tTXT\t\"two\""));
    EXPECT_TRUE(has("@\t86401\tIN\tMX\t10 mx1.example.com."));
    EXPECT_TRUE(has("mx2\t20865\tIN\tA\t192.0.2.26"));
    EXPECT_FALSE(has("bad\t20865\tIN\tA\t0.0.0.0"));
}

// Each record names the row it stands for; the SOA, the first row's NS and the fallbacks none,
// the apex's MX the first mail-exchanger row.
TEST(StandardForm, NamesTheRowOfEachRecord) {
    std::string problem;
    // Called directly because FormOf drops `sources`, which this test is about.
    const auto form = records::MakeStandardForm(
        "example.com", 1,
        std::vector<Row>{{1, "ns1.example.com", "192.0.2.1", {}, {}},
                         {15, "mail.example.com", "192.0.2.25", "10", {}},
                         {2, "example.com", "ns2.example.net", {}, {}},
                         {28, "mail.example.com", "2001:db8::25", {}, {}}},
        problem);
    ASSERT_TRUE(form) << problem;
    std::vector<std::string> sources;
    // `sources` runs parallel to `records`: entry k tells which row record k stands for. It is
    // tested before being dereferenced, so row 0 prints as "0" and a record without a row as "-".
    for (std::size_t k = 0; k < form->records.size(); ++k) {
        sources.push_back(records::TypeName(form->records[k].type) + " " +
                          form->records[k].owner.presentation() + " " +
                          (form->sources[k] ? std::to_string(*form->sources[k]) : "-"));
    }
    // Row 1 appears twice, as the apex's MX and as the A record of its own name, but the
    // wildcard's copy of that MX names no row. The first NS is marked "-" although its name comes
    // from row 0, whose number stands at the A record of ns1.
    EXPECT_EQ(sources, (std::vector<std::string>{
                           "SOA example.com. -", "NS example.com. -", "NS example.com. 2",
                           "A example.com. -", "MX example.com. 1", "A *.example.com. -",
                           "MX *.example.com. -", "A mail.example.com. 1",
                           "AAAA mail.example.com. 3", "A ns1.example.com. 0"}));
}

TEST(StandardForm, ListsAFallbackOrExchangerThatDoesNotRead) {
    // Two fallbacks fail at once. The www row is chosen for the fallback address but its text is
    // empty, and the exchanger's preference "x" is not a number. In neither case does the zone
    // turn to another row or to the built-in values.
    const Form form = FormOf("example.com", {
                                                {1, "ns1.example.com", "192.0.2.1", {}, {}},
                                                {1, "www.example.com", "", {}, {}},
                                                {15, "mail.example.com", "192.0.2.25", "x", {}},
                                            });
    // Row 1 is expected twice, once for its own name and once as the fallback, and the two parts
    // of the reasons tell them apart.
    ExpectProblems(form, {
                             {1, "is not an IPv4 address, so its name has no address"},
                             {1, "it is the zone's fallback address"},
                             {2, "so MX queries get no answer"},
                         });
    for (const auto& line : form.records) {
        EXPECT_EQ(line.find("\tMX\t"), std::string::npos) << line;
        // With neither a fallback address nor an exchanger, nothing is left to put at the
        // wildcard, so no line may begin with "*".
        EXPECT_NE(line.rfind("*\t", 0), 0u) << line;
    }
    // A nameless first row cannot name the server, so the zone falls back to ns1.example.com, yet
    // its address still serves as the fallback. The one problem is about the server, not the "It
    // has no name" that a later row such as row 21 above gets.
    const Form unnamed = FormOf("example.com", {{1, {}, "192.0.2.1", {}, {}}});
    ExpectProblems(unnamed, {{0, "Its name cannot be the zone's name server"}});
    // Index 1 is the NS and index 2 the apex's A record, since the SOA comes first and there is a
    // single name server.
    EXPECT_EQ(unnamed.records[1], "@\t3600\tIN\tNS\tns1.example.com.");
    EXPECT_EQ(unnamed.records[2], "@\t20865\tIN\tA\t192.0.2.1");
}

// Zones of one, two, three and five labels, and a reverse zone.
TEST(StandardForm, OfZonesOfAnyDepth) {
    for (const std::string zone :
         {"lan", "example.com", "example.co.uk", "a.b.c.example.com", "2.0.192.in-addr.arpa"}) {
        // The same three rows are placed under each zone, so the expectations can be built from
        // its name. The host row ends in a dot and must still be recognised as a name inside the
        // zone.
        const Form form = FormOf(zone, {
                                           {1, "ns1." + zone, "192.0.2.1", {}, {}},
                                           {12, "1." + zone, "host.example.com", {}, {}},
                                           {1, "host." + zone + ".", "192.0.2.9", {}, {}},
                                       });
        EXPECT_EQ(form.records[0], "@\t3600\tIN\tSOA\tns1." + zone + ". hostmaster." + zone +
                                       ". 7 3600 900 1209600 300");
        // Nine records: SOA, NS, A and MX at the apex, A and MX at the wildcard, and one each for
        // ns1, 1 and host.
        EXPECT_EQ(form.records.size(), 9u) << zone;
        EXPECT_TRUE(std::find(form.records.begin(), form.records.end(),
                              "1\t3600\tIN\tPTR\thost.example.com.") != form.records.end());
        EXPECT_TRUE(std::find(form.records.begin(), form.records.end(),
                              "host\t20865\tIN\tA\t192.0.2.9") != form.records.end());
        EXPECT_TRUE(form.problems.empty()) << ::testing::PrintToString(form.problems);
    }
    std::string problem;
    // An empty row list is accepted for a valid zone, as the first test shows, so the name alone
    // causes this failure.
    EXPECT_FALSE(records::MakeStandardForm("bad..zone", 1, {}, problem));
    EXPECT_EQ(problem, "The zone's name: \"bad..zone\" has an empty label");
    const std::string label(63, 'z');
    // Three labels of 63 characters and one of 55 take 3 * 64 + 56 + 1 = 249 bytes in DNS wire
    // form, within the limit of 255, so the zone's name itself is legal. A "hostmaster" label in
    // front needs 11 more, which makes 260 and goes over it.
    EXPECT_FALSE(records::MakeStandardForm(
        label + "." + label + "." + label + "." + std::string(55, 'z'), 1, {}, problem));
    EXPECT_NE(problem.find("too long for the names under it"), std::string::npos);
}

}  // namespace
}  // namespace corvane
