// corvaned as real clients see it: the queries of RFC 8906 section 8 with dig and kdig over UDP
// and TCP, raw queries that those clients cannot send, truncation and the retry over TCP, and
// the serial after a change made with the sqlite3 shell.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <set>
#include <sstream>

#include "store/zone_database.h"
#include "tests/support/dns_client.h"
#include "tests/support/dns_message.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace corvane {
namespace {

using testing::Bytes;
using testing::Concat;
using testing::FromHex;
using testing::MakeQuery;
using testing::RunCommand;
using testing::WithCounts;
using testing::WithOpt;

// A name server name of 251 characters that shares nothing with names in example.org, so an
// example.org NODATA reply for kLongName (below) takes 531 bytes.
const std::string kLongNameServer = std::string(63, 'a') + "." + std::string(63, 'b') + "." +
                                    std::string(63, 'c') + "." + std::string(55, 'd') + ".net";
// Four labels of 50 characters, each under the 63 a label may hold, make a name of 215 characters,
// or 217 bytes on the wire. With the 12-byte header and 4 bytes of type and class, the question
// alone brings a reply to 233 bytes before any record. Sharing only example.org with the zone
// leaves little for name compression to save.
const std::string kLongName = std::string(50, 'w') + "." + std::string(50, 'x') + "." +
                              std::string(50, 'y') + "." + std::string(50, 'z') + ".example.org";

// example.com (zone 1) with its name server and a host; example.org (zone 2) whose name server
// has a long name.
std::filesystem::path MakeDatabase(const testing::TempDir& dir) {
    // The path outlives `db`, which is destroyed on return, so a caller's daemon opens the file
    // after this handle is gone.
    const auto file = dir / "data.mdb";
    store::ZoneDatabase::Create(file);
    store::ZoneDatabase db(file);
    // The order of the two AddZone calls matters: the serial test writes SQL to table "1" for
    // example.com and expects the next zone to be 3.
    const auto zone = db.AddZone("example.com", "ns1.example.com", "192.0.2.1");
    db.AddRecord(zone, {1, "host.example.com", "192.0.2.10", {}});
    db.AddZone("example.org", kLongNameServer, "198.51.100.1");
    return file;
}

// What dig or kdig printed of a reply, in one form.
struct ClientView {
    // Stays empty when no header line was printed, as after a timeout, so a comparison with an
    // expected status then fails.
    std::string status;
    std::set<std::string> flags;
    bool reservedBits = false;  // dig's "MBZ", in the header or in the EDNS flags
    bool opt = false;
    // -1 means that no EDNS version was read, which keeps a missing version apart from version 0.
    int version = -1;
    std::set<std::string> ednsFlags;
    // Lines of the OPT pseudo-section other than its version line, kept as printed; a reply that
    // echoes no option leaves this empty.
    std::vector<std::string> options;
    std::vector<std::string> answer;     // record types
    std::vector<std::string> authority;  // record types
    // Record types again. The OPT record is not among them, because both clients print it in a
    // section of its own, so a reply with only an OPT record leaves this empty.
    std::vector<std::string> additional;
    std::string text;
};

// A set drops order and repeats, so flags compare equal however a client orders them: " aa qr" and
// " qr aa" give the same result.
std::set<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    std::set<std::string> words;
    for (std::string word; in >> word;) words.insert(word);
    return words;
}

// The text after `from` up to `to`, or empty when `from` is missing. When `to` is missing, find
// returns npos and the length becomes huge, which substr cuts to the rest of the line. From
// "version: 0, flags: do; udp: 1232", the key "flags:" and ';' give " do".
std::string Between(const std::string& line, const std::string& from, char to) {
    const auto start = line.find(from);
    if (start == std::string::npos) return {};
    const auto begin = start + from.size();
    return line.substr(begin, line.find(to, begin) - begin);
}

// The word after `key`, up to a blank, "," or ";".
std::string FieldAfter(const std::string& line, const std::string& key) {
    const auto start = line.find(key);
    if (start == std::string::npos) return {};
    const auto begin = start + key.size();
    return line.substr(begin, line.find_first_of(" ,;", begin) - begin);
}

// Reads dig's and kdig's default output: header lines, the OPT pseudo-section and the record
// sections (one record a line: name, TTL, class, type, data).
ClientView Parse(const std::string& text) {
    ClientView view;
    view.text = text;
    std::istringstream in(text);
    // Points at the list in `view` that record lines currently go to; null outside the three
    // record sections, so question lines and the closing statistics are dropped.
    std::vector<std::string>* section = nullptr;
    bool inOpt = false;
    for (std::string line; std::getline(in, line);) {
        // The line reads "status: NOERROR, id: ..." in dig and "status: NOERROR; id: ..." in kdig;
        // FieldAfter stops at either separator.
        if (line.find("->>HEADER<<-") != std::string::npos) {
            view.status = FieldAfter(line, "status: ");
            continue;
        }
        // rfind with position 0 tests for a prefix. Both spellings are 9 characters long, hence
        // the 9 below: ";; flags: qr aa; QUERY: 1" yields the words qr and aa.
        if (line.rfind(";; flags:", 0) == 0 || line.rfind(";; Flags:", 0) == 0) {
            view.flags = Words(line.substr(9, line.find(';', 9) - 9));
            // Or-ed with the earlier value, since the header line and the EDNS line can each
            // report reserved bits and neither may clear what the other found.
            view.reservedBits = view.reservedBits || line.find("MBZ") != std::string::npos;
            continue;
        }
        if (line == ";; OPT PSEUDOSECTION:" || line == ";; EDNS PSEUDOSECTION:") {
            view.opt = inOpt = true;
            continue;
        }
        // While inside the OPT section each line is consumed here. The line that ends it clears
        // inOpt and falls through to the section tests below, where it resets `section` like any
        // other blank or comment line.
        if (inOpt) {
            // Either ending has to be recognised: a blank line, or the question heading following
            // directly. Otherwise the rest of the output would be collected as options.
            if (line.empty() || line.rfind(";; QUESTION", 0) == 0) {
                inOpt = false;
            } else if (line.rfind("; EDNS:", 0) == 0 || line.rfind(";; Version:", 0) == 0) {
                // Leaving off the first letter matches dig's "version: " and kdig's "Version: "
                // alike.
                const std::string version = FieldAfter(line, "ersion: ");
                // std::stoi throws on an empty string, so a line without a version leaves the -1
                // in place.
                if (!version.empty()) view.version = std::stoi(version);
                // Stopping at ';' keeps dig's "MBZ: 0x..." out of the flag words; the next line
                // looks for it separately.
                view.ednsFlags = Words(Between(line, "flags:", ';'));
                view.reservedBits = view.reservedBits || line.find("MBZ") != std::string::npos;
            } else {
                view.options.push_back(line);
            }
            if (inOpt) continue;
        }
        // Only these exact headings open a section. Any other line that is blank or starts with
        // ';' closes the current one, so the order of these tests matters: the headings start with
        // ';' too.
        if (line == ";; ANSWER SECTION:") section = &view.answer;
        else if (line == ";; AUTHORITY SECTION:") section = &view.authority;
        else if (line == ";; ADDITIONAL SECTION:") section = &view.additional;
        else if (line.empty() || line[0] == ';') section = nullptr;
        else if (section) {
            // Splitting on white space copes with tabs and padding alike. "example.com. 3600 IN
            // SOA ns1..." adds just "SOA"; tests that need names or data search ClientView::text.
            std::istringstream record(line);
            std::string name, ttl, rrclass, type;
            record >> name >> ttl >> rrclass >> type;
            section->push_back(type);
        }
    }
    return view;
}

enum class Client { Dig, Kdig };
// The transport of the first attempt. With Udp a client may still turn to TCP after a truncated
// reply, unless the query has +ignore.
enum class Over { Udp, Tcp };

// Runs the client on corvaned; `args` are the query's own options and names.
ClientView Ask(Client client, Over over, std::uint16_t port, std::vector<std::string> args) {
    // The exit status of the client is not looked at. A client that got no reply shows up as a
    // view with an empty status.
    std::vector<std::string> argv;
    if (client == Client::Dig) {
        // dig counts the first attempt in +tries and kdig does not count it in +retry, so 3 and 2
        // both allow three attempts of 5 seconds.
        argv = {"dig", "@127.0.0.1", "-p", std::to_string(port), "+time=5", "+tries=3"};
    } else {
        argv = {"kdig", "@127.0.0.1", "-p", std::to_string(port), "+timeout=5", "+retry=2"};
    }
    if (over == Over::Tcp) argv.push_back("+tcp");
    argv.insert(argv.end(), args.begin(), args.end());
    return Parse(RunCommand(argv).out);
}

// One query in both clients' option syntax and the reply expected from either. The table fills the
// fields by position, so their order is fixed; fields left off at the end of an entry take their
// defaults, meaning empty lists and no OPT record. An empty additional section and EDNS version 0
// are demanded of every case and so have no field.
struct ComplianceCase {
    std::string what;
    std::vector<std::string> dig;
    std::vector<std::string> kdig;  // empty when kdig cannot send this query
    std::string status;
    // Compared as a whole set, so a flag that should not come back fails as well. In the CD=1
    // case, cd must be absent from the reply, while rd is expected where the query set it.
    std::set<std::string> flags;
    std::vector<std::string> answer;
    std::vector<std::string> authority;
    bool opt = false;
    // Checked only when `opt` is true.
    std::set<std::string> ednsFlags;
};

// RFC 8906 section 8, for the zone example.com; "SOA present" is the SOA alone in the answer.
const std::vector<ComplianceCase> kComplianceCases = {
    {"configured for the zone", {"+noedns", "+noad", "+norec", "soa", "example.com"},
     {"+noedns", "+noadflag", "+norec", "soa", "example.com"}, "NOERROR", {"qr", "aa"}, {"SOA"}},
    {"unknown type", {"+noedns", "+noad", "+norec", "type1000", "example.com"},
     {"+noedns", "+noadflag", "+norec", "type1000", "example.com"}, "NOERROR", {"qr", "aa"}, {},
     {"SOA"}},
    {"CD=1", {"+noedns", "+noad", "+norec", "+cd", "soa", "example.com"},
     {"+noedns", "+noadflag", "+norec", "+cdflag", "soa", "example.com"}, "NOERROR",
     {"qr", "aa"}, {"SOA"}},
    {"AD=1", {"+noedns", "+norec", "+ad", "soa", "example.com"},
     {"+noedns", "+norec", "+adflag", "soa", "example.com"}, "NOERROR", {"qr", "aa"}, {"SOA"}},
    {"reserved header bit", {"+noedns", "+noad", "+norec", "+zflag", "soa", "example.com"},
     {"+noedns", "+noadflag", "+norec", "+zflag", "soa", "example.com"}, "NOERROR", {"qr", "aa"},
     {"SOA"}},
    {"recursion desired", {"+noedns", "+noad", "+rec", "soa", "example.com"},
     {"+noedns", "+noadflag", "+rec", "soa", "example.com"}, "NOERROR", {"qr", "aa", "rd"},
     {"SOA"}},
    {"unknown opcode", {"+noedns", "+noad", "+opcode=15", "+norec", "+header-only"}, {},
     "NOTIMP", {"qr"}},
    {"minimal EDNS", {"+nocookie", "+edns=0", "+noad", "+norec", "soa", "example.com"},
     {"+edns=0", "+noadflag", "+norec", "soa", "example.com"}, "NOERROR", {"qr", "aa"}, {"SOA"},
     {}, true},
    {"EDNS version 1", {"+nocookie", "+edns=1", "+noednsneg", "+noad", "+norec", "soa",
                        "example.com"},
     {"+edns=1", "+noadflag", "+norec", "soa", "example.com"}, "BADVERS", {"qr"}, {}, {}, true},
    {"unknown EDNS option", {"+nocookie", "+edns=0", "+noad", "+norec", "+ednsopt=100", "soa",
                             "example.com"},
     {"+edns=0", "+noadflag", "+norec", "+ednsopt=100", "soa", "example.com"}, "NOERROR",
     {"qr", "aa"}, {"SOA"}, {}, true},
    {"unknown EDNS flag", {"+nocookie", "+edns=0", "+noad", "+norec", "+ednsflags=0x80", "soa",
                           "example.com"},
     {}, "NOERROR", {"qr", "aa"}, {"SOA"}, {}, true},
    {"EDNS version 1 with an unknown flag",
     {"+nocookie", "+edns=1", "+noednsneg", "+noad", "+norec", "+ednsflags=0x80", "soa",
      "example.com"},
     {}, "BADVERS", {"qr"}, {}, {}, true},
    {"EDNS version 1 with an unknown option",
     {"+nocookie", "+edns=1", "+noednsneg", "+noad", "+norec", "+ednsopt=100", "soa",
      "example.com"},
     {"+edns=1", "+noadflag", "+norec", "+ednsopt=100", "soa", "example.com"}, "BADVERS", {"qr"},
     {}, {}, true},
    {"DNSSEC query", {"+nocookie", "+edns=0", "+noad", "+norec", "+dnssec", "soa", "example.com"},
     {"+edns=0", "+noadflag", "+norec", "+dnssec", "soa", "example.com"}, "NOERROR", {"qr", "aa"},
     {"SOA"}, {}, true, {"do"}},
    {"EDNS version 1 with DO", {"+nocookie", "+edns=1", "+noednsneg", "+noad", "+norec",
                                "+dnssec", "soa", "example.com"},
     {"+edns=1", "+noadflag", "+norec", "+dnssec", "soa", "example.com"}, "BADVERS", {"qr"}, {},
     {}, true, {"do"}},
    {"several defined EDNS options",
     {"+edns=0", "+noad", "+norec", "+cookie", "+nsid", "+expire", "+subnet=0.0.0.0/0", "soa",
      "example.com"},
     {"+edns=0", "+noadflag", "+norec", "+cookie", "+nsid", "+expire", "+subnet=0.0.0.0/0", "soa",
      "example.com"},
     "NOERROR", {"qr", "aa"}, {"SOA"}, {}, true},
    {"DNSSEC query within 512 bytes", {"+nocookie", "+edns=0", "+noad", "+norec", "+dnssec",
                                       "+bufsize=512", "+ignore", "dnskey", "example.com"},
     {"+edns=0", "+noadflag", "+norec", "+dnssec", "+bufsize=512", "+ignore", "dnskey",
      "example.com"},
     "NOERROR", {"qr", "aa"}, {}, {"SOA"}, true, {"do"}},
};

// Gives names such as "DigOverUdp". They hold letters only because GoogleTest accepts just
// alphanumerics and underscores in the names of parameterised tests, and they must differ from
// each other.
std::string Describe(std::pair<Client, Over> param) {
    return std::string(param.first == Client::Dig ? "Dig" : "Kdig") +
           (param.second == Over::Udp ? "OverUdp" : "OverTcp");
}
std::string ClientName(const ::testing::TestParamInfo<std::pair<Client, Over>>& info) {
    return Describe(info.param);
}
// GoogleTest finds this by argument-dependent lookup, as the pair's template arguments belong to
// this namespace. Failure messages then show "KdigOverTcp" rather than bare enum values.
void PrintTo(std::pair<Client, Over> param, std::ostream* os) { *os << Describe(param); }

// Holds no state: each of the four parameters runs the test body anew, with its own directory,
// database and daemon.
class Compliance : public ::testing::TestWithParam<std::pair<Client, Over>> {};

TEST_P(Compliance, PassesEveryCheckOfRfc8906Section8) {
    const auto [client, over] = GetParam();
    // Declared before the daemon so that it is destroyed after it; the directory holds the
    // database the daemon serves.
    testing::TempDir dir;
    testing::Daemon daemon(MakeDatabase(dir));
    for (const ComplianceCase& c : kComplianceCases) {
        const auto& args = client == Client::Dig ? c.dig : c.kdig;
        // An empty list marks a query kdig cannot send, such as the one with opcode 15, so the
        // case is passed over rather than failed.
        if (args.empty()) continue;
        const ClientView view = Ask(client, over, daemon.port(), args);
        // Adds the case's name and the client's full output to each failure in this round of the
        // loop.
        SCOPED_TRACE(c.what + "\n" + view.text);
        EXPECT_EQ(view.status, c.status);
        EXPECT_EQ(view.flags, c.flags);
        // Holds also for the queries that set a reserved bit themselves, with +zflag or
        // +ednsflags=0x80: the bit must not be copied into the reply.
        EXPECT_FALSE(view.reservedBits);
        EXPECT_EQ(view.answer, c.answer);
        EXPECT_EQ(view.authority, c.authority);
        EXPECT_TRUE(view.additional.empty());
        // An assertion, as the checks below make sense only if the OPT record is present or absent
        // as expected. A failure here ends the whole test, not just this case.
        ASSERT_EQ(view.opt, c.opt);
        if (!c.opt) continue;
        // Version 0 is expected even when the query asked for version 1: with BADVERS the reply
        // names the version the server does support.
        EXPECT_EQ(view.version, 0);
        EXPECT_EQ(view.ednsFlags, c.ednsFlags);
        EXPECT_TRUE(view.options.empty()) << "an option was echoed";
    }
    // An exit status of 0 shows that the daemon lived through all the queries and ended normally.
    EXPECT_EQ(daemon.Stop(), 0);
}

// Four tests come out of this, one for each client over each transport, named by ClientName.
INSTANTIATE_TEST_SUITE_P(Clients, Compliance,
                         ::testing::Values(std::pair{Client::Dig, Over::Udp},
                                           std::pair{Client::Dig, Over::Tcp},
                                           std::pair{Client::Kdig, Over::Udp},
                                           std::pair{Client::Kdig, Over::Tcp}),
                         ClientName);

TEST(Interop, NameServerAnswersCarryGlueForBothClients) {
    testing::TempDir dir;
    testing::Daemon daemon(MakeDatabase(dir));
    for (Client client : {Client::Dig, Client::Kdig}) {
        for (Over over : {Over::Udp, Over::Tcp}) {
            const auto view = Ask(client, over, daemon.port(), {"+norec", "ns", "example.com"});
            SCOPED_TRACE(view.text);
            EXPECT_EQ(view.status, "NOERROR");
            EXPECT_EQ(view.answer, std::vector<std::string>{"NS"});
            // Exactly one address record, the glue for ns1.example.com. An OPT record in the reply
            // would not disturb this, since Parse keeps it apart.
            EXPECT_EQ(view.additional, std::vector<std::string>{"A"});
            EXPECT_NE(view.text.find("ns1.example.com."), std::string::npos);
            EXPECT_NE(view.text.find("192.0.2.1"), std::string::npos);
        }
    }
}

TEST(Interop, ATruncatedReplyIsAskedAgainOverTcp) {
    testing::TempDir dir;
    testing::Daemon daemon(MakeDatabase(dir));
    for (Client client : {Client::Dig, Client::Kdig}) {
        // Without EDNS a UDP reply is limited to 512 bytes, and the whole reply of 531 bytes does
        // not fit.
        const std::string noEdns = "+noedns";
        // +ignore keeps the client from retrying over TCP, so the truncated reply itself is what
        // gets parsed.
        const auto cut =
            Ask(client, Over::Udp, daemon.port(), {noEdns, "+ignore", "txt", kLongName});
        SCOPED_TRACE(cut.text);
        EXPECT_EQ(cut.status, "NOERROR");
        EXPECT_TRUE(cut.flags.count("tc"));
        // The SOA is left out whole, not cut in the middle.
        EXPECT_TRUE(cut.authority.empty());
        // The same limit, now announced through EDNS. The OPT record takes 11 more bytes, so the
        // full reply would need 542.
        const auto cutWithEdns = Ask(client, Over::Udp, daemon.port(),
                                     {"+edns=0", "+bufsize=512", "+ignore", "txt", kLongName});
        EXPECT_TRUE(cutWithEdns.flags.count("tc"));
        EXPECT_TRUE(cutWithEdns.opt) << "the OPT record stays in a truncated reply";
        // Without +ignore the client asks again over TCP and gets the whole reply.
        const auto whole = Ask(client, Over::Udp, daemon.port(), {noEdns, "txt", kLongName});
        // A clear tc together with the SOA proves the retry, because this reply cannot fit in a
        // UDP message without EDNS.
        EXPECT_FALSE(whole.flags.count("tc"));
        EXPECT_EQ(whole.authority, std::vector<std::string>{"SOA"});
        // EDNS with room enough needs no retry.
        const auto fits = Ask(client, Over::Udp, daemon.port(),
                              {"+edns=0", "+bufsize=1232", "+ignore", "txt", kLongName});
        // 531 bytes and 11 for the OPT record make 542, well within 1232; +ignore ensures that the
        // result came over UDP.
        EXPECT_FALSE(fits.flags.count("tc"));
        EXPECT_EQ(fits.authority, std::vector<std::string>{"SOA"});
    }
}

// Queries dig and kdig do not send, over UDP and TCP.
TEST(Interop, RawQueriesGetTheSameRepliesOverUdpAndTcp) {
    testing::TempDir dir;
    testing::Daemon daemon(MakeDatabase(dir));
    // Type 6 is SOA, class 1 is IN, and the last argument is the header's flags word. The query
    // takes 29 bytes: 12 of header, 13 of name, 4 of type and class.
    const Bytes soa = MakeQuery(0x4242, "example.com", 6, 1, 0);
    // An empty OPT record of 11 bytes: root owner, type 41 (0x29), payload size 1232 (0x04D0) in
    // the class field, a zero TTL and no data.
    const Bytes opt = FromHex("00 00 29 04 D0 00 00 00 00 00 00");
    struct Case {
        std::string what;
        Bytes query;
        std::optional<unsigned> rcode;  // none: no reply
        std::size_t size;               // of the reply
        // Whether the reply must carry an OPT record.
        bool opt;
    };
    // Concat only joins bytes, so WithCounts has to set the header's record counts to match. The
    // sizes follow from the parts: 12 is a bare header, 23 is header and OPT record, and 40 adds
    // the 17-byte question. C0 0C points at the question's name, where an OPT record must be owned
    // by the root. In the overrunning option, 4 bytes of data hold code 100 and a length of 9 with
    // nothing after it. Flags 0x2800 encode opcode 5, and 0x8400 sets QR and AA.
    const std::vector<Case> cases = {
        {"two OPT records", WithCounts(Concat({soa, opt, opt}), 0, 0, 2), 1, 12, false},
        {"an OPT record owned by a pointer",
         WithCounts(Concat({soa, FromHex("C0 0C 00 29 04 D0 00 00 00 00 00 00")}), 0, 0, 1), 1, 12,
         false},
        {"an OPT record whose option overruns it",
         WithCounts(Concat({soa, FromHex("00 00 29 04 D0 00 00 00 00 00 04 00 64 00 09")}), 0, 0,
                    1),
         1, 12, false},
        {"EDNS version 7", WithOpt(soa, 1232, testing::EdnsVersionTtl(7)), 16, 40, true},
        // The OPT record comes back with NOTIMP too (RFC 6891 section 6.1.1).
        {"opcode 5 with an OPT record", WithOpt(MakeQuery(0x4242, "example.com", 6, 1, 0x2800)), 4,
         23, true},
        {"a zone not served", WithOpt(MakeQuery(0x4242, "example.net", 6)), 5, 40, true},
        {"a response", MakeQuery(0x4242, "example.com", 6, 1, 0x8400), std::nullopt, 0, false},
    };
    // One socket and one connection serve all cases, so each round must read exactly the reply it
    // caused. Over TCP this also demands that the connection stays open after a malformed query.
    testing::UdpClient udp;
    testing::TcpClient tcp(daemon.port());
    for (const Case& c : cases) {
        for (Over over : {Over::Udp, Over::Tcp}) {
            SCOPED_TRACE(c.what + (over == Over::Udp ? " over UDP" : " over TCP"));
            std::optional<Bytes> reply;
            if (over == Over::Udp) {
                udp.Send(daemon.port(), c.query);
                // A query that gets no reply is followed by one that does, so nothing is waited
                // for in vain.
                if (!c.rcode) udp.Send(daemon.port(), MakeQuery(1, "example.com", 6));
                reply = udp.Receive();
            } else {
                tcp.Send(c.query);
                // As over UDP, the follow-up query has ID 1, so the first reply read tells whether
                // the message before it was answered.
                if (!c.rcode) tcp.Send(MakeQuery(1, "example.com", 6));
                reply = tcp.Receive();
            }
            ASSERT_TRUE(reply);
            const auto decoded = testing::Decode(*reply);
            ASSERT_TRUE(decoded) << testing::ToHex(*reply);
            // The reply read here belongs to the follow-up query, so the size and OPT fields of
            // the case do not apply to it.
            if (!c.rcode) {
                EXPECT_EQ(decoded->id, 1) << "the response got a reply";
                continue;
            }
            EXPECT_EQ(decoded->id, 0x4242);
            // The full code joins the 4 bits of the header with the 8 upper bits in the OPT
            // record. BADVERS, 16, is 1 in the OPT record and 0 in the header.
            EXPECT_EQ(decoded->fullRcode(), *c.rcode);
            EXPECT_EQ(reply->size(), c.size);
            EXPECT_EQ(decoded->opt.has_value(), c.opt);
        }
    }
}

// With +short dig prints the SOA data alone: name server, mailbox, serial and the timers, so the
// serial is the third field. No output leaves -1, and a third word that is not a number gives 0,
// so callers test for a value above 0. The 64-bit type holds every unsigned 32-bit serial.
std::int64_t DigSerial(std::uint16_t port, const std::string& zone) {
    const auto out = RunCommand({"dig", "@127.0.0.1", "-p", std::to_string(port), "+short",
                                 "+time=5", "+tries=3", "soa", zone})
                         .out;
    std::istringstream fields(out);
    std::string mname, rname;
    std::int64_t serial = -1;
    fields >> mname >> rname >> serial;
    return serial;
}

TEST(Interop, TheSerialRisesAfterAChangeMadeWithTheSqliteShell) {
    testing::TempDir dir;
    // Kept in a variable because the shell writes to this file while the daemon serves it, and a
    // second daemon opens it at the end.
    const auto file = MakeDatabase(dir);
    testing::Daemon daemon(file);
    const auto serial = DigSerial(daemon.port(), "example.com");
    ASSERT_GT(serial, 0);
    // The shell is another process, so the running daemon has to notice the change in the file.
    // The quotes make "1" a table name, and the values are type, name, IP and Additional.
    ASSERT_EQ(testing::Sqlite3(file, "INSERT INTO \"1\" VALUES (1, 'www.example.com', "
                                     "'192.0.2.80', NULL);")
                  .exitCode,
              0);
    const auto raised = DigSerial(daemon.port(), "example.com");
    EXPECT_GT(raised, serial);
    // Zone names match without regard to case. Equality also shows that asking again, with no
    // change in between, leaves the serial alone.
    EXPECT_EQ(DigSerial(daemon.port(), "EXAMPLE.COM"), raised);
    // A zone the shell makes while the server runs has a serial that rises too.
    ASSERT_EQ(testing::Sqlite3(file, "INSERT INTO DomainList (\"Domain Name\") VALUES "
                                     "('example.net'); CREATE TABLE \"3\" (type int, name "
                                     "char(255), IP char(255), Additional char(255));")
                  .exitCode,
              0);
    // The insert into DomainList gives no ID, so the test relies on the new zone getting 3, after
    // the two from MakeDatabase. A serial is expected while its table is still empty.
    const auto added = DigSerial(daemon.port(), "example.net");
    ASSERT_GT(added, 0);
    // The server writes nothing to the file: the new table has no triggers until the file is
    // next opened, and the serial answered for it rises all the same.
    ASSERT_EQ(testing::Sqlite3(file, "INSERT INTO \"3\" VALUES (1, 'ns1.example.net', "
                                     "'192.0.2.90', NULL);")
                  .exitCode,
              0);
    EXPECT_GT(DigSerial(daemon.port(), "example.net"), added);
    // The first daemon has to end before the second opens the same file.
    EXPECT_EQ(daemon.Stop(), 0);
    // And the serial survives the restart.
    testing::Daemon again(file);
    // Equal, not merely no lower: neither the restart nor the changes made to example.net count as
    // a change to example.com.
    EXPECT_EQ(DigSerial(again.port(), "example.com"), raised);
}

}  // namespace
}  // namespace corvane
