// Inputs the fuzzers under fuzz/ found to break a property, kept as regression cases: each test
// names the fuzzer, the input and what went wrong before the fix.
#include <gtest/gtest.h>

#include "responder/reply.h"
#include "index/zone_index.h"
#include "store/zone_database.h"
#include "tests/support/sql_lookups.h"
#include "tests/support/answers.h"
#include "tests/support/dns_client.h"
#include "tests/support/hex.h"
#include "tests/support/reply_shape.h"
#include "tests/support/stored_zones.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zone_fixture.h"

namespace corvane {
namespace {

using testing::Bytes;
using testing::FromHex;
using testing::ToHex;

Bytes Reply(const Bytes& query, testing::ZoneLookup& zones, std::size_t limit) {
    return testing::Reply(query, zones, responder::Transport::Udp, limit);
}

// fuzz_reply: a transport too small for the question got the 12-byte header claiming one
// question (QDCOUNT 1) with TC set, since the answer's rollback cleared the failed write of the
// question. A reply that cannot hold its question is no reply; one that holds the question but
// not the answer is the truncated form.
TEST(FuzzFindings, ATransportTooSmallForTheQuestionGetsNoReply) {
    testing::MemoryZones zones(testing::HostileZoneSet());
    const auto query = testing::MakeQuery(0x1234, std::string(63, 'a') + ".example.com", 1);
    const std::size_t questionEnd = query.size();  // the answer takes 16 bytes more
    for (std::size_t limit = 12; limit < questionEnd; ++limit) {
        EXPECT_EQ(ToHex(Reply(query, zones, limit)), "") << "limit " << limit;
    }
    Bytes truncated = query;
    truncated[2] = 0x87;  // QR, AA, TC, RD
    for (std::size_t limit = questionEnd; limit < questionEnd + 16; ++limit) {
        EXPECT_EQ(ToHex(Reply(query, zones, limit)), ToHex(truncated)) << "limit " << limit;
    }
    const auto full = Reply(query, zones, questionEnd + 16);
    EXPECT_EQ(full.size(), questionEnd + 16);
    EXPECT_EQ(testing::CheckReplyShape(query, full), "");
}

// fuzz_store_reply: names that differ only after a NUL byte matched each other in the database
// (SQLite's NOCASE collation stops comparing at a NUL), so a query for a\0c answered with the row
// of a\0b, and a zone key matched any zone of the same length that agreed up to its NUL.
TEST(FuzzFindings, NamesDifferingAfterANulByteAreDifferentNames) {
    using namespace std::string_literals;
    testing::TempDir dir;
    store::ZoneDatabase::Create(dir / "data.mdb");
    store::ZoneDatabase db(dir / "data.mdb");
    testing::StoreZones(db, testing::HostileZoneSet());
    testing::MemoryZones memory(testing::HostileZoneSet());
    testing::SqlLookups lookups(db);
    index::ZoneIndex zones(dir / "data.mdb");
    const auto answer = [&](const std::string& name, testing::ZoneLookup& from) {
        return ToHex(Reply(testing::MakeQuery(7, name, 1), from, 512));
    };
    const auto indexed = [&](const std::string& name) {
        return ToHex(testing::Reply(testing::MakeQuery(7, name, 1), zones,
                                    responder::Transport::Udp, 512));
    };
    for (const auto& name : {"a\0c.zo\0ne.test"s, "a\0b.zo\0ne.test"s, "a\0d.zo\0ne.test"s,
                             "ns.zo\0xx.test"s, "ns.zo\0ne.test"s}) {
        EXPECT_EQ(answer(name, lookups), answer(name, memory)) << ToHex(testing::FromText(name));
        EXPECT_EQ(indexed(name), answer(name, memory)) << ToHex(testing::FromText(name));
    }
    const auto reply = testing::Reply(testing::MakeQuery(7, "a\0c.zo\0ne.test"s, 1), zones,
                                      responder::Transport::Udp, 512);
    EXPECT_EQ(ToHex(Bytes(reply.end() - 4, reply.end())), "C0 00 02 2A");
    EXPECT_EQ(testing::Reply(testing::MakeQuery(7, "ns.zo\0xx.test"s, 1), zones,
                             responder::Transport::Udp, 512)[3] & 0x0F, 5)
        << "REFUSED: no such zone";
}

}  // namespace
}  // namespace corvane
