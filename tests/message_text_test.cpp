// The text made of a reply is the text dig prints for the same bytes: replies the responder
// builds for a table of queries, and hand-made replies that reach every form of the text
// (columns, escapes, flags, codes, EDNS, compression). A scripted server on loopback sends dig
// exactly the bytes under test.
#include <gtest/gtest.h>

#include "dnstext/message_text.h"
#include "dnstext/mnemonics.h"
#include "dnstext/test_query.h"
#include "index/zone_index.h"
#include "store/zone_database.h"
#include "tests/support/dig_output.h"
#include "tests/support/hex.h"
#include "tests/support/process.h"
#include "tests/support/scripted_server.h"
#include "tests/support/temp_dir.h"

namespace corvane {
namespace {

using testing::Bytes;
using testing::Concat;
using testing::FromHex;
using testing::ScriptedServer;

// What dig prints of the reply the server sends for the query `args` names.
testing::DigReply AskDig(const ScriptedServer& server, const std::vector<std::string>& args) {
    auto argv = testing::DigArguments(server.port(), args);
    // A truncated reply is shown as it came, not asked again over TCP.
    argv.push_back("+ignore");
    const auto result = testing::RunCommand(argv);
    const auto reply = testing::ReadDigReply(result.out);
    if (!reply) ADD_FAILURE() << "dig printed no reply:\n" << result.out << result.err;
    return reply.value_or(testing::DigReply{});
}

void ExpectSameAsDig(const ScriptedServer& server, const std::vector<std::string>& args,
                     const std::string& what) {
    const testing::DigReply dig = AskDig(server, args);
    const Bytes sent = server.lastReply();
    EXPECT_EQ(dnstext::PresentMessage(sent), dig.message)
        << what << "\nreply: " << testing::ToHex(sent);
    EXPECT_EQ(dnstext::MessageSizeLine(sent.size()), dig.sizeLine) << what;
}

class ResponderRepliesTest : public ::testing::Test {
protected:
    void SetUp() override {
        store::ZoneDatabase::Create(file);
        store::ZoneDatabase db(file);
        const auto zone = db.AddZone("example.com", "ns1.example.com", "192.0.2.1");
        const std::string longText(200, 'x');
        const store::Record rows[] = {
            {1, "www.example.com", "192.0.2.2", {}},
            {15, "mail.example.com", "192.0.2.3", "10"},
            {16, "txt.example.com", "hello \"world\" \xC3\xA9; (x)", {}},
            {16, "big.example.com", longText, {}},
            {16, "big.example.com", longText + "y", {}},
            {16, "big.example.com", longText + "z", {}},
            {33, "_sip._udp.example.com", "sip.example.com", "10 5 5060"},
            {257, "example.com", "ca.example", "0 issue"},
            {28, "www.example.com", "2001:db8::1", {}},
            {5, "alias.example.com", "www.example.com", {}},
            {12, "ptr.example.com", "www.example.com", {}},
            {2, "sub.example.com", "ns.sub.example.com", {}},
            {1, "ns.sub.example.com", "192.0.2.53", {}},
        };
        for (const store::Record& row : rows) db.AddRecord(zone, row);
        index = std::make_unique<index::ZoneIndex>(file);
    }

    testing::TempDir dir;
    std::filesystem::path file = dir / "data.mdb";
    std::unique_ptr<index::ZoneIndex> index;
};

// Every kind of answer the responder gives, as dig asks and prints it.
TEST_F(ResponderRepliesTest, TextIsWhatDigPrints) {
    ScriptedServer server([this](const Bytes& query) {
        return dnstext::AskResponder(*index->Current(), query, responder::Transport::Udp);
    });
    const std::vector<std::vector<std::string>> queries = {
        {"www.example.com", "A"},
        {"example.com", "MX"},
        {"txt.example.com", "TXT"},
        {"_sip._udp.example.com", "SRV"},
        {"example.com", "CAA"},
        {"www.example.com", "AAAA"},
        {"alias.example.com", "A"},
        {"ptr.example.com", "PTR"},
        {"host.sub.example.com", "A"},  // a referral, with glue
        {"example.com", "NS"},
        {"example.com", "SOA"},
        {"txt.example.com", "AAAA"},  // no data: the SOA in the authority section
        {"example.com", "ANY", "+notcp"},  // dig asks ANY over TCP unless told
        {"www.example.org", "A"},  // not served
        {"big.example.com", "TXT"},
        {"big.example.com", "TXT", "+noedns"},  // too long for 512 bytes: truncated
        {"www.example.com", "A", "+norec"},
        {"www.example.com", "A", "+dnssec"},
        {"WwW.ExAmPlE.CoM", "A", "+noedns"},
        {"www.example.com", "TYPE65534"},
    };
    for (const auto& query : queries) {
        std::string what;
        for (const auto& part : query) what += part + ' ';
        ExpectSameAsDig(server, query, what);
    }
}

// ---- Hand-made replies ----------------------------------------------------------------------

Bytes Name(const std::string& dotted) {
    Bytes wire;
    std::size_t at = 0;
    while (at < dotted.size()) {
        const auto dot = dotted.find('.', at);
        const std::string label = dotted.substr(at, dot == std::string::npos ? dot : dot - at);
        wire.push_back(static_cast<std::uint8_t>(label.size()));
        wire.insert(wire.end(), label.begin(), label.end());
        if (dot == std::string::npos) break;
        at = dot + 1;
    }
    wire.push_back(0);
    return wire;
}

Bytes U16(std::size_t value) {
    return {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}
Bytes U32(std::uint32_t value) { return Concat({U16(value >> 16), U16(value & 0xFFFF)}); }

Bytes Record(const Bytes& owner, unsigned type, std::uint32_t ttl, const Bytes& rdata,
             unsigned rrclass = 1) {
    return Concat({owner, U16(type), U16(rrclass), U32(ttl), U16(rdata.size()),
                   rdata});
}

Bytes Opt(unsigned size = 1232, std::uint32_t ttl = 0, const Bytes& options = {}) {
    return Record({0}, 41, ttl, options, size);
}

struct Reply {
    unsigned flags = 0x8500;  // qr aa rd
    Bytes question = Concat({Name("a.example.com"), U16(1), U16(1)});
    std::vector<Bytes> answer, authority, additional;
    unsigned qdcount = 1;
    Bytes trailing;

    [[nodiscard]] Bytes bytes() const {
        Bytes out = Concat({U16(0), U16(flags), U16(qdcount), U16(answer.size()),
                            U16(authority.size()), U16(additional.size())});
        if (qdcount > 0) out = Concat({out, question});
        for (const auto* section : {&answer, &authority, &additional}) {
            for (const Bytes& record : *section) out = Concat({out, record});
        }
        return Concat({out, trailing});
    }
};

const Bytes kAddress = {192, 0, 2, 1};
const Bytes kPointerToQuestion = {0xC0, 0x0C};  // "a.example.com", right after the header

struct HandMade {
    const char* what;
    Reply reply;
    std::vector<std::string> dig = {"a.example.com", "A"};
};

std::vector<HandMade> HandMadeReplies() {
    const Bytes oddLabels = FromHex(
        "03 61 20 62  03 63 2e 64  03 65 22 66  03 67 5c 68  03 69 3b 6a  03 6b 40 6c"
        "03 6d 24 6e  05 6f 28 70 29 71  02 c3 a9  02 00 7f  00");
    std::vector<HandMade> cases;
    auto add = [&](const char* what, Reply reply, std::vector<std::string> dig = {}) {
        HandMade made{what, std::move(reply)};
        if (!dig.empty()) made.dig = std::move(dig);
        cases.push_back(std::move(made));
    };
    {
        // Owners of 23, 24 and 25 characters, against the TTL column at 24; long TTLs and types
        // against the next columns.
        Reply r;
        r.answer = {Record(Name("abcdefghi.example.com"), 1, 5, kAddress),
                    Record(Name("abcdefghij.example.com"), 1, 1209600, kAddress),
                    Record(Name("abcdefghijk.example.com"), 1, 5, kAddress),
                    Record(Name("abcdefghijklmnopqrstuv.example.com"), 65534, 4294967295u,
                           kAddress),
                    Record(Name("abcdefghijklmnopqrst.example.com"), 1, 12345, kAddress),
                    Record(Name("abcdefghijklmnopqrstuvwxyz01234.example.com"), 1, 5, kAddress),
                    Record({0}, 65280, 0, FromHex("05 68 65 6c 6c 6f"))};
        add("columns", r);
    }
    {
        Reply r;
        r.answer = {Record(oddLabels, 1, 5, kAddress),
                    Record(Name("x.com"), 5, 5, oddLabels),
                    Record(Name("t.com"), 16, 5, FromHex("00 03 61 3b 62 02 22 5c 04 00 7f 80 ff")),
                    Record(Name("c.com"), 257, 1,
                           Concat({FromHex("80 05"), testing::FromText("issuea\"b\\c;d"),
                                   FromHex("ff")})),
                    Record(Name("m.com"), 28, 1, FromHex("00000000 00000000 0000ffff 01020304")),
                    Record(Name("z.com"), 28, 1, Bytes(16, 0)),
                    Record(Name("s.com"), 33, 1, Concat({U16(0), U16(65535), U16(1), {0}}))};
        add("escapes in names and text", r);
    }
    {
        // Names compressed in owners and in the data of each type that may hold them.
        Reply r;
        r.answer = {Record(kPointerToQuestion, 1, 5, kAddress),
                    Record(Concat({FromHex("03 77 77 77"), {0xC0, 0x0E}}), 15, 5,
                           Concat({U16(10), FromHex("04 6d 61 69 6c"), {0xC0, 0x0E}})),
                    Record(kPointerToQuestion, 2, 5, Concat({FromHex("02 6e 73"), {0xC0, 0x0E}})),
                    Record(kPointerToQuestion, 5, 5, kPointerToQuestion),
                    Record(kPointerToQuestion, 12, 5, {0xC0, 0x0E}),
                    Record(kPointerToQuestion, 6, 5,
                           Concat({FromHex("03 6e 73 31"), {0xC0, 0x0E},
                                   FromHex("0a 68 6f 73 74 6d 61 73 74 65 72"), {0xC0, 0x0E},
                                   U32(2026122501), U32(3600), U32(900), U32(1209600),
                                   U32(300)}))};
        add("compression", r);
    }
    {
        Reply r;
        r.flags = 0x8000 | 0x0400 | 0x0200 | 0x0100 | 0x0080 | 0x0040 | 0x0020 | 0x0010 | 3;
        r.additional = {Opt(4096, 0x8001, Concat({U16(3), U16(5), testing::FromText("ab\ncd"),
                                                  U16(10), U16(8), Bytes(8, 0x5a),
                                                  U16(65280), U16(2), FromHex("01 7e")}))};
        add("every flag, the Z bit, DO, unknown EDNS flags and options", r);
    }
    for (const unsigned rcode : {2u, 3u, 6u, 9u, 11u, 15u}) {
        Reply r;
        r.flags = 0x8100 | rcode;
        add("response codes", r, {"a.example.com", "A", "+noedns"});
    }
    for (const unsigned full : {16u, 17u, 23u, 24u}) {
        Reply r;
        r.flags = 0x8100 | (full & 15);
        r.additional = {Opt(1232, (full >> 4) << 24)};
        add("extended response codes", r);
    }
    {
        Reply r;
        r.flags = 0x8101;
        r.qdcount = 0;
        add("FORMERR without a question", r, {"a.example.com", "A", "+noedns"});
        r.additional = {Opt()};
        add("FORMERR without a question, with EDNS", r);
    }
    {
        Reply r;
        r.answer = {Record(Name("a.example.com"), 1, 5, kAddress)};
        r.authority = {Record(Name("example.com"), 2, 5, Name("ns.example.com"))};
        r.additional = {Record(Name("ns.example.com"), 1, 5, kAddress), Opt()};
        r.trailing = {1, 2, 3};
        add("every section, bytes after the last record", r);
    }
    for (const unsigned rrclass : {3u, 4u, 5u, 254u, 255u}) {
        Reply r;
        r.flags = 0x8400;
        r.question = Concat({Name("a.example.com"), U16(1), U16(rrclass)});
        r.answer = {Record(Name("a.example.com"), 16, 5, FromHex("01 61"), rrclass)};
        add("classes", r,
            {"a.example.com", "A", "-c", rrclass == 5 ? "CLASS5" : dnstext::ClassMnemonic(
                                                                        static_cast<std::uint16_t>(rrclass)),
             "+noedns", "+norec"});
    }
    for (const unsigned type : {3u, 23u, 54u, 99u, 250u, 255u, 261u, 262u, 263u, 32768u, 32769u,
                                65535u}) {
        Reply r;
        r.question = Concat({Name("a.example.com"), U16(type), U16(1)});
        const std::string mnemonic = dnstext::TypeMnemonic(static_cast<std::uint16_t>(type));
        add("types", r, {"a.example.com", "TYPE" + std::to_string(type), "+noedns", "+notcp"});
        EXPECT_EQ(dnstext::ParseType(mnemonic), type) << mnemonic;
    }
    return cases;
}

TEST(HandMadeReplies, TextIsWhatDigPrints) {
    for (const HandMade& c : HandMadeReplies()) {
        const ScriptedServer server(ScriptedServer::Always(c.reply.bytes()));
        ExpectSameAsDig(server, c.dig, c.what);
    }
}

// A message cut anywhere gives text, never a fault, and says it did not read whole.
TEST(HandMadeReplies, CutMessagesSaySo) {
    Reply r;
    r.answer = {Record(kPointerToQuestion, 15, 5,
                       Concat({U16(10), FromHex("04 6d 61 69 6c"), {0xC0, 0x0E}}))};
    r.additional = {Opt()};
    const Bytes whole = r.bytes();
    for (std::size_t size = 0; size < whole.size(); ++size) {
        const std::string text = dnstext::PresentMessage(std::span(whole).first(size));
        EXPECT_EQ(text.rfind(";; Warning: Message parser reports malformed message packet.\n", 0),
                  0u)
            << size;
    }
    // A pointer to itself (the owner right after the question, at 31), and one past the end.
    for (const Bytes& owner : {Bytes{0xC0, 0x1F}, Bytes{0xC0, 0xFF}}) {
        Reply looping;
        looping.answer = {Record(owner, 1, 5, kAddress)};
        const std::string text = dnstext::PresentMessage(looping.bytes());
        EXPECT_NE(text.find("malformed"), std::string::npos) << text;
    }
}

TEST(Mnemonics, TypesAsTyped) {
    EXPECT_EQ(dnstext::ParseType("a"), 1);
    EXPECT_EQ(dnstext::ParseType(" aaaa "), 28);
    EXPECT_EQ(dnstext::ParseType("nsap-ptr"), 23);
    EXPECT_EQ(dnstext::ParseType("TYPE65535"), 65535);
    EXPECT_EQ(dnstext::ParseType("type0"), 0);
    for (const char* bad : {"", "TYPE", "TYPE65536", "TYPE-1", "TYPE1x", "AAAAA", "1"}) {
        EXPECT_FALSE(dnstext::ParseType(bad)) << bad;
    }
}

}  // namespace
}  // namespace corvane
