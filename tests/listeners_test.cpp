// Several addresses bound on one port, and a set that cannot be bound whole leaving nothing.
#include <gtest/gtest.h>

#include "service/listeners.h"

namespace corvane {
namespace {

TEST(Listeners, BindEveryAddressOnOnePort) {
    const auto bound = service::BindAddresses({"127.0.0.241", "127.0.0.242", "127.0.0.3"}, 0);
    ASSERT_EQ(bound.size(), 3u);
    const std::uint16_t port = bound[0]->udp->port();
    EXPECT_NE(port, 0);
    const char* expected[] = {"127.0.0.241", "127.0.0.242", "127.0.0.3"};
    for (std::size_t i = 0; i < bound.size(); ++i) {
        EXPECT_EQ(service::AddressText(bound[i]->udp->local()), expected[i]);
        EXPECT_EQ(bound[i]->udp->port(), port);
        EXPECT_EQ(bound[i]->tcp->port(), port);
    }
}

TEST(Listeners, ASetThatCannotBeBoundWholeLeavesNothingBound) {
    std::uint16_t port = 0;
    {
        // The port is free on 127.0.0.241 and taken on 127.0.0.242: addresses no other test
        // binds, so that a test running alongside cannot take the port on the first.
        const auto taken = service::BindAddresses({"127.0.0.242"}, 0);
        port = taken[0]->udp->port();
        EXPECT_THROW(service::BindAddresses({"127.0.0.241", "127.0.0.242"}, port),
                     service::BindError);
        // The first address was let go: it binds again at once.
        EXPECT_NO_THROW(service::BindAddresses({"127.0.0.241"}, port));
    }
    // Let go on 127.0.0.242 as well, the port binds on both.
    EXPECT_EQ(service::BindAddresses({"127.0.0.241", "127.0.0.242"}, port).size(), 2u);
}

}  // namespace
}  // namespace corvane
