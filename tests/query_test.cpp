#include <gtest/gtest.h>

#include "responder/query.h"
#include "tests/support/hex.h"

namespace corvane {
namespace {

using responder::ParseOutcome;
using responder::ParsedQuery;
using testing::FromHex;

// host.example.com, type A, class IN, RD set.
const char* kWorkedQuery =
    "A5 3C 01 00 00 01 00 00 00 00 00 00 04 68 6F 73 74 07 65 78 61 6D 70 6C 65 03 63 6F 6D 00 "
    "00 01 00 01";

TEST(ParseQuery, WorkedExample) {
    const auto datagram = FromHex(kWorkedQuery);
    ParsedQuery query;
    ASSERT_EQ(responder::ParseQuery(datagram, query), ParseOutcome::Query);
    EXPECT_EQ(query.header.id, 0xA53C);
    EXPECT_TRUE(query.header.recursionDesired());
    const auto& name = query.question.name;
    EXPECT_EQ(testing::Bytes(name.wire().begin(), name.wire().end()),
              FromHex("04 68 6F 73 74 07 65 78 61 6D 70 6C 65 03 63 6F 6D 00"));
    ASSERT_EQ(name.labelCount(), 3u);
    EXPECT_EQ(name.label(1), "example");
    std::array<char, responder::kMaxNameLength> buffer;
    const auto dotted = responder::DottedName(name, buffer);
    EXPECT_EQ(dotted, "host.example.com");
    EXPECT_EQ(responder::ZoneKey(name, dotted), "example.com");
    EXPECT_EQ(query.question.qtype, 1);
    EXPECT_EQ(query.question.qclass, 1);
}

}  // namespace
}  // namespace corvane
