// Inputs the fuzzers under fuzz/ found to break a property, kept as regression cases: each test
// names the fuzzer, the input and what went wrong before the fix.
#include <gtest/gtest.h>

#include "responder/reply.h"
#include "tests/support/dns_client.h"
#include "tests/support/hex.h"
#include "tests/support/reply_shape.h"
#include "tests/support/zone_fixture.h"

namespace corvane {
namespace {

using testing::Bytes;
using testing::FromHex;
using testing::ToHex;

Bytes Reply(const Bytes& query, responder::ZoneLookup& zones, std::size_t limit) {
    Bytes out(limit);
    const auto size = responder::BuildReply(query, zones, out);
    out.resize(size);
    return out;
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

}  // namespace
}  // namespace corvane
