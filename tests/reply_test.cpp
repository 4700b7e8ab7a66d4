#include <gtest/gtest.h>

#include "responder/reply.h"
#include "tests/support/hex.h"
#include "tests/support/memory_zones.h"

namespace corvane {
namespace {

using testing::Bytes;
using testing::FromHex;
using testing::MemoryZones;
using testing::ToHex;

Bytes Reply(const Bytes& query, responder::ZoneLookup& zones) {
    std::array<std::uint8_t, 512> out{};
    const auto size = responder::BuildReply(query, zones, out);
    return Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(size));
}

TEST(BuildReply, WorkedAddressExample) {
    MemoryZones zones({{"example.com", {{1, "ns1.example.com", "192.0.2.1"},
                                        {1, "host.example.com", "192.0.2.10"}}}});
    const auto query = FromHex(
        "A5 3C 01 00 00 01 00 00 00 00 00 00 04 68 6F 73 74 07 65 78 61 6D 70 6C 65 03 63 6F "
        "6D 00 00 01 00 01");
    EXPECT_EQ(ToHex(Reply(query, zones)),
              ToHex(FromHex("A5 3C | 85 00 | 00 01 | 00 01 | 00 00 | 00 00 | 04 68 6F 73 74 07 "
                            "65 78 61 6D 70 6C 65 03 63 6F 6D | 00 | 00 01 | 00 01 | C0 0C | "
                            "00 01 | 00 01 | 00 00 51 81 | 00 04 | C0 00 02 0A")));
}

}  // namespace
}  // namespace corvane
