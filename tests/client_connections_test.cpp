// TCP connections counted per client address.
#include "ratelimit/client_connections.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

using ratelimit::ClientConnections;
using ratelimit::IpAddress;

IpAddress Address(const char* text) { return *IpAddress::Parse(text); }

TEST(ClientConnections, AClientAtItsLimitIsRefusedAndOthersAreNot) {
    ClientConnections connections(2, 100);
    const IpAddress a = Address("192.0.2.1");
    const IpAddress b = Address("192.0.2.2");  // same /24, another client
    EXPECT_TRUE(connections.Open(a));
    EXPECT_TRUE(connections.Open(a));
    EXPECT_FALSE(connections.Open(a));
    EXPECT_FALSE(connections.Open(a));
    EXPECT_EQ(connections.OpenFrom(a), 2u);
    EXPECT_EQ(connections.refused(), 2u);
    EXPECT_TRUE(connections.Open(b));
    EXPECT_TRUE(connections.Open(b));
    EXPECT_FALSE(connections.Open(b));
    // One of a's closes: a may open one more, and only one.
    connections.Close(a);
    EXPECT_TRUE(connections.Open(a));
    EXPECT_FALSE(connections.Open(a));
    EXPECT_EQ(connections.clients(), 2u);
}

TEST(ClientConnections, EveryFormOfOneAddressIsOneClient) {
    ClientConnections connections(1, 10);
    EXPECT_TRUE(connections.Open(Address("192.0.2.1")));
    EXPECT_FALSE(connections.Open(Address("::ffff:192.0.2.1")));
    EXPECT_TRUE(connections.Open(Address("2001:db8::1")));
    EXPECT_FALSE(connections.Open(Address("2001:0db8:0:0::1")));
    EXPECT_TRUE(connections.Open(Address("2001:db8::2")));
}

TEST(ClientConnections, ClosedClientsAreForgottenAndStrayClosesChangeNothing) {
    ClientConnections connections(3, 100);
    for (int round = 0; round < 1000; ++round) {
        const auto client = IpAddress::V4(
            {10, static_cast<std::uint8_t>(round >> 8), static_cast<std::uint8_t>(round), 1});
        ASSERT_TRUE(connections.Open(client));
        connections.Close(client);
        connections.Close(client);  // once too often: no count goes below zero
        EXPECT_EQ(connections.OpenFrom(client), 0u);
    }
    EXPECT_EQ(connections.clients(), 0u);
    connections.Close(Address("203.0.113.1"));
    const IpAddress a = Address("203.0.113.1");
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(connections.Open(a));
    EXPECT_FALSE(connections.Open(a));
}

TEST(ClientConnections, ZeroIsNoLimitExemptClientsAreNeverCountedAndALimitChangeCountsFromNow) {
    ClientConnections unlimited(0, 100);
    for (int i = 0; i < 500; ++i) EXPECT_TRUE(unlimited.Open(Address("192.0.2.1")));

    ClientConnections exempting(1, 100, {*ratelimit::Prefix::Parse("127.0.0.0/8")});
    for (int i = 0; i < 500; ++i) EXPECT_TRUE(exempting.Open(Address("127.0.0.1")));
    exempting.Close(Address("127.0.0.1"));
    EXPECT_EQ(exempting.clients(), 0u);
    EXPECT_TRUE(exempting.Open(Address("192.0.2.1")));
    EXPECT_FALSE(exempting.Open(Address("192.0.2.1")));

    ClientConnections changing(5, 100);
    const IpAddress a = Address("192.0.2.9");
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(changing.Open(a));
    changing.SetPerClient(2);
    EXPECT_FALSE(changing.Open(a));  // four open stay open; no fifth
    for (int i = 0; i < 3; ++i) changing.Close(a);
    EXPECT_TRUE(changing.Open(a));  // one open: room for the second
    EXPECT_FALSE(changing.Open(a));
}

}  // namespace
}  // namespace corvane
