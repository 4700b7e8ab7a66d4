/*
 * Checks how numeric IP text is parsed into socket addresses, written back as text and compared.
 * The first test walks a table, parsing each text with port 53 and expecting either a refusal or a
 * given family and spelling. The others compare parsed addresses with each other, so that scope,
 * port and family all count in equality. The scoped cases need a network interface named lo on the
 * machine.
 */
#include <gtest/gtest.h>
#include <net/if.h>

#include "service/socket_address.h"

namespace corvane {
namespace {

using service::ParseIpAddress;

TEST(SocketAddress, ReadsNumericAddressesOfBothFamiliesOnly) {
    const struct {
        const char* text;
        int family;        // 0: refused
        const char* shown;  // as EndpointText writes it with port 53
    } cases[] = {
        {"127.0.0.1", AF_INET, "127.0.0.1:53"},
        {"192.0.2.255", AF_INET, "192.0.2.255:53"},
        {"::1", AF_INET6, "[::1]:53"},
        {"2001:0DB8:0000:0000:0000:0000:0000:0001", AF_INET6, "[2001:db8::1]:53"},
        {"fe80::1%lo", AF_INET6, "[fe80::1%lo]:53"},
        {"::ffff:192.0.2.1", AF_INET6, "[::ffff:192.0.2.1]:53"},
        // The resolver's old shorthands for IPv4 are refused: each means an address the
        // operator did not write out.
        {"127.1", 0, ""},
        {"127.0.0", 0, ""},
        {"0x7f.0.0.1", 0, ""},
        {"0177.0.0.1", 0, ""},
        {"1.2.3.4.5", 0, ""},
        {"256.0.0.1", 0, ""},
        {"localhost", 0, ""},
        {"[::1]", 0, ""},
        {"::1%no-such-interface", 0, ""},
        {"2001:db8::1::2", 0, ""},
        {"", 0, ""},
        {" 127.0.0.1", 0, ""},
    };
    for (const auto& c : cases) {
        const auto parsed = ParseIpAddress(c.text, 53);
        if (c.family == 0) {
            EXPECT_FALSE(parsed.has_value()) << c.text;
            continue;
        }
        // Fatal, because the lines below dereference the result.
        ASSERT_TRUE(parsed.has_value()) << c.text;
        EXPECT_EQ(parsed->family(), c.family) << c.text;
        EXPECT_EQ(parsed->port(), 53) << c.text;
        EXPECT_EQ(service::EndpointText(*parsed), c.shown) << c.text;
    }
}

TEST(SocketAddress, KeepsTheScopeOfALinkLocalAddress) {
    const auto byName = ParseIpAddress("fe80::1%lo");
    // The scope can be given as a name or as the interface's index. If lo has index 1, this parses
    // "fe80::1%1", which must equal the address made from the name.
    const auto byNumber = ParseIpAddress("fe80::1%" + std::to_string(if_nametoindex("lo")));
    const auto unscoped = ParseIpAddress("fe80::1");
    ASSERT_TRUE(byName && byNumber && unscoped);
    EXPECT_EQ(*byName, *byNumber);
    EXPECT_FALSE(*byName == *unscoped);
}

TEST(SocketAddress, TellsTheUnspecifiedAddressesAndComparesPorts) {
    EXPECT_TRUE(ParseIpAddress("0.0.0.0")->isUnspecified());
    EXPECT_TRUE(ParseIpAddress("::")->isUnspecified());
    EXPECT_TRUE(ParseIpAddress("0:0::0")->isUnspecified());
    EXPECT_FALSE(ParseIpAddress("127.0.0.1")->isUnspecified());
    EXPECT_FALSE(ParseIpAddress("::1")->isUnspecified());
    EXPECT_EQ(*ParseIpAddress("::1", 53), *ParseIpAddress("0::1", 53));
    EXPECT_FALSE(*ParseIpAddress("::1", 53) == *ParseIpAddress("::1", 54));
    // An IPv4-mapped address remains an IPv6 address and does not equal its IPv4 counterpart.
    EXPECT_FALSE(*ParseIpAddress("127.0.0.1") == *ParseIpAddress("::ffff:127.0.0.1"));
}

}  // namespace
}  // namespace corvane
