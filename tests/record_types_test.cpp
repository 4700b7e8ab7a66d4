// Answers for zones holding every record type, by RFC 1034: each query of a table checked for
// its RCODE, its flags and every section, from the zone index over a real file; then the same
// zones served by corvaned and asked by dig and kdig.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "index/zone_index.h"
#include "records/record.h"
#include "store/zone_database.h"
#include "zonefile/import_export.h"
#include "tests/support/answers.h"
#include "tests/support/dns_client.h"
#include "tests/support/dns_message.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace corvane {
namespace {

using testing::Bytes;
using Lines = std::vector<std::string>;

// A record as dig prints it, the SOA's serial (which follows the clock) as SERIAL.
std::string Present(const testing::DecodedRecord& record) {
    // The text leaves out the class that dig prints between TTL and type, so comparing these lines
    // says nothing about the class.
    std::string data;
    // A name inside RDATA may be compressed to a pointer into the message, which the raw bytes
    // alone cannot resolve. The types handled here therefore take their names from the decoder's
    // list; at() throws if the decoder found fewer names than the type needs.
    switch (record.type) {
        case records::rrtype::kNs:
        case records::rrtype::kCname:
        case records::rrtype::kPtr:
            data = record.names.at(0) + ".";
            break;
        case records::rrtype::kMx:
            // The preference is the first two bytes, high byte first: 00 0a gives 0 << 8 | 10 =
            // 10.
            data = std::to_string(record.data[0] << 8 | record.data[1]) + " " + record.names.at(0) +
                   ".";
            break;
        case records::rrtype::kSoa: {
            // The two names before the numbers vary in length, so the numbers are counted from the
            // end. An SOA ends in five 32-bit values; the last 16 bytes are the four after the
            // serial, which is how the serial is skipped. The data must hold at least 16 bytes for
            // last() to be valid.
            wire::Reader timers(std::span(record.data).last(16));
            data = record.names.at(0) + ". " + record.names.at(1) + ". SERIAL";
            // Each u32() moves the reader on by four bytes, so the values come out in wire order:
            // refresh, retry, expire, minimum.
            for (int i = 0; i < 4; ++i) data += " " + std::to_string(timers.u32());
            break;
        }
        default:
            // Names in SRV data are not compressed, so for SRV, as for A, AAAA, TXT and CAA, the
            // bytes are complete by themselves. Data that does not read as its type comes back in
            // the generic \# form and shows up as a mismatch in the comparison.
            data = records::PresentRdata(record.type, record.data);
    }
    return record.owner + ". " + std::to_string(record.ttl) + " " +
           records::TypeName(record.type) + " " + data;
}

// Keeps the order of the message, so a comparison with a table's lines fails on records in another
// order as well as on a wrong record.
Lines Present(const std::vector<testing::DecodedRecord>& section) {
    Lines lines;
    for (const auto& record : section) lines.push_back(Present(record));
    return lines;
}

// SOA, DS and ANY are only asked for; no row added below has one of these types.
constexpr std::uint16_t kA = 1, kNs = 2, kCname = 5, kSoa = 6, kPtr = 12, kMx = 15, kTxt = 16,
                        kAaaa = 28, kSrv = 33, kDs = 43, kAny = 255, kCaa = 257;

// 300 bytes: 200 of a, then 100 of b. The first 255 (200 a, 55 b) go into the row's IP column and
// the other 45 into Additional, so the cut falls among the b's.
const std::string kLongText = std::string(200, 'a') + std::string(100, 'b');

// example.com with a record of every type, a delegation, CNAME chains in and out of the zone
// and a loop; a reverse zone; zones of one, three and five labels.
void MakeZones(const std::filesystem::path& file) {
    // Create makes the file and the constructor then opens it. The connection is local, so it is
    // closed when the function returns, before a caller gives the file to an index or a daemon.
    store::ZoneDatabase::Create(file);
    store::ZoneDatabase db(file);
    const auto example = db.AddZone("example.com", "ns1.example.com", "192.0.2.1");
    const std::vector<store::Record> rows = {
        {kA, "www.example.com", "192.0.2.80", {}},
        {kMx, "mail.example.com", "192.0.2.25", "10"},
        {kAaaa, "www.example.com", "2001:db8::80", {}},
        {kAaaa, "v6only.example.com", "2001:db8::6", {}},
        {kTxt, "example.com", "v=spf1 mx -all", {}},
        {kTxt, "_dmarc.example.com", "v=DMARC1; p=none", {}},
        {kTxt, "long.example.com", kLongText.substr(0, 255), kLongText.substr(255)},
        {kTxt, "dkim._domainkey.example.com", "\"v=DKIM1; k=rsa; \" \"p=MIIB\"", {}},
        {kCname, "shop.example.com", "shops.hosting.example.net", {}},
        {kCname, "blog.example.com", "www.example.com.", {}},
        {kSrv, "_sip._tcp.example.com", "sip.example.com", "10 20 5060"},
        {kSrv, "_sip._tcp.example.com", "sip2.example.com", "20 0 5060"},
        {kCaa, "example.com", "letsencrypt.org", "0 issue"},
        {kNs, "example.com", "ns2.example.com", {}},
        {kA, "ns2.example.com", "192.0.2.2", {}},
        {kNs, "sub.example.com", "ns1.sub.example.com", {}},
        {kA, "ns1.sub.example.com", "192.0.2.53", {}},
        {kAaaa, "ns1.sub.example.com", "2001:db8::53", {}},
        {kCname, "loop1.example.com", "loop2.example.com", {}},
        {kCname, "loop2.example.com", "loop1.example.com", {}},
        // Unreadable: its name and type fail alone.
        {kAaaa, "bad.example.com", "2001:db8::zz", {}},
    };
    // AddRecord stores the row of bad.example.com although its address does not read; the SERVFAIL
    // case needs it in the file.
    for (const auto& row : rows) db.AddRecord(example, row);
    // The name server's name lies outside this zone, which a reverse zone must allow.
    const auto reverse = db.AddZone("2.0.192.in-addr.arpa", "ns1.example.com", "192.0.2.1");
    db.AddRecord(reverse, {kPtr, "80.2.0.192.in-addr.arpa", "www.example.com", {}});
    const auto lan = db.AddZone("lan", "ns.lan", "10.0.0.1");
    db.AddRecord(lan, {kAaaa, "printer.lan", "fd00::5", {}});
    db.AddZone("office.example.com", "ns.office.example.com", "192.0.2.99");
    // The deepest zone. A name below it is answered, while its parent d.c.b.test, under no served
    // zone, is expected to be refused.
    db.AddZone("e.d.c.b.test", "ns.e.d.c.b.test", "198.51.100.5");
}

// One query and the whole reply expected for it. A section left at its default is still checked:
// it has to be empty.
struct Case {
    const char* name;
    std::uint16_t qtype;
    // The RCODE as its number: 0 is NOERROR, 2 SERVFAIL and 5 REFUSED.
    unsigned rcode;
    // The AA flag. It is false for a referral, whose data belongs to the child zone, and for the
    // failed and refused queries.
    bool authoritative;
    Lines answer;
    Lines authority = {};
    Lines additional = {};
};

// The authority section of a NODATA reply. Its TTL is 300, the last number of the SOA, because
// that bounds how long a resolver may keep the negative answer; an SOA asked for directly has
// 3600, as the case for lan shows.
const std::string kSoaLine =
    "example.com. 300 SOA ns1.example.com. hostmaster.example.com. SERIAL 3600 900 1209600 300";

// The rows carry no TTL, so the expected ones are the defaults by type: 20865 for A, 86401 for MX
// and 3600 for the others. Records of one set are listed in the order their rows were added, since
// the sections are compared in order.
std::vector<Case> Cases() {
    // Two cases are easy to misread. The loop ends after eight CNAMEs, four rounds of its two
    // names, with NOERROR and no SOA. DS at sub.example.com gets an authoritative NODATA instead
    // of the referral its NS query gets, because a DS record belongs to the parent's side of a
    // delegation.
    return {
        {"www.example.com", kA, 0, true, {"www.example.com. 20865 A 192.0.2.80"}},
        {"www.example.com", kAaaa, 0, true, {"www.example.com. 3600 AAAA 2001:db8::80"}},
        // A name holding records of its own types gets no fallback: NODATA.
        {"www.example.com", kMx, 0, true, {}, {kSoaLine}},
        {"v6only.example.com", kA, 0, true, {}, {kSoaLine}},
        {"v6only.example.com", kAny, 0, true, {"v6only.example.com. 3600 AAAA 2001:db8::6"}},
        // Names without records of their own answer as every name always has.
        {"nosuch.example.com", kA, 0, true, {"nosuch.example.com. 20865 A 192.0.2.80"}},
        {"nosuch.example.com", kMx, 0, true, {"nosuch.example.com. 86401 MX 10 mail.example.com."}},
        {"nosuch.example.com", kAaaa, 0, true, {}, {kSoaLine}},
        // The apex keeps the zone's address and mail exchanger beside its own records.
        {"example.com", kA, 0, true, {"example.com. 20865 A 192.0.2.80"}},
        {"example.com", kMx, 0, true, {"example.com. 86401 MX 10 mail.example.com."}},
        {"example.com", kTxt, 0, true, {"example.com. 3600 TXT \"v=spf1 mx -all\""}},
        {"example.com", kCaa, 0, true, {"example.com. 3600 CAA 0 issue \"letsencrypt.org\""}},
        {"example.com",
         kNs,
         0,
         true,
         {"example.com. 3600 NS ns1.example.com.", "example.com. 3600 NS ns2.example.com."},
         {},
         {"ns1.example.com. 20865 A 192.0.2.1", "ns2.example.com. 20865 A 192.0.2.2"}},
        {"_dmarc.example.com", kTxt, 0, true, {"_dmarc.example.com. 3600 TXT \"v=DMARC1; p=none\""}},
        // More than 255 bytes go out as strings of 255 (RFC 1035 section 3.3.14).
        {"long.example.com",
         kTxt,
         0,
         true,
         {"long.example.com. 3600 TXT \"" + kLongText.substr(0, 255) + "\" \"" +
          kLongText.substr(255) + "\""}},
        {"dkim._domainkey.example.com",
         kTxt,
         0,
         true,
         {"dkim._domainkey.example.com. 3600 TXT \"v=DKIM1; k=rsa; \" \"p=MIIB\""}},
        // CNAME: out of the zone the answer ends with it; in the zone the target is followed.
        {"shop.example.com", kA, 0, true, {"shop.example.com. 3600 CNAME shops.hosting.example.net."}},
        {"blog.example.com",
         kA,
         0,
         true,
         {"blog.example.com. 3600 CNAME www.example.com.", "www.example.com. 20865 A 192.0.2.80"}},
        {"blog.example.com",
         kAaaa,
         0,
         true,
         {"blog.example.com. 3600 CNAME www.example.com.", "www.example.com. 3600 AAAA 2001:db8::80"}},
        {"blog.example.com", kCname, 0, true, {"blog.example.com. 3600 CNAME www.example.com."}},
        {"blog.example.com", kTxt, 0, true, {"blog.example.com. 3600 CNAME www.example.com."},
         {kSoaLine}},
        {"loop1.example.com",
         kA,
         0,
         true,
         {"loop1.example.com. 3600 CNAME loop2.example.com.",
          "loop2.example.com. 3600 CNAME loop1.example.com.",
          "loop1.example.com. 3600 CNAME loop2.example.com.",
          "loop2.example.com. 3600 CNAME loop1.example.com.",
          "loop1.example.com. 3600 CNAME loop2.example.com.",
          "loop2.example.com. 3600 CNAME loop1.example.com.",
          "loop1.example.com. 3600 CNAME loop2.example.com.",
          "loop2.example.com. 3600 CNAME loop1.example.com."}},
        {"_sip._tcp.example.com",
         kSrv,
         0,
         true,
         {"_sip._tcp.example.com. 3600 SRV 10 20 5060 sip.example.com.",
          "_sip._tcp.example.com. 3600 SRV 20 0 5060 sip2.example.com."}},
        // A delegation: a referral for the cut and every name below it, glue A and AAAA.
        {"x.sub.example.com",
         kA,
         0,
         false,
         {},
         {"sub.example.com. 3600 NS ns1.sub.example.com."},
         {"ns1.sub.example.com. 20865 A 192.0.2.53", "ns1.sub.example.com. 3600 AAAA 2001:db8::53"}},
        {"sub.example.com",
         kNs,
         0,
         false,
         {},
         {"sub.example.com. 3600 NS ns1.sub.example.com."},
         {"ns1.sub.example.com. 20865 A 192.0.2.53", "ns1.sub.example.com. 3600 AAAA 2001:db8::53"}},
        {"sub.example.com", kDs, 0, true, {}, {kSoaLine}},
        // An unreadable row fails its name and type alone.
        {"bad.example.com", kAaaa, 2, false, {}},
        {"bad.example.com", kA, 0, true, {}, {kSoaLine}},
        {"80.2.0.192.in-addr.arpa", kPtr, 0, true, {"80.2.0.192.in-addr.arpa. 3600 PTR www.example.com."}},
        {"printer.lan", kAaaa, 0, true, {"printer.lan. 3600 AAAA fd00::5"}},
        {"lan",
         kSoa,
         0,
         true,
         {"lan. 3600 SOA ns.lan. hostmaster.lan. SERIAL 3600 900 1209600 300"}},
        // The longest served suffix: office.example.com is a zone of its own.
        {"x.office.example.com", kA, 0, true, {"x.office.example.com. 20865 A 192.0.2.99"}},
        {"host.e.d.c.b.test", kA, 0, true, {"host.e.d.c.b.test. 20865 A 198.51.100.5"}},
        {"d.c.b.test", kA, 5, false, {}},
    };
}

TEST(RecordTypes, EveryTypeIsAnsweredByTheRules) {
    // Declared first and so destroyed last: the directory outlives the index built on a file
    // inside it.
    testing::TempDir dir;
    const auto file = dir / "data.mdb";
    MakeZones(file);
    index::ZoneIndex zones(file);
    std::uint16_t id = 1;
    for (const Case& c : Cases()) {
        const std::string what = std::string(c.name) + " type " + std::to_string(c.qtype);
        // Every query has an ID of its own. The transport is TCP so that the 512-byte limit of
        // plain UDP cannot cut a section short, which would hide what the rules produced.
        const Bytes reply = testing::Reply(testing::MakeQuery(id++, c.name, c.qtype), zones,
                                           responder::Transport::Tcp);
        const auto decoded = testing::Decode(reply);
        // This has to be an ASSERT because decoded is dereferenced below. The checks after it are
        // EXPECTs, so one wrong section does not keep the other sections and cases from being
        // reported.
        ASSERT_TRUE(decoded) << what << ": " << testing::ToHex(reply);
        EXPECT_EQ(decoded->rcode(), c.rcode) << what;
        // 0x0400 is the AA bit in the header's flags.
        EXPECT_EQ(decoded->has(0x0400), c.authoritative) << what;
        EXPECT_EQ(Present(decoded->answer), c.answer) << what;
        EXPECT_EQ(Present(decoded->authority), c.authority) << what;
        EXPECT_EQ(Present(decoded->additional), c.additional) << what;
    }
}

// A zone imported from a master file keeps the file's TTLs, and answers with them.
TEST(RecordTypes, AnImportedZoneAnswersWithTheFilesTtls) {
    testing::TempDir dir;
    const auto file = dir / "data.mdb";
    store::ZoneDatabase::Create(file);
    {
        std::ofstream master(dir / "example.org.zone");
        // The $TTL of 300 holds for records without a number of their own; www's A and AAAA and
        // the TXT record bring 120, 60 and 30. The relative names, such as ns1 and mail, are
        // completed by $ORIGIN.
        master << "$ORIGIN example.org.\n$TTL 300\n"
               << "@ IN SOA ns1 hostmaster 7 3600 900 1209600 300\n"
               << "@ NS ns1\nns1 A 192.0.2.1\nwww 120 A 192.0.2.80\nwww 60 AAAA 2001:db8::80\n"
               << "@ MX 10 mail\nmail A 192.0.2.25\n@ 30 TXT \"v=spf1 -all\"\n";
        // The text may still sit in the stream's buffer; closing it here puts the whole file on
        // disk before the import reads it.
        master.close();
        store::ZoneDatabase db(file);
        const auto result = zonefile::ImportZoneFile(db, {.file = dir / "example.org.zone"});
        ASSERT_EQ(result.outcome, zonefile::ImportResult::Outcome::Imported) << result.error;
    }
    index::ZoneIndex zones(file);
    // None of these TTLs equals a type's default (20865, 86401 or 3600), so a TTL lost in the
    // import cannot pass unnoticed. The two cases for www show that the TTL belongs to the record,
    // not to the name.
    const struct {
        const char* name;
        std::uint16_t qtype;
        std::uint32_t ttl;
    } cases[] = {{"www.example.org", kA, 120}, {"www.example.org", kAaaa, 60},
                 {"example.org", kMx, 300},    {"example.org", kTxt, 30},
                 {"mail.example.org", kA, 300}};
    for (const auto& c : cases) {
        const auto reply = testing::Decode(
            testing::Reply(testing::MakeQuery(3, c.name, c.qtype), zones, responder::Transport::Tcp));
        // The count is looked at only if the reply decoded, and the assertion stops the test
        // before answer[0] could be read from an empty section.
        ASSERT_TRUE(reply && reply->answer.size() == 1) << c.name << " " << c.qtype;
        EXPECT_EQ(reply->answer[0].ttl, c.ttl) << c.name << " " << c.qtype;
    }
}

// An answer too large for 512 bytes is truncated over UDP, whole over TCP.
TEST(RecordTypes, ALargeSetIsTruncatedOverUdpAndWholeOverTcp) {
    testing::TempDir dir;
    const auto file = dir / "data.mdb";
    store::ZoneDatabase::Create(file);
    {
        store::ZoneDatabase db(file);
        const auto zone = db.AddZone("example.com", "ns1.example.com", "192.0.2.1");
        // Twelve strings of 60 bytes, each with its length byte, make 12 * 61 = 732 bytes of data,
        // already over 512 without any header. The letters a to l make each row a different
        // record.
        for (int i = 0; i < 12; ++i) {
            db.AddRecord(zone, {kTxt, "big.example.com", std::string(60, static_cast<char>('a' + i)), {}});
        }
    }
    index::ZoneIndex zones(file);
    const auto query = testing::MakeQuery(7, "big.example.com", kTxt);
    // The last argument is the size limit for the reply; the TCP call below gives none.
    const auto udp = testing::Decode(testing::Reply(query, zones, responder::Transport::Udp, 512));
    ASSERT_TRUE(udp);
    // 0x0200 is the TC bit, which tells a client to ask again over TCP.
    EXPECT_TRUE(udp->has(0x0200)) << "TC";
    // Some of the records would fit into 512 bytes, but a truncated reply is expected to carry
    // none of the set instead of a part of it.
    EXPECT_TRUE(udp->answer.empty());
    const auto tcp = testing::Decode(testing::Reply(query, zones, responder::Transport::Tcp));
    ASSERT_TRUE(tcp);
    EXPECT_FALSE(tcp->has(0x0200));
    EXPECT_EQ(tcp->answer.size(), 12u);
}

// Each line without the blanks some clients print at its end.
std::string WithoutTrailingBlanks(const std::string& text) {
    // Every line of the result ends in a newline, even a last one that had none: "a \nb" becomes
    // "a\nb\n". Empty text stays empty. Only spaces are removed, not tabs or carriage returns.
    std::string out;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        // Without a further newline end is npos; the count is then larger than what is left, and
        // substr stops at the end of the text.
        std::string line = text.substr(start, end - start);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line + "\n";
        // This must come before the step below: npos + 1 wraps to 0, and the loop would start over
        // without end.
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

// dig and kdig, real clients, against corvaned serving the same zones.
TEST(RecordTypes, DigAndKdigGetTheRecords) {
    testing::TempDir dir;
    const auto file = dir / "data.mdb";
    MakeZones(file);
    // Started only after MakeZones has returned, so the daemon finds the file complete.
    testing::Daemon daemon(file);
    const std::string port = std::to_string(daemon.port());
    // With +short the clients print the data alone, one record to a line, so the A query for
    // blog.example.com shows the CNAME's target first and then the address.
    const struct {
        const char* name;
        const char* type;
        const char* expected;
    } cases[] = {
        {"www.example.com", "AAAA", "2001:db8::80\n"},
        {"example.com", "TXT", "\"v=spf1 mx -all\"\n"},
        {"example.com", "CAA", "0 issue \"letsencrypt.org\"\n"},
        {"_sip._tcp.example.com", "SRV", "10 20 5060 sip.example.com.\n20 0 5060 sip2.example.com.\n"},
        {"blog.example.com", "A", "www.example.com.\n192.0.2.80\n"},
        {"80.2.0.192.in-addr.arpa", "PTR", "www.example.com.\n"},
        {"printer.lan", "AAAA", "fd00::5\n"},
    };
    for (const auto& c : cases) {
        // The same tries and waits, in each client's own words.
        const std::vector<std::vector<std::string>> clients = {
            {"dig", "+tries=3", "+time=5"}, {"kdig", "+retry=2", "+timeout=5"}};
        // dig's +tries counts all attempts and kdig's +retry only the repeats, so 3 and 2 both
        // come to three attempts.
        for (const auto& client : clients) {
            for (const char* transport : {"+notcp", "+tcp"}) {
                // A copy, because the words appended below differ for each transport and case.
                std::vector<std::string> command = client;
                // Each word is turned into a std::string because a braced list in a range-for
                // needs elements of one type, and port is a string already.
                for (const std::string& word :
                     {std::string("@127.0.0.1"), std::string("-p"), port, std::string("+short"),
                      std::string(transport), std::string(c.name), std::string(c.type)}) {
                    command.push_back(word);
                }
                const auto result = testing::RunCommand(command);
                EXPECT_EQ(WithoutTrailingBlanks(result.out), c.expected)
                    << client[0] << " " << transport << " " << c.name << " " << c.type << ": "
                    << result.err.substr(0, 200);
            }
        }
    }
    // The same daemon has answered every query by now, and it must still stop with status 0.
    EXPECT_EQ(daemon.Stop(), 0);
}

}  // namespace
}  // namespace corvane
